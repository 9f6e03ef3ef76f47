// The entry of Trelvano: sweeps one /24 network and writes its reports.

#include "app/Varkesh_f.h"
#include "app/command_line.h"
#include "framework/signals.h"
#include "framework/application.h"
#include "framework/error_box.h"
#include "framework/halt.h"
#include "framework/sysutils.h"
#include "pingsend/pingsend.h"
#include "socket/process_rights.h"
#include "socket/socket_startup.h"

#include <iostream>
#include <iterator>
#include <string>

namespace {

// At its peak a sweep holds an echo socket and a resolver socket for every address, and Qt
// opens a few more for the window and its own threads. Short of descriptors, probes of live
// hosts would report silence, and GLib ends the whole process when a thread of Qt's finds no
// descriptor left for its wake-up pipe.
constexpr unsigned long kOpenFilesNeeded = 2 * kHostCount + 64;

// Every refusal to start, with its exit code: the one table of them. An error shown without a
// display ends the program with 1 as well (the framework's error box); a command line that
// asks for no sweep ends it with 2 (refuseCommandLine); a sweep whose reports are written but
// some of whose echoes could not be sent with kExitEchoesNotSent (3); every other end is 0.
enum class Refusal {
    NoSocketLayer,
    TooFewOpenFiles,
    RightsKept,
    NoRightToPing,
    SetIdCopy,
    ReportNotWritable,
    UnsafeLibrarySearch
};
constexpr int kRefusalExitCodes[] = {1, 2, 2, 2, 2, 2, 1};
static_assert(std::size(kRefusalExitCodes) == static_cast<size_t>(Refusal::UnsafeLibrarySearch) + 1);

// The one way a refusal is told: "Varkesh: <message>" on standard error, before any window.
// Every right is given up before the message is printed, so that nothing of the way out (the C
// library's message catalogues, the terminal) runs with one.
int refuse(Refusal why, const std::string &message)
{
    giveUpEveryRight();
    std::cerr << TApplication::titleOf(executablePath()) << ": " << message << '\n';
    return kRefusalExitCodes[static_cast<size_t>(why)];
}

// A refusal once the window framework runs: in the error box where there is a display.
[[noreturn]] void refuseShown(Refusal why, const std::string &message)
{
    ShowRefusal(message);
    Halt(kRefusalExitCodes[static_cast<size_t>(why)]);
}

} // namespace

int main(int argc, char **argv)
{
    // Before any library loads: one planted beside the program or in the current folder would
    // run with the user's rights.
    if (const std::string problem = restrictLibrarySearch(); !problem.empty())
        return refuse(Refusal::UnsafeLibrarySearch, problem);
    // A set-id copy would run the window with the rights of the file's owner or group.
    if (const std::string problem = setIdProblem(); !problem.empty())
        return refuse(Refusal::SetIdCopy, problem);
    // First of all: a signal that comes while the program starts up still closes it cleanly.
    catchTerminationSignals();
    // What the command line asks for, before any socket, thread, helper or window: the usage
    // and the version need no right, and a word that is no network is refused before
    // anything is sent or looked up.
    setCommandLine(argc, argv);
    switch (const TStart start = readStart(); start.action) {
    case TStartAction::Help:
        std::cout << usageText() << std::flush;
        return 0;
    case TStartAction::Version:
        std::cout << versionText() << std::endl;
        return 0;
    case TStartAction::Refuse:
        // Told in a window too where there is a display, which the framework finds; with no
        // right left to it.
        giveUpEveryRight();
        Application.Initialize(argc, argv);
        refuseCommandLine(start.why);
    case TStartAction::NoParameters: // FormCreate ends it, as the window's creation does
    case TStartAction::Sweep:
        break;
    }
    // A socket layer that cannot start (no WinSock) could not sweep: stop before any window.
    if (const std::string problem = socketLayerStartup(); !problem.empty())
        return refuse(Refusal::NoSocketLayer, problem);
    if (unsigned long limit = 0; !reserveOpenFiles(kOpenFilesNeeded, limit))
        return refuse(Refusal::TooFewOpenFiles,
                      "This process may open only " + std::to_string(limit) +
                          " files at once; a sweep needs " + std::to_string(kOpenFilesNeeded) +
                          " besides those already open: a socket for the echo and one for the "
                          "name lookup of each of the " + std::to_string(kHostCount) +
                          " addresses, and the window's own. Raise the limit, for example with "
                          "ulimit -n 4096.");
    // Before any thread and before the window framework: where raw sockets are needed, the
    // helper that holds them is forked now, and this process gives up every right.
    if (const std::string problem = pingSendStartup(kHostCount); !problem.empty())
        return refuse(Refusal::RightsKept,
                      "cannot give up the rights it does not need (" + problem + ")");
    // A sweep without the right to ping would report every host silent; refuse before any
    // window exists.
    if (const std::string problem = pingRightsProblem(); !problem.empty())
        return refuse(Refusal::NoRightToPing, problem);
    Application.Initialize(argc, argv);
    const TForm1 &form = Application.CreateForm<TForm1>();
    // Before any echo: a report that cannot be written would otherwise cost the whole sweep.
    if (const std::string problem = form.ReportsProblem(); !problem.empty())
        refuseShown(Refusal::ReportNotWritable, problem);
    Application.Run();
}
