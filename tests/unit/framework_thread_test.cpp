// The thread facility: suspended creation, start, OnTerminate on the main thread, self-release,
// and the main-thread call with its order.

#include "framework_test_support.h"
#include "test_support.h"

#include "framework/timer.h"
#include "framework/form.h"
#include "framework/framework_internal.h"
#include "framework/thread.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>
#include <string>
#include <vector>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// Tests that start a self-freeing thread wait on this count, because the pointer to the thread is
// no longer theirs to use once it runs. A test must not return before the count is reached, as the
// bodies hold references to its locals.
std::atomic<int> g_destroyed{0};

// A thread whose body is given by the test.
class TestThread : public TThread {
public:
    explicit TestThread(std::function<void(TestThread &)> body, bool freeOnTerminate = true)
        : m_body(std::move(body))
    {
        // Set before the object can be started, so the choice is in place when the body ends. With
        // true, a started thread must not be deleted by the test; with false, the test has to
        // delete it.
        FreeOnTerminate = freeOnTerminate;
    }
    ~TestThread() override { ++g_destroyed; }

    using TThread::Synchronize;
    // Turns true on the thread itself and is read from the main thread in OnTerminate, hence
    // atomic. It stays false when the body throws, since the exception leaves Execute before the
    // assignment.
    std::atomic<bool> executed{false};

protected:
    void Execute() override
    {
        // Calling an empty std::function would throw std::bad_function_call, so a thread without a
        // body just ends normally.
        if (m_body)
            m_body(*this);
        executed = true;
    }

private:
    std::function<void(TestThread &)> m_body;
};

// The counter is shared by the whole process while the tests compare it with absolute values such
// as 1, 2 or 254, so it goes back to zero before each test of this fixture.
class Threads : public ::testing::Test {
protected:
    void SetUp() override { g_destroyed = 0; }
};

TEST_F(Threads, SuspendedUntilStart)
{
    std::atomic<bool> ran{false};
    TestThread *thread = TThread::Create<TestThread>([&](TestThread &) { ran = true; });
    // Runs the loop for a while, so that a body started too early has time to show itself.
    pumpFor(50ms);
    EXPECT_FALSE(ran) << "the body must wait for Start";
    thread->Start();
    ASSERT_TRUE(pumpUntil([&] { return g_destroyed == 1; }));
    EXPECT_TRUE(ran);
}

TEST_F(Threads, OnTerminateRunsOnTheMainThreadAfterTheBodyThenTheObjectGoes)
{
    const std::thread::id mainThread = std::this_thread::get_id();
    // Plain variable written by the body; the test reads it only after the object's destruction
    // has been seen, which comes after the body.
    std::thread::id bodyThread;
    int terminations = 0;
    TestThread *thread = TThread::Create<TestThread>(
        [&](TestThread &) { bodyThread = std::this_thread::get_id(); });
    thread->OnTerminate = [&, thread](TObject *sender) {
        ++terminations;
        EXPECT_EQ(std::this_thread::get_id(), mainThread);
        EXPECT_EQ(sender, thread);
        EXPECT_TRUE(thread->executed) << "after the body";
        EXPECT_EQ(g_destroyed, 0) << "before the object is freed";
    };
    thread->Start();
    ASSERT_TRUE(pumpUntil([&] { return g_destroyed == 1; }));
    EXPECT_EQ(terminations, 1);
    EXPECT_NE(bodyThread, mainThread);
}

TEST_F(Threads, NothingQueuedRunsBeforeTheHandlerThatStartedItReturns)
{
    int terminations = 0;
    TestThread *thread = TThread::Create<TestThread>([](TestThread &) {});
    thread->OnTerminate = [&](TObject *) { ++terminations; };
    thread->Start();
    // This test body is a handler of sorts: the thread ends, but its OnTerminate waits for the loop.
    ASSERT_TRUE(pollUntil([] { return framework::pendingMainThreadCalls() > 0; }))
        << "the thread's end was never queued";
    EXPECT_EQ(terminations, 0);
    ASSERT_TRUE(pumpUntil([&] { return g_destroyed == 1; }));
    EXPECT_EQ(terminations, 1);
}

