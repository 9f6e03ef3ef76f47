// The desktop notification on Windows: not shown yet; the window and the reports say it all.

#include "framework/desktop_notice.h"

void ShowDesktopNotice(const std::string &, const std::string &) {}
