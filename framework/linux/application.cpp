// The application on Linux: which window system runs the loop, the loop itself, and how the
// process ends. Without a display the loop is our own (poll_loop.cpp) and no GUI library is
// loaded; with one, the window module (Qt 6 Widgets) is loaded from the one path fixed when the
// program was built, never from a path the environment, the working folder or the executable's
// folder could choose.

#include "framework/form.h"
#include "framework/application.h"
#include "framework/halt.h"

#include "framework/framework_internal.h"
#include "framework/linux/native.h"
#include "framework/window_module.h"
#include "framework/linux/window_system.h"
#include "framework/sysutils.h"
#include "framework/terminal_line.h"

#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <malloc.h>
#include <unistd.h>

namespace {

std::unique_ptr<framework::WindowSystem> g_windowSystem;
bool g_initialized = false;
bool g_running = false;
bool g_mainFormClosed = false;

bool unset(const char *name)
{
    const char *value = std::getenv(name);
    return value == nullptr || *value == '\0';
}

// The window module, or why there is none. Its dependencies come from the system's library
// folders (in secure mode the loader ignores LD_LIBRARY_PATH). A module that finds the display
// unusable returns none, or one without a screen, and says why in `problem`.
std::unique_ptr<framework::WindowSystem> loadWindowModule(int &argc, char **argv,
                                                          std::string &problem)
{
    const char *path = framework::kWindowModulePath;
    if (path == nullptr || *path != '/') {
        problem = "this build has no window module";
        return nullptr;
    }
    void *module = ::dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) {
        const char *error = ::dlerror();
        problem = error ? error : path;
        return nullptr;
    }
    // Never closed: its code runs until the process ends.
    auto entry = reinterpret_cast<framework::WindowSystemEntry>(
        ::dlsym(module, framework::kWindowSystemEntryName));
    if (entry == nullptr) {
        problem = std::string(path) + " is not this build's window module";
        return nullptr;
    }
    char said[512] = "";
    framework::WindowSystem *system =
        entry(framework::kWindowSystemVersion, &argc, argv, said, sizeof said);
    said[sizeof said - 1] = '\0';
    problem = said;
    if (system == nullptr && problem.empty())
        problem = std::string(path) + " is not this build's window module";
    return std::unique_ptr<framework::WindowSystem>(system);
}

} // namespace

framework::WindowSystem &framework::windowSystem()
{
    if (!g_windowSystem)
        g_windowSystem = makeHeadlessWindowSystem();
    return *g_windowSystem;
}

void framework::useWindowSystem(std::unique_ptr<WindowSystem> system)
{
    g_windowSystem = std::move(system);
}

bool framework::isHeadless()
{
    return !g_windowSystem || g_windowSystem->headless();
}

bool framework::isRunning()
{
    return g_running;
}

void framework::endMessageLoop()
{
    if (g_mainFormClosed)
        return;
    g_mainFormClosed = true;
    stopMainThreadCalls();
    windowSystem().quit();
}

void framework::closeMainForm()
{
    if (TForm *form = mainForm())
        form->Close();
    else
        endProcess(0);
}

void TApplication::Initialize(int &argc, char **argv)
{
    setCommandLine(argc, argv);
    if (g_initialized)
        return; // once per process
    g_initialized = true;
    // Two malloc arenas, before any thread: the sweep's 254 threads allocate little, and with
    // glibc's default (8 per CPU) each new arena costs a heap of its own. Measured in a window:
    // 0.2-0.3 MiB less at the peak, CPU unchanged within noise (docs/performance.md).
    ::mallopt(M_ARENA_MAX, 2);
    // Nothing the user sets may choose code for the window system to load when the program runs
    // with more rights than the user has (see untrusted_settings.cpp).
    if (framework::inSecureMode())
        framework::keepOnlySessionEnvironment();
    // Without any display (and no platform of Qt's named) the loop is our own. Qt sees only the
    // program's name: its own options are never read from the command line. A display that
    // cannot be used (no module, no server, a server that refuses us) means the same run
    // without a window, and a terminal is told why.
    std::string noWindow;
    if (!g_windowSystem && !(unset("DISPLAY") && unset("WAYLAND_DISPLAY") &&
                             unset("QT_QPA_PLATFORM"))) {
        static char programName[] = "Varkesh";
        static char *qtArguments[] = {argc > 0 && argv[0] && *argv[0] ? argv[0] : programName,
                                      nullptr};
        static int qtArgumentCount = 1;
        g_windowSystem = loadWindowModule(qtArgumentCount, qtArguments, noWindow);
    }
    framework::windowSystem();
    framework::prepareMainThread();
    framework::watchTerminationSignals();
    framework::enableTerminalProgress(framework::isHeadless() && ::isatty(STDERR_FILENO) == 1);
    if (!noWindow.empty())
        showOnTerminal(Title() + ": no window (" + noWindow + "); running without one");
}

void TApplication::Run()
{
    TForm *form = framework::mainForm();
    if (!form || g_mainFormClosed || !g_initialized)
        framework::endProcess(ExitCode);
    g_running = true;
    if (framework::FormView *view = framework::viewOf(*form)) {
        view->show(); // the window system activates it
    } else {
        // No window: shown at once, and the loop's first task is its activation.
        framework::windowSystem().post([form] {
            if (form->OnActivate && !g_mainFormClosed)
                framework::runGuarded([form] { form->OnActivate(form); });
        });
    }
    framework::windowSystem().run();
    framework::endProcess(ExitCode);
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
