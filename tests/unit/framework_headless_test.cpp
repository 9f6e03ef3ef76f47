// The headless framework, as a run without a display has it: its own loop over poll, timers on
// their deadlines, the main-thread call, the signals and the error box. This program links no
// GUI library at all.

#include "framework/timer.h"
#include "framework/form.h"
#include "framework/signals.h"
#include "framework/application.h"
#include "framework/error_box.h"
#include "framework/framework_internal.h"
#include "framework_test_support.h"
#include "framework/linux/window_system.h"
#include "framework/sysutils.h"
#include "framework/thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <functional>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// A thread whose body is a function of the test's.
class BodyThread : public TThread {
public:
    explicit BodyThread(std::function<void(BodyThread &)> body) : m_body(std::move(body))
    {
        FreeOnTerminate = true;
    }
    using TThread::Synchronize;

protected:
    void Execute() override { m_body(*this); }

private:
    std::function<void(BodyThread &)> m_body;
};

// Ends the loop after `limit` if a test's own condition never comes: only against hangs.
class LoopDeadline {
public:
    LoopDeadline(TForm &form, std::chrono::milliseconds limit) : m_timer(form)
    {
        m_timer.OnTimer = [this](TObject *) {
            expired = true;
            framework::windowSystem().quit();
        };
        m_timer.SetInterval(static_cast<int>(limit.count()));
        m_timer.SetEnabled(true);
    }
    bool expired = false;

private:
    TTimer m_timer;
};

TEST(HeadlessLoop, TimersTickOnTheirOwnGridNeverEarlyUntilStopped)
{
    ASSERT_TRUE(framework::isHeadless());
    TForm form;
    LoopDeadline deadline(form, 60s);
    TTimer fast(form);
    TTimer slow(form);
    std::vector<Clock::duration> fastTicks;
    std::vector<Clock::duration> slowTicks;
    const Clock::time_point start = Clock::now();
    // Each timer stops itself; the loop ends once both have (on a loaded machine either may
    // finish first).
    const auto endWhenBothDone = [&] {
        if (fastTicks.size() == 5 && slowTicks.size() == 3)
            framework::windowSystem().quit();
    };
    fast.OnTimer = [&](TObject *sender) {
        EXPECT_EQ(sender, &fast);
        ++fast.Tag;
        fastTicks.push_back(Clock::now() - start);
        if (fastTicks.size() == 5)
            fast.SetEnabled(false);
        endWhenBothDone();
    };
    slow.OnTimer = [&](TObject *) {
        slowTicks.push_back(Clock::now() - start);
        if (slowTicks.size() == 3)
            slow.SetEnabled(false);
        endWhenBothDone();
    };
    fast.SetInterval(10);
    slow.SetInterval(25);
    fast.SetEnabled(true);
    slow.SetEnabled(true);
    EXPECT_TRUE(fastTicks.empty()) << "never inside SetEnabled";
    framework::windowSystem().run();
    slow.SetEnabled(false);
    ASSERT_FALSE(deadline.expired);
    ASSERT_EQ(fastTicks.size(), 5u) << "stopped after its fifth tick";
    EXPECT_EQ(fast.Tag, 5);
    ASSERT_EQ(slowTicks.size(), 3u);
    for (size_t i = 0; i < fastTicks.size(); ++i)
        EXPECT_GE(fastTicks[i], (i + 1) * 10ms) << "tick " << i;
    for (size_t i = 0; i < slowTicks.size(); ++i)
        EXPECT_GE(slowTicks[i], (i + 1) * 25ms) << "tick " << i;
}

TEST(HeadlessLoop, ZeroIntervalNeverTicksAndATimerOffTheLoopsThreadIsRefused)
{
    TForm form;
    TTimer zero(form);
    int ticks = 0;
    zero.OnTimer = [&](TObject *) { ++ticks; };
    zero.SetInterval(0);
    zero.SetEnabled(true);
    EXPECT_TRUE(zero.Enabled());
    TTimer end(form);
    end.OnTimer = [](TObject *) { framework::windowSystem().quit(); };
    end.SetInterval(30);
    end.SetEnabled(true);
    framework::windowSystem().run();
    end.SetEnabled(false);
    EXPECT_EQ(ticks, 0);

    const TimerOffTheLoop refused = enableTimerOffTheLoop(form);
    EXPECT_EQ(refused.message, "Not enough timers available");
    EXPECT_FALSE(refused.enabled);
}

