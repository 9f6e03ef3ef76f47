// The standard error box over Win32: MessageBoxA, modal to the main window.

#include "framework/framework_internal.h"
#include "framework/windows/native.h"

#include <windows.h>

void framework::showErrorBox(const std::string &title, const std::string &text)
{
    HWND owner = mainForm() ? windowOf(*mainForm()) : nullptr;
    if (owner && !IsWindowVisible(owner))
        owner = nullptr;
    // Modal to the main window; its own loop goes on serving timers and main-thread calls.
    MessageBoxA(owner, text.c_str(), title.c_str(),
                MB_OK | MB_ICONERROR | (owner ? MB_APPLMODAL : MB_TASKMODAL));
}
