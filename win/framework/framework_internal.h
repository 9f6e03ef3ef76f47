#pragma once
// Between the framework's own files and its tests; the system itself does not use this.

#include <windows.h>

#include <cstddef>
#include <functional>
#include <string>

class TControl;
class TForm;

namespace framework {

// Runs a handler that the framework dispatches; an exception that escapes it is shown in the
// standard error box.
void runGuarded(const std::function<void()> &handler);

// The main-thread call. From another thread: queue method, post a wake-up to the main thread's
// call window and block on an event until its message loop has run it; an exception it raised
// is raised again here. On the main thread it runs at once. Calls run one at a time, oldest
// first, from a message loop only (the application's, or a modal box's).
void callOnMainThread(const std::function<void()> &method);
// Must run on the main thread before other threads call: the window classes and the call
// window. Repeated calls do nothing.
void prepareMainThread();
bool isMainThread();
// Calls queued and not yet started (for the tests of their order).
size_t pendingMainThreadCalls();
// Runs the calls queued so far; for a main thread that must wait for a thread without going
// back to its loop.
void serveMainThreadCalls();

HWND windowOf(TForm &form);
HWND windowOf(TControl &control);

// Flushes output and ends the process at once (ExitProcess), whatever other threads do.
[[noreturn]] void endProcess(int exitCode);

} // namespace framework
