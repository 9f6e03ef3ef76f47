#include "probe/uTThread.h"

#include "pingsend/pingsend.h"
#include "probe/utils.h"
#include "wire/wire.h"

#include <exception>

TThread_Ping::TThread_Ping(uint32_t address, int32_t index)
    : FAddress(address), FIndex(index)
{
    FreeOnTerminate = true;
    ReturnValue = 0;
}

TThread_Ping::~TThread_Ping() = default;

void TThread_Ping::Execute()
{
    FRunning = true;
    ReturnValue = 0;
    try {
        // One echo with the client's defaults, as PingTimeOf, keeping what the last line
        // tells: why nothing was sent, or who answered with an error and which. The client
        // takes host texts (names, IPv6 too): the address's own dotted text.
        TPINGSend pinger;
        const bool returned = pinger.Ping(dottedText(&FAddress));
        const bool answered = returned && pinger.ReplyError() == IE_NoError;
        FTime = answered ? pinger.PingTime() : -1;
        FFailure = pinger.failureError();
        if (returned && !answered)
            FRefusal = {pinger.ReplyFrom(), pinger.ReplyErrorDesc()};
        // Only answering hosts are looked up (0 ms included), so silent addresses cost no
        // resolver time.
        if (FTime < 0)
            FHostName = "???";
        else
            FHostName = HostNameOf(FAddress);
    } catch (const std::exception &) {
        // Neither call raises by itself; only a fault beneath them (exhausted memory) gets
        // here. Such a probe learnt nothing about its host, so the table gets what a silent
        // host gives rather than a half-made result: a time of 0 would read as an answer.
        // "???" fits the string's inline storage, so this assignment cannot fail as well.
        // Only std::exception is caught: a thread's forced unwind must pass through.
        FTime = -1;
        FHostName = "???";
        FRefusal = {};
    }
}

void TThread_Ping::DoTerminate()
{
    ClearRunning();
    TThread::DoTerminate();
}
