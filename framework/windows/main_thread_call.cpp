// The main-thread call's wake-up over Win32: one message posted per call to a message-only
// window, so calls interleave with the other messages in the order they were queued.

#include "framework/framework_internal.h"
#include "framework/windows/win32_internal.h"

#include <commctrl.h>
#include <windows.h>

namespace {

constexpr char kCallClass[] = "TrelvanoCalls";
constexpr UINT kCallMessage = WM_APP + 1;

HWND g_callWindow = nullptr;

// The common controls' progress bar class. The library is loaded at run time, once the process
// looks for libraries in the system folder only (restrictLibrarySearch): imported at load time,
// it would be mapped before that, and its own imports (uxtheme.dll, not a known library) looked
// for beside the program first. The manifest's dependency still makes it version 6, from the
// system's side-by-side store. Never unloaded: the window's controls use it to the end.
void loadCommonControls()
{
    HMODULE library = LoadLibraryExW(L"comctl32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (library == nullptr)
        framework::raiseLastError("Cannot load the common controls (comctl32.dll)");
    using InitCommonControlsExFn = BOOL(WINAPI *)(const INITCOMMONCONTROLSEX *);
    const auto initialise = reinterpret_cast<InitCommonControlsExFn>(
        reinterpret_cast<void *>(GetProcAddress(library, "InitCommonControlsEx")));
    const INITCOMMONCONTROLSEX controls{sizeof controls, ICC_PROGRESS_CLASS};
    if (initialise == nullptr || !initialise(&controls))
        framework::raiseLastError("Cannot register the common controls' progress bar");
}

LRESULT CALLBACK callWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    // Each wake-up serves the oldest call.
    if (message == kCallMessage) {
        framework::serveOneMainThreadCall();
        return 0;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

} // namespace

void framework::prepareMainThread()
{
    if (g_callWindow != nullptr)
        return;
    setMainThread();
    loadCommonControls();
    // ole32 (with combase) now, while this is the only thread: the window's first focus has
    // imm32 initialise COM, and under Wine a library mapped while the 254 probe threads start
    // has faulted in the loader and the heap. Only the mapping matters: nothing here uses COM.
    LoadLibraryExW(L"ole32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    registerFormClass();
    registerGaugeClass();
    registerWindowClass(kCallClass, callWindowProc, nullptr);
    g_callWindow = CreateWindowExA(0, kCallClass, "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                   instance(), nullptr);
    if (g_callWindow == nullptr)
        raiseLastError("Cannot create the main thread's call window");
}

void framework::wakeMainThread()
{
    if (!PostMessageA(g_callWindow, kCallMessage, 0, 0))
        throw Exception("Cannot queue a call for the main thread: " + systemMessage(GetLastError()));
}

void framework::serveMainThreadCalls()
{
    while (serveOneMainThreadCall()) {
    }
}
