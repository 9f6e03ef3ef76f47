// The window framework over Win32: one window class for forms, the common controls' progress
// bar, a gauge class of our own drawn with GDI, SetTimer timers, MessageBoxA, and the
// main-thread call served through a message-only window.

#include "framework/forms.h"

#include "framework/framework_internal.h"
#include "framework/sysutils.h"

#include <commctrl.h>
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <deque>
#include <iostream>
#include <map>
#include <mutex>
#include <vector>

TApplication Application;

namespace {

constexpr char kFormClass[] = "TrelvanoForm";
constexpr char kGaugeClass[] = "TrelvanoGauge";
constexpr char kCallClass[] = "TrelvanoCalls";
constexpr UINT kCallMessage = WM_APP + 1;

// The window style of a fixed single border with system menu and minimise only.
constexpr DWORD kFixedSingleStyle = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;

HINSTANCE instance()
{
    return GetModuleHandleA(nullptr);
}

DWORD g_mainThreadId = 0;
HWND g_callWindow = nullptr;

std::unique_ptr<TForm> g_mainForm;
std::vector<std::unique_ptr<TForm>> g_otherForms;

std::mutex g_presenterMutex;
ErrorBoxPresenter g_presenter;

// One main-thread call: the caller waits on `done` until the main thread has run `method`.
struct QueuedCall {
    std::function<void()> method;
    std::exception_ptr error;
    HANDLE done = nullptr;
};

std::mutex g_callMutex;
std::deque<QueuedCall *> g_calls; // oldest first

// Runs the oldest queued call, if any; false when there was none.
bool serveOneCall()
{
    QueuedCall *call = nullptr;
    {
        std::lock_guard lock(g_callMutex);
        if (g_calls.empty())
            return false;
        call = g_calls.front();
        g_calls.pop_front();
    }
    try {
        call->method();
    } catch (...) {
        call->error = std::current_exception();
    }
    // The caller owns the record: after this it may be gone.
    SetEvent(call->done);
    return true;
}

LRESULT CALLBACK callWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    // One wake-up is posted per call, so each serves the oldest one: calls interleave with the
    // other messages in the order they were queued.
    if (message == kCallMessage) {
        serveOneCall();
        return 0;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

std::string systemMessage(DWORD code)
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

} // namespace

// ---- Forms ------------------------------------------------------------------------------------

struct TControl::Impl {
    enum class Kind { ProgressBar, Gauge };

    Impl(TForm &owner, Kind kind) : form(owner), kind(kind) {}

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
    bool enabled = false;
    int interval = 1000;
};

struct TForm::Impl {
    TForm &form;
    HWND window = nullptr;
    DWORD style = WS_OVERLAPPEDWINDOW;
    int clientWidth = 0, clientHeight = 0;
    TCursor cursor = crDefault;
    HFONT font = nullptr;
    HICON bigIcon = nullptr, smallIcon = nullptr;
    std::vector<TControl::Impl *> controls;
    std::map<UINT_PTR, TTimer *> timers;
    UINT_PTR nextTimerId = 1;

    explicit Impl(TForm &owner) : form(owner) {}

    // Outer size for the wanted client area with the current style.
    void applyClientSize(UINT extraFlags = 0)
    {
        RECT frame{0, 0, clientWidth, clientHeight};
        AdjustWindowRectEx(&frame, style, FALSE, 0);
        SetWindowPos(window, nullptr, 0, 0, frame.right - frame.left, frame.bottom - frame.top,
                     SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE | extraFlags);
    }

