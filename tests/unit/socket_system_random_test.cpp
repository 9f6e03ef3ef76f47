// The random source hands out bytes of a block drawn ahead: no two callers, threads or
// processes may ever get the same bytes (a forked child that went on with its parent's block
// would send the parent's identifiers and sequence numbers).

#include "socket/system_random.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using Draw = std::array<unsigned char, 16>;

Draw draw()
{
    Draw bytes{};
    EXPECT_TRUE(systemRandomBytes(bytes.data(), bytes.size()));
    return bytes;
}

} // namespace

TEST(SystemRandom, ForkedChildNeverGetsTheParentsBytes)
{
    (void)draw(); // the block is filled: what follows would be served from it
    int pipeEnds[2];
    ASSERT_EQ(pipe(pipeEnds), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        Draw bytes{};
        const bool ok = systemRandomBytes(bytes.data(), bytes.size());
        const bool written =
            ok && write(pipeEnds[1], bytes.data(), bytes.size()) == ssize_t(bytes.size());
        _exit(written ? 0 : 1);
    }
    close(pipeEnds[1]);
    const Draw ours = draw();
    Draw theirs{};
    EXPECT_EQ(read(pipeEnds[0], theirs.data(), theirs.size()), ssize_t(theirs.size()));
    close(pipeEnds[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_NE(ours, theirs) << "parent and child drew the same bytes";
}

TEST(SystemRandom, ManyThreadsNeverShareBytes)
{
    // More than one block's worth, in sizes that do and do not divide it, and one larger than
    // a quarter block (drawn from the kernel directly).
    constexpr int kThreads = 8, kDraws = 200;
    std::vector<std::vector<std::string>> drawn(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&drawn, t] {
            for (int i = 0; i < kDraws; ++i) {
                std::string bytes(size_t(i % 50 == 0 ? 300 : 8 + i % 5), '\0');
                if (!systemRandomBytes(bytes.data(), bytes.size()))
                    bytes.clear();
                drawn[size_t(t)].push_back(bytes);
            }
        });
    for (std::thread &thread : threads)
        thread.join();
    std::set<std::string> seen;
    for (const auto &ofThread : drawn)
        for (const std::string &bytes : ofThread) {
            ASSERT_FALSE(bytes.empty()) << "the source failed";
            EXPECT_TRUE(seen.insert(bytes).second) << "the same bytes twice";
        }
}
