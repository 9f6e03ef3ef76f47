#pragma once
// The window module's internals over Qt 6 Widgets, between its own files and the Linux tests.

#include "framework/linux/window_system.h"

#include <QIcon>

class QWidget;

namespace framework {

// The Qt window system; adopts the QApplication that exists, or makes one (as the module does).
std::unique_ptr<WindowSystem> makeQtWindowSystem(int &argc, char **argv);

// The platforms Qt is to try (QT_QPA_PLATFORM's form), each found usable beforehand, offscreen
// last; or, when none is, why not, on one line (display_check.cpp).
struct DisplayChoice {
    std::string platforms;
    std::string problem;
    bool offscreenChosen = false; // asked for: no window is then what the user wants
};
DisplayChoice chooseDisplay();
// The desktop's notification of a sweep's end (desktop_notice.cpp).
void sendDesktopNotice(const std::string &summary, const std::string &folder);
// Qt greets the session bus when a window shows (its accessibility bridge) and waits for the
// answer for ever. Before QApplication: a bus that does not answer within a second is replaced
// by an address that fails at once.
void avoidMuteSessionBus();
// Qt runs on a platform that shows nothing: offscreen or minimal.
bool onOffscreenPlatform();

// The widget behind a view; null for a view of another kind.
QWidget *widgetOfView(FormView *view);
QWidget *widgetOfView(ControlView *view);
// The same for a form or a control (widget_of.cpp, built into the tests only: the module
// reaches into no object of the program).
QWidget *widgetOf(TForm &form);
QWidget *widgetOf(TControl &control);

// The program's icon, MAINICON (icon.cpp): packaging/trelvano.svg drawn at build time into
// RGBA bytes, rows top first (packaging/make_icon.py).
QIcon mainIcon();
extern const int kMainIconSize;
extern const unsigned char kMainIconPixels[];

} // namespace framework
