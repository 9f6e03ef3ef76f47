#pragma once
// Helpers shared by the tests: polls with a deadline, and on Linux a child process with a
// deadline, a private network namespace and the process's own capabilities.
//
// Skip or failure: a test that cannot run here (no root, no namespace, a limit it may not set)
// ends with GTEST_SKIP() and the reason; anything else that goes wrong is a failure with a
// message. A child says which through its ChildReport, never through an exit code.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

// Checks `done` every millisecond until it holds or `limit` passes; true when it held. For
// waiting on other threads; a test that needs the event loop served pumps it instead.
template <typename Done>
bool pollUntil(Done done, std::chrono::milliseconds limit = std::chrono::seconds(30))
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

#if !defined(_WIN32)

#include "socket/unique_socket.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/prctl.h>
#include <linux/capability.h>
#include <net/if.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>
#include <functional>
#include <sstream>
#include <vector>

// ---- Children with a deadline ----------------------------------------------------------------

// Waits at most `limit` for the child to end; kills it when the limit passes. The wait status,
// or -1 when it had to be killed.
inline int waitForChild(pid_t child, std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    for (;;) {
        const pid_t got = ::waitpid(child, &status, WNOHANG);
        if (got == child)
            return status;
        if (got < 0 && errno != EINTR)
            return status;
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(child, SIGKILL);
            while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
            }
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

// A wait status in words: "exit 0", "signal Killed", "hung" (-1).
inline std::string describeStatus(int status)
{
    if (status == -1)
        return "hung";
    if (WIFEXITED(status))
        return "exit " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status))
        return std::string("signal ") + strsignal(WTERMSIG(status));
    return "status " + std::to_string(status);
}

// What a child found: failures, or why the test cannot run here. Filled in the child, handed to
// the parent whole.
class ChildReport {
public:
    void fail(const std::string &what) { failures.push_back(what); }
    void check(bool ok, const std::string &what)
    {
        if (!ok)
            fail(what);
    }
    template <typename A, typename B>
    void checkEq(const A &actual, const B &expected, const std::string &what)
    {
        if (actual == expected)
            return;
        std::ostringstream out;
        out << what << ": got " << actual << ", expected " << expected;
        fail(out.str());
    }
    void skip(const std::string &reason) { skipReason = reason; }

    std::vector<std::string> failures;
    std::string skipReason;
};

namespace testsupport {

// Records as kind, length, ':', text, so that texts may hold any byte.
inline std::string encode(const ChildReport &report)
{
    std::string out;
    const auto put = [&out](char kind, const std::string &text) {
        out += kind + std::to_string(text.size()) + ':' + text;
    };
    if (!report.skipReason.empty())
        put('S', report.skipReason);
    for (const std::string &failure : report.failures)
        put('F', failure);
    return out;
}

inline ChildReport decode(const std::string &in)
{
    ChildReport report;
    size_t at = 0;
    while (at < in.size()) {
        const char kind = in[at];
        const size_t colon = in.find(':', at);
        if (colon == std::string::npos || (kind != 'S' && kind != 'F')) {
            report.fail("the child's report is garbled: " + in.substr(at));
            break;
        }
        const size_t length = std::stoul(in.substr(at + 1, colon - at - 1));
        const std::string text = in.substr(colon + 1, length);
        if (kind == 'S')
            report.skip(text);
        else
            report.fail(text);
        at = colon + 1 + length;
    }
    return report;
}

} // namespace testsupport

