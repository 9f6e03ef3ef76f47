#pragma once
// The rights of the process. On Linux, a user who may not use ping sockets runs the program
// with CAP_NET_RAW as a file capability, for the raw socket path. The right is needed only to
// create raw sockets, so the process creates the ones it will use at start-up and then holds no
// right at all. On Windows the echo service needs no right, and a raw socket needs an
// administrator's token, which the program neither asks for nor can hand back in part: there
// is nothing to give up.

#include <cstddef>
#include <string>

// Gives up every capability: clears the effective, permitted, inheritable and ambient sets and
// the bounding set (where CAP_SETPCAP allows), and sets no_new_privs so that no exec can bring a
// right back. Before that, when the process holds CAP_NET_RAW, it opens rawSocketsToReserve raw
// IPv4 ICMP sockets for the raw socket path (TICMPBlockSocket::reserveRawSockets). A process of
// the root user is left as it is: its rights come with the user, and it expects to write its
// reports wherever root may. Capabilities belong to a thread: call this before the process
// starts any thread of its own, so that every later thread inherits the empty sets.
// Empty on success, else the call that failed and why; the caller decides what follows.
[[nodiscard]] std::string limitCapabilities(size_t rawSocketsToReserve);
