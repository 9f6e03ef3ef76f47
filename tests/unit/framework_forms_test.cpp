// Window, controls, timers, the guard and the error box.

#include "framework_test_support.h"

#include "designed_form.h"
#include "framework/timer.h"
#include "framework/form.h"
#include "framework/application.h"
#include "framework/error_box.h"
#include "framework/framework_internal.h"
#include "framework/linux/native.h"
#include "framework/linux/qt/qt_window.h"

#include <QEvent>
#include <QImage>
#include <QProgressBar>
#include <QWidget>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include <thread>

namespace {

using namespace std::chrono_literals;

// ---- Error box rules ----------------------------------------------------------------------------

TEST(ErrorBoxText, AddsADotWhenTheLastCharacterSortsAfterIt)
{
    const std::pair<std::string, std::string> cases[] = {
        {"x", "x."},
        {"x.", "x."},
        {"x!", "x!"},   // '!' sorts before '.'
        {"", ""},
        {"I/O error 5", "I/O error 5."}, // a digit sorts after '.'
        {"a)", "a)"},   // ')' sorts before '.'
        {"a/", "a/."},  // '/' comes right after '.'
        {"a-", "a-"},   // '-' right before
        {"File access denied", "File access denied."},
        {"caf\xe9", "caf\xe9."}, // bytes above 127 compare unsigned
        {"a ", "a "},
    };
    for (const auto &[message, shown] : cases) {
        SCOPED_TRACE(message);
        EXPECT_EQ(errorBoxText(message), shown);
    }
}

TEST(ApplicationTitle, ExecutableNameUpToTheFirstDotRestInLowerCase)
{
    const std::pair<std::string, std::string> cases[] = {
        {"/usr/bin/Varkesh", "Varkesh"},
        {"/opt/VARKESH", "Varkesh"},
        {"/opt/varkesh", "varkesh"},  // the first character stays as it is
        {"Varkesh.exe", "Varkesh"},
        {"/a.b/Scan.Tool.bin", "Scan"},
        {"/x/.hidden", ""},
        {"", ""},
    };
    for (const auto &[path, title] : cases) {
        SCOPED_TRACE(path);
        EXPECT_EQ(TApplication::titleOf(path), title);
    }
    EXPECT_EQ(Application.Title(), "framework_tests");
}

TEST(ShowException, GivesTheBoxTheTitleAndTheDottedText)
{
    ErrorBoxRecorder recorder;
    ShowException("File access denied");
    ShowException("");
    ASSERT_EQ(recorder.boxes.size(), 2u);
    EXPECT_EQ(recorder.boxes[0].title, "framework_tests");
    EXPECT_EQ(recorder.boxes[0].text, "File access denied.");
    EXPECT_EQ(recorder.boxes[1].text, "");
}

TEST(Guard, CatchesWhatEscapesAHandler)
{
    ErrorBoxRecorder recorder;
    framework::runGuarded([] { throw EOutOfResources("Not enough timers available"); });
    framework::runGuarded([] { throw std::runtime_error("plain"); });
    framework::runGuarded([] { throw 42; });
    framework::runGuarded([] {});
    ASSERT_EQ(recorder.boxes.size(), 3u);
    EXPECT_EQ(recorder.boxes[0].text, "Not enough timers available.");
    EXPECT_EQ(recorder.boxes[1].text, "plain.");
    EXPECT_EQ(recorder.boxes[2].text, "Unknown error.");
}

// A file error names its file in the box; its own message stays the run time's text.
TEST(Guard, AFileErrorNamesItsFile)
{
    ErrorBoxRecorder recorder;
    framework::runGuarded([] { throw EInOutError(28, "Disk full", "/scans/_10.0.0.dat"); });
    framework::runGuarded([] { throw EInOutError(13, "File access denied"); });
    ASSERT_EQ(recorder.boxes.size(), 2u);
    EXPECT_EQ(recorder.boxes[0].text, "cannot write /scans/_10.0.0.dat: Disk full.");
    EXPECT_EQ(recorder.boxes[1].text, "File access denied.");
}

// A session bus address may also name ways to start a bus or any program ("unixexec:",
// "autolaunch:"); the notification connects to sockets only, so whoever sets the variable
// cannot make the program run anything.
TEST(DesktopNotice, TheBusAddressStartsNothing)
{
    const std::string marker = ::testing::TempDir() + "/trelvano-notice-ran";
    std::remove(marker.c_str());
    const char *saved = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    const std::string kept = saved ? saved : "";
    ::setenv("DBUS_SESSION_BUS_ADDRESS",
             ("unixexec:path=/bin/sh,argv0=sh,argv1=-c,argv2=touch%20" + marker + ";autolaunch:")
                 .c_str(),
             1);
    framework::sendDesktopNotice("1 of 254 answered", "/tmp");
    if (saved)
        ::setenv("DBUS_SESSION_BUS_ADDRESS", kept.c_str(), 1);
    else
        ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    // A program started through the bus address would have had time enough by now.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_NE(::access(marker.c_str(), F_OK), 0) << "the bus address ran a program";
}

// A bus socket that accepts and never answers: libdbus would wait on its greeting for ever, and
// the program ends right after the notice. The bound only catches that hang.
TEST(DesktopNotice, ABusThatNeverAnswersIsNotWaitedFor)
{
    const std::string path = ::testing::TempDir() + "/trelvano-mute-bus";
    ::unlink(path.c_str());
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(path.size(), sizeof address.sun_path);
    std::memcpy(address.sun_path, path.data(), path.size());
    ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr *>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 8), 0);
    const char *saved = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    const std::string kept = saved ? saved : "";
    ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + path).c_str(), 1);
    const auto start = std::chrono::steady_clock::now();
    framework::sendDesktopNotice("1 of 254 answered", "/tmp");
    const auto took = std::chrono::steady_clock::now() - start;
    if (saved)
        ::setenv("DBUS_SESSION_BUS_ADDRESS", kept.c_str(), 1);
    else
        ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    // The connection waiting in the backlog is reset, so the exchange left behind ends now.
    ::close(listener);
    ::unlink(path.c_str());
    EXPECT_LT(took, std::chrono::seconds(10));
}

