// The probe side's helpers: the program's folder and the reverse lookup. Only loopback
// addresses are ever looked up here.

#include "probe/utils.h"
#include "framework/sysutils.h"
#include "socket/addresses.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <latch>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

TEST(ApplicationFolderTest, IsTheExecutablesFolderWithoutTrailingDelimiter)
{
    const std::string folder = ApplicationFolder();
    ASSERT_FALSE(folder.empty());
    EXPECT_NE(folder.back(), PathDelim);
    EXPECT_EQ(folder, fs::read_symlink("/proc/self/exe").parent_path().string());
    EXPECT_TRUE(fs::is_directory(folder));
    // The report paths are built as folder + delimiter + name.
    EXPECT_TRUE(fs::exists(folder + PathDelim + fs::read_symlink("/proc/self/exe").filename().string()));
}

TEST(HostNameOfTest, LoopbackGetsTheResolversName)
{
    const uint32_t loopback = *decimalIPv4("127.0.0.1");
    EXPECT_EQ(HostNameOf(loopback), safeHostName(reverseLookupIPv4(loopback)));
}

// Names from the hosts file, a directory service or mDNS may hold any byte; what the program
// shows of them is letters, digits, ".", "-" and "_", every other byte one stand-in.
TEST(SafeHostNameTest, KeepsHostNameCharactersAndReplacesEveryOtherByte)
{
    const std::string longest(253, 'a');
    struct Case {
        std::string name;
        std::string shown;
    };
    const Case cases[] = {
        {"host-1.lab.test", "host-1.lab.test"},
        {"Under_Score.EXAMPLE.", "Under_Score.EXAMPLE."},
        {"", ""},
        {"???", "***"}, // never the silent host's marker
        {"a?b", "a*b"},
        {"evil\x1b[2J\x1b[1;1Hok", "evil**2J**1*1Hok"},  // clear screen, cursor home
        {"back\b\b\bspace", "back***space"},
        {"cr\rnew\nline\ttab", "cr*new*line*tab"},
        {"caf\xc3\xa9", "caf**"},                // UTF-8, two bytes
        {"bad\xff\xfeutf8", "bad**utf8"},        // no UTF-8 at all
        {std::string("nul\0byte", 8), "nul*byte"},
        {"sp ace/sl:ash", "sp*ace*sl*ash"},
        {"\x7f~*", "***"},
        {longest, longest},
        {longest + "a", ""}, // longer than any DNS name: dropped
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.shown);
        EXPECT_EQ(safeHostName(c.name), c.shown);
        // Showing a shown name again changes nothing.
        EXPECT_EQ(safeHostName(safeHostName(c.name)), c.shown);
    }
    // Every byte: kept, or the stand-in.
    for (int byte = 0; byte < 256; ++byte) {
        const char c = static_cast<char>(byte);
        const bool kept = std::isalnum(byte) != 0 && byte < 0x80;
        const bool punctuation = c == '.' || c == '-' || c == '_';
        EXPECT_EQ(safeHostName(std::string(1, c)), std::string(1, kept || punctuation ? c : '*'))
            << byte;
    }
}

// A lookup that blocks until released: a resolver held by a name server that accepts the TCP
// connection and stays silent. Run at most once.
struct HeldLookup {
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    // Shared: a worker may run the lookup after the test's frame is gone.
    std::shared_ptr<std::promise<void>> started = std::make_shared<std::promise<void>>();
    std::future<void> startedSeen = started->get_future();

    LookupPool::Lookup lookup(std::string name)
    {
        return [released = released, started = started, name] {
            started->set_value();
            released.wait();
            return name;
        };
    }
    // Deadline only against a hang.
    bool waitStarted()
    {
        return startedSeen.wait_for(std::chrono::minutes(1)) == std::future_status::ready;
    }
};

// The only worker is held by a stalled resolver: a lookup queued behind it is given up at its
// bound, is never run once its caller has gone, and the worker serves on when let go.
TEST(LookupPoolTest, AQueuedLookupIsGivenUpAtItsBoundAndThenSkipped)
{
    LookupPool pool(1, kLookupStall, 1); // no worker more for the queue
    HeldLookup held;
    std::future<std::string> first = std::async(std::launch::async, [&] {
        return pool.run(held.lookup("late.lab.test"), std::chrono::minutes(1));
    });
    ASSERT_TRUE(held.waitStarted());

    const auto overdueRuns = std::make_shared<std::atomic<int>>(0);
    const auto asked = std::chrono::steady_clock::now();
    EXPECT_EQ(pool.run([overdueRuns] { ++*overdueRuns; return std::string("overdue"); },
                       std::chrono::milliseconds(100)),
              "");
    EXPECT_GE(std::chrono::steady_clock::now() - asked, std::chrono::milliseconds(100));

    held.release.set_value();
    EXPECT_EQ(first.get(), "late.lab.test");
    // The worker takes the overdue request first (oldest first) and drops it.
    EXPECT_EQ(pool.run([] { return std::string("host-1.lab.test"); }, std::chrono::minutes(1)),
              "host-1.lab.test");
    EXPECT_EQ(*overdueRuns, 0) << "a request whose caller had gone was run";
}

