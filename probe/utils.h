#pragma once
// Small helpers of the probe side: where the program lives, and the name of an address.

#include <chrono>
#include <functional>
#include <string>

// Folder of the running executable, without a trailing delimiter ("" for a program in the
// root folder, so that adding PathDelim and a file name still gives a valid path).
std::string ApplicationFolder();

// Reverse (PTR) lookup of an IPv4 address text: the host's name as the resolver gives it, or
// "" when the text is no IPv4 address, the address has no name, the lookup fails or it has not
// finished within kLookupBound. Safe to call from many threads at once.
std::string HostNameOf(const std::string &address);

// How long HostNameOf waits for the resolver. A broken or hostile name server can hold a
// lookup for ever (a truncated answer, then a TCP connection that never answers); the sweep
// must still end, so the host then keeps an empty name, as for a failed lookup.
inline constexpr std::chrono::milliseconds kLookupBound{8000};

// Runs `lookup` on a thread of its own and waits at most `bound` for its result; "" when it
// has not finished by then. A lookup given up keeps running, detached, until the resolver lets
// it go (the process may end first: nothing waits for it), and its result is dropped. When no
// thread can be started, the lookup runs here, unbounded.
std::string lookUpWithin(std::function<std::string()> lookup, std::chrono::milliseconds bound);