// ---- Form -----------------------------------------------------------------------------------------

TEST(Form, TakesTheDesignedSettings)
{
    DesignedForm form;
    QWidget &window = *framework::widgetOf(form);
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Trelvano"));
    EXPECT_EQ(form.ClientWidth(), 320);
    EXPECT_EQ(form.ClientHeight(), 121);
    EXPECT_EQ(window.minimumSize(), window.maximumSize()) << "fixed size";
    const Qt::WindowFlags flags = window.windowFlags();
    EXPECT_TRUE(flags & Qt::WindowMinimizeButtonHint);
    EXPECT_TRUE(flags & Qt::WindowSystemMenuHint);
    EXPECT_FALSE(flags & Qt::WindowMaximizeButtonHint);
    EXPECT_EQ(window.cursor().shape(), Qt::WaitCursor);
    EXPECT_EQ(framework::widgetOf(form.Gauge1)->cursor().shape(), Qt::WaitCursor);
    EXPECT_EQ(framework::widgetOf(form.ProgressBar1)->cursor().shape(), Qt::WaitCursor);
    EXPECT_EQ(window.font().pixelSize(), 11);
    EXPECT_FALSE(window.windowIcon().isNull());
    EXPECT_EQ(window.pos(), QPoint(100, 100));

    form.SetClientHeight(52);
    EXPECT_EQ(form.ClientHeight(), 52);
    EXPECT_EQ(form.ClientWidth(), 320);
    EXPECT_EQ(window.minimumSize(), window.maximumSize()) << "still fixed";
    form.Repaint();
}

// The window shows packaging/trelvano.svg's picture: a white host on a dark disc, green echo
// rings to the upper right, transparent corners.
TEST(Form, IconIsThePackagesPicture)
{
    DesignedForm form;
    const QImage icon = framework::widgetOf(form)->windowIcon().pixmap(32, 32).toImage().convertToFormat(
        QImage::Format_ARGB32);
    ASSERT_EQ(icon.size(), QSize(32, 32));
    EXPECT_EQ(icon.pixel(16, 16), qRgba(250, 250, 250, 255)) << "the host";
    EXPECT_EQ(icon.pixel(16, 4), qRgba(0, 64, 96, 255)) << "the disc";
    EXPECT_EQ(qAlpha(icon.pixel(0, 0)), 0) << "a corner";
    const QRgb ring = icon.pixel(23, 8);
    EXPECT_EQ(qAlpha(ring), 255);
    EXPECT_GT(qGreen(ring), 2 * qRed(ring)) << "an echo ring";
    EXPECT_GT(qGreen(ring), qBlue(ring));
}

TEST(Form, UnknownIconIsAnError)
{
    TForm form;
    EXPECT_THROW(form.SetIconResource("NOSUCHICON"), Exception);
}

TEST(Form, ActivationReachesOnActivateInsideTheGuard)
{
    ErrorBoxRecorder recorder;
    DesignedForm form;
    int activations = 0;
    form.OnActivate = [&](TObject *sender) {
        EXPECT_EQ(sender, &form);
        ++activations;
        throw Exception("Thread Error: Resource temporarily unavailable (11)");
    };
    QWidget &window = *framework::widgetOf(form);
    window.show();
    window.activateWindow();
    ASSERT_TRUE(pumpUntil([&] { return activations >= 1; }));
    ASSERT_GE(recorder.boxes.size(), 1u);
    // ')' sorts before '.': no dot.
    EXPECT_EQ(recorder.boxes[0].text, "Thread Error: Resource temporarily unavailable (11)");
    form.Close();
    EXPECT_FALSE(window.isVisible());
}

