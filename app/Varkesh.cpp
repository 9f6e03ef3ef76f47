// The entry of Trelvano: sweeps one /24 network and writes its reports.

#include "Varkesh_f.h"
#include "forms.h"
#include "sysutils.h"
#include "pingsend.h"
#include "socket_startup.h"

#include <iostream>

namespace {

// At its peak a sweep holds an echo socket and a resolver socket for every address, and Qt
// opens a few more for the window and its own threads. Short of descriptors, probes of live
// hosts would report silence, and GLib ends the whole process when a thread of Qt's finds no
// descriptor left for its wake-up pipe.
constexpr unsigned long kOpenFilesNeeded = 2 * kHostCount + 64;

} // namespace

int main(int argc, char **argv)
{
    // First of all: a signal that comes while the program starts up still closes it cleanly.
    catchTerminationSignals();
    // A socket layer that cannot start (no WinSock) could not sweep: stop before any window.
    if (const std::string problem = socketLayerStartup(); !problem.empty()) {
        std::cerr << problem << "\n";
        return 1;
    }
    if (unsigned long limit = 0; !reserveOpenFiles(kOpenFilesNeeded, limit)) {
        std::cerr << "This process may open only " << limit << " files at once; a sweep needs "
                  << kOpenFilesNeeded << " besides those already open: a socket for the echo and one for "
                  << "the name lookup of each of the " << kHostCount << " addresses, and the "
                  << "window's own. Raise the limit, for example with ulimit -n 4096.\n";
        return 2;
    }
    // Before it reads a single packet with more rights than it needs.
    if (const std::string problem = pingSendStartup(kHostCount); !problem.empty()) {
        std::cerr << "Varkesh: cannot give up the rights it does not need (" << problem << ")\n";
        return 2;
    }
    // A sweep without the right to ping would report every host silent; refuse before any
    // window exists.
    if (const std::string problem = pingRightsProblem(); !problem.empty()) {
        std::cerr << problem;
        if (problem.back() != '\n')
            std::cerr << '\n';
        pingSendShutdown();
        return 2;
    }
    Application.Initialize(argc, argv);
    Application.CreateForm<TForm1>();
    Application.Run();
}
