// The probe side's helpers: the program's folder and the reverse lookup. Only loopback
// addresses are ever looked up here.

#include "probe/utils.h"
#include "framework/sysutils.h"
#include "socket/addresses.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <string>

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

TEST(HostNameOfTest, TextsThatAreNoIPv4AddressGiveEmptyName)
{
    const char *const texts[] = {
        "255.255.255.255", // equals INADDR_NONE, so inet_addr's rule rejects it
        "1.2.3.256",       // a part above 255
        "0x7f.0.0.1",      // hex: no address in the one reading
        "0377.0.0.1",      // octal 255, decimal too big
        "localhost",       // a name, not an address
        "",
        "10.0.0.1.2",
    };
    for (const char *text : texts) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(InetAddr(text).has_value()); // so no lookup is made
        EXPECT_EQ(HostNameOf(text), "");
    }
}

TEST(HostNameOfTest, LoopbackGetsTheResolversName)
{
    const std::string expected = reverseLookupIPv4(*InetAddr("127.0.0.1"));
    EXPECT_EQ(HostNameOf("127.0.0.1"), expected);
    // The short form and leading zeros, read decimal as the echo reads them.
    EXPECT_EQ(HostNameOf("127.1"), expected);
    EXPECT_EQ(HostNameOf("127.000.000.001"), expected);
}

// A resolver that never answers (a name server that accepts the TCP connection and stays
// silent): the lookup is given up at the bound and the caller gets an empty name; the lookup
// thread finishes later on its own, and its result goes nowhere.
TEST(LookUpWithinTest, AStalledLookupIsGivenUpAtTheBound)
{
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    // Shared: the lookup thread outlives this test's frame.
    const auto finished = std::make_shared<std::atomic<bool>>(false);
    const std::string name = lookUpWithin(
        [released, finished] {
            released.wait();
            *finished = true;
            return std::string("too-late.lab.test");
        },
        std::chrono::milliseconds(100));
    EXPECT_EQ(name, "");
    EXPECT_FALSE(*finished) << "the call waited for the lookup";
    release.set_value();
}

TEST(LookUpWithinTest, ALookupInTimeGivesItsName)
{
    EXPECT_EQ(lookUpWithin([] { return std::string("host-1.lab.test"); },
                           std::chrono::minutes(1)),
              "host-1.lab.test");
    EXPECT_EQ(lookUpWithin([] { return std::string(); }, std::chrono::minutes(1)), "");
    EXPECT_LE(kLookupBound, std::chrono::seconds(10));
}

} // namespace
