// The entry of Trelvano: sweeps one /24 network and writes its reports.

#include "Varkesh_f.h"
#include "forms.h"
#include "sysutils.h"
#include "pingsend.h"
#include "process_rights.h"
#include "socket_startup.h"

#include <iostream>

namespace {

// At its peak a sweep holds an echo socket and a resolver socket for every address, and Qt
// opens a few more for the window and its own threads. Short of descriptors, probes of live
// hosts would report silence, and GLib ends the whole process when a thread of Qt's finds no
// descriptor left for its wake-up pipe.
constexpr unsigned long kOpenFilesNeeded = 2 * kHostCount + 64;

// A start-up that cannot go on: every right is given up before the message is printed, so that
// nothing of the way out (the C library's message catalogues, a terminal's) runs with one.
int refuseStart(int exitCode, const std::string &message)
{
    giveUpEveryRight();
    std::cerr << message;
    if (message.empty() || message.back() != '\n')
        std::cerr << '\n';
    return exitCode;
}

} // namespace

int main(int argc, char **argv)
{
    // A set-id copy would run the window with the rights of the file's owner or group.
    if (const std::string problem = setIdProblem(); !problem.empty())
        return refuseStart(2, problem);
    // First of all: a signal that comes while the program starts up still closes it cleanly.
    catchTerminationSignals();
    // A socket layer that cannot start (no WinSock) could not sweep: stop before any window.
    if (const std::string problem = socketLayerStartup(); !problem.empty())
        return refuseStart(1, problem);
    if (unsigned long limit = 0; !reserveOpenFiles(kOpenFilesNeeded, limit)) {
        return refuseStart(2, "This process may open only " + std::to_string(limit)
                                  + " files at once; a sweep needs " + std::to_string(kOpenFilesNeeded)
                                  + " besides those already open: a socket for the echo and one for "
                                  + "the name lookup of each of the " + std::to_string(kHostCount)
                                  + " addresses, and the window's own. Raise the limit, for example "
                                  + "with ulimit -n 4096.");
    }
    // Before any thread and before the window framework: where raw sockets are needed, the
    // helper that holds them is forked now, and this process gives up every right.
    if (const std::string problem = pingSendStartup(kHostCount); !problem.empty())
        return refuseStart(2, "Varkesh: cannot give up the rights it does not need (" + problem + ")");
    // A sweep without the right to ping would report every host silent; refuse before any
    // window exists.
    if (const std::string problem = pingRightsProblem(); !problem.empty()) {
        pingSendShutdown();
        return refuseStart(2, problem);
    }
    Application.Initialize(argc, argv);
    Application.CreateForm<TForm1>();
    Application.Run();
}
