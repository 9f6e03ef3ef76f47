// The standard error box on Linux: the window system's modal box, or standard error where
// nobody could press OK.

#include "framework/form.h"

#include "framework/framework_internal.h"
#include "framework/linux/native.h"
#include "framework/linux/window_system.h"

#include <cstdio>

void framework::showErrorBox(const std::string &title, const std::string &text)
{
    if (isHeadless()) {
        // Nobody could press OK: the message goes to standard error and the program ends.
        eraseTerminalProgress();
        std::fprintf(stderr, "%s: %s\n", title.c_str(), text.c_str());
        endProcess(1);
    }
    windowSystem().showErrorBox(mainForm() ? viewOf(*mainForm()) : nullptr, title, text);
}