    TCursor cursorOf(HWND child) const
    {
        for (const TControl::Impl *control : controls) {
            if (control->window == child)
                return control->cursor;
        }
        return cursor;
    }
};

namespace {

TForm::Impl *formOf(HWND window)
{
    return reinterpret_cast<TForm::Impl *>(GetWindowLongPtrA(window, GWLP_USERDATA));
}

LRESULT CALLBACK formWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_NCCREATE) {
        const auto *create = reinterpret_cast<const CREATESTRUCTA *>(lParam);
        SetWindowLongPtrA(window, GWLP_USERDATA,
                          reinterpret_cast<LONG_PTR>(create->lpCreateParams));
        return DefWindowProcA(window, message, wParam, lParam);
    }
    TForm::Impl *form = formOf(window);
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
    case WM_CLOSE:
        // The main form's close ends the message loop; the window itself stays until the process
        // ends, so no handler ever sees its form destroyed under it.
        ShowWindow(window, SW_HIDE);
        if (g_mainForm && &form->form == g_mainForm.get())
            PostQuitMessage(0);
        return 0;
    default:
        break;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

// ---- Gauge painting ---------------------------------------------------------------------------

int percentOf(int progress, int minValue, int maxValue)
{
    if (maxValue <= minValue)
        return 0;
    return static_cast<int>(static_cast<long long>(progress - minValue) * 100 / (maxValue - minValue));
}

void paintGauge(HWND window, const TControl::Impl &gauge)
{
    PAINTSTRUCT paint;
    HDC dc = BeginPaint(window, &paint);
    RECT area;
    GetClientRect(window, &area);
    // Single border, then white with the black bar over the done part.
    FrameRect(dc, &area, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
    RECT inner{area.left + 1, area.top + 1, area.right - 1, area.bottom - 1};
    FillRect(dc, &inner, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    const int span = gauge.maxValue - gauge.minValue;
    const int innerWidth = std::max<int>(0, inner.right - inner.left);
    const int barWidth = span <= 0 ? 0
        : static_cast<int>(static_cast<long long>(innerWidth) * (gauge.value - gauge.minValue) / span);
    RECT bar{inner.left, inner.top, inner.left + barWidth, inner.bottom};
    FillRect(dc, &bar, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));

    // The percentage, centred: black on the white part, white on the bar.
    char text[16];
    std::snprintf(text, sizeof text, "%d%%", percentOf(gauge.value, gauge.minValue, gauge.maxValue));
    HFONT font = reinterpret_cast<HFONT>(SendMessageA(GetParent(window), WM_GETFONT, 0, 0));
    HGDIOBJ oldFont = font ? SelectObject(dc, font) : nullptr;
    SetBkMode(dc, TRANSPARENT);
    RECT white{bar.right, inner.top, inner.right, inner.bottom};
    const struct { RECT clip; COLORREF colour; } parts[] = {{white, RGB(0, 0, 0)},
                                                            {bar, RGB(255, 255, 255)}};
    for (const auto &part : parts) {
        if (part.clip.right <= part.clip.left)
            continue;
        SaveDC(dc);
        IntersectClipRect(dc, part.clip.left, part.clip.top, part.clip.right, part.clip.bottom);
        SetTextColor(dc, part.colour);
        RECT box = inner;
        DrawTextA(dc, text, -1, &box, DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
        RestoreDC(dc, -1);
    }
    if (oldFont)
        SelectObject(dc, oldFont);
    EndPaint(window, &paint);
}

LRESULT CALLBACK gaugeWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_NCCREATE) {
        const auto *create = reinterpret_cast<const CREATESTRUCTA *>(lParam);
        SetWindowLongPtrA(window, GWLP_USERDATA,
                          reinterpret_cast<LONG_PTR>(create->lpCreateParams));
        return DefWindowProcA(window, message, wParam, lParam);
    }
    const auto *gauge = reinterpret_cast<const TControl::Impl *>(GetWindowLongPtrA(window, GWLP_USERDATA));
    if (message == WM_PAINT && gauge != nullptr) {
        paintGauge(window, *gauge);
        return 0;
    }
    if (message == WM_ERASEBKGND)
        return 1; // the paint covers every pixel
    return DefWindowProcA(window, message, wParam, lParam);
}

void registerClasses()
{
    WNDCLASSEXA form{};
    form.cbSize = sizeof form;
    form.lpfnWndProc = formWindowProc;
    form.hInstance = instance();
    form.hCursor = LoadCursorA(nullptr, IDC_ARROW);
    form.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    form.lpszClassName = kFormClass;
    RegisterClassExA(&form);

    WNDCLASSEXA gauge{};
    gauge.cbSize = sizeof gauge;
    gauge.lpfnWndProc = gaugeWindowProc;
    gauge.hInstance = instance();
    gauge.hCursor = LoadCursorA(nullptr, IDC_ARROW);
    gauge.lpszClassName = kGaugeClass;
    RegisterClassExA(&gauge);

    WNDCLASSEXA calls{};
    calls.cbSize = sizeof calls;
    calls.lpfnWndProc = callWindowProc;
    calls.hInstance = instance();
    calls.lpszClassName = kCallClass;
    RegisterClassExA(&calls);
}

[[noreturn]] void raiseLastError(const char *what)
{
    throw Exception(std::string(what) + ": " + systemMessage(GetLastError()));
}

std::unique_ptr<TControl::Impl> makeControl(TForm &owner, TControl::Impl::Kind kind)
{
    auto control = std::make_unique<TControl::Impl>(owner, kind);
    const bool bar = kind == TControl::Impl::Kind::ProgressBar;
    control->window = CreateWindowExA(0, bar ? PROGRESS_CLASSA : kGaugeClass, "",
                                      WS_CHILD | WS_VISIBLE, control->left, control->top,
                                      control->width, control->height, framework::windowOf(owner),
                                      nullptr, instance(), bar ? nullptr : control.get());
    if (control->window == nullptr)
        raiseLastError("Cannot create control");
    if (bar) {
        control->maxValue = 100;
        SendMessageA(control->window, PBM_SETRANGE32, control->minValue, control->maxValue);
    }
    owner.impl().controls.push_back(control.get());
    if (owner.impl().font)
        SendMessageA(control->window, WM_SETFONT, reinterpret_cast<WPARAM>(owner.impl().font), FALSE);
    return control;
}

} // namespace

