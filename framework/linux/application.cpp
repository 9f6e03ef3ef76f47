// The application over Qt: the QApplication (on the offscreen platform without a display), the
// message loop, headless mode, and how the process ends.

#include "forms.h"

#include "framework_internal.h"
#include "linux/native.h"
#include "linux/qt_internal.h"
#include "sysutils.h"

#include <QApplication>
#include <QWidget>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <unistd.h>

namespace {

std::unique_ptr<QApplication> g_qtApplication;
bool g_mainFormClosed = false;

} // namespace

void framework::endMessageLoop()
{
    if (g_mainFormClosed)
        return;
    g_mainFormClosed = true;
    stopMainThreadCalls();
    QCoreApplication::exit(0);
}

void framework::closeMainForm()
{
    if (TForm *form = mainForm())
        form->Close();
    else
        endProcess(0);
}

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
    setCommandLine(argc, argv);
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
    framework::watchTerminationSignals(g_qtApplication.get());
    framework::enableTerminalProgress(framework::isHeadless() && ::isatty(STDERR_FILENO) == 1);
}

void TApplication::Run()
{
    TForm *form = framework::mainForm();
    if (!form || g_mainFormClosed || !g_qtApplication)
        framework::endProcess(0);
    QWidget &window = *framework::widgetOf(*form);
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
    eraseTerminalProgress();
    std::fflush(nullptr);
    ::_exit(exitCode);
}
