// Forms, controls and timers on Linux. The framework keeps every setting here, the same with a
// window and without; a view of the window system (qt/, loaded only with a display) mirrors them
// on the screen. Headless there is no view, and nothing here draws, measures fonts or asks a
// window system anything.

#include "framework/controls.h"
#include "framework/timer.h"
#include "framework/form.h"

#include "framework/framework_internal.h"
#include "framework/linux/native.h"
#include "framework/linux/window_system.h"

#include <algorithm>

// ---- Form -----------------------------------------------------------------------------------

struct TForm::Impl {
    std::unique_ptr<framework::FormView> view; // null without a display
    int width = 0;
    int height = 0;
    bool fixedSize = false;
};

TForm::TForm() : m_impl(std::make_unique<Impl>())
{
    m_impl->view = framework::windowSystem().makeForm(
        {[this] {
             if (OnActivate)
                 framework::runGuarded([this] { OnActivate(this); });
         },
         [this] {
             if (framework::mainForm() == this)
                 framework::endMessageLoop();
         }});
}

TForm::~TForm() = default;

framework::FormView *framework::viewOf(TForm &form)
{
    return Access::impl(form).view.get();
}

void TForm::SetCaption(const std::string &caption)
{
    if (m_impl->view)
        m_impl->view->setCaption(caption);
}

void TForm::SetPosition(int left, int top)
{
    if (m_impl->view)
        m_impl->view->setPosition(left, top);
}

void TForm::SetClientSize(int width, int height)
{
    m_impl->width = std::max(width, 0);
    m_impl->height = std::max(height, 0);
    if (m_impl->view)
        m_impl->view->setClientSize(m_impl->width, m_impl->height, m_impl->fixedSize);
}

int TForm::ClientWidth() const
{
    return m_impl->width;
}

int TForm::ClientHeight() const
{
    return m_impl->height;
}

void TForm::SetClientHeight(int height)
{
    SetClientSize(ClientWidth(), height);
}

void TForm::SetFixedSingleBorder()
{
    m_impl->fixedSize = true;
    if (m_impl->view)
        m_impl->view->setFixedSingleBorder();
}

void TForm::SetCursor(TCursor cursor)
{
    if (m_impl->view)
        m_impl->view->setCursor(cursor);
}

void TForm::SetFont(const std::string &name, int heightPixels)
{
    // Headless nobody reads text: no font is looked up.
    if (m_impl->view)
        m_impl->view->setFont(name, heightPixels);
}

void TForm::SetIconResource(const std::string &name)
{
    if (name != "MAINICON")
        throw Exception("Resource " + name + " not found");
    if (m_impl->view)
        m_impl->view->setMainIcon();
}

void TForm::Repaint()
{
    if (m_impl->view)
        m_impl->view->repaint();
}

void TForm::Close()
{
    // Closing the main form ends the loop even if the window system refused the close, and
    // without a window there is nothing to refuse.
    const bool closed = m_impl->view && m_impl->view->close();
    if (!closed && framework::mainForm() == this)
        framework::endMessageLoop();
}

// ---- Controls -------------------------------------------------------------------------------

struct TControl::Impl {
    std::unique_ptr<framework::ControlView> view; // null without a display
    int left = 0;
    int top = 0;
    int width = 0;
    int height = 0;
    bool visible = true;
    int min = 0;
    int max = 100;
    int position = 0;   // the progress bar's position, the gauge's progress
    int terminalTotal = 0;
    bool gauge = false;

    int percent() const { return framework::percentOf(position, min, max); }
    void showValues()
    {
        if (view)
            view->setValues(min, max, position, gauge ? percent() : 0);
    }
};

framework::ControlView *framework::viewOf(TControl &control)
{
    return Access::impl(control).view.get();
}

TControl::TControl(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}

TControl::~TControl() = default;

void TControl::SetBounds(int left, int top, int width, int height)
{
    Impl &impl = *m_impl;
    impl.left = left;
    impl.top = top;
    impl.width = std::max(width, 0);
    impl.height = std::max(height, 0);
    if (impl.view)
        impl.view->setGeometry(impl.left, impl.top, impl.width, impl.height);
}

int TControl::Left() const
{
    return m_impl->left;
}

int TControl::Top() const
{
    return m_impl->top;
}

void TControl::SetTop(int top)
{
    SetBounds(m_impl->left, top, m_impl->width, m_impl->height);
}

int TControl::Width() const
{
    return m_impl->width;
}

