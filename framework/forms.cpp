// The window framework over Qt 6 Widgets, and the main-thread side of the thread facility.

#include "framework/forms.h"

#include "framework/framework_internal.h"
#include "framework/sysutils.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFontDatabase>
#include <QMessageBox>
#include <QPainter>
#include <QPaintEvent>
#include <QPointer>
#include <QProgressBar>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <exception>
#include <fcntl.h>
#include <mutex>
#include <optional>
#include <sys/eventfd.h>
#include <thread>
#include <unistd.h>
#include <vector>

TApplication Application;

namespace {

// ---- Application state (main thread only unless noted) ---------------------------------------

std::unique_ptr<QApplication> g_qtApplication;
std::unique_ptr<TForm> g_mainForm;
std::vector<std::unique_ptr<TForm>> g_otherForms;
bool g_mainFormClosed = false;
// Set once the main form has closed: queued main-thread calls are no longer served, the
// process is about to end.
std::atomic<bool> g_closing{false};

std::mutex g_presenterMutex;
ErrorBoxPresenter g_presenter;

QPointer<QSocketNotifier> g_wakeNotifier;

// The main window is gone: every loop ends (a modal box's too) and nothing queued is served any
// more; Run then ends the process.
void endMessageLoop()
{
    if (g_mainFormClosed)
        return;
    g_mainFormClosed = true;
    g_closing = true;
    if (g_wakeNotifier)
        g_wakeNotifier->setEnabled(false);
    QCoreApplication::exit(0);
}

void closeMainForm()
{
    if (g_mainForm)
        g_mainForm->Close();
    else
        framework::endProcess(0);
}

// ---- Signals: SIGINT, SIGTERM and SIGHUP close the main window as its close button does -----

int g_signalPipe[2] = {-1, -1};

void onTerminationSignal(int)
{
    const int savedErrno = errno;
    const char byte = 1;
    // Nothing to do when the pipe is full: a close is pending already.
    [[maybe_unused]] const ssize_t ignored = ::write(g_signalPipe[1], &byte, 1);
    errno = savedErrno;
}

// Caught from the very start of the process, before Qt or the echo service are up: a signal
// that comes that early waits in the pipe until the loop can close the window.
void catchTerminationSignals()
{
    if (::pipe2(g_signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        std::perror("signal pipe");
        return;
    }
    struct sigaction action {};
    action.sa_handler = onTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signalNumber : {SIGINT, SIGTERM, SIGHUP})
        ::sigaction(signalNumber, &action, nullptr);
}

const bool g_signalsCaught = (catchTerminationSignals(), true);

void installSignalHandling()
{
    if (g_signalPipe[0] < 0)
        return; // the default actions stay: they end the process as well
    auto *notifier = new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read,
                                         g_qtApplication.get()); // owned by the application
    QObject::connect(notifier, &QSocketNotifier::activated, [] {
        char bytes[16];
        while (::read(g_signalPipe[0], bytes, sizeof bytes) > 0) {
        }
        closeMainForm();
    });
}

// ---- Main-thread call -----------------------------------------------------------------------

struct MainThreadCall {
    const std::function<void()> *method;
    std::exception_ptr error;
    bool done = false;
    std::condition_variable finished;
};

std::mutex g_callMutex;
std::deque<MainThreadCall *> g_calls;
// Semaphore mode: one count per queued call, so each wake-up of the loop serves exactly one
// call and window events can come between them.
int g_wakeFd = -1;
std::atomic<std::thread::id> g_mainThreadId{};

void serveOneCall()
{
    MainThreadCall *call = nullptr;
    {
        std::lock_guard lock(g_callMutex);
        if (g_calls.empty())
            return;
        call = g_calls.front();
        g_calls.pop_front();
    }
    try {
        (*call->method)();
    } catch (...) {
        call->error = std::current_exception();
    }
    std::lock_guard lock(g_callMutex);
    call->done = true;
    // Under the lock: the caller may destroy the call as soon as it sees done.
    call->finished.notify_one();
}

// ---- Headless progress on a terminal --------------------------------------------------------

struct TerminalProgress {
    bool enabled = false;
    bool shown = false;
    std::atomic<int> started{0};
    int reported = 0;
    int percent = -1;
    // A gauge counted over its passes: the steps of the passes before this one, and the
    // progress last seen.
    long long gaugeDone = 0;
    std::optional<int> gaugeLast;

    void show(const std::string &line)
    {
        std::fprintf(stderr, "\r%s\033[K", line.c_str());
        std::fflush(stderr);
        shown = true;
    }
    void erase()
    {
        if (!shown)
            return;
        std::fputs("\r\033[K", stderr);
        std::fflush(stderr);
        shown = false;
    }
};

