#pragma once
// What the desktop is told when a sweep in a window ends.

#include <string>

// The notification's body begins so, the folder of the reports after it, on every platform.
inline constexpr char kNoticeFolderLead[] = "Reports in ";

// A notification through the desktop's own service: `summary`, and `folder` where the reports
// are. Linux: org.freedesktop.Notifications on the session bus, waited for briefly at most.
// Windows: a balloon from an icon in the notification area, which the process keeps until the
// balloon is gone, a few seconds at most, after its window has closed. Nothing without a
// display, and nothing, without waiting, where no service answers.
void ShowDesktopNotice(const std::string &summary, const std::string &folder);
