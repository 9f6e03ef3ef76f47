#pragma once
// The Win32 framework's internals, between its own files and the Windows tests.

#include <windows.h>

#include <string>
#include <string_view>

class TControl;
class TForm;

namespace framework {

HWND windowOf(TForm &form);
HWND windowOf(TControl &control);

// The system's text for an error code, without the line end and final dot it comes with.
std::string systemMessage(DWORD code);

// setCommandLine from a given line, as GetCommandLineA would give it.
void setCommandLineText(std::string_view line);

} // namespace framework
