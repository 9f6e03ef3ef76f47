// The headless message loop: one poll over the watched descriptors (the main-thread call's
// eventfd, the signal pipe) with the nearest timer's deadline as its time-out. No window, so a
// form has no view; this is all a sweep without a display needs, and it keeps every GUI library
// out of the process.

#include "framework/linux/window_system.h"

#include "framework/framework_internal.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <deque>
#include <poll.h>
#include <vector>

namespace framework {
namespace {

using Clock = std::chrono::steady_clock;

class PollLoop;

class PollTimer : public LoopTimer {
public:
    PollTimer(PollLoop &loop, std::function<void()> onTimeout)
        : m_loop(loop), m_onTimeout(std::move(onTimeout))
    {
    }
    ~PollTimer() override;
    bool start(int milliseconds) override;
    void stop() override;

    PollLoop &m_loop;
    std::function<void()> m_onTimeout;
    Clock::duration interval{};
    Clock::time_point deadline{};
    bool active = false;
};

class PollLoop : public WindowSystem {
public:
    bool headless() const override { return true; }

    void watchReadable(int fd, std::function<void()> handler) override
    {
        unwatchReadable(fd);
        m_watches.push_back({fd, std::make_shared<std::function<void()>>(std::move(handler))});
    }

    void unwatchReadable(int fd) override
    {
        std::erase_if(m_watches, [fd](const Watch &watch) { return watch.fd == fd; });
    }

    std::unique_ptr<LoopTimer> makeTimer(std::function<void()> onTimeout) override
    {
        return std::make_unique<PollTimer>(*this, std::move(onTimeout));
    }

    void post(std::function<void()> task) override { m_posted.push_back(std::move(task)); }

    void run() override
    {
        m_quit = false;
        while (!m_quit) {
            if (!m_posted.empty()) {
                const std::function<void()> task = std::move(m_posted.front());
                m_posted.pop_front();
                task();
                continue;
            }
            waitAndDispatch();
        }
    }

    void quit() override { m_quit = true; }

    std::unique_ptr<FormView> makeForm(FormEvents) override { return nullptr; }

    void showErrorBox(FormView *, const std::string &, const std::string &) override {}

    // Timers of this loop, in the order they were started.
    std::vector<PollTimer *> timers;

private:
    struct Watch {
        int fd;
        std::shared_ptr<std::function<void()>> handler; // kept alive while it runs
    };

    void waitAndDispatch()
    {
        const Clock::time_point now = Clock::now();
        int timeout = -1;
        for (const PollTimer *timer : timers) {
            // Rounded up: a wake-up before the deadline would only poll again.
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(timer->deadline - now);
            const int wait = static_cast<int>(std::max<long long>(0, left.count()));
            timeout = timeout < 0 ? wait : std::min(timeout, wait);
        }
        std::vector<pollfd> fds;
        fds.reserve(m_watches.size());
        for (const Watch &watch : m_watches)
            fds.push_back({watch.fd, POLLIN, 0});
        const int ready = ::poll(fds.data(), fds.size(), timeout);
        if (ready < 0 && errno != EINTR)
            throw Exception("poll failed");
        fireDueTimers();
        if (ready <= 0)
            return;
        // Snapshot: a handler may watch or unwatch.
        std::vector<Watch> readable;
        for (size_t i = 0; i < fds.size(); ++i) {
            if (fds[i].revents != 0)
                readable.push_back(m_watches[i]);
        }
        for (const Watch &watch : readable) {
            if (m_quit)
                return;
            const bool stillWatched = std::any_of(m_watches.begin(), m_watches.end(),
                [&watch](const Watch &w) { return w.handler == watch.handler; });
            if (stillWatched)
                (*watch.handler)();
        }
    }

    void fireDueTimers()
    {
        const Clock::time_point now = Clock::now();
        const std::vector<PollTimer *> due = timers; // a handler may stop or start timers
        for (PollTimer *timer : due) {
            if (m_quit)
                return;
            if (std::find(timers.begin(), timers.end(), timer) == timers.end() ||
                timer->deadline > now)
                continue;
            // On the grid of its start, as a precise timer; a tick that is late past the next
            // one is not made up.
            timer->deadline += timer->interval;
            if (timer->deadline <= now)
                timer->deadline = now + timer->interval;
            timer->m_onTimeout();
        }
    }

    std::vector<Watch> m_watches;
    std::deque<std::function<void()>> m_posted;
    bool m_quit = false;
};

PollTimer::~PollTimer()
{
    stop();
}

bool PollTimer::start(int milliseconds)
{
    stop();
    // The loop is the main thread's alone.
    if (!isMainThread() || milliseconds <= 0)
        return false;
    interval = std::chrono::milliseconds(milliseconds);
    deadline = Clock::now() + interval;
    active = true;
    m_loop.timers.push_back(this);
    return true;
}

void PollTimer::stop()
{
    if (!active)
        return;
    active = false;
    std::erase(m_loop.timers, this);
}

} // namespace

std::unique_ptr<WindowSystem> makeHeadlessWindowSystem()
{
    return std::make_unique<PollLoop>();
}

} // namespace framework
