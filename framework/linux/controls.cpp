// The controls over Qt: the progress bar (QProgressBar), the gauge (a widget of our own) and the
// timer (QTimer).

#include "forms.h"

#include "framework_internal.h"
#include "linux/native.h"
#include "linux/qt_internal.h"

#include <QPainter>
#include <QPaintEvent>
#include <QPointer>
#include <QProgressBar>
#include <QTimer>
#include <QWidget>

#include <algorithm>

// ---- Controls -------------------------------------------------------------------------------

struct TControl::Impl {
    QPointer<QWidget> widget;
    virtual ~Impl()
    {
        // The form deletes what is left of its children; a control that goes first takes its
        // widget with it.
        delete widget.data();
    }
};

TControl::TControl(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}

TControl::~TControl() = default;

void TControl::SetBounds(int left, int top, int width, int height)
{
    m_impl->widget->setGeometry(left, top, width, height);
}

int TControl::Left() const
{
    return m_impl->widget->x();
}

int TControl::Top() const
{
    return m_impl->widget->y();
}

void TControl::SetTop(int top)
{
    m_impl->widget->move(m_impl->widget->x(), top);
}

int TControl::Width() const
{
    return m_impl->widget->width();
}

int TControl::Height() const
{
    return m_impl->widget->height();
}

bool TControl::Visible() const
{
    // The control's own setting, whether or not its window is on the screen yet.
    return !m_impl->widget->isHidden();
}

void TControl::SetVisible(bool visible)
{
    m_impl->widget->setVisible(visible);
}

void TControl::SetCursor(TCursor cursor)
{
    framework::applyCursor(*m_impl->widget, cursor);
}

QWidget *framework::widgetOf(TControl &control)
{
    return framework::Access::impl(control).widget.data();
}

namespace {

using framework::checkRange;
using framework::percentOf;

QProgressBar &barOf(TControl::Impl &impl)
{
    return static_cast<QProgressBar &>(*impl.widget);
}

} // namespace

TProgressBar::TProgressBar(TForm &owner) : TControl(std::make_unique<Impl>())
{
    auto bar = std::make_unique<QProgressBar>(framework::widgetOf(owner));
    bar->setTextVisible(false);
    bar->setRange(0, 100);
    bar->setValue(0);
    bar->setGeometry(0, 0, 150, 16);
    m_impl->widget = bar.release(); // owned by the form's window and by this control
}

int TProgressBar::Min() const
{
    return barOf(*m_impl).minimum();
}

int TProgressBar::Max() const
{
    return barOf(*m_impl).maximum();
}

void TProgressBar::SetRange(int min, int max)
{
    checkRange(min, max);
    const int position = Position();
    barOf(*m_impl).setRange(min, max);
    SetPosition(position);
}

int TProgressBar::Position() const
{
    // QProgressBar reports minimum - 1 before its first value.
    const QProgressBar &bar = barOf(*m_impl);
    return bar.value() < bar.minimum() ? bar.minimum() : bar.value();
}

void TProgressBar::SetPosition(int position)
{
    // Clamped like the native control; QProgressBar would ignore an outside value.
    QProgressBar &bar = barOf(*m_impl);
    bar.setValue(std::clamp(position, bar.minimum(), bar.maximum()));
}

// ---- Gauge ----------------------------------------------------------------------------------

namespace {

class GaugeWidget : public QWidget {
public:
    using QWidget::QWidget;
    int minValue = 0;
    int maxValue = 100;
    int progress = 0;
    int terminalTotal = 0;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        const QRect frame = rect().adjusted(0, 0, -1, -1);
        const QRect inside = rect().adjusted(1, 1, -1, -1);
        painter.fillRect(inside, Qt::white);
        const int percent = percentOf(progress, minValue, maxValue);
        const int barWidth =
            maxValue == minValue
                ? 0
                : static_cast<int>(static_cast<long long>(inside.width()) * (progress - minValue) /
                                   (static_cast<long long>(maxValue) - minValue));
        const QRect bar(inside.left(), inside.top(), barWidth, inside.height());
        painter.fillRect(bar, Qt::black);
        painter.setPen(Qt::black);
        painter.drawRect(frame);