TerminalProgress g_progress;

// ---- Icon -----------------------------------------------------------------------------------

// The program's icon: a sweep of echo rings around a host, drawn rather than shipped.
QIcon makeMainIcon()
{
    QPixmap pixmap(32, 32);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0, 64, 96));
    painter.drawEllipse(QRectF(1, 1, 30, 30));
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(QColor(80, 230, 120), 2));
    for (const int radius : {6, 10, 14})
        painter.drawArc(QRectF(16 - radius, 16 - radius, 2 * radius, 2 * radius), 20 * 16, 50 * 16);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(250, 250, 250));
    painter.drawEllipse(QRectF(13, 13, 6, 6));
    painter.end();
    return QIcon(pixmap);
}

Qt::CursorShape cursorShapeOf(TCursor cursor)
{
    switch (cursor) {
    case crDefault:
        return Qt::ArrowCursor;
    case crHourGlass:
        return Qt::WaitCursor;
    }
    return Qt::ArrowCursor;
}

void applyCursor(QWidget &widget, TCursor cursor)
{
    if (cursor == crDefault)
        widget.unsetCursor();
    else
        widget.setCursor(cursorShapeOf(cursor));
}

} // namespace

// ---- Form -------------------------------------------------------------------------------------

namespace {

class FormWidget : public QWidget {
public:
    explicit FormWidget(TForm &form) : m_form(form) {}

protected:
    bool event(QEvent *event) override
    {
        const bool handled = QWidget::event(event);
        if (event->type() == QEvent::WindowActivate && m_form.OnActivate)
            framework::runGuarded([this] { m_form.OnActivate(&m_form); });
        return handled;
    }

    void closeEvent(QCloseEvent *event) override
    {
        event->accept();
        if (g_mainForm.get() == &m_form)
            endMessageLoop();
    }

private:
    TForm &m_form;
};

} // namespace

struct TForm::Impl {
    std::unique_ptr<FormWidget> widget;
    bool fixedSize = false;
};

TForm::TForm() : m_impl(std::make_unique<Impl>())
{
    m_impl->widget = std::make_unique<FormWidget>(*this);
    m_impl->widget->setAttribute(Qt::WA_QuitOnClose, false);
}

TForm::~TForm() = default;

void TForm::SetCaption(const std::string &caption)
{
    m_impl->widget->setWindowTitle(QString::fromLocal8Bit(caption));
}

void TForm::SetPosition(int left, int top)
{
    // The frame's corner, as designed; no centring.
    m_impl->widget->move(left, top);
}

void TForm::SetClientSize(int width, int height)
{
    if (m_impl->fixedSize)
        m_impl->widget->setFixedSize(width, height);
    else
        m_impl->widget->resize(width, height);
}

int TForm::ClientWidth() const
{
    return m_impl->widget->width();
}

int TForm::ClientHeight() const
{
    return m_impl->widget->height();
}

void TForm::SetClientHeight(int height)
{
    SetClientSize(ClientWidth(), height);
}

void TForm::SetFixedSingleBorder()
{
    QWidget &widget = *m_impl->widget;
    widget.setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                          Qt::WindowCloseButtonHint);
    m_impl->fixedSize = true;
    widget.setFixedSize(widget.size());
}

void TForm::SetCursor(TCursor cursor)
{
    applyCursor(*m_impl->widget, cursor);
}

void TForm::SetFont(const std::string &name, int heightPixels)
{
    const QString family = QString::fromLocal8Bit(name);
    QFont font;
    if (QFontDatabase::hasFamily(family)) {
        font.setFamily(family);
    } else {
        // "MS Sans Serif" is a Windows bitmap font; the nearest thing everywhere is the
        // desktop's sans-serif.
        font.setFamily(QStringLiteral("Sans Serif"));
        font.setStyleHint(QFont::SansSerif);
    }
    if (heightPixels > 0)
        font.setPixelSize(heightPixels);
    m_impl->widget->setFont(font);
}

void TForm::SetIconResource(const std::string &name)
{
    if (name != "MAINICON")
        throw Exception("Resource " + name + " not found");
    m_impl->widget->setWindowIcon(makeMainIcon());
}

void TForm::Repaint()
{
    m_impl->widget->repaint();
}

void TForm::Close()
{
    FormWidget &widget = *m_impl->widget;
    // Closing the main form ends the loop even if the window system refused the close.
    if (!widget.close() && g_mainForm.get() == this)
        endMessageLoop();
}

QWidget *framework::widgetOf(TForm &form)
{
    return form.impl().widget.get();
}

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
    applyCursor(*m_impl->widget, cursor);
}

QWidget *framework::widgetOf(TControl &control)
{
    return control.impl().widget.data();
}

