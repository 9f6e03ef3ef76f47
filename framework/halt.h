#pragma once
// The end of the process.

// Ends the process at once with the exit code, after flushing output.
[[noreturn]] void Halt(int exitCode);

// The exit code of the process when its message loop ends (TApplication::Run): 0 unless the
// program sets another before it closes its main window. Main thread only.
extern int ExitCode;
