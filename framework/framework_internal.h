#pragma once
// Between the framework's own files and its tests; the system itself does not use this. No
// platform headers here: each platform's own internals are in its native.h.

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

class TControl;
class TForm;

namespace framework {

// The framework's files (and tests) reach the platform part of a form or control through here;
// the classes themselves keep it private.
struct Access {
    template <class T> static auto &impl(T &object) { return *object.m_impl; }
};

// Runs a handler that the framework dispatches; an exception that escapes it is shown in the
// standard error box.
void runGuarded(const std::function<void()> &handler);

// The main-thread call. From another thread: queue method, wake the main thread and block until
// its message loop has run it; an exception it raised is raised again here. On the main thread
// it runs at once. Calls run one at a time, oldest first, from a message loop only (the
// application's, or a modal box's).
void callOnMainThread(const std::function<void()> &method);
// Must run on the main thread once an application object exists, before other threads call.
// Repeated calls do nothing.
void prepareMainThread();
bool isMainThread();
// Calls queued and not yet started (for the tests of their order).
size_t pendingMainThreadCalls();
// Runs the calls queued so far; for a main thread that must wait for a thread without going
// back to its loop.
void serveMainThreadCalls();

// The shared half of the main-thread call (main_thread_call.cpp): the platform's
// prepareMainThread names the main thread, its wake-up runs serveOneMainThreadCall once per
// queued call.
void setMainThread();
// Runs the oldest queued call, if any; false when there was none.
bool serveOneMainThreadCall();
// The platform's part: tells the main thread's loop that one more call waits. Raises the error
// of a wake-up that cannot be sent; the call is then taken back.
void wakeMainThread();

// The one-line progress on a terminal in headless mode (terminal_progress.cpp). Off unless the
// platform turns it on.
void enableTerminalProgress(bool enabled);
void eraseTerminalProgress();
void noteThreadStarted();
void noteThreadReported();
// A visible gauge's progress has changed; total as its setTerminalTotal.
void noteGaugeProgress(int progress, int minValue, int maxValue, int total);

// The part of `whole` that progress has done of the range, fraction dropped; 0 for an empty
// range. The gauge's percentage and the width of its bar on every platform. Inline: the window
// module reaches no symbol of the program.
inline int shareOf(int progress, int minValue, int maxValue, int whole)
{
    if (maxValue <= minValue)
        return 0;
    // 64 bits so that the product cannot overflow.
    return static_cast<int>(static_cast<long long>(progress - minValue) * whole /
                            (static_cast<long long>(maxValue) - minValue));
}
// Whole percent of the range done.
inline int percentOf(int progress, int minValue, int maxValue)
{
    return shareOf(progress, minValue, maxValue, 100);
}
// Raises "Value must be between %d and %d" when min > max: a range is never turned round.
void checkRange(int min, int max);

// The main form, once the application has made it; null before.
TForm *mainForm();
// The platform's modal error box (or, where nobody could press OK, standard error and exit
// code 1).
void showErrorBox(const std::string &title, const std::string &text);

bool isHeadless();

// Flushes output and ends the process at once, whatever other threads do.
[[noreturn]] void endProcess(int exitCode);

} // namespace framework
