#include "process_rights.h"

#include "icmp_block_socket.h"

#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace {

// capget and capset have no C library wrapper here (libcap would be a dependency for two system
// calls). Version 3 carries the 64 capability bits of each set in two 32-bit words.
struct CapabilitySets {
    uint64_t effective = 0;
    uint64_t permitted = 0;
    uint64_t inheritable = 0;
};

constexpr uint64_t bitOf(int capability)
{
    return uint64_t(1) << capability;
}

bool readCapabilities(CapabilitySets &sets)
{
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
    if (syscall(SYS_capget, &header, data) != 0)
        return false;
    sets.effective = uint64_t(data[1].effective) << 32 | data[0].effective;
    sets.permitted = uint64_t(data[1].permitted) << 32 | data[0].permitted;
    sets.inheritable = uint64_t(data[1].inheritable) << 32 | data[0].inheritable;
    return true;
}

bool writeCapabilities(const CapabilitySets &sets)
{
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
    for (int word = 0; word < 2; ++word) {
        data[word].effective = uint32_t(sets.effective >> (32 * word));
        data[word].permitted = uint32_t(sets.permitted >> (32 * word));
        data[word].inheritable = uint32_t(sets.inheritable >> (32 * word));
    }
    return syscall(SYS_capset, &header, data) == 0;
}

std::string failure(const char *call)
{
    return std::string(call) + ": " + std::strerror(errno);
}

} // namespace

std::string limitCapabilities(size_t rawSocketsToReserve)
{
    if (getuid() == 0)
        return {};

    CapabilitySets held;
    if (!readCapabilities(held))
        return failure("capget");

    // EINVAL: a kernel older than ambient capabilities has none to clear.
    if (prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0) != 0 && errno != EINVAL)
        return failure("prctl(PR_CAP_AMBIENT_CLEAR_ALL)");

    // Lowering the bounding set takes CAP_SETPCAP, which a file capability of ours does not
    // give; then no_new_privs below is what keeps an exec from gaining anything.
    if (held.effective & bitOf(CAP_SETPCAP)) {
        // The kernel answers EINVAL past its last capability.
        for (int capability = 0; prctl(PR_CAPBSET_READ, capability, 0, 0, 0) >= 0; ++capability) {
            if (prctl(PR_CAPBSET_DROP, capability, 0, 0, 0) != 0)
                return failure("prctl(PR_CAPBSET_DROP)");
        }
    }

    // The raw sockets are opened now, as ping opens its socket, and the right goes with the
    // rest: the window framework loads plugins and reads settings that the user chooses, and
    // none of that may ever run with a right the user does not have. A file capability given
    // as +p only (as iputils' ping has it) is raised for the moment it takes.
    const uint64_t netRaw = held.permitted & bitOf(CAP_NET_RAW);
    if (rawSocketsToReserve > 0 && netRaw != 0) {
        if (!writeCapabilities(CapabilitySets{netRaw, netRaw, 0}))
            return failure("capset");
        if (const int error = TICMPBlockSocket::reserveRawSockets(AF_INET, rawSocketsToReserve)) {
            errno = error;
            return failure("socket(AF_INET, SOCK_RAW)");
        }
    }

    if (!writeCapabilities(CapabilitySets{}))
        return failure("capset");
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0)
        return failure("prctl(PR_SET_NO_NEW_PRIVS)");

    CapabilitySets now;
    if (!readCapabilities(now))
        return failure("capget");
    if (now.effective != 0 || now.permitted != 0 || now.inheritable != 0) {
        errno = EPERM;
        return failure("capset");
    }
    return {};
}
