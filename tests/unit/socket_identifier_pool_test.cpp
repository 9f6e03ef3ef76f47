// The process's identifier pools: drawn inside their range, never two held at once, a freed one
// handed out again; the ranges of both users (echo identifiers, ping socket ports) and a small
// one that can be exhausted.

#include "socket/identifier_pool.h"

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <vector>

TEST(IdentifierPool, DrawsInsideItsRangeUntilEveryOneIsHeld)
{
    struct Range {
        uint16_t first, last;
    };
    for (const Range range : {Range{40000, 40003}, Range{1, 40}, Range{65530, 65535}}) {
        SCOPED_TRACE(testing::Message() << range.first << ".." << range.last);
        IdentifierPool pool(range.first, range.last);
        std::set<uint16_t> held;
        for (int i = range.first; i <= range.last; ++i) {
            const std::optional<uint16_t> taken = pool.take();
            ASSERT_TRUE(taken.has_value());
            EXPECT_GE(*taken, range.first);
            EXPECT_LE(*taken, range.last);
            EXPECT_TRUE(held.insert(*taken).second) << "handed out twice: " << *taken;
        }
        EXPECT_FALSE(pool.take().has_value()) << "every one is held";
        const uint16_t freed = *std::next(held.begin());
        pool.give(freed);
        EXPECT_EQ(pool.take(), freed);
    }
}

TEST(IdentifierPool, TheWholeRangeIsReachedAndZeroNever)
{
    // Both users' ranges: the raw path's 1..32766 and the ping sockets' 1..65535.
    for (const uint16_t last : {uint16_t{32766}, uint16_t{65535}}) {
        IdentifierPool pool(1, last);
        std::vector<bool> seen(last + 1, false);
        for (int i = 0; i < last; ++i) {
            const std::optional<uint16_t> taken = pool.take();
            ASSERT_TRUE(taken.has_value());
            ASSERT_NE(*taken, 0);
            ASSERT_LE(*taken, last);
            ASSERT_FALSE(seen[*taken]);
            seen[*taken] = true;
        }
        EXPECT_FALSE(pool.take().has_value());
    }
}
