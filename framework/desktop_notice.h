#pragma once
// What the desktop is told when a sweep in a window ends.

#include <string>

// A notification through the desktop's own service (Linux: org.freedesktop.Notifications on the
// session bus): `summary`, and `folder` where the reports are. Nothing without a display, and
// nothing, without waiting, where no service answers; a service that answers is waited for
// briefly at most.
void ShowDesktopNotice(const std::string &summary, const std::string &folder);
