#include "app/Varkesh_f.h"

#include "app/reports.h"

#include "framework/application.h"
#include "framework/desktop_notice.h"
#include "framework/error_box.h"
#include "framework/halt.h"
#include "framework/terminal_line.h"

#include "framework/sysutils.h"
#include "framework/thread.h"
#include "socket/tick.h"
#include "probe/uTThread.h"
#include "probe/utils.h"

#include <algorithm>
#include <map>
#include <optional>
#include <vector>
#include <cstdio>
#include <string_view>
#include <utility>

namespace {

// The real probe: created suspended, handler set, then started; it frees itself after its
// handler has run, so nobody keeps the pointer. A probe whose Start fails stays suspended and
// is never freed, as it never reports.
void launchPingThread(uint32_t address, int32_t index, TNotifyEvent onDone)
{
    TThread_Ping *probe = TThread::Create<TThread_Ping>(address, index);
    probe->OnTerminate = std::move(onDone);
    probe->Start();
}

// "<head><separator><reason>" when all share one reason; else the three commonest with their
// counts, and how many more: "<head><separator>a (50), b (40), c (30), and 3 more". Reasons
// equally common keep the order of their texts.
std::string countedByReason(const std::string &head, const char *separator,
                            const std::map<std::string, int> &byReason)
{
    std::vector<std::pair<std::string, int>> reasons(byReason.begin(), byReason.end());
    std::stable_sort(reasons.begin(), reasons.end(),
                     [](const auto &a, const auto &b) { return a.second > b.second; });
    std::string line = head + separator;
    if (reasons.size() == 1)
        return line + reasons.front().first;
    constexpr size_t kShown = 3;
    int others = 0;
    for (size_t i = 0; i < reasons.size(); ++i) {
        if (i < kShown)
            line += (i ? ", " : "") + reasons[i].first + " (" + std::to_string(reasons[i].second) + ")";
        else
            others += reasons[i].second;
    }
    if (others > 0)
        line += ", and " + std::to_string(others) + " more";
    return line;
}

} // namespace

std::string sweepSummary(const TPingObject &table, int64_t tookMs, const std::string &full,
                         const std::string &brief)
{
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.1f", static_cast<double>(tookMs) / 1000);
    std::string line = Application.Title() + " done: " + std::to_string(kHostCount) +
                       " addresses (" + std::to_string(table.Answered()) + " answered) swept in " +
                       seconds + " s; reports " + full + " and " + brief;
    for (const std::string &more : {failureSummary(table), refusalSummary(table)})
        if (!more.empty())
            line += "; " + more;
    return line;
}

std::string failureSummary(const TPingObject &table)
{
    // Grouped by the message: numbers that read the same to the user are one reason.
    std::map<std::string, int> byReason;
    int total = 0;
    for (int host = 1; host <= kHostCount; ++host) {
        if (const int error = table.Failures[host]; error != 0) {
            ++byReason[SysErrorMessage(error)];
            ++total;
        }
    }
    if (total == 0)
        return {};
    return countedByReason(std::to_string(total) + (total == 1 ? " echo" : " echoes") +
                               " could not be sent",
                           ": ", byReason);
}

std::string refusalSummary(const TPingObject &table)
{
    // By sender and reason: a router that refuses a whole network is one line, not 254.
    std::map<std::string, int> bySender;
    int total = 0;
    for (int host = 1; host <= kHostCount; ++host) {
        if (const TRefusal &refusal = table.Refusals[host]; !refusal.reason.empty()) {
            ++bySender["by " + refusal.from + ": " + refusal.reason];
            ++total;
        }
    }
    if (total == 0)
        return {};
    return countedByReason(std::to_string(total) + " refused", " ", bySender);
}

int sweepExitCode(const TPingObject &table)
{
    const bool unsent = std::any_of(table.Failures.begin() + 1, table.Failures.end(),
                                    [](int error) { return error != 0; });
    return unsent ? kExitEchoesNotSent : 0;
}

