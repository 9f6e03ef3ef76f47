#include "icmpservice/icmp_service.h"

#include "icmpservice/windows/record_layout.h"
#include "icmpservice/windows/service_library.h"
#include "socket/echo_schedule.h"
#include "socket/system_random.h"
#include "socket/tick.h"
#include "socket/windows/system_library.h"

#include <windows.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// Our records have the published layout.
static_assert(offsetof(IP_OPTION_INFORMATION, OptionsData) == icmp_layout::kOptionsDataOffset);
static_assert(sizeof(IP_OPTION_INFORMATION) == icmp_layout::kOptionInformationSize);
static_assert(offsetof(ICMP_ECHO_REPLY, Status) == icmp_layout::kEchoReplyStatusOffset);
static_assert(offsetof(ICMP_ECHO_REPLY, RoundTripTime) == icmp_layout::kEchoReplyRoundTripOffset);
static_assert(offsetof(ICMP_ECHO_REPLY, Data) == icmp_layout::kEchoReplyDataOffset);
static_assert(offsetof(ICMP_ECHO_REPLY, Options) == icmp_layout::kEchoReplyOptionsOffset);
static_assert(sizeof(ICMP_ECHO_REPLY) == icmp_layout::kEchoReplySize);
static_assert(sizeof(IPV6_ADDRESS_EX) == icmp_layout::kIPv6AddressExSize);
static_assert(sizeof(IPV6_ADDRESS_EX) == sizeof(sockaddr_in6) - sizeof(ADDRESS_FAMILY));
static_assert(offsetof(ICMPV6_ECHO_REPLY, Status) == icmp_layout::kEcho6ReplyStatusOffset);
static_assert(offsetof(ICMPV6_ECHO_REPLY, RoundTripTime)
              == icmp_layout::kEcho6ReplyRoundTripOffset);
static_assert(sizeof(ICMPV6_ECHO_REPLY) == icmp_layout::kEcho6ReplySize);

namespace {

// The secret at the start of the request's data (the echo client's): drawn anew for each repeat.
constexpr size_t kEchoSecretBytes = 8;

// Wine's service now and then refuses a request sent with an event at once
// (ERROR_INVALID_PARAMETER) while many are in flight, where the same request a moment later
// leaves. A request that did not leave is tried again so many times, so far apart.
constexpr int kSendAttempts = 3;
constexpr DWORD kSendRetryMs = 10;

// Bound once, before any echo (loadIcmpService, or a test's repeatingService); read-only after.
SystemIcmpService g_system;

// How long past the exchange's time-out its requests may take to end by themselves: the
// service's own time-outs overshoot (by up to 0.8 s measured under Wine).
constexpr int64_t kServiceOvershootMs = 2000;

// One exchange's requests. The service writes into a request's reply buffer and sets its event
// when the request ends. The exchange lets each end by itself, as each has a time-out that ends
// with the exchange's: a request cancelled while in flight (its handle closed, its thread ended)
// deadlocks Wine's ICMP device, and every driver in its process with it. Only a request that a
// faulty service keeps beyond kServiceOvershootMs may outlive the exchange: the exchange and
// each such request share the flight, and whoever lets go last frees it.
struct Flight {
    struct Request {
        HANDLE event = nullptr;
        HANDLE wait = nullptr;  // the thread pool's wait for its end, once the exchange is over
        std::string data;
        std::vector<unsigned char> reply;
        bool ended = false;
        std::shared_ptr<Flight> keep; // held by the request in flight after the exchange
    };
    std::array<Request, kEchoRequestsAtMost> requests;
    size_t issued = 0;

