// SIGINT, SIGTERM and SIGHUP close the main window as its close button does. The handler only
// writes a byte into a pipe; the message loop reads it and closes the window.

#include "framework/signals.h"

#include "framework/linux/native.h"
#include "framework/linux/window_system.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace {

int g_signalPipe[2] = {-1, -1};

void onTerminationSignal(int)
{
    const int savedErrno = errno;
    const char byte = 1;
    // Nothing to do when the pipe is full: a close is pending already.
    [[maybe_unused]] const ssize_t ignored = ::write(g_signalPipe[1], &byte, 1);
    errno = savedErrno;
}

} // namespace

// Called first thing in main, before the window system or the echo service are up: a signal that comes that
// early waits in the pipe until the loop can close the window.
void catchTerminationSignals()
{
    if (g_signalPipe[0] >= 0)
        return; // once per process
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

void framework::watchTerminationSignals()
{
    if (g_signalPipe[0] < 0)
        return; // the default actions stay: they end the process as well
    windowSystem().watchReadable(g_signalPipe[0], [] {
        char bytes[16];
        while (::read(g_signalPipe[0], bytes, sizeof bytes) > 0) {
        }
        closeMainForm();
    });
}