void TPingObject::ThreadDone(TObject *Sender)
{
    const auto *probe = dynamic_cast<const TThread_Ping *>(Sender);
    if (!probe)
        return;
    const int32_t host = probe->GetIndex();
    // Every probe gets its number from StartScan; a number outside the table could only
    // come from a foreign caller and must not write past it.
    if (host < 1 || host > kHostCount)
        return;
    Times[host] = probe->GetTime();
    Names[host] = probe->GetHostName();
    Failures[host] = probe->GetFailure();
    Refusals[host] = probe->GetRefusal();
}

bool TPingObject::AllDone()
{
    Pending = 0;
    for (int host = 1; host <= kHostCount; ++host) {
        if (Times[host] == PendingMark)
            ++Pending;
    }
    return Pending == 0;
}

int TPingObject::Answered() const
{
    return static_cast<int>(std::count_if(Times.begin() + 1, Times.end(),
                                          [](int32_t time) { return time >= 0; }));
}

TForm1::TForm1()
    : Timer_Kontrola(*this),
      Gauge1(*this),
      ProgressBar1(*this),
      Timer_Progress(*this),
      m_launchProbe(launchPingThread)
{
    // The window as designed; FormCreate later shrinks it to the progress bar's row.
    SetCaption("Trelvano");
    SetPosition(100, 100);
    SetClientSize(320, 121);
    SetFixedSingleBorder();
    SetCursor(crHourGlass);
    SetFont("MS Sans Serif", 11);
    SetIconResource("MAINICON");

    Gauge1.SetBounds(8, 40, 300, 20);
    Gauge1.SetCursor(crHourGlass);
    // 255, not 254: the last host shows 99%.
    Gauge1.SetRange(0, 255);
    Gauge1.SetProgress(0);
    Gauge1.SetVisible(false);

    ProgressBar1.SetBounds(10, 16, 300, 20);
    ProgressBar1.SetCursor(crHourGlass);
    ProgressBar1.SetRange(0, 10);
    ProgressBar1.SetPosition(0);

    Timer_Kontrola.SetEnabled(false);
    Timer_Kontrola.SetInterval(kPollIntervalMs);
    Timer_Kontrola.OnTimer = [this](TObject *sender) { Timer_KontrolaTimer(sender); };
    Timer_Progress.SetEnabled(false);
    Timer_Progress.SetInterval(50);
    Timer_Progress.OnTimer = [this](TObject *sender) { Timer_ProgressTimer(sender); };

    OnCreate = [this](TObject *sender) { FormCreate(sender); };
    OnActivate = [this](TObject *sender) { FormActivate(sender); };
}

TForm1::~TForm1() = default;

void TForm1::FormCreate(TObject *)
{
    FFirstActivate = true;
    if (ParamCount() == 0) {
        const std::string usage = usageText();
        showOnTerminal(usage.substr(0, usage.size() - 1));
        Halt(0);
    }

    // The entry has refused every other first word before anything started; this reading is
    // the one the sweep uses: the prefix as written for the reports, its network for the probes.
    std::string why;
    const std::optional<TNetworkPrefix> prefix = readNetworkPrefix(ParamStr(1), why);
    if (!prefix)
        refuseCommandLine(why);
    FPrefix = prefix->text;
    FNetwork = *prefix;

    // Each folder is opened when its name is read; the test that it exists is that open. One
    // that cannot be opened fails when the reports are written.
    FOutputDir = ApplicationFolder();
    m_outputFolder = openFolder(FOutputDir);
    if (ParamCount() > 1) {
        // The shell splits an unquoted folder name into words; they are joined again with
        // one blank each.
        FOutputDir.clear();
        for (int i = 2; i <= ParamCount(); ++i) {
            FOutputDir += ParamStr(i);
            FOutputDir += ' ';
        }
        if (!FOutputDir.empty())
            FOutputDir.pop_back();
        const std::string named = FOutputDir;
        while (!FOutputDir.empty() && FOutputDir.back() == PathDelim)
            FOutputDir.pop_back();
        // Anything but an existing folder, an empty path included, falls back: silently in the
        // window, while a terminal is told.
        TFolder folder = FOutputDir.empty() ? TFolder() : openFolder(FOutputDir);
        if (folder.isOpen()) {
            m_outputFolder = std::move(folder);
        } else {
            FOutputDir = ApplicationFolder();
            showOnTerminal(Application.Title() + ": no folder \"" + named +
                           "\"; the reports go to " + m_outputFolder.fullPath());
        }
    }

    Gauge1.SetTop(ProgressBar1.Top());
    SetClientHeight(2 * Gauge1.Top() + Gauge1.Height());
}

