#pragma once
// capget and capset for the socket layer's Linux files: libcap would be a dependency for two
// system calls. Version 3 carries the 64 capability bits of each set in two 32-bit words.

#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace caps {

struct Sets {
    uint64_t effective = 0;
    uint64_t permitted = 0;
    uint64_t inheritable = 0;
};

constexpr uint64_t bitOf(int capability)
{
    return uint64_t(1) << capability;
}

inline bool read(Sets &sets)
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

inline bool write(const Sets &sets)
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

// Best effort, for the way out of a failure: the ambient, effective, permitted and inheritable
// sets emptied and no_new_privs set. Keeps errno.
inline void clearAll()
{
    const int saved = errno;
    (void)prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0);
    (void)write(Sets{});
    (void)prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0);
    errno = saved;
}

} // namespace caps