// The threads queue their calls one after another while a handler of the loop runs; none runs
// before the handler returns, then all run oldest first, and each handler's error is shown.
TEST(HeadlessLoop, MainThreadCallsRunFromTheLoopOnlyOldestFirst)
{
    constexpr int kThreads = 24;
    TForm form;
    LoopDeadline deadline(form, 60s);
    std::vector<int> order;
    std::atomic<int> ended{0};
    bool ranInsideTheHandler = false;
    framework::windowSystem().post([&] {
        for (int i = 0; i < kThreads; ++i) {
            auto *thread = TThread::Create<BodyThread>([&, i](BodyThread &self) {
                self.Synchronize([&, i] {
                    order.push_back(i);
                    if (static_cast<int>(order.size()) == kThreads)
                        framework::windowSystem().quit();
                });
                ++ended;
            });
            thread->Start();
            // Waits for the call to be queued, so that the queue's order is known.
            const auto limit = Clock::now() + 60s;
            while (framework::pendingMainThreadCalls() < static_cast<size_t>(i + 1) &&
                   Clock::now() < limit)
                std::this_thread::sleep_for(1ms);
        }
        ranInsideTheHandler = !order.empty();
    });
    framework::windowSystem().run();
    ASSERT_FALSE(deadline.expired);
    EXPECT_FALSE(ranInsideTheHandler);
    std::vector<int> expected(kThreads);
    for (int i = 0; i < kThreads; ++i)
        expected[static_cast<size_t>(i)] = i;
    EXPECT_EQ(order, expected);
}

// A thread reaches the main thread once for its end: OnTerminate and the thread's own last
// step share that call.
TEST(HeadlessLoop, OnTerminateRunsInTheThreadsOneCall)
{
    struct LastStep : BodyThread {
        using BodyThread::BodyThread;
        bool *stepped = nullptr;
        void DoTerminate() override
        {
            *stepped = true;
            TThread::DoTerminate();
        }
    };
    TForm form;
    LoopDeadline deadline(form, 60s);
    bool stepped = false;
    bool steppedBeforeHandler = false;
    auto *thread = TThread::Create<LastStep>([](BodyThread &) {});
    thread->stepped = &stepped;
    thread->OnTerminate = [&](TObject *) {
        steppedBeforeHandler = stepped;
        EXPECT_TRUE(framework::isMainThread());
        EXPECT_EQ(framework::pendingMainThreadCalls(), 0u);
        framework::windowSystem().quit();
    };
    thread->Start();
    framework::windowSystem().run();
    ASSERT_FALSE(deadline.expired);
    EXPECT_TRUE(steppedBeforeHandler);
}

// ---- The application, in a child process each: Run and the error box end the process ------

class Activated : public TForm {
public:
    Activated()
    {
        OnActivate = [this](TObject *) {
            std::fprintf(stderr, "activated %d\n", ++activations);
            if (onActivate == Then::Close)
                Close();
            else if (onActivate == Then::Signal)
                std::raise(SIGTERM);
        };
    }
    int activations = 0;
    enum class Then { Close, Wait, Signal };
    static inline Then onActivate = Then::Close;
};

void initialize()
{
    static char name[] = "framework_headless_tests";
    static char *argv[] = {name, nullptr};
    int argc = 1;
    Application.Initialize(argc, argv);
}

void runApplication(Activated::Then then)
{
    Activated::onActivate = then;
    initialize();
    Application.CreateForm<Activated>();
    Application.Run();
}

TEST(HeadlessApplication, RunActivatesTheFormOnceAndItsCloseEndsWithZero)
{
    EXPECT_EXIT(runApplication(Activated::Then::Close), ::testing::ExitedWithCode(0), "^activated 1\n$");
}

TEST(HeadlessApplication, TerminationSignalsCloseTheFormEvenBeforeTheLoopRuns)
{
    for (const int signalNumber : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(signalNumber);
        EXPECT_EXIT(
            {
                catchTerminationSignals();
                std::raise(signalNumber); // waits in the pipe until the loop runs
                runApplication(Activated::Then::Wait);
            },
            ::testing::ExitedWithCode(0), "^activated 1\n$");
    }
    // And during the run, from a handler.
    EXPECT_EXIT(
        {
            catchTerminationSignals();
            runApplication(Activated::Then::Signal);
        },
        ::testing::ExitedWithCode(0), "^activated 1\n$");
}

TEST(HeadlessApplication, TheErrorBoxGoesToStandardErrorAndEndsWithOne)
{
    EXPECT_EXIT(
        {
            initialize();
            ShowException("Disk full");
        },
        ::testing::ExitedWithCode(1), "^framework_headless_tests: Disk full\\.\n$");
}

} // namespace

int main(int argc, char **argv)
{
    setCommandLine(argc, argv);
    framework::prepareMainThread();
    ::testing::InitGoogleTest(&argc, argv);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    return RUN_ALL_TESTS();
}