int TControl::Height() const
{
    return m_impl->height;
}

bool TControl::Visible() const
{
    // The control's own setting, whether or not its window is on the screen yet.
    return m_impl->visible;
}

void TControl::SetVisible(bool visible)
{
    m_impl->visible = visible;
    if (m_impl->view)
        m_impl->view->setVisible(visible);
}

void TControl::SetCursor(TCursor cursor)
{
    if (m_impl->view)
        m_impl->view->setCursor(cursor);
}

namespace {

std::unique_ptr<TControl::Impl> controlOf(TForm &owner, bool gauge, int left, int top, int width,
                                          int height)
{
    auto impl = std::make_unique<TControl::Impl>();
    impl->gauge = gauge;
    impl->left = left;
    impl->top = top;
    impl->width = width;
    impl->height = height;
    if (framework::FormView *form = framework::viewOf(owner)) {
        impl->view = gauge ? form->makeGauge() : form->makeProgressBar();
        impl->view->setGeometry(left, top, width, height);
        impl->showValues();
    }
    return impl;
}

} // namespace

TProgressBar::TProgressBar(TForm &owner) : TControl(controlOf(owner, false, 0, 0, 150, 16)) {}

int TProgressBar::Min() const
{
    return m_impl->min;
}

int TProgressBar::Max() const
{
    return m_impl->max;
}

void TProgressBar::SetRange(int min, int max)
{
    framework::checkRange(min, max);
    m_impl->min = min;
    m_impl->max = max;
    SetPosition(m_impl->position);
}

int TProgressBar::Position() const
{
    return m_impl->position;
}

void TProgressBar::SetPosition(int position)
{
    // Clamped like the native control.
    m_impl->position = std::clamp(position, m_impl->min, m_impl->max);
    m_impl->showValues();
}

TGauge::TGauge(TForm &owner) : TControl(controlOf(owner, true, 0, 0, 100, 100)) {}

int TGauge::MinValue() const
{
    return m_impl->min;
}

int TGauge::MaxValue() const
{
    return m_impl->max;
}

void TGauge::SetRange(int minValue, int maxValue)
{
    framework::checkRange(minValue, maxValue);
    Impl &impl = *m_impl;
    const int before = impl.percent();
    impl.min = minValue;
    impl.max = maxValue;
    impl.position = std::clamp(impl.position, minValue, maxValue);
    impl.showValues();
    if (impl.view)
        impl.view->refresh(impl.percent() != before);
}

int TGauge::Progress() const
{
    return m_impl->position;
}

void TGauge::SetProgress(int progress)
{
    Impl &impl = *m_impl;
    const int before = impl.percent();
    const int previous = impl.position;
    impl.position = std::clamp(progress, impl.min, impl.max);
    // Shown: on the screen, or headless its own setting once the loop runs (a window nobody
    // sees is still shown).
    const bool shown = impl.view ? impl.view->isShown() : impl.visible && framework::isRunning();
    if (impl.position != previous && shown)
        framework::noteGaugeProgress(impl.position, impl.min, impl.max, impl.terminalTotal);
    if (impl.percent() == before)
        return;
    impl.showValues();
    // No events are processed while the reports are written, so only a synchronous paint
    // shows the count.
    if (impl.view)
        impl.view->refresh(true);
}

void TGauge::setTerminalTotal(int steps)
{
    m_impl->terminalTotal = std::max(steps, 0);
}

int TGauge::PercentDone() const
{
    return m_impl->percent();
}

// ---- Timer ----------------------------------------------------------------------------------

struct TTimer::Impl {
    std::unique_ptr<framework::LoopTimer> timer;
};

TTimer::TTimer(TForm &) : m_impl(std::make_unique<Impl>())
{
    m_impl->timer = framework::windowSystem().makeTimer([this] {
        if (OnTimer)
            framework::runGuarded([this] { OnTimer(this); });
    });
}

TTimer::~TTimer() = default;

void TTimer::SetEnabled(bool enabled)
{
    Impl &impl = *m_impl;
    impl.timer->stop();
    m_enabled = enabled;
    // Interval 0 is an enabled timer that never ticks, like the native one.
    if (!enabled || m_interval == 0)
        return;
    // Without a loop in this thread, or without a timer left in the system.
    if (!impl.timer->start(m_interval)) {
        impl.timer->stop();
        m_enabled = false;
        throw EOutOfResources("Not enough timers available");
    }
}