namespace {

void checkRange(int min, int max)
{
    if (min > max)
        throw Exception("Value must be between " + std::to_string(min) + " and " +
                        std::to_string(max));
}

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

int percentOf(int progress, int minValue, int maxValue)
{
    if (maxValue == minValue)
        return 0;
    // Whole percent, fraction dropped; 64 bits so that the product cannot overflow.
    return static_cast<int>(static_cast<long long>(progress - minValue) * 100 /
                            (static_cast<long long>(maxValue) - minValue));
}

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
    bool enabled = false;
    int interval = 1000;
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

bool TTimer::Enabled() const
{
    return m_impl->enabled;
}

void TTimer::SetEnabled(bool enabled)
{
    Impl &impl = *m_impl;
    impl.timer.stop();
    impl.enabled = enabled;
    // Interval 0 is an enabled timer that never ticks, like the native one.
    if (!enabled || impl.interval == 0)
        return;
    impl.timer.start(impl.interval);
    // QTimer cannot start without an event dispatcher in this thread, or when the system has
    // no timer left; it then stays inactive.
    if (!impl.timer.isActive() || impl.timer.timerId() <= 0) {
        impl.timer.stop();
        impl.enabled = false;
        throw EOutOfResources("Not enough timers available");
    }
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

// ---- Application ------------------------------------------------------------------------------

namespace {

QtMessageHandler g_qtMessageHandler = nullptr;

// As root over ssh or from cron XDG_RUNTIME_DIR is usually unset; Qt then falls back to a folder
// of its own and says so on standard error, where it only hides the program's own messages.
void dropRuntimeDirNotice(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    if (text.startsWith(QLatin1String("QStandardPaths: XDG_RUNTIME_DIR not set")))
        return;
    if (g_qtMessageHandler)
        g_qtMessageHandler(type, context, text);
    else
        std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, text)));
}

} // namespace

void TApplication::Initialize(int &argc, char **argv)
{
    SetCommandLine(argc, argv);
    if (g_qtApplication)
        return; // once per process
    // Nothing the user sets may choose code for Qt to load when the program runs with more
    // rights than the user has (see untrusted_settings.cpp); Qt's own options are never read.
    if (framework::inSecureMode())
        framework::keepOnlySessionEnvironment();
    static char programName[] = "Varkesh";
    static char *qtArguments[] = {argc > 0 && argv[0] && *argv[0] ? argv[0] : programName,
                                  nullptr};
    static int qtArgumentCount = 1;
    // Without any display Qt would abort; the same window then runs on the offscreen platform.
    const auto unset = [](const char *name) {
        const char *value = std::getenv(name);
        return value == nullptr || *value == '\0';
    };
    if (unset("DISPLAY") && unset("WAYLAND_DISPLAY") && unset("QT_QPA_PLATFORM"))
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    g_qtMessageHandler = qInstallMessageHandler(dropRuntimeDirNotice);
    g_qtApplication = std::make_unique<QApplication>(qtArgumentCount, qtArguments);
    // The main form alone decides when the loop ends, not the last visible window.
    QApplication::setQuitOnLastWindowClosed(false);
    framework::prepareMainThread();
    installSignalHandling();
    g_progress.enabled = framework::isHeadless() && ::isatty(STDERR_FILENO) == 1;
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
    if (!g_mainForm || g_mainFormClosed || !g_qtApplication)
        framework::endProcess(0);
    QWidget &window = *framework::widgetOf(*g_mainForm);
    window.show();
    // Without a window manager an X server activates nothing by itself, and the first
    // activation is what starts the program's work. (offscreen activates on show and would
    // only warn about raise.)
    if (!framework::isHeadless())
        window.raise();
    window.activateWindow();
    // Headless, nobody sees the window: painting the cycling bar every 50 ms and the gauge at
    // each percent would only cost CPU (a third of a 6 s sweep's). Activation, timers and the
    // terminal progress line do not depend on painting.
    if (framework::isHeadless())
        window.setUpdatesEnabled(false);
    QApplication::exec();
    framework::endProcess(0);
}

