#pragma once
// The end of the process.

// Ends the process at once with the exit code, after flushing output.
[[noreturn]] void Halt(int exitCode);
