#pragma once
// Between the Win32 framework's own files only.

#include "framework/controls.h"
#include "framework/timer.h"
#include "framework/form.h"
#include "framework/windows/native.h"

#include <windows.h>

#include <map>
#include <string>
#include <vector>

namespace framework {

HINSTANCE instance();
// Raises Exception("<what>: <the system's text for GetLastError>").
[[noreturn]] void raiseLastError(const char *what);
// A window class of ours, with the arrow cursor; a null background: the procedure paints
// every pixel.
void registerWindowClass(const char *name, WNDPROC procedure, HBRUSH background);
// The object a window of ours stands for: CreateWindowExA's last argument, kept at WM_NCCREATE;
// null before (and for WM_NCCREATE itself).
void *windowObject(HWND window, UINT message, LPARAM lParam);
// The form and gauge window classes. (controls.cpp, forms.cpp)
void registerFormClass();
void registerGaugeClass();
// Designs are drawn for 96 dots per inch; the window's monitor may have more (forms.cpp).
inline constexpr int kDesignDpi = 96;
// The dots per inch of the monitor that shows the window (the system's, where Windows
// knows no other).
UINT dpiOf(HWND window);
// A design length in the pixels of `dpi`.
inline int scaled(int length, UINT dpi)
{
    return MulDiv(length, static_cast<int>(dpi), kDesignDpi);
}
// Places a control at its design bounds, scaled to its form's dots per inch. (controls.cpp)
void placeControl(const TControl::Impl &control);

} // namespace framework

// ---- Forms ------------------------------------------------------------------------------------

struct TControl::Impl {
    enum class Kind { ProgressBar, Gauge };

    Impl(TForm &owner, Kind what) : form(owner), kind(what) {}

    TForm &form;
    Kind kind;
    HWND window = nullptr;
    TCursor cursor = crDefault;
    bool visible = true;
    int left = 0, top = 0, width = 150, height = 16;
    // Progress bar and gauge alike: the range and the current value.
    int minValue = 0, maxValue = 100, value = 0;
};

struct TTimer::Impl {
    TForm &form;
    UINT_PTR id = 0;
};

struct TForm::Impl {
    TForm &form;
    HWND window = nullptr;
    DWORD style = WS_OVERLAPPEDWINDOW;
    // The design's client size and font; the window has them scaled to `dpi`.
    int clientWidth = 0, clientHeight = 0;
    UINT dpi = framework::kDesignDpi;
    std::string fontName;
    int fontHeight = 0;
    TCursor cursor = crDefault;
    HFONT font = nullptr;
    HICON bigIcon = nullptr, smallIcon = nullptr;
    std::vector<TControl::Impl *> controls;
    std::map<UINT_PTR, TTimer *> timers;
    UINT_PTR nextTimerId = 1;

    explicit Impl(TForm &owner) : form(owner) {}

    int scaled(int length) const { return framework::scaled(length, dpi); }

    // Outer size for the wanted client area with the current style. (forms.cpp)
    void applyClientSize(UINT extraFlags = 0);
    // The design's font at the current dots per inch. (forms.cpp)
    void applyFont();

    TCursor cursorOf(HWND child) const
    {
        for (const TControl::Impl *control : controls) {
            if (control->window == child)
                return control->cursor;
        }
        return cursor;
    }
};