// Runs `body` in a forked child and gives back what it reported. A child that has not ended
// within `limit` is killed and counts as a failure that says so, with `hangMeaning` (what a hang
// would mean) if given; so does one that crashes or exits by itself. The body must report through
// its ChildReport: GoogleTest's assertions in a child are lost.
inline ChildReport runInChild(const std::function<void(ChildReport &)> &body,
                              std::chrono::seconds limit = std::chrono::seconds(60),
                              const std::string &hangMeaning = {})
{
    ChildReport failed;
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        failed.fail(std::string("pipe: ") + std::strerror(errno));
        return failed;
    }
    std::fflush(nullptr);
    const pid_t child = ::fork();
    if (child < 0) {
        failed.fail(std::string("fork: ") + std::strerror(errno));
        ::close(fds[0]);
        ::close(fds[1]);
        return failed;
    }
    if (child == 0) {
        ::close(fds[0]);
        ChildReport report;
        try {
            body(report);
        } catch (const std::exception &error) {
            report.fail(std::string("exception in the child: ") + error.what());
        } catch (...) {
            report.fail("unknown exception in the child");
        }
        const std::string text = testsupport::encode(report);
        size_t done = 0;
        while (done < text.size()) {
            const ssize_t n = ::write(fds[1], text.data() + done, text.size() - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                ::_exit(1);
            done += size_t(n);
        }
        ::_exit(0);
    }
    ::close(fds[1]);
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::string text;
    bool timedOut = false;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            timedOut = true;
            break;
        }
        pollfd ready{fds[0], POLLIN, 0};
        const int polled = ::poll(&ready, 1, int(left.count()));
        if (polled < 0 && errno == EINTR)
            continue;
        if (polled == 0) {
            timedOut = true;
            break;
        }
        char buffer[4096];
        const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
        if (n > 0)
            text.append(buffer, size_t(n));
        else if (n == 0 || errno != EINTR)
            break;
    }
    ::close(fds[0]);
    // The report is complete once the pipe is closed; the child only has to exit.
    const int status = waitForChild(
        child, timedOut ? std::chrono::milliseconds(0) : std::chrono::milliseconds(10000));
    if (timedOut || status == -1) {
        failed.fail("the child did not end within " + std::to_string(limit.count()) +
                    " s and was killed" + (hangMeaning.empty() ? "" : ": " + hangMeaning));
        return failed;
    }
    ChildReport report = testsupport::decode(text);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        report.fail("the child ended abnormally (" + describeStatus(status) + ")");
    return report;
}

// Hands a child's report to GoogleTest: each failure fails the test, a skip reason skips it.
#define EXPECT_CHILD_PASSES(...)                                                                  \
    do {                                                                                          \
        const ChildReport childReport_ = (__VA_ARGS__);                                           \
        for (const std::string &failure_ : childReport_.failures)                                 \
            ADD_FAILURE() << failure_;                                                            \
        if (!childReport_.skipReason.empty())                                                     \
            GTEST_SKIP() << childReport_.skipReason;                                              \
    } while (0)

// ---- A private network namespace -------------------------------------------------------------

// Brings `lo` up in the current network namespace; empty when done, else what failed.
inline std::string bringLoopbackUp()
{
    const UniqueSocket control(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!control.valid())
        return std::string("socket: ") + std::strerror(errno);
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    if (::ioctl(control.get(), SIOCGIFFLAGS, &request) != 0)
        return std::string("SIOCGIFFLAGS: ") + std::strerror(errno);
    request.ifr_flags = short(request.ifr_flags | IFF_UP);
    if (::ioctl(control.get(), SIOCSIFFLAGS, &request) != 0)
        return std::string("SIOCSIFFLAGS: ") + std::strerror(errno);
    return {};
}

// Moves the calling thread into a new, empty network namespace. Needs root. Empty when done,
// else why it cannot be had here (a reason to skip).
inline std::string unshareNetwork()
{
    if (::unshare(CLONE_NEWNET) != 0)
        return std::string("needs CAP_SYS_ADMIN for a private network namespace: ") +
               std::strerror(errno);
    return {};
}

// Moves the calling thread into a new network namespace with only `lo`, up: whatever a test
// sends there cannot leave the machine, and the host's settings (ping_group_range,
// echo_ignore_all) stay untouched. Empty when done, else why not (a reason to skip).
inline std::string enterNewNetwork()
{
    if (std::string error = unshareNetwork(); !error.empty())
        return error;
    if (const std::string error = bringLoopbackUp(); !error.empty())
        return "cannot bring lo up: " + error;
    return {};
}