std::string TForm1::ReportsProblem() const
{
    for (const char *extension : {"txt", "dat"}) {
        const std::string name = "_" + FPrefix + extension;
        if (const int error = RewriteProblem(m_outputFolder, name))
            return fileErrorMessage(m_outputFolder.fullPathOf(name), inOutErrorText(error));
    }
    return {};
}

void TForm1::FormActivate(TObject *)
{
    // Activation repeats whenever the user comes back to the window; one sweep per process.
    if (!FFirstActivate)
        return;
    FFirstActivate = false;
    StartScan();
}

void TForm1::StartScan()
{
    m_sweepStartedMs = monotonicMs();
    Repaint();
    for (int host = 1; host <= kHostCount; ++host)
        FPing.Times[host] = PendingMark;
    for (int host = 1; host <= kHostCount; ++host)
        FPing.Names[host].clear();
    FPing.Failures.fill(0);
    FPing.Refusals.fill({});
    Timer_Kontrola.SetEnabled(true);
    Timer_Progress.Tag = 0;
    Timer_Progress.SetEnabled(true);

    // Results reach the table only from the message loop, never during this loop, so the
    // reset above comes before every report.
    for (int host = 1; host <= kHostCount; ++host)
        m_launchProbe(FNetwork.address(host), host,
                      [this](TObject *sender) { FPing.ThreadDone(sender); });
}

void TForm1::Timer_KontrolaTimer(TObject *)
{
    if (!FPing.AllDone())
        return;
    Timer_Kontrola.SetEnabled(false);
    WriteResults();
}

void TForm1::Timer_ProgressTimer(TObject *)
{
    Timer_Progress.Tag += 1;
    if (Timer_Progress.Tag > ProgressBar1.Max())
        Timer_Progress.Tag = ProgressBar1.Min();
    ProgressBar1.SetPosition(Timer_Progress.Tag);
}

void TForm1::WriteResults()
{
    ProgressBar1.SetVisible(false);
    Gauge1.SetVisible(true);
    // A terminal counts both reports as one job; the gauge counts each on its own.
    Gauge1.setTerminalTotal(2 * kHostCount);

    // An I/O failure leaves this function as EInOutError: the framework's guard shows it and
    // the window stays open. TTextFile replaces a report only once it is complete, so the
    // earlier one survives a failure. Both lie in the folder opened by FormCreate; the short
    // report is begun only after the full one is complete and closed.
    const std::string base = "_" + FPrefix;
    WriteReport(base + "txt", fullReport(FPrefix, FPing));
    WriteReport(base + "dat", shortReport(FPrefix, FPing));

    showOnTerminal(sweepSummary(FPing, monotonicMs() - m_sweepStartedMs,
                                m_outputFolder.fullPathOf(base + "txt"),
                                m_outputFolder.fullPathOf(base + "dat")));
    // The reports are whole, but a host whose echo never left may be a live one: the exit code
    // says so, in a window too, where nothing else could.
    ExitCode = sweepExitCode(FPing);
    // A window tells the desktop what a terminal is told.
    ShowDesktopNotice(std::to_string(FPing.Answered()) + " of " + std::to_string(kHostCount)
                          + " answered",
                      m_outputFolder.fullPath());
    Close();
}

void TForm1::WriteReport(const std::string &name, const std::vector<TReportLine> &lines)
{
    TTextFile file;
    file.Rewrite(m_outputFolder, name);
    auto line = lines.begin();
    for (int host = 1; host <= kHostCount; ++host) {
        // Every host counts, also one without a line.
        Gauge1.SetProgress(host);
        for (; line != lines.end() && line->host == host; ++line)
            file.WriteLn(line->text);
    }
    file.Close();
}
