#pragma once
// The Linux framework's internals, between its own files and the Linux tests. No window
// system's types: those are behind linux/window_system.h.

class TControl;
class TForm;

namespace framework {

class ControlView;
class FormView;

// A form's or a control's view; null without a display.
FormView *viewOf(TForm &form);
ControlView *viewOf(TControl &control);

// The main window is gone: every loop ends (a modal box's too) and nothing queued is served any
// more; Run then ends the process. (application.cpp)
void endMessageLoop();
// Closes the main window as its close button does; without one the process ends with 0.
void closeMainForm();
// Run has shown the main form and its loop runs.
bool isRunning();
// From now on the wake-ups of the main-thread call are ignored. (main_thread_call.cpp)
void stopMainThreadCalls();
// The signals caught so far, and those to come, close the main window from the loop.
// (signals.cpp)
void watchTerminationSignals();

// Whether the process runs in the C library's secure mode (file capabilities, set-id).
bool inSecureMode();
// Clears every environment variable but the session's display, authority file, runtime and
// home folders, locale and time zone. Before any thread exists.
void keepOnlySessionEnvironment();

} // namespace framework