TEST_F(Threads, AnEscapedExceptionIsKeptNotShown)
{
    ErrorBoxRecorder recorder;
    bool kept = false;
    TestThread *thread =
        TThread::Create<TestThread>([](TestThread &) { throw Exception("out of memory"); });
    thread->OnTerminate = [&](TObject *sender) {
        // FatalException is read here because this is the last moment the object is sure to exist:
        // it frees itself after the handler.
        kept = static_cast<TThread *>(sender)->FatalException() != nullptr;
    };
    thread->Start();
    ASSERT_TRUE(pumpUntil([&] { return g_destroyed == 1; }));
    EXPECT_TRUE(kept);
    EXPECT_TRUE(recorder.boxes.empty());
}

TEST_F(Threads, AnErrorInOnTerminateIsShownAndTheThreadStillEnds)
{
    ErrorBoxRecorder recorder;
    TestThread *thread = TThread::Create<TestThread>([](TestThread &) {});
    thread->OnTerminate = [](TObject *) { throw Exception("handler failed"); };
    thread->Start();
    ASSERT_TRUE(pumpUntil([&] { return g_destroyed == 1; }));
    // Must hold before boxes[0] is read below, hence ASSERT and not EXPECT.
    ASSERT_EQ(recorder.boxes.size(), 1u);
    // The exception's message has no full stop; the one expected here is added on the way to the
    // box.
    EXPECT_EQ(recorder.boxes[0].text, "handler failed.");
}

TEST_F(Threads, NeverStartedThreadEndsWithItsObject)
{
    std::atomic<bool> ran{false};
    TestThread *thread = TThread::Create<TestThread>([&](TestThread &) { ran = true; });
    // FreeOnTerminate is true here, but it takes effect only at the end of a started thread, so
    // the test still owns this one. The delete is synchronous and no event loop is needed before
    // the checks.
    delete thread;
    EXPECT_EQ(g_destroyed, 1);
    EXPECT_FALSE(ran);
}

TEST_F(Threads, WithoutFreeOnTerminateTheOwnerDeletesAndWaits)
{
    int terminations = 0;
    // Holds the body back, so that the second Start meets a thread that is still running and not
    // one that has already ended.
    std::atomic<bool> release{false};
    TestThread *thread = TThread::Create<TestThread>(
        [&](TestThread &) { pollUntil([&] { return bool(release); }); },
        false);
    thread->OnTerminate = [&](TObject *) { ++terminations; };
    thread->Start();
    // Starting twice is refused while the first start stands.
    try {
        thread->Start();
        ADD_FAILURE() << "second Start accepted";
    } catch (const EThread &error) {
        // 22 is EINVAL, and the text before it is the system's message for that code.
        EXPECT_STREQ(error.what(), "Thread Error: Invalid argument (22)");
    }
    // Must come before WaitFor, which would otherwise wait for a body that is itself waiting for
    // this flag.
    release = true;
    EXPECT_EQ(thread->WaitFor(), 0); // serves its OnTerminate meanwhile
    EXPECT_EQ(terminations, 1);
    delete thread;
    // The handler ran once, during WaitFor; deleting the ended thread must not run it again.
    EXPECT_EQ(terminations, 1);
    EXPECT_EQ(g_destroyed, 1);
}

TEST_F(Threads, SynchronizeRaisesTheCallsExceptionInTheCaller)
{
    std::string caught;
    int code = 0;
    TestThread *thread = TThread::Create<TestThread>([&](TestThread &self) {
        try {
            // The lambda throws on the main thread, yet the catch below is on the worker. Catching
            // EInOutError and reading its ErrorCode shows that the exception's own type and data
            // come across, not just a message.
            self.Synchronize([] { throw EInOutError(13, "File access denied"); });
        } catch (const EInOutError &error) {
            caught = error.what();
            code = error.ErrorCode;
        }
    });
    thread->Start();
    ASSERT_TRUE(pumpUntil([&] { return g_destroyed == 1; }));
    EXPECT_EQ(caught, "File access denied");
    EXPECT_EQ(code, 13);
}

TEST_F(Threads, SynchronizeOnTheMainThreadRunsAtOnce)
{
    TestThread *thread = TThread::Create<TestThread>([](TestThread &) {});
    bool ran = false;
    // The thread is never started and no loop runs, so the flag can only be set if the call is
    // made directly, before Synchronize returns.
    thread->Synchronize([&] { ran = true; });
    EXPECT_TRUE(ran);
    delete thread;
}

