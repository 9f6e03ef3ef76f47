#pragma once
// Between the framework's own files and its tests; the system itself does not use this.
// No Qt headers here either: Qt types are only named.

#include <cstddef>
#include <functional>
#include <string>

class QWidget;
class TControl;
class TForm;

namespace framework {

// Runs a handler that the framework dispatches; an exception that escapes it is shown in the
// standard error box.
void runGuarded(const std::function<void()> &handler);

// The main-thread call. From another thread: queue method, wake the main thread and block until
// its message loop has run it; an exception it raised is raised again here. On the main thread
// it runs at once. Calls run one at a time, oldest first.
void callOnMainThread(const std::function<void()> &method);
// Must run on the main thread once an application object exists, before other threads call.
void prepareMainThread();
bool isMainThread();
// Calls queued and not yet started (for the tests of their order).
size_t pendingMainThreadCalls();
// Runs the calls queued so far; for a main thread that must wait for a thread without going
// back to its loop.
void serveMainThreadCalls();

// The one-line progress on a terminal in headless mode.
void noteThreadStarted();
void noteThreadReported();
// A visible gauge's progress has changed; total as its setTerminalTotal.
void noteGaugeProgress(int progress, int minValue, int maxValue, int total);

bool isHeadless();

// Whether the process runs in the C library's secure mode (file capabilities, set-id).
bool inSecureMode();
// Clears every environment variable but the session's display, authority file, runtime and
// home folders, locale and time zone. Before any thread exists.
void keepOnlySessionEnvironment();

QWidget *widgetOf(TForm &form);
QWidget *widgetOf(TControl &control);

// See the story there: flushes output and ends the process at once.
[[noreturn]] void endProcess(int exitCode);

} // namespace framework
