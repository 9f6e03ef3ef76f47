// The window module: the window system over Qt 6 Widgets. The program loads it only when there
// is a display (linux/application.cpp), so a headless run carries no Qt. It holds no settings of
// its own: the framework keeps them and tells the views what to show.

#include "framework/framework_internal.h"
#include "framework/linux/qt/qt_window.h"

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

#include <cstdio>
#include <cstdlib>
#include <map>

namespace framework {
namespace {

void applyCursor(QWidget &widget, TCursor cursor)
{
    if (cursor == crDefault)
        widget.unsetCursor();
    else
        widget.setCursor(Qt::WaitCursor);
}

} // namespace

bool onOffscreenPlatform()
{
    const QString platform = QGuiApplication::platformName();
    return platform == QLatin1String("offscreen") || platform == QLatin1String("minimal");
}

namespace {

// ---- Controls -------------------------------------------------------------------------------

class GaugeWidget : public QWidget {
public:
    using QWidget::QWidget;
    int minValue = 0;
    int maxValue = 100;
    int progress = 0;
    int percent = 0;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        const QRect frame = rect().adjusted(0, 0, -1, -1);
        const QRect inside = rect().adjusted(1, 1, -1, -1);
        painter.fillRect(inside, Qt::white);
        const int barWidth = framework::shareOf(progress, minValue, maxValue, inside.width());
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

class QtControlView : public ControlView {
public:
    explicit QtControlView(QWidget *widget) : m_widget(widget) {}
    ~QtControlView() override
    {
        // The form deletes what is left of its children; a control that goes first takes its
        // widget with it.
        delete m_widget.data();
    }
    void setGeometry(int left, int top, int width, int height) override
    {
        m_widget->setGeometry(left, top, width, height);
    }
    void setVisible(bool visible) override { m_widget->setVisible(visible); }
    bool isShown() const override { return m_widget->isVisible(); }
    void setCursor(TCursor cursor) override { applyCursor(*m_widget, cursor); }
    void setValues(int min, int max, int position, int percent) override
    {
        if (auto *bar = qobject_cast<QProgressBar *>(m_widget.data())) {
            bar->setRange(min, max);
            bar->setValue(position);
            return;
        }
        auto &gauge = static_cast<GaugeWidget &>(*m_widget);
        gauge.minValue = min;
        gauge.maxValue = max;
        gauge.progress = position;
        gauge.percent = percent;
    }
    void refresh(bool now) override
    {
        if (now)
            m_widget->repaint();
        else
            m_widget->update();
    }
    QWidget *widget() const { return m_widget.data(); }

private:
    QPointer<QWidget> m_widget;
};

// ---- Form -----------------------------------------------------------------------------------

class FormWidget : public QWidget {
public:
    explicit FormWidget(FormEvents events) : m_events(std::move(events)) {}

protected:
    bool event(QEvent *event) override
    {
        const bool handled = QWidget::event(event);
        if (event->type() == QEvent::WindowActivate && m_events.activated)
            m_events.activated();
        return handled;
    }

    void closeEvent(QCloseEvent *event) override
    {
        event->accept();
        if (m_events.closed)
            m_events.closed();
    }

private:
    FormEvents m_events;
};

class QtFormView : public FormView {
public:
    explicit QtFormView(FormEvents events) : m_widget(std::move(events))
    {
        m_widget.setAttribute(Qt::WA_QuitOnClose, false);
    }
    void setCaption(const std::string &caption) override
    {
        m_widget.setWindowTitle(QString::fromLocal8Bit(caption));
    }
    // The frame's corner, as designed; no centring.
    void setPosition(int left, int top) override { m_widget.move(left, top); }
    void setClientSize(int width, int height, bool fixed) override
    {
        if (fixed)
            m_widget.setFixedSize(width, height);
        else
            m_widget.resize(width, height);
    }
    void setFixedSingleBorder() override
    {
        m_widget.setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                                Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                                Qt::WindowCloseButtonHint);
        m_widget.setFixedSize(m_widget.size());
    }
    void setCursor(TCursor cursor) override { applyCursor(m_widget, cursor); }
    void setFont(const std::string &name, int heightPixels) override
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
        m_widget.setFont(font);
    }
    void setMainIcon() override { m_widget.setWindowIcon(mainIcon()); }
    void repaint() override { m_widget.repaint(); }
    bool close() override { return m_widget.close(); }
    void show() override
    {
        m_widget.show();
        // Without a window manager an X server activates nothing by itself, and the first
        // activation is what starts the program's work. (offscreen activates on show and
        // would only warn about raise.)
        if (!onOffscreenPlatform())
            m_widget.raise();
        m_widget.activateWindow();
        // On a platform nobody sees, painting the cycling bar every 50 ms and the gauge at
        // each percent would only cost CPU.
        if (onOffscreenPlatform())
            m_widget.setUpdatesEnabled(false);
    }
    std::unique_ptr<ControlView> makeProgressBar() override
    {
        auto *bar = new QProgressBar(&m_widget); // owned by the window and by the view
        bar->setTextVisible(false);
        return std::make_unique<QtControlView>(bar);
    }
    std::unique_ptr<ControlView> makeGauge() override
    {
        return std::make_unique<QtControlView>(new GaugeWidget(&m_widget));
    }
    QWidget &widget() { return m_widget; }

private:
    FormWidget m_widget;
};

// ---- Loop -----------------------------------------------------------------------------------

class QtLoopTimer : public LoopTimer {
public:
    explicit QtLoopTimer(std::function<void()> onTimeout)
    {
        // A coarse timer may slip by 5% of its interval: the completion poll would drift off
        // its one-second grid, and the moment a sweep ends with it.
        m_timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&m_timer, &QTimer::timeout, std::move(onTimeout));
    }
    bool start(int milliseconds) override
    {
        m_timer.start(milliseconds);
        // QTimer cannot start without an event dispatcher in this thread, or when the system
        // has no timer left; it then stays inactive.
        return m_timer.isActive() && m_timer.timerId() > 0;
    }
    void stop() override { m_timer.stop(); }

private:
    QTimer m_timer;
};