TEST_F(Threads, CallsRunInTheOrderQueuedOneAtATime)
{
    constexpr int kThreads = 16;
    std::vector<int> order;
    bool inCall = false;
    bool overlapped = false;
    for (int i = 0; i < kThreads; ++i) {
        TestThread *thread = TThread::Create<TestThread>([&, i](TestThread &self) {
            self.Synchronize([&, i] {
                // Looks at inCall before setting it: if call 3 began during call 2's sleep, it
                // would find true and overlapped would stay true for good. The sleep widens the
                // window in which that could be caught.
                overlapped = overlapped || inCall;
                inCall = true;
                order.push_back(i);
                std::this_thread::sleep_for(1ms);
                inCall = false;
            });
        });
        thread->Start();
        // Queue them one after the other, while the loop is not running.
        ASSERT_TRUE(pollUntil([i] {
            // Each earlier thread is still blocked in its Synchronize, so the count only grows:
            // for i = 2 the wait ends at 3 pending calls. This fixes the queue order as 0 to 15
            // before the next thread starts.
            return framework::pendingMainThreadCalls() >= static_cast<size_t>(i + 1);
        })) << "call " << i << " was never queued";
    }
    EXPECT_TRUE(order.empty()) << "nothing runs outside the loop";
    ASSERT_TRUE(pumpUntil([&] { return g_destroyed == kThreads; }));
    std::vector<int> expected;
    for (int i = 0; i < kThreads; ++i)
        expected.push_back(i);
    EXPECT_EQ(order, expected);
    EXPECT_FALSE(overlapped);
}

TEST_F(Threads, CallsWaitWhileATimerHandlerRuns)
{
    TForm form;
    TTimer timer(form);
    bool handlerDone = false;
    bool ranDuringHandler = false;
    bool ran = false;
    bool queued = false;
    timer.OnTimer = [&](TObject *) {
        // Stops the timer first, so that its interval of 1 does not fire again and start a second
        // thread.
        timer.SetEnabled(false);
        TestThread *thread = TThread::Create<TestThread>([&](TestThread &self) {
            self.Synchronize([&] {
                // Records whether the handler was still unfinished when the call ran: handlerDone
                // is false until the handler's last statement, which would make this true.
                ranDuringHandler = !handlerDone;
                ran = true;
            });
        });
        thread->Start();
        queued = pollUntil([] { return framework::pendingMainThreadCalls() > 0; });
        // A call run from any other thread than this one would come now.
        std::this_thread::sleep_for(5ms);
        handlerDone = true;
    };
    timer.SetInterval(1);
    timer.SetEnabled(true);
    ASSERT_TRUE(pumpUntil([&] { return g_destroyed == 1; }));
    EXPECT_TRUE(queued) << "the call was never queued while the handler waited";
    EXPECT_TRUE(ran);
    EXPECT_FALSE(ranDuringHandler);
}

TEST_F(Threads, CallsAreServedByANestedLoopSuchAsAModalBox)
{
    TForm form;
    TTimer timer(form);
    bool servedInside = false;
    timer.OnTimer = [&](TObject *) {
        timer.SetEnabled(false);
        // A local of the handler that the call writes by reference; the nested loop keeps the
        // handler on the stack until the write has happened.
        bool ran = false;
        TestThread *thread = TThread::Create<TestThread>(
            [&](TestThread &self) { self.Synchronize([&] { ran = true; }); });
        thread->Start();
        // What a modal box does: a loop of its own inside the handler.
        servedInside = pumpUntil([&] { return ran; });
    };
    timer.SetInterval(1);
    timer.SetEnabled(true);
    ASSERT_TRUE(pumpUntil([&] { return g_destroyed == 1; }));
    EXPECT_TRUE(servedInside);
}

TEST_F(Threads, ABoxShownByACallServesTheCallsAfterIt)
{
    bool secondRan = false;
    bool servedInside = false;
    // Created before the first thread, but left suspended, so that the first thread's call can
    // start it from inside.
    TestThread *second = TThread::Create<TestThread>(
        [&](TestThread &self) { self.Synchronize([&] { secondRan = true; }); });
    TestThread *first = TThread::Create<TestThread>([&](TestThread &self) {
        self.Synchronize([&] {
            // An OnTerminate that shows a box: its loop runs inside this call.
            second->Start();
            // The limit is shorter than the 60 seconds of the outer wait. If the nested loop did
            // not serve the second call, this would give up with false and the outer loop could
            // still finish both threads, leaving the EXPECT to report it.
            servedInside = pumpUntil([&] { return secondRan; }, std::chrono::seconds(10));
        });
    });
    first->Start();
    ASSERT_TRUE(pumpUntil([&] { return g_destroyed == 2; }));
    EXPECT_TRUE(servedInside);
}