// Writes a sysctl of the current namespace, e.g. "net/ipv4/ping_group_range".
inline bool writeSysctl(const std::string &name, const std::string &value)
{
    std::ofstream file("/proc/sys/" + name);
    file << value << '\n';
    file.flush();
    return bool(file);
}

// The calling thread in a private network namespace for the life of the object; back in its
// own afterwards.
class PrivateNetwork {
public:
    PrivateNetwork()
    {
        m_home.reset(::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC));
        if (!m_home.valid()) {
            m_skipReason = std::string("cannot open the current network namespace: ") +
                           std::strerror(errno);
            return;
        }
        m_skipReason = unshareNetwork();
        if (!m_skipReason.empty()) {
            m_home.reset(); // still at home
            return;
        }
        if (const std::string error = bringLoopbackUp(); !error.empty())
            m_skipReason = "cannot bring lo up: " + error;
    }

    ~PrivateNetwork()
    {
        if (!m_home.valid())
            return;
        if (::setns(m_home.get(), CLONE_NEWNET) != 0) {
            // Later tests would run in the wrong namespace: better stop here.
            std::perror("setns back to the test's own network namespace");
            std::abort();
        }
    }

    PrivateNetwork(const PrivateNetwork &) = delete;
    PrivateNetwork &operator=(const PrivateNetwork &) = delete;

    // Empty when the namespace is ready.
    const std::string &skipReason() const { return m_skipReason; }

private:
    UniqueSocket m_home;
    std::string m_skipReason;
};

// Enters a private network namespace for the rest of the test, or skips the test with the reason.
#define ENTER_PRIVATE_NETWORK()                                                                   \
    PrivateNetwork privateNetwork;                                                                \
    if (!privateNetwork.skipReason().empty())                                                     \
    GTEST_SKIP() << privateNetwork.skipReason()

// ---- The process's own capabilities ----------------------------------------------------------

constexpr uint64_t capabilityBit(int capability)
{
    return uint64_t(1) << capability;
}

// Sets this process's capability sets, given as masks of capabilityBit(CAP_...).
inline bool setOwnCapabilities(uint64_t effective, uint64_t permitted, uint64_t inheritable)
{
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
    for (int word = 0; word < 2; ++word) {
        data[word].effective = uint32_t(effective >> (32 * word));
        data[word].permitted = uint32_t(permitted >> (32 * word));
        data[word].inheritable = uint32_t(inheritable >> (32 * word));
    }
    return ::syscall(SYS_capset, &header, data) == 0;
}

// Takes one capability out of this process's effective, permitted and inheritable sets.
inline bool dropOwnCapability(int capability)
{
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
    if (::syscall(SYS_capget, &header, data) != 0)
        return false;
    const auto join = [&data](uint32_t __user_cap_data_struct::*set) {
        return uint64_t(data[0].*set) | uint64_t(data[1].*set) << 32;
    };
    const uint64_t keep = ~capabilityBit(capability);
    return setOwnCapabilities(join(&__user_cap_data_struct::effective) & keep,
                              join(&__user_cap_data_struct::permitted) & keep,
                              join(&__user_cap_data_struct::inheritable) & keep);
}

// A user id no account has; nothing is written as this user.
constexpr uid_t kTestUser = 3917001;

// Becomes the test user while keeping the case's capabilities, as exec of a file capability
// would leave them.
inline std::string becomeTestUser(uint64_t effective, uint64_t permitted, uint64_t inheritable,
                           uint64_t ambient)
{
    if (prctl(PR_SET_KEEPCAPS, 1, 0, 0, 0) != 0 || setgroups(0, nullptr) != 0 ||
        setresgid(kTestUser, kTestUser, kTestUser) != 0 ||
        setresuid(kTestUser, kTestUser, kTestUser) != 0)
        return "cannot become the test user";
    if (!setOwnCapabilities(effective, permitted, inheritable))
        return "capset of the case's sets failed";
    for (int capability = 0; capability < 64; ++capability)
        if ((ambient & capabilityBit(capability)) &&
            prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_RAISE, capability, 0, 0) != 0)
            return "cannot raise the ambient capability " + std::to_string(capability);
    return {};
}

#endif // !_WIN32
