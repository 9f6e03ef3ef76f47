// The probe thread, end to end through the echo client, with a scripted echo service in the
// system's place: nothing leaves the host, and the only name looked up is 127.0.0.1's.

#include "probe/uTThread.h"
#include "probe/utils.h"
#include "socket/addresses.h"
#include "pingsend/pingsend.h"

#include <QApplication>
#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <new>
#include <string>
#include <thread>

namespace {

// What the scripted service does with the next echoes.
enum class Script { Answer, Silence, Fail, Refuse, NotSent };
std::atomic<Script> g_script{Script::Answer};
std::atomic<uint32_t> g_roundTrip{0};
std::atomic<int> g_echoes{0};
std::atomic<int> g_released{0}; // probes that have freed themselves

IcmpHandle scriptedCreate() { return 1; }
bool scriptedClose(IcmpHandle) { return true; }
uint32_t scriptedEcho(IcmpHandle, void *, void *, void *, IPAddr destination, const void *,
                      uint16_t, IP_OPTION_INFORMATION *, void *replyBuffer, uint32_t replySize,
                      uint32_t)
{
    ++g_echoes;
    switch (g_script.load()) {
    case Script::Answer:
        break;
    case Script::Silence:
        errno = kIcmpServiceTimedOut;
        return 0;
    case Script::NotSent:
        errno = EHOSTUNREACH;
        return 0;
    case Script::Fail:
        throw std::bad_alloc(); // a fault beneath the probe's calls
    case Script::Refuse:
        break;
    }
    if (replySize < sizeof(ICMP_ECHO_REPLY))
        return 0;
    ICMP_ECHO_REPLY reply{};
    reply.Address = destination;
    reply.Status = IcmpStatus::Success;
    if (g_script.load() == Script::Refuse) {
        // A router's error report about the request, from its own address.
        reply.Address = inet_addr("192.0.2.1");
        reply.Status = IcmpStatus::DestProtUnreachable;
    }
    reply.RoundTripTime = g_roundTrip.load();
    std::memcpy(replyBuffer, &reply, sizeof reply);
    return 1;
}

// Exposes what the main thread may see of a probe when its handler runs.
// An address in network byte order, as the probes get them.
uint32_t ipv4(const char *text)
{
    return *decimalIPv4(text);
}

class ObservedProbe : public TThread_Ping {
public:
    using TThread_Ping::TThread_Ping;
    ~ObservedProbe() override { ++g_released; }
    bool running() const { return FRunning; }
};

struct Report {
    int32_t index = 0;
    int32_t time = 0;
    std::string name;
    int failure = 0;
    TRefusal refusal;
    bool running = true;
    bool onMainThread = false;
    int calls = 0;
};

class ProbeThreadTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        IcmpServiceEntries entries;
        entries.IcmpCreateFile = scriptedCreate;
        entries.IcmpCloseHandle = scriptedClose;
        entries.IcmpSendEcho2 = scriptedEcho;
        installIcmpService(entries);
        g_script = Script::Answer;
        g_roundTrip = 0;
        g_echoes = 0;
        g_released = 0;
        m_started = 0;
    }

    // Starts one probe whose handler records what it sees.
    void startProbe(uint32_t address, int32_t index)
    {
        ObservedProbe *probe = TThread::Create<ObservedProbe>(address, index);
        EXPECT_TRUE(probe->FreeOnTerminate);
        EXPECT_EQ(probe->ReturnValue, 0);
        probe->OnTerminate = [this](TObject *sender) {
            const auto *done = dynamic_cast<const ObservedProbe *>(sender);
            ASSERT_NE(done, nullptr);
            Report &report = reports[done->GetIndex()];
            report.index = done->GetIndex();
            report.time = done->GetTime();
            report.name = done->GetHostName();
            report.failure = done->GetFailure();
            report.refusal = done->GetRefusal();
            report.running = done->running();
            report.onMainThread = std::this_thread::get_id() == m_mainThread;
            ++report.calls;
        };
        probe->Start();
        ++m_started;
    }

    // Serves the main-thread calls until `count` probes have reported. The limit only
    // guards against a hang; scripted probes report at once.
    void waitForReports(size_t count)
    {
        QElapsedTimer clock;
        clock.start();
        while (reports.size() < count && clock.elapsed() < 60000)
            QApplication::processEvents(QEventLoop::AllEvents, 10);
        ASSERT_EQ(reports.size(), count);
        // A probe releases itself after its handler; the last ones go before the next test.
        while (g_released < m_started && clock.elapsed() < 60000)
            QApplication::processEvents(QEventLoop::AllEvents, 10);
        ASSERT_EQ(g_released, m_started) << "probes that did not free themselves";
    }

    std::map<int32_t, Report> reports;