TForm::TForm() : m_impl(std::make_unique<Impl>(*this))
{
    framework::prepareMainThread();
    m_impl->window = CreateWindowExA(0, kFormClass, "", m_impl->style, CW_USEDEFAULT,
                                     CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, nullptr,
                                     nullptr, instance(), m_impl.get());
    if (m_impl->window == nullptr)
        raiseLastError("Cannot create window");
    RECT client;
    GetClientRect(m_impl->window, &client);
    m_impl->clientWidth = client.right;
    m_impl->clientHeight = client.bottom;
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
    SetWindowPos(m_impl->window, nullptr, left, top, 0, 0,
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
    // A negative height asks for the character height, as the design's -11 pixels means; a face
    // the system lacks is mapped to its nearest sans-serif.
    HFONT font = CreateFontA(-heightPixels, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE,
                             DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS,
                             DEFAULT_QUALITY, DEFAULT_PITCH | FF_SWISS, name.c_str());
    if (font == nullptr)
        return;
    SendMessageA(m_impl->window, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    for (TControl::Impl *control : m_impl->controls)
        SendMessageA(control->window, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    if (m_impl->font)
        DeleteObject(m_impl->font);
    m_impl->font = font;
}

void TForm::SetIconResource(const std::string &name)
{
    // Both sizes from the one 32 x 32 image; a program without the resource keeps the system's.
    m_impl->bigIcon = static_cast<HICON>(LoadImageA(instance(), name.c_str(), IMAGE_ICON,
                                                    GetSystemMetrics(SM_CXICON),
                                                    GetSystemMetrics(SM_CYICON), 0));
    m_impl->smallIcon = static_cast<HICON>(LoadImageA(instance(), name.c_str(), IMAGE_ICON,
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

TControl::TControl(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}

TControl::~TControl()
{
    auto &controls = m_impl->form.impl().controls;
    controls.erase(std::remove(controls.begin(), controls.end(), m_impl.get()), controls.end());
    if (m_impl->window)
        DestroyWindow(m_impl->window);
}

void TControl::SetBounds(int left, int top, int width, int height)
{
    m_impl->left = left;
    m_impl->top = top;
    m_impl->width = width;
    m_impl->height = height;
    MoveWindow(m_impl->window, left, top, width, height, TRUE);
}

int TControl::Left() const { return m_impl->left; }
int TControl::Top() const { return m_impl->top; }
int TControl::Width() const { return m_impl->width; }
int TControl::Height() const { return m_impl->height; }

void TControl::SetTop(int top)
{
    SetBounds(m_impl->left, top, m_impl->width, m_impl->height);
}

bool TControl::Visible() const
{
    return m_impl->visible;
}

void TControl::SetVisible(bool visible)
{
    m_impl->visible = visible;
    ShowWindow(m_impl->window, visible ? SW_SHOWNA : SW_HIDE);
    // No messages are processed while the reports are written: show the change at once.
    if (visible)
        UpdateWindow(m_impl->window);
}

void TControl::SetCursor(TCursor cursor)
{
    m_impl->cursor = cursor;
}

TProgressBar::TProgressBar(TForm &owner)
    : TControl(makeControl(owner, Impl::Kind::ProgressBar))
{
}

int TProgressBar::Min() const { return m_impl->minValue; }
int TProgressBar::Max() const { return m_impl->maxValue; }

void TProgressBar::SetRange(int min, int max)
{
    m_impl->minValue = min;
    m_impl->maxValue = std::max(min, max);
    m_impl->value = std::clamp(m_impl->value, m_impl->minValue, m_impl->maxValue);
    SendMessageA(m_impl->window, PBM_SETRANGE32, m_impl->minValue, m_impl->maxValue);
    SendMessageA(m_impl->window, PBM_SETPOS, m_impl->value, 0);
}

int TProgressBar::Position() const
{
    return m_impl->value;
}

void TProgressBar::SetPosition(int position)
{
    // Clamped, as the control itself does.
    m_impl->value = std::clamp(position, m_impl->minValue, m_impl->maxValue);
    SendMessageA(m_impl->window, PBM_SETPOS, m_impl->value, 0);
}

TGauge::TGauge(TForm &owner) : TControl(makeControl(owner, Impl::Kind::Gauge)) {}

int TGauge::MinValue() const { return m_impl->minValue; }
int TGauge::MaxValue() const { return m_impl->maxValue; }
int TGauge::Progress() const { return m_impl->value; }

int TGauge::PercentDone() const
{
    return percentOf(m_impl->value, m_impl->minValue, m_impl->maxValue);
}

void TGauge::SetRange(int minValue, int maxValue)
{
    m_impl->minValue = minValue;
    m_impl->maxValue = std::max(minValue, maxValue);
    m_impl->value = std::clamp(m_impl->value, m_impl->minValue, m_impl->maxValue);
    InvalidateRect(m_impl->window, nullptr, FALSE);
    UpdateWindow(m_impl->window);
}

void TGauge::SetProgress(int progress)
{
    const int before = PercentDone();
    m_impl->value = std::clamp(progress, m_impl->minValue, m_impl->maxValue);
    if (PercentDone() == before)
        return;
    // No messages are processed while the reports are written, so only a synchronous paint
    // shows the count.
    InvalidateRect(m_impl->window, nullptr, FALSE);
    UpdateWindow(m_impl->window);
}

// A window program on Windows has no terminal to count on.
void TGauge::setTerminalTotal(int) {}

// ---- Timer --------------------------------------------------------------------------------------

TTimer::TTimer(TForm &owner) : m_impl(std::make_unique<Impl>(Impl{owner}))
{
    TForm::Impl &form = owner.impl();
    m_impl->id = form.nextTimerId++;
    form.timers[m_impl->id] = this;
}

TTimer::~TTimer()
{
    TForm::Impl &form = m_impl->form.impl();
    if (m_impl->enabled)
        KillTimer(form.window, m_impl->id);
    form.timers.erase(m_impl->id);
}

bool TTimer::Enabled() const
{
    return m_impl->enabled;
}

void TTimer::SetEnabled(bool enabled)
{
    HWND window = m_impl->form.impl().window;
    KillTimer(window, m_impl->id);
    m_impl->enabled = false;
    if (!enabled)
        return;
    // An interval of 0 keeps the timer enabled but silent.
    if (m_impl->interval > 0 && SetTimer(window, m_impl->id, static_cast<UINT>(m_impl->interval), nullptr) == 0)
        throw EOutOfResources("Not enough timers available");
    m_impl->enabled = true;
}

int TTimer::Interval() const
{
    return m_impl->interval;
}

void TTimer::SetInterval(int milliseconds)
{
    if (milliseconds < 0)
        throw Exception("Timer interval must not be negative: " + std::to_string(milliseconds));
    if (milliseconds == m_impl->interval)
        return;
    m_impl->interval = milliseconds;
    if (m_impl->enabled)
        SetEnabled(true); // the new interval counts from now
}

// ---- Application --------------------------------------------------------------------------------

void TApplication::Initialize(int &argc, char **argv)
{
    SetCommandLine(argc, argv);
    framework::prepareMainThread();
}

void TApplication::adoptMainForm(std::unique_ptr<TForm> form)
{
    TForm &created = *form;
    if (g_mainForm)
        g_otherForms.push_back(std::move(form));
    else
        g_mainForm = std::move(form);
    // The components exist now; an error in the creation handler shows the box and the program
    // goes on, as with any other handler.
    if (created.OnCreate)
        framework::runGuarded([&created] { created.OnCreate(&created); });
}

void TApplication::Run()
{
    if (!g_mainForm)
        framework::endProcess(0);
    HWND window = framework::windowOf(*g_mainForm);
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
    framework::endProcess(0);
}

std::string TApplication::TitleOf(const std::string &executablePath)
{
    const size_t delimiter = executablePath.find_last_of("\\/:");
    std::string name =
        delimiter == std::string::npos ? executablePath : executablePath.substr(delimiter + 1);
    const size_t dot = name.find('.');
    if (dot != std::string::npos)
        name.resize(dot);
    for (size_t i = 1; i < name.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(name[i]);
        if (c >= 'A' && c <= 'Z')
            name[i] = static_cast<char>(c - 'A' + 'a');
    }
    return name;
}

std::string TApplication::Title() const
{
    return TitleOf(ParamStr(0));
}

// ---- Error box ----------------------------------------------------------------------------------

ErrorBoxPresenter setErrorBoxPresenter(ErrorBoxPresenter presenter)
{
    std::lock_guard lock(g_presenterMutex);
    std::swap(g_presenter, presenter);
    return presenter;
}

void ShowException(const std::string &message)
{
    const std::string title = Application.Title();
    const std::string text = ErrorBoxText(message);
    ErrorBoxPresenter presenter;
    {
        std::lock_guard lock(g_presenterMutex);
        presenter = g_presenter;
    }
    if (presenter) {
        presenter(title, text);
        return;
    }
    HWND owner = g_mainForm ? framework::windowOf(*g_mainForm) : nullptr;
    if (owner && !IsWindowVisible(owner))
        owner = nullptr;
    // Modal to the main window; its own loop goes on serving timers and main-thread calls.
    MessageBoxA(owner, text.c_str(), title.c_str(),
                MB_OK | MB_ICONERROR | (owner ? MB_APPLMODAL : MB_TASKMODAL));
}

// The window program has no terminal: nothing is shown.
void showOnTerminal(const std::string &) {}

void Halt(int exitCode)
{
    framework::endProcess(exitCode);
}

// ---- Framework internals --------------------------------------------------------------------

void framework::runGuarded(const std::function<void()> &handler)
{
    try {
        handler();
    } catch (const std::exception &error) {
        ShowException(error.what());
    } catch (...) {
        ShowException("Unknown error");
    }
}

void framework::prepareMainThread()
{
    if (g_callWindow != nullptr)
        return;
    g_mainThreadId = GetCurrentThreadId();
    INITCOMMONCONTROLSEX controls{sizeof controls, ICC_PROGRESS_CLASS};
    InitCommonControlsEx(&controls);
    registerClasses();
    g_callWindow = CreateWindowExA(0, kCallClass, "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                   instance(), nullptr);
    if (g_callWindow == nullptr)
        raiseLastError("Cannot create the main thread's call window");
}

bool framework::isMainThread()
{
    return GetCurrentThreadId() == g_mainThreadId;
}

void framework::callOnMainThread(const std::function<void()> &method)
{
    if (isMainThread()) {
        method();
        return;
    }
    QueuedCall call;
    call.method = method;
    call.done = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (call.done == nullptr)
        raiseLastError("Cannot queue a call for the main thread");
    {
        std::lock_guard lock(g_callMutex);
        g_calls.push_back(&call);
    }
    if (!PostMessageA(g_callWindow, kCallMessage, 0, 0)) {
        const DWORD error = GetLastError();
        std::lock_guard lock(g_callMutex);
        g_calls.erase(std::remove(g_calls.begin(), g_calls.end(), &call), g_calls.end());
        CloseHandle(call.done);
        throw Exception("Cannot queue a call for the main thread: " + systemMessage(error));
    }
    WaitForSingleObject(call.done, INFINITE);
    CloseHandle(call.done);
    if (call.error)
        std::rethrow_exception(call.error);
}

size_t framework::pendingMainThreadCalls()
{
    std::lock_guard lock(g_callMutex);
    return g_calls.size();
}

void framework::serveMainThreadCalls()
{
    while (serveOneCall()) {
    }
}

HWND framework::windowOf(TForm &form)
{
    return form.impl().window;
}

HWND framework::windowOf(TControl &control)
{
    return control.impl().window;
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