std::string TApplication::TitleOf(const std::string &executablePath)
{
    const size_t slash = executablePath.rfind(PathDelim);
    std::string name = slash == std::string::npos ? executablePath : executablePath.substr(slash + 1);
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
    if (framework::isHeadless()) {
        // Nobody could press OK: the message goes to standard error and the program ends.
        g_progress.erase();
        std::fprintf(stderr, "%s: %s\n", title.c_str(), text.c_str());
        framework::endProcess(1);
    }
    QWidget *owner = g_mainForm ? framework::widgetOf(*g_mainForm) : nullptr;
    QMessageBox box(QMessageBox::Critical, QString::fromLocal8Bit(title),
                    QString::fromLocal8Bit(text), QMessageBox::Ok, owner);
    box.exec();
}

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
    if (g_wakeNotifier)
        return;
    QCoreApplication *application = QCoreApplication::instance();
    if (!application || application->thread() != QThread::currentThread())
        return;
    g_mainThreadId = std::this_thread::get_id();
    if (g_wakeFd < 0)
        g_wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK | EFD_SEMAPHORE);
    if (g_wakeFd < 0)
        throw EThread(std::string("Thread creation error: ") + std::strerror(errno));
    // Waking the loop through a descriptor keeps the probe threads out of Qt altogether.
    g_wakeNotifier = new QSocketNotifier(g_wakeFd, QSocketNotifier::Read,
                                         application); // owned by the application
    QObject::connect(g_wakeNotifier.data(), &QSocketNotifier::activated, [] {
        if (g_closing)
            return;
        eventfd_t count = 0;
        if (::eventfd_read(g_wakeFd, &count) == 0)
            serveOneCall();
    });
}

bool framework::isMainThread()
{
    return g_mainThreadId.load() == std::this_thread::get_id();
}

void framework::callOnMainThread(const std::function<void()> &method)
{
    if (isMainThread()) {
        method();
        return;
    }
    if (g_wakeFd < 0)
        throw EThread("Thread Error: no main thread to call (" + std::to_string(EINVAL) + ")");
    MainThreadCall call{&method, {}, false, {}};
    std::unique_lock lock(g_callMutex);
    g_calls.push_back(&call);
    if (::eventfd_write(g_wakeFd, 1) != 0) {
        g_calls.pop_back();
        const int error = errno;
        throw EThread(std::string("Thread Error: ") + std::strerror(error) + " (" +
                      std::to_string(error) + ")");
    }
    call.finished.wait(lock, [&call] { return call.done; });
    lock.unlock();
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
    if (!isMainThread())
        return;
    for (;;) {
        eventfd_t count = 0;
        if (g_wakeFd < 0 || ::eventfd_read(g_wakeFd, &count) != 0)
            return;
        serveOneCall();
    }
}

void framework::noteThreadStarted()
{
    ++g_progress.started;
}

void framework::noteThreadReported()
{
    if (!g_progress.enabled)
        return;
    ++g_progress.reported;
    g_progress.show("probes reported " + std::to_string(g_progress.reported) + "/" +
                    std::to_string(g_progress.started.load()));
}

void framework::noteGaugeProgress(int progress, int minValue, int maxValue, int total)
{
    if (!g_progress.enabled)
        return;
    int percent = percentOf(progress, minValue, maxValue);
    if (total > 0) {
        // Going back is the next pass: the one before counts as done up to where it got.
        if (g_progress.gaugeLast && progress < *g_progress.gaugeLast)
            g_progress.gaugeDone += *g_progress.gaugeLast - minValue;
        g_progress.gaugeLast = progress;
        percent = static_cast<int>(
            std::min<long long>(100, (g_progress.gaugeDone + progress - minValue) * 100 / total));
    }
    if (percent == g_progress.percent)
        return;
    g_progress.percent = percent;
    g_progress.show("writing reports " + std::to_string(percent) + "%");
}

void showOnTerminal(const std::string &line)
{
    if (!g_progress.enabled)
        return;
    g_progress.erase();
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
    g_progress.percent = -1; // the progress line comes back at its next step
}

bool framework::isHeadless()
{
    if (!QGuiApplication::instance())
        return true;
    const QString platform = QGuiApplication::platformName();
    return platform == QLatin1String("offscreen") || platform == QLatin1String("minimal");
}

// How the process ends, on every path: the main window closed (by the program after writing the
// reports, by the user, or by SIGINT/SIGTERM/SIGHUP), the error box without a display, Halt.
//
// When the window closes mid-sweep, up to 254 probe threads are still alive: some wait in the
// main-thread call for a loop that no longer runs, some in poll for an echo, some inside
// getnameinfo. Measured: joining them hangs, since nobody serves the blocked calls; returning
// from main with them detached runs static destructors under their feet and crashed about half
// the runs. A cooperative stop (a flag, a descriptor in every poll, calls that return when
// stopping) was also clean, but it cannot reach a reverse lookup: against a silent DNS server
// getnameinfo blocks about 10 s and cannot be woken, and the process must end at once.
//
// So nothing is torn down: the terminal progress line is erased, stdio is flushed (the reports
// are closed files by now; TTextFile never buffers past Close), and _exit ends every thread with
// the process. No destructor, atexit handler or static clean-up runs, so none can race a probe.
void framework::endProcess(int exitCode)
{
    g_progress.erase();
    std::fflush(nullptr);
    ::_exit(exitCode);
}
