#include "socket/process_rights.h"

#include "socket/linux/capabilities.h"

#include <sys/prctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

// Clears every set first: the message that follows is printed without any right.
std::string failure(const char *call)
{
    const int error = errno;
    caps::clearAll();
    return std::string(call) + ": " + std::strerror(error);
}

} // namespace

std::string limitCapabilities(size_t rawEchoesAtOnce, const RawEchoRules &rules)
{
    if (getuid() == 0)
        return {};

    caps::Sets held;
    if (!caps::read(held))
        return failure("capget");

    // EINVAL: a kernel older than ambient capabilities has none to clear.
    if (prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0) != 0 && errno != EINVAL)
        return failure("prctl(PR_CAP_AMBIENT_CLEAR_ALL)");

    // Lowering the bounding set takes CAP_SETPCAP, which a file capability of ours does not
    // give; then no_new_privs below is what keeps an exec from gaining anything.
    if (held.effective & caps::bitOf(CAP_SETPCAP)) {
        // The kernel answers EINVAL past its last capability.
        for (int capability = 0; prctl(PR_CAPBSET_READ, capability, 0, 0, 0) >= 0; ++capability) {
            if (prctl(PR_CAPBSET_DROP, capability, 0, 0, 0) != 0)
                return failure("prctl(PR_CAPBSET_DROP)");
        }
    }

    // The raw sockets go to the helper, as a packet-capture tool's privileged part holds them:
    // the window framework loads plugins and reads settings that the user chooses, and none of
    // that may ever run beside a raw socket. The helper raises a +p only capability itself.
    if (rawEchoesAtOnce > 0 && (held.permitted & caps::bitOf(CAP_NET_RAW))) {
        if (std::string problem = startRawEchoHelper(rawEchoesAtOnce, rules); !problem.empty()) {
            caps::clearAll();
            return problem;
        }
    }

    if (!caps::write(caps::Sets{}))
        return failure("capset");
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0)
        return failure("prctl(PR_SET_NO_NEW_PRIVS)");

    caps::Sets now;
    if (!caps::read(now))
        return failure("capget");
    if (now.effective != 0 || now.permitted != 0 || now.inheritable != 0) {
        errno = EPERM;
        return failure("capset");
    }
    return {};
}

std::string setIdProblem()
{
    if (getuid() == geteuid() && getgid() == getegid())
        return {};
    return "refuses to run set-user-id or set-group-id: the window would run with "
           "another user's or group's rights. Remove the bit (chmod u-s,g-s Varkesh) and give the "
           "program the raw-socket right as a file capability instead: setcap cap_net_raw+ep "
           "Varkesh (on an installed copy in a folder that only root may change), or allow ping "
           "sockets.";
}

void giveUpEveryRight()
{
    // The group first: once the user is given up, the group could not be.
    const gid_t group = getgid();
    const uid_t user = getuid();
    const bool groupBack = setresgid(group, group, group) == 0;
    const bool userBack = setresuid(user, user, user) == 0;
    if (user != 0 || !groupBack || !userBack)
        caps::clearAll();
}