    Flight() = default;
    Flight(const Flight &) = delete;
    Flight &operator=(const Flight &) = delete;
    ~Flight()
    {
        for (Request &request : requests) {
            // Non-blocking: from inside the last wait's own callback it is the expected
            // ERROR_IO_PENDING, and that callback is the one running this.
            if (request.wait != nullptr)
                UnregisterWait(request.wait);
            if (request.event != nullptr)
                CloseHandle(request.event);
        }
    }
};

void CALLBACK requestEnded(void *context, BOOLEAN)
{
    auto *request = static_cast<Flight::Request *>(context);
    // Possibly the last holder: the flight, and this request with it, may go now.
    const std::shared_ptr<Flight> last = std::move(request->keep);
}

// Waits until every request of the flight has ended, at most until `endMs` on the monotonic clock.
void settleFlight(Flight &flight, int64_t endMs)
{
    for (;;) {
        std::array<HANDLE, kEchoRequestsAtMost> events{};
        std::array<size_t, kEchoRequestsAtMost> which{};
        DWORD inFlight = 0;
        for (size_t k = 0; k < flight.issued; ++k) {
            if (!flight.requests[k].ended) {
                events[inFlight] = flight.requests[k].event;
                which[inFlight++] = k;
            }
        }
        const int64_t left = endMs - monotonicMs();
        if (inFlight == 0 || left <= 0)
            return;
        const DWORD woke = WaitForMultipleObjects(inFlight, events.data(), FALSE, DWORD(left));
        if (woke >= WAIT_OBJECT_0 + inFlight)
            return;
        flight.requests[which[woke - WAIT_OBJECT_0]].ended = true;
    }
}

// Hands the requests still in flight to the thread pool, which lets go of the flight as each
// ends. A request whose wait cannot be registered is waited for here: the service ends it at its
// own time-out, which lies within the exchange's.
void releaseFlight(const std::shared_ptr<Flight> &flight)
{
    for (size_t k = 0; k < flight->issued; ++k) {
        Flight::Request &request = flight->requests[k];
        if (request.ended)
            continue;
        request.keep = flight;
        if (!RegisterWaitForSingleObject(&request.wait, request.event, requestEnded, &request,
                                         INFINITE, WT_EXECUTEONLYONCE)) {
            request.wait = nullptr;
            request.keep.reset();
            WaitForSingleObject(request.event, INFINITE);
        }
    }
}

// Copies a reply buffer whose records point into `from` into `to`, the pointers moved along;
// one that points elsewhere or beyond the copy becomes null.
void copyReplies(const std::vector<unsigned char> &from, void *to, IcmpULong count, bool ip6)
{
    std::memcpy(to, from.data(), from.size());
    if (ip6)
        return; // the IPv6 records hold no pointer
    const auto moved = [&](auto *pointer) -> decltype(pointer) {
        const auto *at = reinterpret_cast<const unsigned char *>(pointer);
        if (at < from.data() || at >= from.data() + from.size())
            return nullptr;
        return reinterpret_cast<decltype(pointer)>(static_cast<unsigned char *>(to)
                                                   + (at - from.data()));
    };
    const size_t records = std::min<size_t>(count, from.size() / sizeof(ICMP_ECHO_REPLY));
    for (size_t k = 0; k < records; ++k) {
        auto *at = static_cast<unsigned char *>(to) + k * sizeof(ICMP_ECHO_REPLY);
        ICMP_ECHO_REPLY reply;
        std::memcpy(&reply, at, sizeof reply);
        reply.Data = moved(reply.Data);
        reply.Options.OptionsData = moved(reply.Options.OptionsData);
        std::memcpy(at, &reply, sizeof reply);
    }
}

// Sends one request of the family with its event, its own data and reply buffer and the time-out
// given: the system's answer (a count; 0 with ERROR_IO_PENDING while it is in flight).
struct Sender {
    virtual IcmpULong send(Flight::Request &request, IcmpULong timeout) const = 0;
    virtual IcmpULong parse(Flight::Request &request) const = 0;
    virtual ~Sender() = default;
};

// The synchronous send over the asynchronous one: the request now and again on the schedule
// while nothing answers, the first reply to any of them returned once the others have ended
// with the time-out. Its result and error as the system's synchronous send has them. The first
// request leaves at the pace offset of the target's last address byte, as on every echo path.
IcmpULong repeatedExchange(const Sender &sender, bool ip6, uint8_t lastByte,
                           const void *requestData, uint16_t requestSize, void *replyBuffer,
                           IcmpULong replySize, IcmpULong timeout)
{
    if (replyBuffer == nullptr || (requestData == nullptr && requestSize > 0)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const int32_t limit = timeout > IcmpULong(INT32_MAX) ? INT32_MAX : int32_t(timeout);
    const auto flight = std::make_shared<Flight>();
    DWORD failure = 0; // the first reason other than the time-out that a request ended without reply
    bool repeating = true;
    const int64_t start = monotonicMs();
    const uint32_t paceMs = echoPaceOffsetMs(lastByte);

    // The next request: its own data (fresh secret bytes for a repeat), buffer and event. A
    // request the service refuses ends at once with its error kept, and the schedule goes on
    // (Wine's refusals come in bursts). False when no request can be made (no random bytes, no
    // event); then `failure` says why.
    const auto issue = [&](int64_t waited) {
        Flight::Request &request = flight->requests[flight->issued];
        request.data.assign(static_cast<const char *>(requestData), requestSize);
        if (flight->issued > 0
            && !systemRandomBytes(request.data.data(),
                                  std::min(request.data.size(), kEchoSecretBytes))) {
            failure = ERROR_GEN_FAILURE;
            return false;
        }
        request.reply.assign(replySize, 0);
        request.event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        if (request.event == nullptr) {
            failure = GetLastError();
            return false;
        }
        // Each ends no later than the exchange does.
        const IcmpULong left = waited < limit ? IcmpULong(limit - waited) : 0;
        IcmpULong count = 0;
        DWORD error = 0;
        for (int attempt = 0; attempt < kSendAttempts; ++attempt) {
            if (attempt > 0)
                Sleep(kSendRetryMs);
            count = sender.send(request, left);
            error = GetLastError();
            if (count != 0 || error == ERROR_IO_PENDING)
                break;
        }
        ++flight->issued;
        if (count == 0 && error != ERROR_IO_PENDING) {
            // Not left: no answer to wait for, but the next on the schedule may leave.
            request.ended = true;
            if (failure == 0)
                failure = error;
        }
        return true;
    };
    const auto answered = [&](Flight::Request &request, IcmpULong count) {
        copyReplies(request.reply, replyBuffer, count, ip6);
        settleFlight(*flight, start + limit + kServiceOvershootMs);
        releaseFlight(flight);
        return count;
    };
    const auto noAnswer = [&](DWORD error) {
        settleFlight(*flight, start + limit + kServiceOvershootMs);
        releaseFlight(flight);
        SetLastError(error);
        return IcmpULong(0);
    };

    if (const uint32_t first = echoSendAt(0, limit, paceMs).value_or(0); first > 0)
        Sleep(first);
    if (!issue(monotonicMs() - start))
        return noAnswer(failure);
    for (bool looked = false;; looked = true) {
        const int64_t waited = monotonicMs() - start;
        // When the next request is due (ms after the start), or -1 when no other will leave.
        const std::optional<uint32_t> next =
            repeating ? echoSendAt(int(flight->issued), limit, paceMs) : std::nullopt;
        const int64_t repeatAt = next ? int64_t(*next) : -1;
        if (repeatAt >= 0 && waited >= repeatAt) {
            // A repeat that cannot be made ends the repeats; the exchange waits on.
            repeating = issue(waited);
            continue;
        }
        std::array<HANDLE, kEchoRequestsAtMost> events{};
        std::array<size_t, kEchoRequestsAtMost> which{};
        DWORD inFlight = 0;
        for (size_t k = 0; k < flight->issued; ++k) {
            if (!flight->requests[k].ended) {
                events[inFlight] = flight->requests[k].event;
                which[inFlight++] = k;
            }
        }
        const int64_t left = limit - waited;
        if ((looked && left <= 0) || (inFlight == 0 && repeatAt < 0))
            return noAnswer(failure != 0 ? failure : DWORD(kIcmpServiceTimedOut));
        int64_t wait = std::max<int64_t>(left, 0);
        if (repeatAt >= 0)
            wait = std::min(wait, repeatAt - waited);
        if (inFlight == 0) {
            Sleep(DWORD(wait));
            continue;
        }
        // Not alertable: run in a probe's thread, the APCs Wine's service queues for its own
        // bookkeeping crash the process as the thread ends (in RtlProcessFlsData, in about one
        // sweep of three in the lab).
        const DWORD woke = WaitForMultipleObjects(inFlight, events.data(), FALSE, DWORD(wait));
        if (woke == WAIT_TIMEOUT)
            continue; // a repeat is due, or the time-out has come: decided above
        if (woke >= WAIT_OBJECT_0 + inFlight)
            return noAnswer(GetLastError());
        Flight::Request &request = flight->requests[which[woke - WAIT_OBJECT_0]];
        request.ended = true;
        const IcmpULong count = sender.parse(request);
        if (count > 0)
            return answered(request, count);
        const DWORD error = GetLastError();
        if (failure == 0 && error != DWORD(kIcmpServiceTimedOut))
            failure = error;
    }
}

struct SenderV4 final : Sender {
    HANDLE handle;
    IPAddr destination;
    IP_OPTION_INFORMATION *options;
    SenderV4(HANDLE h, IPAddr d, IP_OPTION_INFORMATION *o) : handle(h), destination(d), options(o) {}
    IcmpULong send(Flight::Request &request, IcmpULong timeout) const override
    {
        return g_system.entries.IcmpSendEcho2(
            handle, request.event, nullptr, nullptr, destination, request.data.data(),
            static_cast<uint16_t>(request.data.size()), options, request.reply.data(),
            static_cast<IcmpULong>(request.reply.size()), timeout);
    }
    IcmpULong parse(Flight::Request &request) const override
    {
        return g_system.IcmpParseReplies(request.reply.data(),
                                          static_cast<IcmpULong>(request.reply.size()));
    }
};

struct SenderV6 final : Sender {
    HANDLE handle;
    sockaddr_in6 *source;
    sockaddr_in6 *destination;
    IP_OPTION_INFORMATION *options;
    SenderV6(HANDLE h, sockaddr_in6 *s, sockaddr_in6 *d, IP_OPTION_INFORMATION *o)
        : handle(h), source(s), destination(d), options(o) {}
    IcmpULong send(Flight::Request &request, IcmpULong timeout) const override
    {
        return g_system.entries.Icmp6SendEcho2(
            handle, request.event, nullptr, nullptr, source, destination, request.data.data(),
            static_cast<uint16_t>(request.data.size()), options, request.reply.data(),
            static_cast<IcmpULong>(request.reply.size()), timeout);
    }
    IcmpULong parse(Flight::Request &request) const override
    {
        return g_system.Icmp6ParseReplies(request.reply.data(),
                                           static_cast<IcmpULong>(request.reply.size()));
    }
};

IcmpULong WINAPI sendEchoV4(IcmpHandle handle, void *event, void *apcRoutine, void *apcContext,
                            IPAddr destination, const void *requestData, uint16_t requestSize,
                            IP_OPTION_INFORMATION *requestOptions, void *replyBuffer,
                            IcmpULong replySize, IcmpULong timeout)
{
    // The caller's own asynchronous send is the system's, unrepeated.
    if (event != nullptr || apcRoutine != nullptr)
        return g_system.entries.IcmpSendEcho2(handle, event, apcRoutine, apcContext, destination,
                                              requestData, requestSize, requestOptions,
                                              replyBuffer, replySize, timeout);
    // The address's bytes as they stand in memory are its bytes on the wire.
    unsigned char address[sizeof destination];
    std::memcpy(address, &destination, sizeof address);
    return repeatedExchange(SenderV4(handle, destination, requestOptions), false,
                            address[sizeof address - 1], requestData, requestSize, replyBuffer,
                            replySize, timeout);
}

IcmpULong WINAPI sendEchoV6(IcmpHandle handle, void *event, void *apcRoutine, void *apcContext,
                            sockaddr_in6 *source, sockaddr_in6 *destination,
                            const void *requestData, uint16_t requestSize,
                            IP_OPTION_INFORMATION *requestOptions, void *replyBuffer,
                            IcmpULong replySize, IcmpULong timeout)
{
    if (event != nullptr || apcRoutine != nullptr)
        return g_system.entries.Icmp6SendEcho2(handle, event, apcRoutine, apcContext, source,
                                               destination, requestData, requestSize,
                                               requestOptions, replyBuffer, replySize, timeout);
    const uint8_t lastByte = destination != nullptr ? destination->sin6_addr.s6_addr[15] : 0;
    return repeatedExchange(SenderV6(handle, source, destination, requestOptions), true, lastByte,
                            requestData, requestSize, replyBuffer, replySize, timeout);
}

} // namespace

IcmpServiceEntries repeatingService(const SystemIcmpService &system)
{
    g_system = system;
    IcmpServiceEntries entries = system.entries;
    // Without its parsing entry (Wine has no Icmp6ParseReplies) a family keeps the system's own
    // send: one request per exchange.
    if (system.entries.IcmpSendEcho2 && system.IcmpParseReplies)
        entries.IcmpSendEcho2 = sendEchoV4;
    if (system.entries.Icmp6SendEcho2 && system.Icmp6ParseReplies)
        entries.Icmp6SendEcho2 = sendEchoV6;
    return entries;
}

IcmpServiceEntries loadIcmpServiceFrom(const wchar_t *library)
{
    // A missing library or entry is no error: that family takes the raw socket path.
    HMODULE module = loadSystemLibrary(library);
    if (module == nullptr)
        return {};
    SystemIcmpService system;
    system.entries.IcmpCreateFile = systemEntry<IcmpCreateFileFn>(module, "IcmpCreateFile");
    system.entries.IcmpCloseHandle = systemEntry<IcmpCloseHandleFn>(module, "IcmpCloseHandle");
    system.entries.IcmpSendEcho2 = systemEntry<IcmpSendEcho2Fn>(module, "IcmpSendEcho2");
    system.entries.Icmp6CreateFile = systemEntry<IcmpCreateFileFn>(module, "Icmp6CreateFile");
    system.entries.Icmp6SendEcho2 = systemEntry<Icmp6SendEcho2Fn>(module, "Icmp6SendEcho2");
    system.IcmpParseReplies = systemEntry<IcmpParseRepliesFn>(module, "IcmpParseReplies");
    system.Icmp6ParseReplies = systemEntry<IcmpParseRepliesFn>(module, "Icmp6ParseReplies");
    return repeatingService(system);
}

IcmpServiceEntries loadIcmpService()
{
    return loadIcmpServiceFrom(L"iphlpapi.dll");
}

const int kIcmpServiceTimedOut = static_cast<int>(IcmpStatus::TimedOut);

int icmpServiceLastError()
{
    return static_cast<int>(GetLastError());
}

std::string noRightToPingMessage()
{
    return "This process cannot send ICMP echo requests: the system's ICMP echo service "
           "(IcmpCreateFile and IcmpSendEcho2 of iphlpapi.dll) is missing, and opening a raw "
           "ICMP socket needs administrator rights. Run the program as an administrator.";
}