QtMessageHandler g_qtMessageHandler = nullptr;

// As root over ssh or from cron XDG_RUNTIME_DIR is usually unset; Qt then falls back to a
// folder of its own and says so on standard error, where it only hides the program's own
// messages.
void dropRuntimeDirNotice(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    if (text.startsWith(QLatin1String("QStandardPaths: XDG_RUNTIME_DIR not set")))
        return;
    if (g_qtMessageHandler)
        g_qtMessageHandler(type, context, text);
    else
        std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, text)));
}

class QtWindowSystem : public WindowSystem {
public:
    QtWindowSystem(int &argc, char **argv)
    {
        if (!QCoreApplication::instance()) {
            g_qtMessageHandler = qInstallMessageHandler(dropRuntimeDirNotice);
            m_application = std::make_unique<QApplication>(argc, argv);
        }
        // The main form alone decides when the loop ends, not the last visible window.
        QApplication::setQuitOnLastWindowClosed(false);
    }
    bool headless() const override { return onOffscreenPlatform(); }
    void watchReadable(int fd, std::function<void()> handler) override
    {
        unwatchReadable(fd);
        auto notifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
        QObject::connect(notifier.get(), &QSocketNotifier::activated, std::move(handler));
        m_notifiers[fd] = std::move(notifier);
    }
    void unwatchReadable(int fd) override
    {
        const auto found = m_notifiers.find(fd);
        if (found == m_notifiers.end())
            return;
        found->second->setEnabled(false);
        // Not deleted here: it may be the one whose handler runs now.
        found->second.release()->deleteLater();
        m_notifiers.erase(found);
    }
    std::unique_ptr<LoopTimer> makeTimer(std::function<void()> onTimeout) override
    {
        return std::make_unique<QtLoopTimer>(std::move(onTimeout));
    }
    void post(std::function<void()> task) override
    {
        QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(task),
                                  Qt::QueuedConnection);
    }
    void run() override { QApplication::exec(); }
    void quit() override { QCoreApplication::exit(0); }
    std::unique_ptr<FormView> makeForm(FormEvents events) override
    {
        return std::make_unique<QtFormView>(std::move(events));
    }
    void showErrorBox(FormView *owner, const std::string &title, const std::string &text) override
    {
        QWidget *parent = owner ? &static_cast<QtFormView *>(owner)->widget() : nullptr;
        QMessageBox box(QMessageBox::Critical, QString::fromLocal8Bit(title),
                        QString::fromLocal8Bit(text), QMessageBox::Ok, parent);
        box.exec();
    }
    void notifyDesktop(const std::string &summary, const std::string &folder) override
    {
        if (!headless())
            sendDesktopNotice(summary, folder);
    }

private:
    std::unique_ptr<QApplication> m_application;
    std::map<int, std::unique_ptr<QSocketNotifier>> m_notifiers;
};

} // namespace

std::unique_ptr<WindowSystem> makeQtWindowSystem(int &argc, char **argv)
{
    return std::make_unique<QtWindowSystem>(argc, argv);
}

QWidget *widgetOfView(FormView *view)
{
    auto *qtView = dynamic_cast<QtFormView *>(view);
    return qtView ? &qtView->widget() : nullptr;
}

QWidget *widgetOfView(ControlView *view)
{
    auto *qtView = dynamic_cast<QtControlView *>(view);
    return qtView ? qtView->widget() : nullptr;
}

} // namespace framework

// The module's entry: the program looks up this name and nothing else. The display is asked
// before QApplication exists, which would end the process in abort() where it cannot start.
extern "C" __attribute__((visibility("default"))) framework::WindowSystem *
trelvanoWindowSystem(unsigned version, int *argc, char **argv, char *problem, size_t problemSize)
{
    if (version != framework::kWindowSystemVersion || argc == nullptr || problem == nullptr ||
        problemSize == 0)
        return nullptr;
    problem[0] = '\0';
    const auto tell = [problem, problemSize](const std::string &text) {
        std::snprintf(problem, problemSize, "%s", text.c_str());
    };
    const framework::DisplayChoice choice = framework::chooseDisplay();
    if (choice.platforms.empty()) {
        tell(choice.problem);
        return nullptr;
    }
    ::setenv("QT_QPA_PLATFORM", choice.platforms.c_str(), 1);
    framework::avoidMuteSessionBus();
    auto system = framework::makeQtWindowSystem(*argc, argv);
    // Qt failed on every platform that was found usable and fell back to offscreen.
    if (!choice.offscreenChosen && framework::onOffscreenPlatform())
        tell("Qt could not start on " + choice.platforms.substr(0, choice.platforms.rfind(';')));
    return system.release();
}