        // The text reads white over the bar and black over the rest.
        const QString text = QStringLiteral("%1%").arg(percent);
        painter.setFont(font());
        painter.setClipRect(inside);
        painter.setPen(Qt::black);
        painter.drawText(inside, Qt::AlignCenter, text);
        painter.setClipRect(bar);
        painter.setPen(Qt::white);
        painter.drawText(inside, Qt::AlignCenter, text);
    }
};

GaugeWidget &gaugeOf(TControl::Impl &impl)
{
    return static_cast<GaugeWidget &>(*impl.widget);
}

} // namespace

TGauge::TGauge(TForm &owner) : TControl(std::make_unique<Impl>())
{
    auto gauge = std::make_unique<GaugeWidget>(framework::widgetOf(owner));
    gauge->setGeometry(0, 0, 100, 100);
    m_impl->widget = gauge.release(); // owned by the form's window and by this control
}

int TGauge::MinValue() const
{
    return gaugeOf(*m_impl).minValue;
}

int TGauge::MaxValue() const
{
    return gaugeOf(*m_impl).maxValue;
}

void TGauge::SetRange(int minValue, int maxValue)
{
    checkRange(minValue, maxValue);
    GaugeWidget &gauge = gaugeOf(*m_impl);
    const int before = PercentDone();
    gauge.minValue = minValue;
    gauge.maxValue = maxValue;
    gauge.progress = std::clamp(gauge.progress, minValue, maxValue);
    if (PercentDone() != before)
        gauge.repaint();
    else
        gauge.update();
}

int TGauge::Progress() const
{
    return gaugeOf(*m_impl).progress;
}

void TGauge::SetProgress(int progress)
{
    GaugeWidget &gauge = gaugeOf(*m_impl);
    const int before = PercentDone();
    const int previous = gauge.progress;
    gauge.progress = std::clamp(progress, gauge.minValue, gauge.maxValue);
    if (gauge.progress != previous && gauge.isVisible())
        framework::noteGaugeProgress(gauge.progress, gauge.minValue, gauge.maxValue,
                                     gauge.terminalTotal);
    if (PercentDone() == before)
        return;
    // No events are processed while the reports are written, so only a synchronous paint
    // shows the count.
    gauge.repaint();
}

void TGauge::setTerminalTotal(int steps)
{
    gaugeOf(*m_impl).terminalTotal = std::max(steps, 0);
}

int TGauge::PercentDone() const
{
    const GaugeWidget &gauge = gaugeOf(*m_impl);
    return percentOf(gauge.progress, gauge.minValue, gauge.maxValue);
}

// ---- Timer ----------------------------------------------------------------------------------

struct TTimer::Impl {
    QTimer timer;
};

TTimer::TTimer(TForm &) : m_impl(std::make_unique<Impl>())
{
    // A coarse timer may slip by 5% of its interval: the completion poll would drift off its
    // one-second grid, and the moment a sweep ends with it.
    m_impl->timer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&m_impl->timer, &QTimer::timeout, [this] {
        if (OnTimer)
            framework::runGuarded([this] { OnTimer(this); });
    });
}

TTimer::~TTimer() = default;

void TTimer::SetEnabled(bool enabled)
{
    Impl &impl = *m_impl;
    impl.timer.stop();
    m_enabled = enabled;
    // Interval 0 is an enabled timer that never ticks, like the native one.
    if (!enabled || m_interval == 0)
        return;
    impl.timer.start(m_interval);
    // QTimer cannot start without an event dispatcher in this thread, or when the system has
    // no timer left; it then stays inactive.
    if (!impl.timer.isActive() || impl.timer.timerId() <= 0) {
        impl.timer.stop();
        m_enabled = false;
        throw EOutOfResources("Not enough timers available");
    }
}

