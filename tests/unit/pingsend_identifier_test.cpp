// Identifiers of raw-socket exchanges: never 0, within 1..32766, never shared while held.

#include "pingsend/echo_identifier.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

// Draws identifiers through EchoIdentifierLease and checks their range, what a move or release
// does to a lease, what happens when none are left, and that threads do not share one. The leases
// in these tests draw on one pool, and a lease gives its identifier back on release or at the end
// of its scope. The exhaustion test needs that pool full at its start: a lease still held
// elsewhere in the process would make one of its kMax draws fail.
TEST(EchoIdentifier, StaysInRangeAndNeverZero)
{
    for (int i = 0; i < 5000; ++i) {
        const EchoIdentifierLease lease = EchoIdentifierLease::acquire();
        ASSERT_TRUE(lease.valid());
        ASSERT_GE(lease.value(), 1);
        ASSERT_LE(lease.value(), 32766);
    }
}

TEST(EchoIdentifier, ReleasedOnceByMoveAndDestruction)
{
    EchoIdentifierLease first = EchoIdentifierLease::acquire();
    const uint16_t value = first.value();
    EchoIdentifierLease second = std::move(first);
    EXPECT_FALSE(first.valid()); // NOLINT(bugprone-use-after-move): moved-from is empty
    EXPECT_EQ(second.value(), value);
    second.release();
    EXPECT_FALSE(second.valid());
    second.release(); // a second release is harmless
}

TEST(EchoIdentifier, AllHeldThenNoneLeftThenTheFreedOne)
{
    std::vector<EchoIdentifierLease> held;
    held.reserve(EchoIdentifierLease::kMax);
    // Identifiers start at 1 and index this vector directly, so it needs kMax + 1 slots and slot 0
    // stays unused.
    std::vector<bool> seen(EchoIdentifierLease::kMax + 1, false);
    for (int i = 0; i < EchoIdentifierLease::kMax; ++i) {
        held.push_back(EchoIdentifierLease::acquire());
        ASSERT_TRUE(held.back().valid()) << "draw " << i;
        ASSERT_FALSE(seen[held.back().value()]) << "repeated " << held.back().value();
        seen[held.back().value()] = true;
    }
    // Every identifier is taken: the exchange gets none rather than a shared one.
    EXPECT_FALSE(EchoIdentifierLease::acquire().valid());

    // The index is the order of drawing, not the identifier. With one identifier free, the next
    // draw has a single possible result, so the test can demand equality.
    const uint16_t freed = held[1234].value();
    held[1234].release();
    const EchoIdentifierLease again = EchoIdentifierLease::acquire();
    EXPECT_EQ(again.value(), freed);
}

TEST(EchoIdentifier, ConcurrentDrawsNeverRepeatWhileHeld)
{
    constexpr int kThreads = 32;
    constexpr int kRounds = 400;
    std::mutex mutex;
    std::set<uint16_t> inFlight;
    std::atomic<int> repeats{0};
    std::atomic<int> outOfRange{0};

    auto worker = [&] {
        for (int round = 0; round < kRounds; ++round) {
            // Hold two at once, as two exchanges of one thread would not, to widen overlap.
            EchoIdentifierLease a = EchoIdentifierLease::acquire();
            EchoIdentifierLease b = EchoIdentifierLease::acquire();
            for (const EchoIdentifierLease *lease : {&a, &b}) {
                if (lease->value() < 1 || lease->value() > 32766)
                    ++outOfRange;
                const std::lock_guard lock(mutex);
                if (!inFlight.insert(lease->value()).second)
                    ++repeats;
            }
            {
                // Erase while both leases are still held. If they ended first, another thread
                // could draw the same value and find it still in the set, which would count as a
                // repeat that never happened.
                const std::lock_guard lock(mutex);
                inFlight.erase(a.value());
                inFlight.erase(b.value());
            }
            // Leases end here, after they left the in-flight set.
        }
    };
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back(worker);
    for (std::thread &t : threads)
        t.join();

    EXPECT_EQ(repeats.load(), 0);
    EXPECT_EQ(outOfRange.load(), 0);
}
