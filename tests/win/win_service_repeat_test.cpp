// The echo service's repeats, over a scripted system service whose asynchronous requests end
// when the script says: the schedule of socket/echo_schedule.h, all on the caller's handle, the
// first reply of any request returned once the others have ended by their time-outs (never
// cancelled), nothing waited for long beyond the time-out even when the service keeps them.

#include "icmpservice/icmp_service.h"
#include "icmpservice/windows/service_library.h"
#include "socket/echo_schedule.h"
#include "socket/tick.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// How one request ends: after `afterMs`, with a reply or with the time-out's status.
struct Ending {
    int afterMs;
    bool replies;
    IcmpULong status = IcmpStatus::TimedOut; // of one without reply
};
// Lost: ends at its own time-out without reply, as the system's service does.
constexpr Ending kLost{-1, false};
// Kept far beyond its time-out by a faulty service.
constexpr Ending kKept{100000, false};

struct Call {
    HANDLE handle;
    IcmpULong timeout;
    std::string data;
    int64_t at; // ms after the exchange began
    bool refused = false;
};

// The script and what the scripted system saw. The requests' endings run on threads of their
// own, which may outlive a test: everything they touch lives as long as the process.
std::mutex g_mutex;
std::vector<Ending> g_endings;
std::vector<Call> g_calls;
int64_t g_begin = 0;
DWORD g_sendFailure = 0;
int g_refusals = 0; // sends refused at once before they leave, as Wine's service does now and then

const HANDLE kHandle = reinterpret_cast<HANDLE>(0x5151);
constexpr IPAddr kLoopback = 0x0100007F;