// A name server that stalls some queries holds every worker: the lookups queued behind them
// still get their names, each from a worker started for it after a second in the queue (here
// with no worker more for a merely slow queue, so that the stall's rule alone is at work).
TEST(LookupPoolTest, WorkersHeldByAStallDoNotCostTheOtherNames)
{
    LookupPool pool(2, kLookupStall, 2);
    std::vector<std::unique_ptr<HeldLookup>> stalls;
    std::vector<std::future<std::string>> stalled;
    for (int i = 0; i < 2; ++i) {
        stalls.push_back(std::make_unique<HeldLookup>());
        HeldLookup &held = *stalls.back();
        stalled.push_back(std::async(std::launch::async, [&pool, &held] {
            return pool.run(held.lookup("stalled.lab.test"), std::chrono::minutes(1));
        }));
        ASSERT_TRUE(held.waitStarted());
    }
    std::vector<std::future<std::string>> others;
    for (int i = 0; i < 3; ++i)
        others.push_back(std::async(std::launch::async, [&pool, i] {
            return pool.run([i] { return "host-" + std::to_string(i) + ".lab.test"; },
                            std::chrono::seconds(20));
        }));
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(others[static_cast<size_t>(i)].get(), "host-" + std::to_string(i) + ".lab.test");
    for (auto &held : stalls)
        held->release.set_value();
    for (auto &answer : stalled)
        EXPECT_EQ(answer.get(), "stalled.lab.test");
}

// `callers` lookups asked of the pool at once, as a sweep's probes ask them, each running
// `work`: every caller must get its own name. Returns how many ran at most at one time.
int mostAtOnce(LookupPool &pool, int callers, const std::function<void()> &work)
{
    std::atomic<int> running{0};
    std::atomic<int> most{0};
    std::vector<std::string> names(static_cast<size_t>(callers));
    std::vector<std::thread> threads;
    // All ask at once, however slowly threads start (under a sanitizer, slowly).
    std::latch ready(callers);
    for (int i = 0; i < callers; ++i) {
        threads.emplace_back([&, i] {
            ready.arrive_and_wait();
            names[static_cast<size_t>(i)] = pool.run(
                [&, i] {
                    const int now = ++running;
                    for (int seen = most; now > seen && !most.compare_exchange_weak(seen, now);) {
                    }
                    work();
                    --running;
                    return "host-" + std::to_string(i) + ".lab.test";
                },
                std::chrono::minutes(1));
        });
    }
    for (std::thread &thread : threads)
        thread.join();
    for (int i = 0; i < callers; ++i)
        EXPECT_EQ(names[static_cast<size_t>(i)], "host-" + std::to_string(i) + ".lab.test");
    return most;
}

// Many callers at once: each gets its own answer, no more than the pool's workers run at a
// time, and an empty name or a lookup that raises gives "".
TEST(LookupPoolTest, ManyCallersGetTheirOwnAnswersFromAFewWorkers)
{
    constexpr int kWorkers = 3;
    // Never a worker more for a slow queue: on a loaded machine a second can pass.
    LookupPool pool(kWorkers, std::chrono::hours(1), kWorkers);
    const int most = mostAtOnce(pool, 64, [] { std::this_thread::yield(); });
    EXPECT_GE(most, 1);
    EXPECT_LE(most, kWorkers);

    EXPECT_EQ(pool.run([] { return std::string(); }, std::chrono::minutes(1)), "");
    EXPECT_EQ(pool.run([]() -> std::string { throw std::bad_alloc(); }, std::chrono::minutes(1)),
              "");
    EXPECT_LE(kLookupBound, std::chrono::seconds(10));
}

// A resolver that answers, but slowly (each lookup 30 ms, as across a WAN): callers left waiting
// in the queue start more workers, so that many lookups run at once, yet never more than the
// pool allows, and every caller gets its own name.
TEST(LookupPoolTest, ASlowResolverGetsMoreWorkersUpToTheMost)
{
    constexpr int kMost = 8;
    LookupPool pool(2, std::chrono::hours(1), kMost, std::chrono::milliseconds(50));
    const int most =
        mostAtOnce(pool, 64, [] { std::this_thread::sleep_for(std::chrono::milliseconds(30)); });
    // Two workers alone would take 64 x 30 ms / 2 = 960 ms; the queue waits 50 ms at most
    // before it asks for more.
    EXPECT_GT(most, 2) << "no worker was added for the waiting queue";
    EXPECT_LE(most, kMost);
}

// A pool ended while its worker is held: the end waits for nobody, and the held lookup still
// reaches its caller once let go.
TEST(LookupPoolTest, EndingThePoolDoesNotWaitForAHeldWorker)
{
    HeldLookup held;
    std::future<std::string> caller;
    {
        LookupPool pool(1);
        caller = std::async(std::launch::async, [&pool, &held] {
            return pool.run(held.lookup("late.lab.test"), std::chrono::minutes(1));
        });
        ASSERT_TRUE(held.waitStarted());
    }
    held.release.set_value();
    EXPECT_EQ(caller.get(), "late.lab.test");
}

} // namespace