TEST_F(Threads, TwoHundredFiftyFourAtOnce)
{
    constexpr int kThreads = 254;
    int reported = 0;
    // Indexed from 1 to 254, with entry 0 unused. vector<bool> packs neighbours into shared words,
    // so the threads could not write their own entries directly; Synchronize puts all the writes
    // on the main thread.
    std::vector<bool> seen(kThreads + 1, false);
    for (int i = 1; i <= kThreads; ++i) {
        TestThread *thread = TThread::Create<TestThread>([i, &seen](TestThread &self) {
            // Each reports twice, as a probe does: one call, then OnTerminate.
            self.Synchronize([i, &seen] { seen[static_cast<size_t>(i)] = true; });
        });
        thread->OnTerminate = [&](TObject *) { ++reported; };
        thread->Start();
    }
    ASSERT_TRUE(pumpUntil([&] { return g_destroyed == kThreads; }));
    EXPECT_EQ(reported, kThreads);
    for (int i = 1; i <= kThreads; ++i)
        EXPECT_TRUE(seen[static_cast<size_t>(i)]) << i;
}

// The address space of the process, in bytes (VmSize).
[[maybe_unused]] size_t addressSpaceInUse() // unused where sanitizers skip its test
{
    std::ifstream status("/proc/self/status");
    std::string key;
    size_t kilobytes = 0;
    while (status >> key) {
        if (key == "VmSize:") {
            // The value is given in kB: a line with 10240 yields 10485760 bytes.
            status >> kilobytes;
            return kilobytes * 1024;
        }
        // Drops the rest of the line, so that the next word read is again a key and not a value.
        status.ignore(4096, '\n');
    }
    return 0;
}

TEST(ThreadCreation, FailureRaisesTheThreadErrorAndReleasesTheObject)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "sanitizers need address space of their own";
#else
    // In a child whose address space has no room left for a thread's stack.
    EXPECT_CHILD_PASSES(runInChild([](ChildReport &report) {
        // This test does not use the fixture, so it clears the count itself.
        g_destroyed = 0;
        // Leaves 64 KiB above what is in use, less than the 128 KiB stack of one thread. The limit
        // holds for the whole process, which is why it is set in a child.
        const rlimit limit{addressSpaceInUse() + 64 * 1024, RLIM_INFINITY};
        if (::setrlimit(RLIMIT_AS, &limit) != 0)
            return report.skip("cannot limit the address space here");
        try {
            // The C library reuses the stacks of ended threads without asking for memory: take
            // those first, with threads that stay suspended.
            for (int i = 0; i < 1000; ++i)
                TThread::Create<TestThread>([](TestThread &) {});
        } catch (const EThread &error) {
            report.checkEq(std::string(error.what()),
                           std::string("Thread creation error: Resource temporarily unavailable"),
                           "the error");
            // The threads created before the failure stay suspended and are never deleted, so the
            // one object counted is the one whose creation failed.
            report.checkEq(g_destroyed.load(), 1, "objects released");
            return;
        } catch (const std::exception &error) {
            return report.fail(std::string("another error: ") + error.what());
        }
        report.fail("1000 threads created in an address space without room for them");
    }));
#endif
}

TEST(ThreadStack, ProbesGetTheirOwnStackSize)
{
    EXPECT_EQ(TThread::kStackSize, 128u * 1024u);
    size_t stackSize = 0;
    class StackThread : public TThread {
    public:
        explicit StackThread(size_t &size) : m_size(size) { FreeOnTerminate = false; }
        void Execute() override
        {
            pthread_attr_t attributes;
            // Asks the running thread for its actual attributes. If that fails the size stays 0
            // and the lower bound below does not hold.
            if (pthread_getattr_np(pthread_self(), &attributes) == 0) {
                pthread_attr_getstacksize(&attributes, &m_size);
                pthread_attr_destroy(&attributes);
            }
        }
        size_t &m_size;
    };
    StackThread *thread = TThread::Create<StackThread>(stackSize);
    thread->Start();
    // Makes sure the body has finished writing through its reference before stackSize is read and
    // the object is deleted.
    thread->WaitFor();
    delete thread;
    EXPECT_GE(stackSize, TThread::kStackSize);
    // Not the process default of 8 MiB; sanitizers may add some room of their own.
    EXPECT_LT(stackSize, 4u * 1024u * 1024u);
}

} // namespace
