// The form over Win32: one window class whose procedure reports activation, runs the timers,
// sets the cursor and turns the main form's close into the end of the message loop.

#include "framework/controls.h"
#include "framework/timer.h"
#include "framework/form.h"

#include "framework/framework_internal.h"
#include "framework/windows/win32_internal.h"

#include <windows.h>

namespace {

constexpr char kFormClass[] = "TrelvanoForm";

// The window style of a fixed single border with system menu and minimise only.
constexpr DWORD kFixedSingleStyle = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;

// Entries of user32 that older Windows lack (before Windows 10, version 1607).
using GetDpiForWindowFn = UINT(WINAPI *)(HWND);
using AdjustWindowRectExForDpiFn = BOOL(WINAPI *)(RECT *, DWORD, BOOL, DWORD, UINT);

template <typename Entry> Entry user32Entry(const char *name)
{
    return reinterpret_cast<Entry>(
        reinterpret_cast<void *>(GetProcAddress(GetModuleHandleW(L"user32.dll"), name)));
}

// The monitor's dots per inch changed, or the window moved to another monitor: everything
// again at the new scale, the frame's corner where Windows suggests.
void changeDpi(TForm::Impl &form, UINT dpi, const RECT &suggested)
{
    form.dpi = dpi;
    SetWindowPos(form.window, nullptr, suggested.left, suggested.top, 0, 0,
                 SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    form.applyClientSize();
    form.applyFont();
    for (const TControl::Impl *control : form.controls)
        framework::placeControl(*control);
}

LRESULT CALLBACK formWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    auto *form = static_cast<TForm::Impl *>(framework::windowObject(window, message, lParam));
    if (form == nullptr)
        return DefWindowProcA(window, message, wParam, lParam);
    switch (message) {
    case WM_ACTIVATE:
        if (LOWORD(wParam) != WA_INACTIVE && form->form.OnActivate) {
            TForm &owner = form->form;
            framework::runGuarded([&owner] { owner.OnActivate(&owner); });
        }
        break;
    case WM_TIMER: {
        const auto found = form->timers.find(wParam);
        if (found == form->timers.end())
            return 0;
        TTimer *timer = found->second;
        if (timer->OnTimer)
            framework::runGuarded([timer] { timer->OnTimer(timer); });
        return 0;
    }
    case WM_SETCURSOR:
        // Children pass the question on to us first (DefWindowProc), so the form decides for its
        // controls too.
        if (LOWORD(lParam) == HTCLIENT && form->cursorOf(reinterpret_cast<HWND>(wParam)) == crHourGlass) {
            SetCursor(LoadCursorA(nullptr, IDC_WAIT));
            return TRUE;
        }
        break;
    case WM_DPICHANGED:
        changeDpi(*form, HIWORD(wParam), *reinterpret_cast<const RECT *>(lParam));
        return 0;
    case WM_CLOSE:
        // The main form's close ends the message loop; the window itself stays until the process
        // ends, so no handler ever sees its form destroyed under it.
        ShowWindow(window, SW_HIDE);
        if (&form->form == framework::mainForm())
            PostQuitMessage(0);
        return 0;
    default:
        break;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

} // namespace

UINT framework::dpiOf(HWND window)
{
    static const auto forWindow = user32Entry<GetDpiForWindowFn>("GetDpiForWindow");
    if (forWindow != nullptr)
        return forWindow(window);
    HDC screen = GetDC(nullptr);
    const int dpi = screen ? GetDeviceCaps(screen, LOGPIXELSY) : kDesignDpi;
    if (screen)
        ReleaseDC(nullptr, screen);
    return dpi > 0 ? static_cast<UINT>(dpi) : kDesignDpi;
}

void TForm::Impl::applyClientSize(UINT extraFlags)
{
    // The frame's thickness depends on the dots per inch too, where Windows can say so.
    static const auto adjustForDpi =
        user32Entry<AdjustWindowRectExForDpiFn>("AdjustWindowRectExForDpi");
    RECT frame{0, 0, scaled(clientWidth), scaled(clientHeight)};
    if (adjustForDpi == nullptr || !adjustForDpi(&frame, style, FALSE, 0, dpi))
        AdjustWindowRectEx(&frame, style, FALSE, 0);
    SetWindowPos(window, nullptr, 0, 0, frame.right - frame.left, frame.bottom - frame.top,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE | extraFlags);
}

void TForm::Impl::applyFont()
{
    if (fontName.empty())
        return;
    // A negative height asks for the character height, as the design's -11 pixels means; a face
    // the system lacks is mapped to its nearest sans-serif.
    HFONT made = CreateFontA(-scaled(fontHeight), 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE,
                             DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS,
                             DEFAULT_QUALITY, DEFAULT_PITCH | FF_SWISS, fontName.c_str());
    if (made == nullptr)
        return;
    SendMessageA(window, WM_SETFONT, reinterpret_cast<WPARAM>(made), FALSE);
    for (TControl::Impl *control : controls)
        SendMessageA(control->window, WM_SETFONT, reinterpret_cast<WPARAM>(made), FALSE);
    if (font)
        DeleteObject(font);
    font = made;
}

void framework::registerFormClass()
{
    registerWindowClass(kFormClass, formWindowProc, reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1));
}

TForm::TForm() : m_impl(std::make_unique<Impl>(*this))
{
    framework::prepareMainThread();
    m_impl->window = CreateWindowExA(0, kFormClass, "", m_impl->style, CW_USEDEFAULT,
                                     CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, nullptr,
                                     nullptr, framework::instance(), m_impl.get());
    if (m_impl->window == nullptr)
        framework::raiseLastError("Cannot create window");
    m_impl->dpi = framework::dpiOf(m_impl->window);
    RECT client;
    GetClientRect(m_impl->window, &client);
    m_impl->clientWidth = MulDiv(client.right, framework::kDesignDpi, int(m_impl->dpi));
    m_impl->clientHeight = MulDiv(client.bottom, framework::kDesignDpi, int(m_impl->dpi));
}

TForm::~TForm()
{
    if (m_impl->window)
        DestroyWindow(m_impl->window);
    if (m_impl->font)
        DeleteObject(m_impl->font);
}

void TForm::SetCaption(const std::string &caption)
{
    SetWindowTextA(m_impl->window, caption.c_str());
}

void TForm::SetPosition(int left, int top)
{
    // The frame's corner, as designed; no centring.
    SetWindowPos(m_impl->window, nullptr, m_impl->scaled(left), m_impl->scaled(top), 0, 0,
                 SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void TForm::SetClientSize(int width, int height)
{
    m_impl->clientWidth = width;
    m_impl->clientHeight = height;
    m_impl->applyClientSize();
}

int TForm::ClientWidth() const
{
    return m_impl->clientWidth;
}

int TForm::ClientHeight() const
{
    return m_impl->clientHeight;
}

void TForm::SetClientHeight(int height)
{
    SetClientSize(m_impl->clientWidth, height);
}

void TForm::SetFixedSingleBorder()
{
    m_impl->style = kFixedSingleStyle;
    SetWindowLongPtrA(m_impl->window, GWL_STYLE, static_cast<LONG_PTR>(m_impl->style));
    // The client area stays as set; the frame around it changes.
    m_impl->applyClientSize(SWP_FRAMECHANGED);
}

void TForm::SetCursor(TCursor cursor)
{
    m_impl->cursor = cursor;
}

void TForm::SetFont(const std::string &name, int heightPixels)
{
    m_impl->fontName = name;
    m_impl->fontHeight = heightPixels;
    m_impl->applyFont();
}

void TForm::SetIconResource(const std::string &name)
{
    // Both sizes from the one 32 x 32 image; a program without the resource keeps the system's.
    m_impl->bigIcon = static_cast<HICON>(LoadImageA(framework::instance(), name.c_str(), IMAGE_ICON,
                                                    GetSystemMetrics(SM_CXICON),
                                                    GetSystemMetrics(SM_CYICON), 0));
    m_impl->smallIcon = static_cast<HICON>(LoadImageA(framework::instance(), name.c_str(), IMAGE_ICON,
                                                      GetSystemMetrics(SM_CXSMICON),
                                                      GetSystemMetrics(SM_CYSMICON), 0));
    if (m_impl->bigIcon)
        SendMessageA(m_impl->window, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(m_impl->bigIcon));
    if (m_impl->smallIcon)
        SendMessageA(m_impl->window, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(m_impl->smallIcon));
}

void TForm::Repaint()
{
    RedrawWindow(m_impl->window, nullptr, nullptr,
                 RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW | RDW_ALLCHILDREN);
}

void TForm::Close()
{
    SendMessageA(m_impl->window, WM_CLOSE, 0, 0);
}

// ---- Controls -----------------------------------------------------------------------------------

HWND framework::windowOf(TForm &form)
{
    return framework::Access::impl(form).window;
}
