#pragma once
// Puts the calling thread into a network namespace of its own for the life of the object, with
// `lo` up and nothing else: whatever a test sends there cannot leave the machine, and the
// host's settings (ping_group_range, echo_ignore_all) stay untouched. Needs root.

#include "socket/unique_socket.h"

#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

class PrivateNetwork {
public:
    PrivateNetwork()
    {
        m_home.reset(open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC));
        if (!m_home.valid()) {
            m_skipReason = std::string("cannot open the current network namespace: ") +
                           std::strerror(errno);
            return;
        }
        if (unshare(CLONE_NEWNET) != 0) {
            m_skipReason = std::string("needs CAP_SYS_ADMIN for a private network namespace: ") +
                           std::strerror(errno);
            m_home.reset();
            return;
        }
        if (!bringLoopbackUp())
            m_skipReason = std::string("cannot bring lo up: ") + std::strerror(errno);
    }

    ~PrivateNetwork()
    {
        if (!m_home.valid())
            return;
        if (setns(m_home.get(), CLONE_NEWNET) != 0) {
            // Later tests would run in the wrong namespace: better stop here.
            std::perror("setns back to the test's own network namespace");
            std::abort();
        }
    }

    PrivateNetwork(const PrivateNetwork &) = delete;
    PrivateNetwork &operator=(const PrivateNetwork &) = delete;

    // Empty when the namespace is ready.
    const std::string &skipReason() const { return m_skipReason; }

    // Writes a sysctl of this namespace, e.g. "net/ipv4/ping_group_range".
    static bool writeSysctl(const std::string &name, const std::string &value)
    {
        std::ofstream file("/proc/sys/" + name);
        file << value << '\n';
        file.flush();
        return bool(file);
    }

    static bool bringLoopbackUp()
    {
        const UniqueSocket control(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
        if (!control.valid())
            return false;
        ifreq request{};
        std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
        if (ioctl(control.get(), SIOCGIFFLAGS, &request) != 0)
            return false;
        request.ifr_flags = short(request.ifr_flags | IFF_UP);
        return ioctl(control.get(), SIOCSIFFLAGS, &request) == 0;
    }

private:
    UniqueSocket m_home;
    std::string m_skipReason;
};

// Enters a private network namespace for the rest of the test, or skips the test with the reason.
#define ENTER_PRIVATE_NETWORK()                                                                   \
    PrivateNetwork privateNetwork;                                                                \
    if (!privateNetwork.skipReason().empty())                                                     \
    GTEST_SKIP() << privateNetwork.skipReason()