private:
    int m_started = 0;
    std::thread::id m_mainThread = std::this_thread::get_id();
};

TEST_F(ProbeThreadTest, ConstructedProbeHoldsHostAndIndexOnly)
{
    ObservedProbe probe(ipv4("10.0.0.7"), 7);
    EXPECT_EQ(probe.GetIndex(), 7);
    EXPECT_EQ(probe.GetTime(), 0);
    EXPECT_EQ(probe.GetHostName(), "");
    EXPECT_FALSE(probe.running());
    EXPECT_TRUE(probe.FreeOnTerminate);
    EXPECT_EQ(probe.ReturnValue, 0);
    EXPECT_FALSE(probe.OnTerminate);
    EXPECT_EQ(g_echoes, 0); // suspended: nothing ran
}

TEST_F(ProbeThreadTest, ResultsReachTheHandlerOnTheMainThread)
{
    const std::string loopbackName = HostNameOf(ipv4("127.0.0.1"));
    struct Case {
        const char *what;
        Script script;
        uint32_t roundTrip;
        int32_t time;
        std::string name;
        int failure = 0;
        TRefusal refusal = {};
    };
    const Case cases[] = {
        {"answer", Script::Answer, 3, 3, loopbackName},
        // 0 is not negative: looked up like any answer.
        {"answer in 0 ms", Script::Answer, 0, 0, loopbackName},
        // No lookup: the name would otherwise be the loopback's.
        {"no answer", Script::Silence, 0, -1, "???"},
        // A fault under the ping reads as no answer, and the probe still reports once.
        {"fault", Script::Fail, 0, -1, "???"},
        // Silent, and the last line learns why: nothing left, or a router refused it.
        {"not sent", Script::NotSent, 0, -1, "???", EHOSTUNREACH},
        {"refused", Script::Refuse, 2, -1, "???", 0, {"192.0.2.1", "Administratively prohibited"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        reports.clear();
        g_script = c.script;
        g_roundTrip = c.roundTrip;
        g_echoes = 0;
        startProbe(ipv4("127.0.0.1"), 7);
        waitForReports(1);
        const Report &report = reports[7];
        EXPECT_EQ(report.index, 7);
        EXPECT_EQ(report.time, c.time);
        EXPECT_EQ(report.name, c.name);
        EXPECT_EQ(report.failure, c.failure);
        EXPECT_EQ(report.refusal, c.refusal);
        EXPECT_FALSE(report.running); // ClearRunning came first
        EXPECT_TRUE(report.onMainThread);
        EXPECT_EQ(report.calls, 1);
        EXPECT_EQ(g_echoes, 1);
    }
}

TEST_F(ProbeThreadTest, ManyProbesEachReportOnceUnderTheirOwnIndex)
{
    // Silent hosts: the concurrent lookups are the socket layer's to test.
    g_script = Script::Silence;
    constexpr int kProbes = 32;
    for (int index = 1; index <= kProbes; ++index)
        startProbe(ipv4("127.0.0.1"), index);
    waitForReports(kProbes);
    for (int index = 1; index <= kProbes; ++index) {
        SCOPED_TRACE(index);
        EXPECT_EQ(reports[index].index, index);
        EXPECT_EQ(reports[index].time, -1);
        EXPECT_EQ(reports[index].name, "???");
        EXPECT_EQ(reports[index].calls, 1);
        EXPECT_FALSE(reports[index].running);
    }
    EXPECT_EQ(g_echoes, kProbes);
}

} // namespace
