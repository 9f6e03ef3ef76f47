// The main-thread call's wake-up on Linux: an eventfd in semaphore mode that the loop watches,
// whichever window system runs it. Waking the loop through a descriptor keeps the probe threads
// out of the window system altogether.

#include "framework/framework_internal.h"
#include "framework/linux/native.h"
#include "framework/linux/window_system.h"

#include "framework/classes.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>
#include <sys/eventfd.h>

namespace {

// Semaphore mode: one count per queued call, so each wake-up of the loop serves exactly one
// call and window events can come between them.
int g_wakeFd = -1;
bool g_watched = false;
// Set once the main form has closed: queued main-thread calls are no longer served, the
// process is about to end.
std::atomic<bool> g_closing{false};

void serveOneWakeUp()
{
    if (g_closing)
        return;
    eventfd_t count = 0;
    if (::eventfd_read(g_wakeFd, &count) == 0)
        framework::serveOneMainThreadCall();
}

} // namespace

void framework::prepareMainThread()
{
    if (g_watched)
        return;
    setMainThread();
    if (g_wakeFd < 0)
        g_wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK | EFD_SEMAPHORE);
    if (g_wakeFd < 0)
        throw EThread(std::string("Thread creation error: ") + std::strerror(errno));
    windowSystem().watchReadable(g_wakeFd, serveOneWakeUp);
    g_watched = true;
}

void framework::wakeMainThread()
{
    if (g_wakeFd < 0)
        throw EThread("Thread Error: no main thread to call (" + std::to_string(EINVAL) + ")");
    if (::eventfd_write(g_wakeFd, 1) != 0) {
        const int error = errno;
        throw EThread(std::string("Thread Error: ") + std::strerror(error) + " (" +
                      std::to_string(error) + ")");
    }
}

void framework::serveMainThreadCalls()
{
    if (!isMainThread())
        return;
    for (;;) {
        eventfd_t count = 0;
        if (g_wakeFd < 0 || ::eventfd_read(g_wakeFd, &count) != 0)
            return;
        serveOneMainThreadCall();
    }
}

void framework::stopMainThreadCalls()
{
    g_closing = true;
    if (g_watched)
        windowSystem().unwatchReadable(g_wakeFd);
}
