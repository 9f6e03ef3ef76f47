#pragma once
// What the framework needs of a window system on Linux: a message loop with descriptors to watch
// and timers, and views that mirror the forms and controls on a screen. Two implement it: the
// headless loop of our own (poll_loop.cpp, in the program) and Qt 6 Widgets (qt/, the window
// module, loaded only where there is a display). The framework keeps every setting itself and
// hands the views only what they show; no Qt type appears here, and nothing crosses this line
// but these classes, strings and std::function.

#include "framework/controls.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

namespace framework {

// A control on the screen: a progress bar or a gauge.
class ControlView {
public:
    virtual ~ControlView() = default;
    virtual void setGeometry(int left, int top, int width, int height) = 0;
    virtual void setVisible(bool visible) = 0;
    // Shown, its window included.
    virtual bool isShown() const = 0;
    virtual void setCursor(TCursor cursor) = 0;
    // Progress bar: range and position. Gauge: range, progress and its whole percent.
    virtual void setValues(int min, int max, int position, int percent) = 0;
    // Paints at once (true) or when the loop comes round (false).
    virtual void refresh(bool now) = 0;
};

// A top-level window.
class FormView {
public:
    virtual ~FormView() = default;
    virtual void setCaption(const std::string &caption) = 0;
    virtual void setPosition(int left, int top) = 0;
    virtual void setClientSize(int width, int height, bool fixed) = 0;
    virtual void setFixedSingleBorder() = 0;
    virtual void setCursor(TCursor cursor) = 0;
    virtual void setFont(const std::string &name, int heightPixels) = 0;
    virtual void setMainIcon() = 0;
    virtual void repaint() = 0;
    // False when the window system refused the close.
    virtual bool close() = 0;
    // Shows the window and asks for its activation.
    virtual void show() = 0;
    virtual std::unique_ptr<ControlView> makeProgressBar() = 0;
    virtual std::unique_ptr<ControlView> makeGauge() = 0;
};

// What a form's window tells the framework; called from the loop, on the main thread.
struct FormEvents {
    std::function<void()> activated;
    std::function<void()> closed;
};

class LoopTimer {
public:
    virtual ~LoopTimer() = default;
    // Ticks every `milliseconds` from now on; false when it cannot (no timer left, or not on
    // the thread of a loop).
    virtual bool start(int milliseconds) = 0;
    virtual void stop() = 0;
};

class WindowSystem {
public:
    virtual ~WindowSystem() = default;
    // No screen anybody sees: the error box goes to standard error, the terminal shows progress.
    virtual bool headless() const = 0;
    // The loop calls `handler` whenever `fd` is readable, until unwatched.
    virtual void watchReadable(int fd, std::function<void()> handler) = 0;
    virtual void unwatchReadable(int fd) = 0;
    virtual std::unique_ptr<LoopTimer> makeTimer(std::function<void()> onTimeout) = 0;
    // Runs `task` from the loop, soon.
    virtual void post(std::function<void()> task) = 0;
    // Runs the loop until quit.
    virtual void run() = 0;
    // Ends every loop, a modal box's too.
    virtual void quit() = 0;
    // A window, or none (headless).
    virtual std::unique_ptr<FormView> makeForm(FormEvents events) = 0;
    // The modal error box over `owner` (may be null).
    virtual void showErrorBox(FormView *owner, const std::string &title, const std::string &text) = 0;
    // Tells the desktop's notification service, where one answers at once, what was found and
    // in which folder; nothing where nobody sees a screen.
    virtual void notifyDesktop(const std::string & /*summary*/, const std::string & /*folder*/) {}
};

// The window system of this process: the one Initialize chose (or a test set); the headless
// loop when none was chosen.
WindowSystem &windowSystem();
void useWindowSystem(std::unique_ptr<WindowSystem> system);
// The loop of our own (poll_loop.cpp).
std::unique_ptr<WindowSystem> makeHeadlessWindowSystem();

// The window module's one entry, looked up by this name. The version guards against a module of
// another build. Where the display cannot be used the entry returns null, or a window system
// without a screen (headless) when Qt itself could not start on it; either way it writes why
// into `problem` (a C string of at most problemSize bytes, "" otherwise).
inline constexpr unsigned kWindowSystemVersion = 2;
using WindowSystemEntry = WindowSystem *(*)(unsigned version, int *argc, char **argv,
                                            char *problem, size_t problemSize);
inline constexpr const char kWindowSystemEntryName[] = "trelvanoWindowSystem";

} // namespace framework
