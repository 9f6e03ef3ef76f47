#pragma once
// The probe: one thread per swept address. It pings its address once, looks up the name of an
// answering host, and hands both to the main thread through its OnTerminate handler.

#include "framework/thread.h"

#include <cstdint>
#include <string>

// An ICMP error report that quoted the probe's request and so ended its echo without an answer:
// its sender and the outcome's description ("Administratively prohibited"). Both empty when
// none came.
struct TRefusal {
    std::string from;
    std::string reason;
    bool operator==(const TRefusal &) const = default;
};

class TThread_Ping : public TThread {
public:
    // Suspended, free-on-terminate, exit code 0. Create it with TThread::Create, set
    // OnTerminate, then Start; the creator keeps no reference after Start. The address is an
    // IPv4 address in network byte order, read once from the command line: never a text.
    TThread_Ping(uint32_t address, int32_t index);
    ~TThread_Ping() override;

    int32_t GetIndex() const { return FIndex; }
    int32_t GetTime() const { return FTime; }
    std::string GetHostName() const { return FHostName; }
    // Why the echo failed without waiting for an answer (the system's error of the failed
    // service call or send), 0 otherwise; the terminal's last line counts these.
    int GetFailure() const { return FFailure; }
    // Who refused the echo and why; the terminal's last line counts these too.
    const TRefusal &GetRefusal() const { return FRefusal; }
    // Main thread only, in the probe's end-of-thread step.
    void ClearRunning() { FRunning = false; }

protected:
    void Execute() override;
    // ClearRunning, then the handler: the probe's one main-thread call. Clearing the flag in a
    // call of its own would cost a second wake-up of the main thread for a flag nobody reads.
    void DoTerminate() override;

    // Written by the probe's own thread before each main-thread call and read by the main
    // thread only inside such a call (or in OnTerminate), the probe waiting: no lock needed.
    uint32_t FAddress = 0;
    int32_t FIndex = 0;
    bool FRunning = false;
    int32_t FTime = 0;
    std::string FHostName;
    int FFailure = 0;
    TRefusal FRefusal;
};
