// The application over Win32: the message loop, the system's error texts, and how the process
// ends.

#include "framework/form.h"
#include "framework/signals.h"
#include "framework/application.h"
#include "framework/halt.h"

#include "framework/framework_internal.h"
#include "framework/sysutils.h"
#include "framework/windows/win32_internal.h"

#include <windows.h>

#include <cstdio>
#include <iostream>

HINSTANCE framework::instance()
{
    return GetModuleHandleA(nullptr);
}

std::string framework::systemMessage(DWORD code)
{
    char *text = nullptr;
    const DWORD length = FormatMessageA(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<char *>(&text), 0, nullptr);
    std::string result = length ? std::string(text, length) : "error " + std::to_string(code);
    LocalFree(text);
    while (!result.empty() && (static_cast<unsigned char>(result.back()) <= ' ' || result.back() == '.'))
        result.pop_back();
    return result;
}

void framework::registerWindowClass(const char *name, WNDPROC procedure, HBRUSH background)
{
    WNDCLASSEXA windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = procedure;
    windowClass.hInstance = instance();
    windowClass.hCursor = LoadCursorA(nullptr, IDC_ARROW);
    windowClass.hbrBackground = background;
    windowClass.lpszClassName = name;
    RegisterClassExA(&windowClass);
}

void *framework::windowObject(HWND window, UINT message, LPARAM lParam)
{
    if (message == WM_NCCREATE) {
        const auto *create = reinterpret_cast<const CREATESTRUCTA *>(lParam);
        SetWindowLongPtrA(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
        return nullptr;
    }
    return reinterpret_cast<void *>(GetWindowLongPtrA(window, GWLP_USERDATA));
}

void framework::raiseLastError(const char *what)
{
    throw Exception(std::string(what) + ": " + systemMessage(GetLastError()));
}

// Windows has no signals to catch: a console's Ctrl+C does not reach a window program.
void catchTerminationSignals() {}

void TApplication::Initialize(int &argc, char **argv)
{
    setCommandLine(argc, argv);
    framework::prepareMainThread();
}

void TApplication::Run()
{
    TForm *form = framework::mainForm();
    if (!form)
        framework::endProcess(ExitCode);
    HWND window = framework::windowOf(*form);
    ShowWindow(window, SW_SHOWNORMAL);
    UpdateWindow(window);
    // The first activation starts the program's work: ask for it, as a window started from a
    // console or a script is not always made the foreground window by itself.
    SetForegroundWindow(window);
    SetActiveWindow(window);
    MSG message;
    while (GetMessageA(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageA(&message);
    }
    framework::endProcess(ExitCode);
}

// A window program always has its display.
bool framework::isHeadless()
{
    return false;
}

// The one way the process ends once the window exists: after the reports, when the user closes
// the window mid-sweep, or through Halt. Probes may still wait in IcmpSendEcho2, in a reverse
// lookup that cannot be woken, or in a main-thread call that nobody will serve again: no
// destructor may run under them. ExitProcess ends every other thread first and runs none of the
// program's static destructors, so output is flushed here by hand; the reports are closed files
// by now (TTextFile never buffers past Close).
void framework::endProcess(int exitCode)
{
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    ExitProcess(static_cast<UINT>(exitCode));
}