TEST(Controls, PositionsAndVisibility)
{
    DesignedForm form;
    EXPECT_EQ(form.Gauge1.Left(), 8);
    EXPECT_EQ(form.Gauge1.Top(), 40);
    form.Gauge1.SetTop(form.ProgressBar1.Top());
    EXPECT_EQ(form.Gauge1.Top(), 16);
    EXPECT_EQ(form.Gauge1.Left(), 8);
    EXPECT_EQ(form.Gauge1.Width(), 300);
    EXPECT_EQ(form.Gauge1.Height(), 20);
    EXPECT_FALSE(form.Gauge1.Visible());
    EXPECT_TRUE(form.ProgressBar1.Visible()) << "its own setting, before the window shows";
    form.Gauge1.SetVisible(true);
    form.ProgressBar1.SetVisible(false);
    EXPECT_TRUE(form.Gauge1.Visible());
    EXPECT_FALSE(form.ProgressBar1.Visible());
}

// Range, clamping and percent are in tests/shared/framework_form_cases.cpp, for every platform.
TEST(ProgressBar, ShowsNoText)
{
    DesignedForm form;
    EXPECT_FALSE(static_cast<QProgressBar *>(framework::widgetOf(form.ProgressBar1))->isTextVisible());
}

// Counts the paints a widget receives.
class PaintCounter : public QObject {
public:
    int paints = 0;
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            ++paints;
        return false;
    }
};

TEST(Gauge, PaintsAtOnceOnlyWhenTheShownPercentChanges)
{
    DesignedForm form;
    form.Gauge1.SetVisible(true);
    QWidget &window = *framework::widgetOf(form);
    window.show();
    pumpFor(50ms);
    PaintCounter counter;
    framework::widgetOf(form.Gauge1)->installEventFilter(&counter);

    form.Gauge1.SetProgress(1); // still 0%
    EXPECT_EQ(counter.paints, 0);
    form.Gauge1.SetProgress(3); // 1%, painted before SetProgress returns
    EXPECT_EQ(counter.paints, 1);
    form.Gauge1.SetProgress(4); // still 1%
    EXPECT_EQ(counter.paints, 1);
    form.Gauge1.SetProgress(254);
    EXPECT_EQ(counter.paints, 2);
    window.hide();
}

// ---- Timer ------------------------------------------------------------------------------------------

TEST(Timer, Defaults)
{
    TForm form;
    TTimer timer(form);
    EXPECT_FALSE(timer.Enabled());
    EXPECT_EQ(timer.Interval(), 1000);
    EXPECT_EQ(timer.Tag, 0);
    EXPECT_THROW(timer.SetInterval(-1), Exception);
    EXPECT_EQ(timer.Interval(), 1000);
}

TEST(Timer, TicksFromTheLoopWithItselfAsSender)
{
    TForm form;
    TTimer timer(form);
    int ticks = 0;
    timer.OnTimer = [&](TObject *sender) {
        EXPECT_EQ(sender, &timer);
        ++ticks;
        ++timer.Tag;
    };
    timer.SetInterval(5);
    timer.SetEnabled(true);
    EXPECT_EQ(ticks, 0) << "never inside SetEnabled";
    ASSERT_TRUE(pumpUntil([&] { return ticks >= 3; }));
    timer.SetEnabled(false);
    const int stopped = ticks;
    pumpFor(30ms);
    EXPECT_EQ(ticks, stopped);
    EXPECT_EQ(timer.Tag, stopped);
}

TEST(Timer, AnErrorInItsHandlerIsShownAndTheTimerGoesOn)
{
    ErrorBoxRecorder recorder;
    TForm form;
    TTimer timer(form);
    int ticks = 0;
    timer.OnTimer = [&](TObject *) {
        ++ticks;
        throw EInOutError(28, "Disk full");
    };
    timer.SetInterval(5);
    timer.SetEnabled(true);
    ASSERT_TRUE(pumpUntil([&] { return ticks >= 2; }));
    timer.SetEnabled(false);
    ASSERT_GE(recorder.boxes.size(), 2u);
    EXPECT_EQ(recorder.boxes[0].text, "Disk full.");
}

TEST(Timer, ZeroIntervalNeverTicks)
{
    TForm form;
    TTimer timer(form);
    int ticks = 0;
    timer.OnTimer = [&](TObject *) { ++ticks; };
    timer.SetInterval(0);
    timer.SetEnabled(true);
    EXPECT_TRUE(timer.Enabled());
    pumpFor(20ms);
    EXPECT_EQ(ticks, 0);
}

TEST(Timer, WithoutAnEventLoopThereAreNotEnoughTimers)
{
    TForm form;
    // A thread of its own without a Qt event dispatcher: QTimer cannot start there.
    const TimerOffTheLoop refused = enableTimerOffTheLoop(form);
    EXPECT_EQ(refused.message, "Not enough timers available");
    EXPECT_FALSE(refused.enabled);
}

} // namespace
