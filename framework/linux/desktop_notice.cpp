// The desktop notification on Linux: the window module's, where there is a window.

#include "framework/desktop_notice.h"

#include "framework/framework_internal.h"
#include "framework/linux/window_system.h"

void ShowDesktopNotice(const std::string &summary, const std::string &folder)
{
    if (!framework::isHeadless())
        framework::windowSystem().notifyDesktop(summary, folder);
}
