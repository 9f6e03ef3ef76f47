#pragma once
// The rights of the process. On Linux, a user who may not use ping sockets runs the program
// with CAP_NET_RAW as a file capability, for the raw socket path. A raw socket is that right
// itself, so this process holds none: a helper forked at start-up holds them
// (raw_echo_helper.h), and the process keeps no capability at all. On Windows the echo service
// needs no right, and a raw socket needs an administrator's token, which the program neither asks
// for nor can hand back in part: there is nothing to give up.

#include "socket/raw_echo_helper.h"

#include <cstddef>
#include <string>

// Gives up every capability: clears the effective, permitted, inheritable and ambient sets and
// the bounding set (where CAP_SETPCAP allows), and sets no_new_privs so that no exec can bring a
// right back. Before that, when the process holds CAP_NET_RAW and rawEchoesAtOnce is not 0, it
// starts the raw-socket helper with that many IPv4 sockets and the echo client's rules. A process
// of the root user is left as it is: its rights come with the user, and it expects to write its
// reports wherever root may. Capabilities belong to a thread, and the helper is forked: call this
// before the process starts any thread of its own.
// Empty on success, else the call that failed and why (every capability set is cleared by
// then); the caller decides what follows.
[[nodiscard]] std::string limitCapabilities(size_t rawEchoesAtOnce, const RawEchoRules &rules);

// Set-user-id or set-group-id: the real and effective ids differ. The program refuses to run so:
// the right it needs comes as a file capability. Then the message that says so, else empty.
std::string setIdProblem();

// For the way out of a failed start-up, before any message: back to the real user and group of a
// set-id start, every capability set cleared, no_new_privs set. Best effort; never fails loudly.
void giveUpEveryRight();
