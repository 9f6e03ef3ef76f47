// The controls over Win32: the common controls' progress bar, a gauge class of our own drawn
// with GDI, and SetTimer timers on the form's window.

#include "framework/controls.h"
#include "framework/timer.h"
#include "framework/form.h"

#include "framework/framework_internal.h"
#include "framework/windows/win32_internal.h"

#include <commctrl.h>
#include <windows.h>

#include <algorithm>
#include <cstdio>

namespace {

// Puts the progress bar, the gauge and the timer on Win32 windows. Each control's range, value and
// bounds live in its Impl; setters store the new state there first, then pass it to the window by
// a message or a synchronous paint. makeControl enters the Impl in the form's list, which the form
// walks to move its controls and change their font, and the destructor takes it out again. Timers
// are entered in a map of the form's by id, where its window procedure looks them up on WM_TIMER.
// registerGaugeClass has to run before the first gauge is made; prepareMainThread sees to that.
constexpr char kGaugeClass[] = "TrelvanoGauge";

using framework::percentOf;

// Paints back to front from the Impl alone: black everywhere, white inside the border, the black
// bar, then the text. The text is drawn twice at the same place, each time clipped to one part, so
// a digit that straddles the bar's end changes colour exactly there.
void paintGauge(HWND window, const TControl::Impl &gauge)
{
    PAINTSTRUCT paint;
    HDC dc = BeginPaint(window, &paint);
    RECT area;
    GetClientRect(window, &area);
    // Single border (a design pixel wide), then white with the black bar over the done part.
    const int border = framework::scaled(1, framework::Access::impl(gauge.form).dpi);
    FillRect(dc, &area, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
    RECT inner{area.left + border, area.top + border, area.right - border, area.bottom - border};
    FillRect(dc, &inner, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    // A new control is 0 x 0 until it is placed: with a border of 1, inner runs from 1 to -1, a
    // width of -2, which becomes 0 here.
    const int innerWidth = std::max<int>(0, inner.right - inner.left);
    const int barWidth =
        framework::shareOf(gauge.value, gauge.minValue, gauge.maxValue, innerWidth);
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
        // One part is empty when the bar has no width or fills the gauge.
        if (part.clip.right <= part.clip.left)
            continue;
        // IntersectClipRect can only narrow the clip. Without the restore the second part would be
        // cut to the first, which it does not overlap, and its text would vanish.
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
    // Null until WM_NCCREATE has stored the Impl, and for that message itself; these early
    // messages get the default handling.
    const auto *gauge =
        static_cast<const TControl::Impl *>(framework::windowObject(window, message, lParam));
    if (message == WM_PAINT && gauge != nullptr) {
        paintGauge(window, *gauge);
        return 0;
    }
    if (message == WM_ERASEBKGND)
        return 1; // the paint covers every pixel
    return DefWindowProcA(window, message, wParam, lParam);
}

// Creates the window empty and then places it from the Impl's bounds. The form's list gets a plain
// pointer while the caller owns the Impl; a failed creation throws before the pointer is listed,
// so none is left dangling.
std::unique_ptr<TControl::Impl> makeControl(TForm &owner, TControl::Impl::Kind kind)
{
    auto control = std::make_unique<TControl::Impl>(owner, kind);
    const bool bar = kind == TControl::Impl::Kind::ProgressBar;
    control->window = CreateWindowExA(0, bar ? PROGRESS_CLASSA : kGaugeClass, "",
                                      WS_CHILD | WS_VISIBLE, 0, 0, 0, 0, framework::windowOf(owner),
                                      nullptr, framework::instance(), bar ? nullptr : control.get());
    if (control->window == nullptr)
        framework::raiseLastError("Cannot create control");
    framework::placeControl(*control);
    if (bar) {
        control->maxValue = 100;
        SendMessageA(control->window, PBM_SETRANGE32, static_cast<WPARAM>(control->minValue),
                     control->maxValue);
    }
    TForm::Impl &form = framework::Access::impl(owner);
    form.controls.push_back(control.get());
    // The form's applyFont reaches only the controls listed at that time, so one made later takes
    // the current font here.
    if (form.font)
        SendMessageA(control->window, WM_SETFONT, reinterpret_cast<WPARAM>(form.font), FALSE);
    return control;
}

} // namespace

// The Impl keeps design pixels and they are scaled afresh on each call, so rounding does not add
// up over repeated changes of DPI.
void framework::placeControl(const TControl::Impl &control)
{
    const TForm::Impl &form = framework::Access::impl(control.form);
    MoveWindow(control.window, form.scaled(control.left), form.scaled(control.top),
               form.scaled(control.width), form.scaled(control.height), TRUE);
}

void framework::registerGaugeClass()
{
    registerWindowClass(kGaugeClass, gaugeWindowProc, nullptr);
}

TControl::TControl(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}

// Reaches into the form's list, so the form must still exist when its control is destroyed.
TControl::~TControl()
{
    auto &controls = framework::Access::impl(m_impl->form).controls;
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
    framework::placeControl(*m_impl);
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
    // SW_SHOWNA shows the control without activating it.
    ShowWindow(m_impl->window, visible ? SW_SHOWNA : SW_HIDE);
    // No messages are processed while the reports are written: show the change at once.
    if (visible)
        UpdateWindow(m_impl->window);
}

void TControl::SetCursor(TCursor cursor)
{
    // Nothing is sent to the window: the form's procedure chooses the cursor at the next
    // WM_SETCURSOR.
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
    // Checked before anything is stored, as std::clamp requires a minimum that is not above the
    // maximum. The old position is then pulled into the new range: 80 becomes 50 when the range
    // shrinks to 0..50.
    framework::checkRange(min, max);
    m_impl->minValue = min;
    m_impl->maxValue = max;
    m_impl->value = std::clamp(m_impl->value, m_impl->minValue, m_impl->maxValue);
    SendMessageA(m_impl->window, PBM_SETRANGE32, static_cast<WPARAM>(m_impl->minValue),
                 m_impl->maxValue);
    SendMessageA(m_impl->window, PBM_SETPOS, static_cast<WPARAM>(m_impl->value), 0);
}

int TProgressBar::Position() const
{
    return m_impl->value;
}

void TProgressBar::SetPosition(int position)
{
    // Clamped, as the control itself does.
    m_impl->value = std::clamp(position, m_impl->minValue, m_impl->maxValue);
    SendMessageA(m_impl->window, PBM_SETPOS, static_cast<WPARAM>(m_impl->value), 0);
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
    framework::checkRange(minValue, maxValue);
    m_impl->minValue = minValue;
    m_impl->maxValue = maxValue;
    m_impl->value = std::clamp(m_impl->value, m_impl->minValue, m_impl->maxValue);
    // Repainted even if the value stays, since its share changes with the range: 50 is half of
    // 0..100 but a quarter of 0..200.
    InvalidateRect(m_impl->window, nullptr, FALSE);
    UpdateWindow(m_impl->window);
}

// Stores the exact value but repaints only when the whole percentage changes. In a range of
// 0..1000, going from 501 to 502 moves Progress() and leaves the picture alone, which keeps
// frequent small steps cheap.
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
    TForm::Impl &form = framework::Access::impl(owner);
    // Ids count up and are not handed out again within the form, so a late tick of a destroyed
    // timer cannot reach a newer one.
    m_impl->id = form.nextTimerId++;
    form.timers[m_impl->id] = this;
}

TTimer::~TTimer()
{
    TForm::Impl &form = framework::Access::impl(m_impl->form);
    if (m_enabled)
        KillTimer(form.window, m_impl->id);
    // KillTimer leaves a WM_TIMER that is already queued; with the entry gone, the form's
    // procedure drops it instead of following a dead pointer.
    form.timers.erase(m_impl->id);
}

// Stops the timer first in every case, so enabling a running one restarts its period with the
// current interval. m_enabled turns true only at the end: if SetTimer fails, the exception leaves
// the timer disabled.
void TTimer::SetEnabled(bool enabled)
{
    HWND window = framework::Access::impl(m_impl->form).window;
    KillTimer(window, m_impl->id);
    m_enabled = false;
    if (!enabled)
        return;
    // An interval of 0 keeps the timer enabled but silent.
    if (m_interval > 0 && SetTimer(window, m_impl->id, static_cast<UINT>(m_interval), nullptr) == 0)
        throw EOutOfResources("Not enough timers available");
    m_enabled = true;
}

HWND framework::windowOf(TControl &control)
{
    return framework::Access::impl(control).window;
}