IcmpULong WINAPI scriptedSend(IcmpHandle handle, void *event, void *, void *, IPAddr,
                              const void *data, uint16_t size, IP_OPTION_INFORMATION *,
                              void *reply, IcmpULong replySize, IcmpULong timeout)
{
    const std::lock_guard lock(g_mutex);
    g_calls.push_back({handle, timeout, std::string(static_cast<const char *>(data), size),
                       monotonicMs() - g_begin});
    if (g_refusals > 0) {
        --g_refusals;
        g_calls.back().refused = true;
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    size_t index = 0; // among the requests that left
    for (size_t k = 0; k + 1 < g_calls.size(); ++k)
        index += g_calls[k].refused ? 0u : 1u;
    if (g_sendFailure != 0 || event == nullptr) {
        SetLastError(g_sendFailure != 0 ? g_sendFailure : ERROR_INVALID_PARAMETER);
        return 0;
    }
    Ending ending = index < g_endings.size() ? g_endings[index] : kLost;
    if (ending.afterMs < 0)
        ending.afterMs = int(timeout);
    std::thread([=] {
        std::this_thread::sleep_for(std::chrono::milliseconds(ending.afterMs));
        ICMP_ECHO_REPLY record{};
        record.Address = kLoopback;
        record.Status = ending.replies ? IcmpStatus::Success : ending.status;
        record.RoundTripTime = static_cast<IcmpULong>(ending.afterMs);
        record.Reserved = ending.replies ? 1 : 0; // the count, for scriptedParse
        record.DataSize = 0;
        record.Data = static_cast<char *>(reply) + sizeof record;
        if (replySize >= sizeof record)
            std::memcpy(reply, &record, sizeof record);
        SetEvent(static_cast<HANDLE>(event));
    }).detach();
    SetLastError(ERROR_IO_PENDING);
    return 0;
}

IcmpULong WINAPI scriptedParse(void *reply, IcmpULong)
{
    ICMP_ECHO_REPLY record;
    std::memcpy(&record, reply, sizeof record);
    if (record.Reserved == 0)
        SetLastError(record.Status);
    return record.Reserved;
}

struct Outcome {
    IcmpULong count;
    DWORD error;
    ICMP_ECHO_REPLY reply;
    std::vector<unsigned char> buffer;
    int64_t tookMs;
    std::vector<Call> calls;
};

Outcome exchange(std::vector<Ending> endings, IcmpULong timeout, DWORD sendFailure = 0,
                 int refusals = 0, IPAddr destination = kLoopback)
{
    {
        const std::lock_guard lock(g_mutex);
        g_refusals = refusals;
        g_endings = std::move(endings);
        g_calls.clear();
        g_sendFailure = sendFailure;
        g_begin = monotonicMs();
    }
    SystemIcmpService system;
    system.entries.IcmpSendEcho2 = scriptedSend;
    system.IcmpParseReplies = scriptedParse;
    const IcmpServiceEntries entries = repeatingService(system);
    Outcome outcome{};
    outcome.buffer.assign(256, 0);
    const std::string request = "SECRET!!and the rest of the data";
    const int64_t start = monotonicMs();
    outcome.count = entries.IcmpSendEcho2(kHandle, nullptr, nullptr, nullptr, destination,
                                          request.data(), uint16_t(request.size()), nullptr,
                                          outcome.buffer.data(), IcmpULong(outcome.buffer.size()),
                                          timeout);
    outcome.error = GetLastError();
    outcome.tookMs = monotonicMs() - start;
    std::memcpy(&outcome.reply, outcome.buffer.data(), sizeof outcome.reply);
    const std::lock_guard lock(g_mutex);
    outcome.calls = g_calls;
    return outcome;
}

TEST(ServiceRepeats, AnAnswerToTheFirstRequestEndsTheExchange)
{
    const Outcome got = exchange({{20, true}}, 3000);
    EXPECT_EQ(got.count, 1u);
    EXPECT_EQ(got.reply.Status, IcmpStatus::Success);
    EXPECT_EQ(got.reply.RoundTripTime, 20u);
    ASSERT_EQ(got.calls.size(), 1u);
    EXPECT_EQ(got.calls[0].timeout, 3000u);
    // The reply's data pointer points into the caller's buffer, not into the service's copy.
    EXPECT_EQ(static_cast<void *>(got.reply.Data),
              static_cast<const void *>(got.buffer.data() + sizeof(ICMP_ECHO_REPLY)));
    EXPECT_LT(got.tookMs, 1000);
}

TEST(ServiceRepeats, ALostRequestIsRepeatedOnTheSameHandleAndTheRepeatsAnswerCounts)
{
    // The first request's answer never comes (a router dropped it); the repeat's does.
    const Outcome got = exchange({kLost, {30, true}}, 3000);
    EXPECT_EQ(got.count, 1u);
    EXPECT_EQ(got.reply.RoundTripTime, 30u) << "the repeat's own round trip";
    ASSERT_EQ(got.calls.size(), 2u);
    EXPECT_EQ(got.calls[0].handle, kHandle);
    EXPECT_EQ(got.calls[1].handle, kHandle);
    EXPECT_GE(got.calls[1].at, int64_t(kEchoRepeatMs) - 20);
    // The repeat ends with the exchange, and carries fresh secret bytes and the same rest.
    EXPECT_LE(got.calls[1].timeout, 3000u - kEchoRepeatMs);
    EXPECT_GE(got.calls[1].timeout, 3000u - kEchoRepeatMs - 1000);
    EXPECT_NE(got.calls[1].data.substr(0, 8), got.calls[0].data.substr(0, 8));
    EXPECT_EQ(got.calls[1].data.substr(8), got.calls[0].data.substr(8));
    EXPECT_EQ(got.calls[0].data, "SECRET!!and the rest of the data");
    // Returned once the first request has ended with the time-out, not long after.
    EXPECT_GE(got.tookMs, 3000 - 20);
    EXPECT_LT(got.tookMs, 3000 + 30000);
}

TEST(ServiceRepeats, ALateReplyToAnEarlierRequestStillCounts)
{
    const Outcome got = exchange({{1500, true}, kLost}, 3000);
    EXPECT_EQ(got.count, 1u);
    EXPECT_EQ(got.reply.RoundTripTime, 1500u);
    EXPECT_EQ(got.calls.size(), 2u);
}

TEST(ServiceRepeats, SilenceEndsAtTheTimeOutWithTheScheduleSent)
{
    const IcmpULong timeout = 2500;
    const Outcome got = exchange({}, timeout);
    EXPECT_EQ(got.count, 0u);
    EXPECT_EQ(got.error, DWORD(IcmpStatus::TimedOut));
    ASSERT_EQ(int(got.calls.size()), echoRequestsWithin(int32_t(timeout)));
    // Each request's own time-out ends with the exchange's.
    for (size_t k = 0; k < got.calls.size(); ++k) {
        const int64_t planned = int64_t(*echoSendAt(int(k), int32_t(timeout)));
        EXPECT_LE(int64_t(got.calls[k].timeout), int64_t(timeout) - planned);
        EXPECT_GE(int64_t(got.calls[k].timeout), int64_t(timeout) - planned - 1000);
    }
    EXPECT_GE(got.tookMs, int64_t(timeout) - 20);
}

TEST(ServiceRepeats, AnAddressSendsAtItsShareOfTheSecond)
{
    // 127.0.0.200: its requests leave at its pace offset and a second apart after it, as the
    // other echo paths send them, and still none after the time-out.
    constexpr IPAddr kHost200 = 0xC800007F;
    const uint32_t offset = echoPaceOffsetMs(200);
    ASSERT_GT(offset, 500u);
    const IcmpULong timeout = 2500;
    const Outcome got = exchange({}, timeout, 0, 0, kHost200);
    ASSERT_EQ(int(got.calls.size()), echoRequestsWithin(int32_t(timeout), offset));
    for (size_t k = 0; k < got.calls.size(); ++k) {
        const int64_t planned = int64_t(*echoSendAt(int(k), int32_t(timeout), offset));
        EXPECT_GE(got.calls[k].at, planned - 5) << "request " << k;
        EXPECT_LE(int64_t(got.calls[k].timeout), int64_t(timeout) - planned) << "request " << k;
    }
}

TEST(ServiceRepeats, RequestsAServiceKeepsDoNotHoldTheExchange)
{
    // A faulty service ends its requests only 100 s later: the exchange returns long before,
    // and the requests' buffers stay valid until they end.
    const IcmpULong timeout = 1500;
    const Outcome got = exchange({kKept, kKept}, timeout);
    EXPECT_EQ(got.count, 0u);
    EXPECT_EQ(got.error, DWORD(IcmpStatus::TimedOut));
    EXPECT_LT(got.tookMs, int64_t(timeout) + 60000);
}

TEST(ServiceRepeats, ARequestThatFailsLeavesItsErrorRatherThanTheTimeOuts)
{
    const Outcome got = exchange({{200, false, IcmpStatus::GeneralFailure}, kLost}, 1900);
    EXPECT_EQ(got.count, 0u);
    EXPECT_EQ(got.error, DWORD(IcmpStatus::GeneralFailure));
    EXPECT_EQ(got.calls.size(), 2u);
}

TEST(ServiceRepeats, ASendThatFailsIsTriedAgainAndRepeatedAndItsErrorKept)
{
    // Each request is tried three times, on the schedule; the first error is the exchange's.
    const Outcome got = exchange({}, 2500, ERROR_NETWORK_UNREACHABLE);
    EXPECT_EQ(got.count, 0u);
    EXPECT_EQ(got.error, DWORD(ERROR_NETWORK_UNREACHABLE));
    EXPECT_EQ(int(got.calls.size()), 3 * echoRequestsWithin(2500));
    // It ends when the last request has failed, not at the time-out.
    EXPECT_GE(got.tookMs, int64_t(*echoSendAt(echoRequestsWithin(2500) - 1, 2500)) - 20);
}

TEST(ServiceRepeats, ASendRefusedAtOnceIsTriedAgainAndTheScheduleGoesOn)
{
    const Outcome got = exchange({{20, true}}, 3000, 0, 2);
    EXPECT_EQ(got.count, 1u);
    EXPECT_EQ(got.calls.size(), 3u) << "two refused, the third left";
    EXPECT_LT(got.tookMs, 1000);
    // The first request refused three times: its repeat answers.
    const Outcome repeat = exchange({{20, true}}, 3000, 0, 3);
    EXPECT_EQ(repeat.count, 1u);
    EXPECT_EQ(repeat.calls.size(), 4u);
    EXPECT_GE(repeat.tookMs, int64_t(kEchoRepeatMs) - 20);
}

TEST(ServiceRepeats, WithoutTheParsingEntryTheFamilyKeepsTheSystemsSend)
{
    SystemIcmpService system;
    system.entries.IcmpSendEcho2 = scriptedSend;
    EXPECT_EQ(repeatingService(system).IcmpSendEcho2, scriptedSend);
    system.IcmpParseReplies = scriptedParse;
    const IcmpServiceEntries repeating = repeatingService(system);
    EXPECT_NE(repeating.IcmpSendEcho2, nullptr);
    EXPECT_NE(repeating.IcmpSendEcho2, scriptedSend);
    EXPECT_EQ(repeating.Icmp6SendEcho2, nullptr) << "the system has none";
    repeatingService({});
}

} // namespace
