#pragma once
// The main window: reads the command line, runs the sweep of 254 probes, collects their
// results in a table and writes the two reports.

#include "framework/classes.h"
#include "framework/controls.h"
#include "framework/timer.h"
#include "framework/form.h"
#include "framework/sysutils.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

inline constexpr int kHostCount = 254;
// A probe that has not reported yet; distinct from -1, which is a host that did not answer.
inline constexpr int32_t PendingMark = -10;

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

    // End-of-thread handler of every probe: copies the probe's result into its entry.
    void ThreadDone(TObject *Sender);
    // Counts the pending entries into Pending; true when there are none.
    bool AllDone();
};

// Three decimal numbers 0-255 followed by one ".", as FormCreate leaves the prefix.
bool isNetworkPrefix(const std::string &prefix);
// What a terminal is told when the program has no parameters, and when the prefix (as given,
// and as FormCreate leaves it) is no network's.
std::string usageLine();
std::string notANetworkNotice(const std::string &given, const std::string &prefix);
// The failed echoes of a sweep for the terminal's last line, by the system's message, the
// commonest first: "254 echoes could not be sent: No route to host"; "" when none failed.
std::string failureSummary(const TPingObject &table);
// A terminal's last line, in the manner of nmap's: what answered, how long it took, where the
// reports are, and the failureSummary when there is one.
std::string sweepSummary(const TPingObject &table, int64_t tookMs, const std::string &full,
                         const std::string &brief);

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

    // Starts the probe of one address; its result comes back through onDone on the main
    // thread. Tests put a recorder here so that a sweep in a unit test sends nothing.
    using ProbeLauncher =
        std::function<void(const std::string &host, int32_t index, TNotifyEvent onDone)>;
    ProbeLauncher m_launchProbe;

private:
    friend struct TForm1Access; // the unit tests' window into the private state

    void StartScan();
    void WriteResults();

    bool FFirstActivate = false;
    std::string FPrefix;
    std::string FOutputDir;
    // FOutputDir as it was when the command line was read: the reports go into this folder,
    // wherever it is moved meanwhile, never into one put in its place.
    TFolder m_outputFolder;
    TPingObject FPing;
    // For the last line on a terminal: how long the sweep took.
    int64_t m_sweepStartedMs = 0;
};
