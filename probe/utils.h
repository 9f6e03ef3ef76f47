#pragma once
// Small helpers of the probe side: where the program lives, and the name of an address.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

// Folder of the running executable, without a trailing delimiter ("" for a program in the
// root folder, so that adding PathDelim and a file name still gives a valid path).
std::string ApplicationFolder();

// Reverse (PTR) lookup of an IPv4 address in network byte order: the host's name made safe
// (safeHostName), or "" when the address has no name, the lookup fails or it has not finished
// within kLookupBound. Safe to call from many threads at once: the lookups run on the process's
// lookup workers (lookupPool()).
std::string HostNameOf(uint32_t address);

// A name as the program shows it, wherever it shows one. The system resolver refuses odd bytes
// in DNS answers, but the hosts file, directory services and mDNS hand over any byte: escape
// sequences that rewrite a terminal when a report is shown, invalid UTF-8, the silent host's
// marker "???". Letters, digits, ".", "-" and "_" stay; every other byte becomes
// kNameStandIn, which can form no "???"; a name longer than kLongestHostName bytes (no DNS name
// is) becomes "".
inline constexpr char kNameStandIn = '*';
inline constexpr size_t kLongestHostName = 253;
std::string safeHostName(std::string_view name);

// How long HostNameOf waits for the resolver. A broken or hostile name server can hold a
// lookup for ever (a truncated answer, then a TCP connection that never answers); the sweep
// must still end, so the host then keeps an empty name, as for a failed lookup. How it adds up
// with the echo's time-out and the window's poll: socket/echo_schedule.h.
inline constexpr std::chrono::milliseconds kLookupBound{8000};

// How many lookups run at once while the name server keeps up. 254 at once cost 60-67 ms of CPU
// against 13 ms for the same lookups one after another (each call reads /etc/hosts and opens a
// socket of its own, and they contend for the resolver's locks). One worker is the cheapest: a
// sweep cost 3% less CPU than on four (docs/performance.md). A slow or stalled answer holds up
// the requests behind it only until the rules below start more workers.
inline constexpr int kLookupWorkers = 1;
// A request still queued this long while no worker is idle finds a name server that answers
// slowly (tens of milliseconds, as one across a WAN or one that forwards the query does): one
// more worker starts, up to kLookupWorkersMost, so that the names still come by the sweep's
// first poll. A fast server (the lab's answers in well under a millisecond) empties the queue
// sooner, and the sweep keeps its one worker.
inline constexpr std::chrono::milliseconds kLookupQueued{50};
inline constexpr int kLookupWorkersMost = 32;
// A request still queued this long while no worker is idle finds the workers held (a name
// server that stalls some queries): it gets a worker of its own, whatever their number, so a
// stall costs only the names it stalls, as when every lookup had its own thread.
inline constexpr std::chrono::milliseconds kLookupStall{1000};

// A few threads that run lookups for many callers, each lookup bounded in time. Workers start
// when requests find none idle, up to the given number, and then stay. A caller waits for its
// answer at most `bound` from its request; a worker that takes a request whose caller has gone
// drops it unrun. A slow resolver holds up the queue only a little: a request that waits
// `queuedAfter` with no worker idle starts one more, up to `mostWorkers`. Workers held by a
// stalled resolver hold up nobody for long: a request that waits `stallAfter` with no worker
// idle starts one more, however many there are. Nor do they hold the process's end: workers
// are detached, and what they share lives as long as the last of them.
class LookupPool {
public:
    using Lookup = std::function<std::string()>;

    explicit LookupPool(int workers, std::chrono::milliseconds stallAfter = kLookupStall,
                        int mostWorkers = kLookupWorkersMost,
                        std::chrono::milliseconds queuedAfter = kLookupQueued);
    LookupPool(const LookupPool &) = delete;
    LookupPool &operator=(const LookupPool &) = delete;
    // Idle workers end; busy ones end after their lookup. Nothing waits for them.
    ~LookupPool();

    // The result of `lookup`, or "" when it has not finished within `bound` (or raised). When
    // no worker exists and none can be started, the lookup runs here, unbounded.
    std::string run(Lookup lookup, std::chrono::milliseconds bound);

private:
    struct State;
    // A worker's life: requests, oldest first, until the pool ends.
    static void serve(const std::shared_ptr<State> &state);
    // One more worker, if a thread can be had. With the pool's mutex held.
    static void startWorker(const std::shared_ptr<State> &state);

    std::shared_ptr<State> m_state;
};

// The process's pool, of kLookupWorkers, made at its first use.
LookupPool &lookupPool();
