#pragma once
// The main window: reads the command line, runs the sweep of 254 probes, collects their
// results in a table and writes the two reports.

#include "app/command_line.h"
#include "framework/classes.h"
#include "framework/controls.h"
#include "framework/timer.h"
#include "framework/form.h"
#include "framework/sysutils.h"
#include "probe/uTThread.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct TReportLine;

inline constexpr int kHostCount = 254;
// A probe that has not reported yet; distinct from -1, which is a host that did not answer.
inline constexpr int32_t PendingMark = -10;
// The exit code of a sweep whose reports are written although some of its echoes could not be
// sent: its silent hosts may be live ones (a script must not read them as an answer). A refusal
// by a router is an answer, and such a sweep ends with 0.
inline constexpr int kExitEchoesNotSent = 3;

// One entry per host number, indexed by the probes' own (int) host numbers. Entry 0 is unused so
// that host N is entry N.
template <typename T>
struct ByHost : std::array<T, kHostCount + 1> {
    T &operator[](int host) { return this->at(static_cast<size_t>(host)); }
    const T &operator[](int host) const { return this->at(static_cast<size_t>(host)); }
};

// The results table. No lock: only the main thread touches it; results arrive through the
// main-thread call.
struct TPingObject {
    ByHost<int32_t> Times{};
    ByHost<std::string> Names{};
    int32_t Pending = 0;
    // Why each host's echo failed without waiting for an answer, as its probe reported it (the
    // system's error number), 0 otherwise. Only the terminal's last line reads it.
    ByHost<int> Failures{};
    // Who answered each host's echo with an error report, and why; empty otherwise. Only the
    // terminal's last line reads it.
    ByHost<TRefusal> Refusals{};

    // End-of-thread handler of every probe: copies the probe's result into its entry.
    void ThreadDone(TObject *Sender);
    // Counts the pending entries into Pending; true when there are none.
    bool AllDone();
    // How many hosts answered (a time of 0 or more).
    int Answered() const;
};

// The failed echoes of a sweep for the terminal's last line, by the system's message, the
// commonest first: "254 echoes could not be sent: No route to host"; "" when none failed.
std::string failureSummary(const TPingObject &table);
// The error reports that ended echoes, by sender and reason, the commonest first:
// "254 refused by 192.0.2.1: Administratively prohibited"; "" when none came.
std::string refusalSummary(const TPingObject &table);
// A terminal's last line, in the manner of nmap's: what answered, how long it took, where the
// reports are, and the failureSummary and refusalSummary when there are.
std::string sweepSummary(const TPingObject &table, int64_t tookMs, const std::string &full,
                         const std::string &brief);
// How a sweep whose reports are written ends: kExitEchoesNotSent when an echo could not be
// sent, else 0.
int sweepExitCode(const TPingObject &table);

// How often Timer_Kontrola asks whether every probe has reported (how the sweep's times add
// up: socket/echo_schedule.h).
inline constexpr int kPollIntervalMs = 1000;

class TForm1 : public TForm {
public:
    TForm1();
    ~TForm1() override;

    // Components, owned by the window.
    TTimer Timer_Kontrola;
    TGauge Gauge1;
    TProgressBar ProgressBar1;
    TTimer Timer_Progress;

    // Event handlers.
    void Timer_KontrolaTimer(TObject *Sender);
    void FormCreate(TObject *Sender);
    void FormActivate(TObject *Sender);
    void Timer_ProgressTimer(TObject *Sender);

    // Why a report could not be written into the folder that FormCreate opened ("cannot write
    // <path>: <reason>"), found out without changing an earlier report; "" when both can.
    std::string ReportsProblem() const;

    // Starts the probe of one address (network byte order); its result comes back through
    // onDone on the main thread. Tests put a recorder here so that a sweep in a unit test sends
    // nothing.
    using ProbeLauncher =
        std::function<void(uint32_t address, int32_t index, TNotifyEvent onDone)>;
    ProbeLauncher m_launchProbe;

private:
    friend struct TForm1Access; // the unit tests' window into the private state

    void StartScan();
    void WriteResults();
    // One report file in the output folder, the gauge counting through the hosts.
    void WriteReport(const std::string &name, const std::vector<TReportLine> &lines);

    bool FFirstActivate = false;
    std::string FPrefix;
    // The network FPrefix names, read with it: the probes get its addresses.
    TNetworkPrefix FNetwork;
    std::string FOutputDir;
    // FOutputDir as it was when the command line was read: the reports go into this folder,
    // wherever it is moved meanwhile, never into one put in its place.
    TFolder m_outputFolder;
    TPingObject FPing;
    // For the last line on a terminal: how long the sweep took.
    int64_t m_sweepStartedMs = 0;
};
