#pragma once
// The termination signals.

// SIGINT, SIGTERM and SIGHUP close the main window as its close button does (where the system
// has them). Call it first thing in main: a signal that comes before the message loop runs
// waits until it can close the window.
void catchTerminationSignals();
