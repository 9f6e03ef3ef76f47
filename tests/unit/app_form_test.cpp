// The main window: command line, layout, results table, timers, the sweep's start and the two
// reports. Probes are replaced by a recorder, so nothing here sends a packet.

#include "app/Varkesh_f.h"
#include "framework/controls.h"
#include "framework/form.h"
#include "framework/application.h"
#include "framework/error_box.h"
#include "framework/framework_internal.h"
#include "framework/halt.h"
#include "framework/linux/native.h"
#include "framework/linux/qt/qt_window.h"
#include "framework/sysutils.h"
#include "probe/uTThread.h"
#include "probe/utils.h"
#include "socket/addresses.h"
#include "wire/wire.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QObject>
#include <QWidget>

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

// Friend of TForm1: reaches the private state that the handlers work on.
struct TForm1Access {
    // The accessors hand out references into the form, so a test can both read a private member
    // and overwrite it. A reference is good only as long as the form it came from.
    static bool &firstActivate(TForm1 &form) { return form.FFirstActivate; }
    static std::string &prefix(TForm1 &form) { return form.FPrefix; }
    static std::string &outputDir(TForm1 &form) { return form.FOutputDir; }
    static TFolder &outputFolder(TForm1 &form) { return form.m_outputFolder; }
    // The output folder as FormCreate leaves it: the path and the folder opened by it.
    static void setOutputDir(TForm1 &form, const std::string &path)
    {
        // Path and open folder are set together. A test that changed only one would have the error
        // text name one folder while the files go to another.
        form.FOutputDir = path;
        // Opening a folder that does not exist raises nothing here. The tests that pass a
        // "/missing" path count on the error coming later, from WriteResults or ReportsProblem.
        form.m_outputFolder = openFolder(path);
    }
    static TPingObject &ping(TForm1 &form) { return form.FPing; }
    // An I/O error passes straight through to the caller. ReportTest::writeResultsError is the
    // wrapper that turns it into text.
    static void writeResults(TForm1 &form) { form.WriteResults(); }
};

namespace {

// A probe with a given result that never runs: what ThreadDone reads of a finished probe.
class FinishedProbe : public TThread_Ping {
public:
    // The index serves twice, as the last part of the probe's address and as its host number in
    // the table. It must stay within 0 to 255, because the result of decimalIPv4 is dereferenced
    // unchecked. That range still allows 0 and 255, the two host numbers just outside the table's
    // 1 to 254.
    FinishedProbe(int32_t index, int32_t time, std::string name, int failure = 0,
                  TRefusal refusal = {})
        : TThread_Ping(*decimalIPv4("10.0.0." + std::to_string(index)), index)
    {
        // The result fields are filled in the constructor body, after the base class has set its
        // own starting values, so these are the ones that ThreadDone finds.
        FTime = time;
        FHostName = std::move(name);
        FFailure = failure;
        FRefusal = std::move(refusal);
    }
};

// Sets the parameters as the shell would hand them over; ParamStr(0) is the program.
void setParameters(const std::vector<std::string> &parameters)
{
    // The first entry stands for the program's own name, so the test's parameters begin at
    // ParamStr(1).
    std::vector<std::string> storage{"Varkesh"};
    // The words are all in place before a pointer is taken. Growing the vector later would move
    // the strings and leave the pointers in argv dangling.
    storage.insert(storage.end(), parameters.begin(), parameters.end());
    std::vector<char *> argv;
    for (std::string &text : storage)
        argv.push_back(text.data());
    // The list ends with a null pointer, as argv does by convention. The count passed below comes
    // from storage and so leaves this entry out.
    argv.push_back(nullptr);
    setCommandLine(static_cast<int>(storage.size()), argv.data());
}

// Binary mode keeps the "\r\n" line ends as they are on disk. A file that cannot be opened reads
// as "", the same as an empty one, so a test that must tell the two apart also asks fs::exists.
std::string readFile(const fs::path &path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Replaces whatever the file held. The stream is a temporary, flushed and closed at the end of the
// statement, so the bytes are in the file before the caller changes its permissions or reads it.
void writeFile(const fs::path &path, const std::string &content)
{
    std::ofstream(path, std::ios::binary) << content;
}

// The build defines TRELVANO_GOLDEN_DIR. The bytes come back raw, so a comparison with a report
// covers the line ends too.
std::string golden(const std::string &name) { return readFile(fs::path(TRELVANO_GOLDEN_DIR) / name); }

// Counts the close requests that reach the window. The window is never shown in these tests:
// showing it starts Qt's own render threads, which ThreadSanitizer cannot see into.
class CloseCounter : public QObject {
public:
    // Qt shows an event to an installed filter before the window handles it, so a request is
    // counted whether or not the window then closes.
    explicit CloseCounter(TForm &form) { framework::widgetOf(form)->installEventFilter(this); }
    int closes = 0;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Close)
            ++closes;
        // False passes the event on. Returning true would swallow the close request and change
        // what the window does.
        return false;
    }
};

// A fresh folder per test, removed afterwards.
class TempFolder {
public:
    // mkdtemp writes the unique name over the X's in place, so it gets the buffer of a string that
    // may be modified, not a literal.
    TempFolder()
    {
        std::string pattern = (fs::temp_directory_path() / "trelvano-app-XXXXXX").string();
        m_path = mkdtemp(pattern.data());
    }
    ~TempFolder()
    {
        // The overloads taking an error_code do not throw on a file system error, which matters in
        // a destructor: an exception leaving it would end the whole test program.
        std::error_code ignored;
        // A test may have taken the write right from the folder. Without it an ordinary user could
        // not delete the entries inside, so the owner's rights are added back before the removal.
        fs::permissions(m_path, fs::perms::owner_all, fs::perm_options::add, ignored);
        fs::remove_all(m_path, ignored);
    }
    const fs::path &path() const { return m_path; }
    std::string str() const { return m_path.string(); }

private:
    fs::path m_path;
};

// One recorded call of m_launchProbe: the arguments a real probe would have been started with. A
// test plays the probe's end by calling onDone with a FinishedProbe.
struct Launch {
    uint32_t address; // network byte order
    // dottedText reads the address through a pointer to its bytes in network order, hence the
    // address of the member and not its value.
    std::string host() const { return dottedText(&address); }
    int32_t index;
    TNotifyEvent onDone;
};

// Owns a form whose probe starter is replaced before any test body runs, so FormActivate fills
// `launches` with 254 entries instead of starting 254 threads.
class FormTest : public ::testing::Test {
protected:
    FormTest()
    {
        // The lambda keeps the fixture's `this`. It may be copied to another form, as
        // ProbesGetTheAddressesOfThePrefixReadOnce does, but must not be called once the fixture
        // is gone.
        form.m_launchProbe = [this](uint32_t address, int32_t index, TNotifyEvent onDone) {
            launches.push_back({address, index, std::move(onDone)});
        };
    }

    // Declared before `launches`, so the form is built first and destroyed last.
    TForm1 form;
    std::vector<Launch> launches;
};

// ---------------------------------------------------------------------------------------------
// The window as designed, and FormCreate.

TEST_F(FormTest, WindowStartsAsDesigned)
{
    // These are the sizes before FormCreate has run. CreationShrinksWindowToProgressRow checks
    // what it makes of them.
    EXPECT_EQ(form.ClientWidth(), 320);
    EXPECT_EQ(form.ClientHeight(), 121);

    const struct {
        const char *name;
        const TControl &control;
        int left, top, width, height;
    } places[] = {
        {"Gauge1", form.Gauge1, 8, 40, 300, 20},
        {"ProgressBar1", form.ProgressBar1, 10, 16, 300, 20},
    };
    for (const auto &p : places) {
        SCOPED_TRACE(p.name);
        EXPECT_EQ(p.control.Left(), p.left);
        EXPECT_EQ(p.control.Top(), p.top);
        EXPECT_EQ(p.control.Width(), p.width);
        EXPECT_EQ(p.control.Height(), p.height);
    }

    EXPECT_EQ(form.Gauge1.MinValue(), 0);
    // The gauge's range goes to 255 although there are 254 hosts, so after a full report it stands
    // at 254, one short of its end.
    EXPECT_EQ(form.Gauge1.MaxValue(), 255);
    EXPECT_EQ(form.Gauge1.Progress(), 0);
    EXPECT_FALSE(form.Gauge1.Visible());

    EXPECT_EQ(form.ProgressBar1.Min(), 0);
    EXPECT_EQ(form.ProgressBar1.Max(), 10);
    EXPECT_EQ(form.ProgressBar1.Position(), 0);

    EXPECT_FALSE(form.Timer_Kontrola.Enabled());
    EXPECT_EQ(form.Timer_Kontrola.Interval(), 1000);
    EXPECT_FALSE(form.Timer_Progress.Enabled());
    EXPECT_EQ(form.Timer_Progress.Interval(), 50);

    // Zero-filled until the sweep starts.
    TPingObject &ping = TForm1Access::ping(form);
    // The table is indexed by host number itself, from 1 to kHostCount, so the loops over it start
    // at 1 and include the last index.
    for (int host = 1; host <= kHostCount; ++host) {
        EXPECT_EQ(ping.Times[host], 0);
        EXPECT_EQ(ping.Names[host], "");
    }
    EXPECT_EQ(ping.Pending, 0);
    // The flag stays false until FormCreate sets it, which is why an activation that comes earlier
    // starts no sweep.
    EXPECT_FALSE(TForm1Access::firstActivate(form));

    QWidget *window = framework::widgetOf(form);
    EXPECT_EQ(window->windowTitle(), "Trelvano");
    EXPECT_FALSE(window->isVisible()); // the message loop shows it
}

TEST_F(FormTest, CreationShrinksWindowToProgressRow)
{
    // The parameters must be set before FormCreate, which reads them to get the prefix and the
    // folder.
    setParameters({"192.168.1"});
    form.FormCreate(&form);

    EXPECT_EQ(form.ClientWidth(), 320);
    // The height drops from 121 to 52 and the gauge moves up from 40 to 16, the row where the
    // progress bar already is. The two share that place, and WriteResults later swaps which of
    // them is visible.
    EXPECT_EQ(form.ClientHeight(), 52);
    EXPECT_EQ(form.Gauge1.Top(), 16);
    EXPECT_EQ(form.Gauge1.Left(), 8);
    EXPECT_FALSE(form.Gauge1.Visible());
    EXPECT_TRUE(TForm1Access::firstActivate(form));
    EXPECT_FALSE(form.Timer_Kontrola.Enabled());
    EXPECT_FALSE(form.Timer_Progress.Enabled());
}

// Nothing to sweep: the process ends at once with exit code 0, silently.
TEST(FormCreateDeathTest, NoParametersEndTheProcessWithZero)
{
    // Empty words count as no parameters, however many there are: the program skips them in search
    // of a first word and finds none.
    const std::vector<std::vector<std::string>> cases = {{}, {""}, {"", ""}};
    for (const auto &parameters : cases) {
        SCOPED_TRACE(parameters.size());
        // EXPECT_EXIT runs the block in a child process, so the end of the process ends only the
        // child. The exit with 3 shows up as a wrong code if FormCreate returns instead of ending
        // the process.
        EXPECT_EXIT(
            {
                setParameters(parameters);
                TForm1 form;
                form.FormCreate(&form);
                std::exit(3); // not reached
            },
            ::testing::ExitedWithCode(0), "");
    }
}

// A first word that is no /24 network, reaching the window although the entry refuses it first:
// refused all the same, with exit code 2, before any sweep. (Offscreen, as here, nobody could
// press OK, so no box is shown; on a display the box is the lab's window test.)
TEST(FormCreateDeathTest, NoNetworkIsRefusedWithTwo)
{
    // The second parameter is an ordinary folder, so the refusal can only come from the first
    // word.
    for (const char *first : {"...", ".", "10.0.0.7.8", "10.0.0.x", "256.1.1"}) {
        SCOPED_TRACE(first);
        // The last argument is a regular expression matched against what the child wrote to
        // stderr: the reason first, then the usage text. The bracket is escaped because it would
        // otherwise open a character set.
        EXPECT_EXIT(
            {
                setParameters({first, "/tmp"});
                TForm1 form;
                form.FormCreate(&form);
                std::exit(3); // not reached
            },
            ::testing::ExitedWithCode(2),
            ": .* is not a network to sweep.*\nusage: .* prefix \\[folder");
    }
}

// Output folders for the command-line cases, made in a fresh folder.
class CommandLineTest : public ::testing::Test {
protected:
    // The names are picked to tell near misses apart: one blank against two, and "afile", which
    // exists but is no folder. There is deliberately no "My", so the first word of an unquoted "My
    // Results" names nothing by itself.
    CommandLineTest()
    {
        fs::create_directory(root.path() / "My Results");
        fs::create_directory(root.path() / "My  Results");
        fs::create_directory(root.path() / "Results");
        writeFile(root.path() / "afile", "x");
    }
    TempFolder root;
};

TEST_F(CommandLineTest, PrefixAndFolderFollowTheRules)
{
    const std::string r = root.str();
    // The folder expected when none is given and when the given one is missing or is no folder.
    const std::string app = ApplicationFolder();
    struct Case {
        std::vector<std::string> parameters;
        std::string prefix;
        std::string folder;
    };
    // The first word that is not empty is the network, and the words after it form the folder.
    // Empty words are dropped before joining, so "/My", "" and "Results" give "/My Results" with a
    // single blank. Trailing slashes are cut before the folder is looked up: "/Results//" becomes
    // "/Results", and "/" becomes nothing and falls back to the program's folder.
    const std::vector<Case> cases = {
        {{"192.168.1"}, "192.168.1.", app},
        {{"192.168.1."}, "192.168.1.", app},
        {{"192.168.1..."}, "192.168.1.", app},
        {{"192.168.1.0/24"}, "192.168.1.", app},
        {{"192.168.001.0/24."}, "192.168.001.", app},
        {{"", "10.0.0"}, "10.0.0.", app},     // the empty quotes are skipped
        {{"10.0.0", r}, "10.0.0.", r},
        // An unquoted folder arrives as words; they are joined with one blank.
        {{"10.0.0", r + "/My", "Results"}, "10.0.0.", r + "/My Results"},
        {{"10.0.0", r + "/My", "", "Results"}, "10.0.0.", r + "/My Results"},
        // A quoted folder keeps its spacing.
        {{"10.0.0", r + "/My  Results"}, "10.0.0.", r + "/My  Results"},
        {{"10.0.0", r + "/Results//"}, "10.0.0.", r + "/Results"},
        {{"10.0.0", r + "/Results/"}, "10.0.0.", r + "/Results"},
        {{"10.0.0", r + "/My Results/"}, "10.0.0.", r + "/My Results"},
        // "/" reduces to "", which is no folder.
        {{"10.0.0", "/"}, "10.0.0.", app},
        {{"10.0.0", "//"}, "10.0.0.", app},
        {{"10.0.0", r + "/missing"}, "10.0.0.", app},
        {{"10.0.0", r + "/afile"}, "10.0.0.", app},
        {{"10.0.0", r + "/My"}, "10.0.0.", app},
        {{"10.0.0", "."}, "10.0.0.", "."}, // relative to the current directory
    };
    for (const Case &c : cases) {
        std::string trace;
        for (const std::string &p : c.parameters)
            trace += "[" + p + "] ";
        SCOPED_TRACE(trace);
        setParameters(c.parameters);
        // A new form for each case, so no prefix or open folder is carried over from the case
        // before.
        TForm1 form;
        form.FormCreate(&form);
        EXPECT_EQ(TForm1Access::prefix(form), c.prefix);
        EXPECT_EQ(TForm1Access::outputDir(form), c.folder);
        // The folder is opened at once, and it is the one the path names.
        const TFolder &opened = TForm1Access::outputFolder(form);
        EXPECT_TRUE(opened.isOpen());
        // The path is kept as given while the opened folder reports its resolved path. For "." the
        // form's path stays "." and fullPath is the absolute current directory, so the expected
        // side goes through fs::canonical.
        EXPECT_EQ(opened.fullPath(), fs::canonical(c.folder).string());
        EXPECT_EQ(form.ClientHeight(), 52);
    }
}

// The folder is opened when the command line is read: renamed during the sweep, with a link to
// another folder put in its place, it still receives the reports, and the other folder nothing.
TEST_F(CommandLineTest, ReportsGoWhereTheFolderWasWhenTheCommandLineWasRead)
{
    // This folder takes over the old name through the link below. It must still be empty at the
    // end.
    fs::create_directory(root.path() / "private");
    setParameters({"10.0.0", (root.path() / "Results").string()});
    TForm1 form;
    form.FormCreate(&form);
    // The order matters: FormCreate has opened the folder, and only now does its path change. Code
    // that went by the path again would follow the link into "private".
    fs::rename(root.path() / "Results", root.path() / "Results.moved");
    fs::create_directory_symlink(root.path() / "private", root.path() / "Results");

    TPingObject &ping = TForm1Access::ping(form);
    // No sweep runs here. The table is filled by hand as if no host had answered, which is the
    // state behind the app_silent files.
    for (int host = 1; host <= kHostCount; ++host) {
        ping.Times[host] = -1;
        ping.Names[host] = "???";
    }
    TForm1Access::writeResults(form);
    EXPECT_EQ(readFile(root.path() / "Results.moved" / "_10.0.0.txt"), golden("app_silent.txt"));
    EXPECT_EQ(readFile(root.path() / "Results.moved" / "_10.0.0.dat"), golden("app_silent.dat"));
    EXPECT_TRUE(fs::is_empty(root.path() / "private"));
}

// ---------------------------------------------------------------------------------------------
// Results table.

TEST(PingObjectTest, AllDoneCountsOnlyPendingMarks)
{
    struct Case {
        const char *what;
        std::map<int, int32_t> times; // hosts not listed keep `fill`
        int32_t fill;
        bool done;
        int32_t pending;
    };
    // Only PendingMark counts as unfinished; -1, 0 and any other time are results. With all 254
    // hosts pending and host 9 then set to -1, 253 are left.
    const std::vector<Case> cases = {
        {"zero-filled table", {}, 0, true, 0},
        {"no host answered", {}, -1, true, 0},
        {"answers in 0 ms", {{1, 0}, {254, 0}}, -1, true, 0},
        {"mixed results", {{3, 0}, {4, 17}, {5, -1}}, 5000, true, 0},
        {"first host pending", {{1, PendingMark}}, -1, false, 1},
        {"last host pending", {{254, PendingMark}}, 0, false, 1},
        {"two pending", {{7, PendingMark}, {200, PendingMark}}, -1, false, 2},
        {"only -1 is no answer", {{7, -1}, {8, PendingMark}}, 3, false, 1},
        {"all pending", {}, PendingMark, false, 254},
        {"all but one pending", {{9, -1}}, PendingMark, false, 253},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TPingObject ping;
        // A wrong count put in on purpose: AllDone must count afresh, not add to what is there or
        // leave it.
        ping.Pending = 99;
        for (int host = 1; host <= kHostCount; ++host)
            ping.Times[host] = c.fill;
        for (const auto &[host, time] : c.times)
            ping.Times[host] = time;
        EXPECT_EQ(ping.AllDone(), c.done);
        EXPECT_EQ(ping.Pending, c.pending);
    }
}

TEST(PingObjectTest, ThreadDoneStoresTheProbesResultAtItsHostNumber)
{
    // The whole table starts as pending, so a result stored at a wrong host number would show up
    // as a change in a slot that should not have one.
    TPingObject ping;
    for (int host = 1; host <= kHostCount; ++host) {
        ping.Times[host] = PendingMark;
        ping.Names[host] = "";
    }
    // Out of order, as threads end.
    FinishedProbe seven(7, 3, "seven.lab");
    FinishedProbe last(254, -1, "???", ENETUNREACH);
    FinishedProbe first(1, 0, "");
    const TRefusal prohibited{"10.0.0.254", "Administratively prohibited"};
    FinishedProbe refused(9, -1, "???", 0, prohibited);
    ping.ThreadDone(&seven);
    ping.ThreadDone(&last);
    ping.ThreadDone(&first);
    ping.ThreadDone(&refused);

    for (int host = 1; host <= kHostCount; ++host) {
        SCOPED_TRACE(host);
        EXPECT_EQ(ping.Failures[host], host == 254 ? ENETUNREACH : 0);
        EXPECT_EQ(ping.Refusals[host], host == 9 ? prohibited : TRefusal{});
        if (host == 9) {
            EXPECT_EQ(ping.Times[host], -1);
            continue;
        }
        if (host == 7) {
            EXPECT_EQ(ping.Times[host], 3);
            EXPECT_EQ(ping.Names[host], "seven.lab");
        } else if (host == 254) {
            EXPECT_EQ(ping.Times[host], -1);
            EXPECT_EQ(ping.Names[host], "???");
        } else if (host == 1) {
            EXPECT_EQ(ping.Times[host], 0);
            EXPECT_EQ(ping.Names[host], "");
        } else {
            EXPECT_EQ(ping.Times[host], PendingMark);
            EXPECT_EQ(ping.Names[host], "");
        }
    }
    // This call is also what updates Pending, so it has to come before the next line. Four of the
    // 254 probes have reported, which leaves 250.
    EXPECT_FALSE(ping.AllDone());
    EXPECT_EQ(ping.Pending, 250);
}

// The terminal's last line: what answered and, when echoes failed without waiting for an
// answer, how many and why, the commonest reason first, at most three.
TEST(PingObjectTest, LastLineCountsAnswersAndFailuresByReason)
{
    // The answered hosts are taken from 1 upward and the failures from 254 downward. Their sum
    // must not exceed 254, or a host would be both: 100 answered with 4 and 150 failures fits
    // exactly.
    struct Case {
        const char *what;
        int answered; // hosts 1..answered answered, in 0, 1 or 2 ms
        std::vector<std::pair<int, int>> failures; // error, how many (from the last host down)
        std::string failureText;
    };
    // The reasons come from strerror, so the expected lines are built from it and do not depend on
    // one C library's wording.
    const std::string unreachable = std::strerror(ENETUNREACH);
    const std::string noRoute = std::strerror(EHOSTUNREACH);
    const std::string refused = std::strerror(EPERM);
    const std::string noBuffer = std::strerror(ENOBUFS);
    // The order in which the reasons are listed here differs from the order expected, so the
    // sorting by count is really tested. In the last case 1 + 30 + 2 + 50 + 40 make 123; the three
    // largest are named, and the remaining 1 and 2 become "3 more".
    const std::vector<Case> cases = {
        {"all answered", 254, {}, ""},
        {"silent, nothing failed", 0, {}, ""},
        {"one failed", 253, {{EPERM, 1}}, "1 echo could not be sent: " + refused},
        {"every echo failed", 0, {{ENETUNREACH, 254}},
         "254 echoes could not be sent: " + unreachable},
        {"two reasons, the commonest first", 100, {{EPERM, 4}, {EHOSTUNREACH, 150}},
         "154 echoes could not be sent: " + noRoute + " (150), " + refused + " (4)"},
        {"five reasons: three and the rest", 10,
         {{EAGAIN, 1}, {ENOBUFS, 30}, {EHOSTUNREACH, 2}, {ENETUNREACH, 50}, {EPERM, 40}},
         "123 echoes could not be sent: " + unreachable + " (50), " + refused + " (40), " +
             noBuffer + " (30), and 3 more"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TPingObject ping;
        for (int host = 1; host <= kHostCount; ++host) {
            // The times run 0, 1, 2, 0 and so on, so a count that took 0 ms for silence would come
            // out too low.
            ping.Times[host] = host <= c.answered ? (host - 1) % 3 : -1;
            ping.Names[host] = host <= c.answered ? "" : "???";
        }
        int host = kHostCount;
        // `host` runs on across the groups, so each error gets its own block of hosts below the
        // previous one.
        for (const auto &[error, count] : c.failures)
            for (int i = 0; i < count; ++i)
                ping.Failures[host--] = error;
        EXPECT_EQ(failureSummary(ping), c.failureText);
        // The time goes in as milliseconds and comes out in seconds with one decimal: 6049 becomes
        // "6.0".
        const std::string line = sweepSummary(ping, 6049, "/r/_1.2.3.txt", "/r/_1.2.3.dat");
        EXPECT_EQ(line, Application.Title() + " done: 254 addresses (" +
                            std::to_string(c.answered) + " answered) swept in 6.0 s; reports " +
                            "/r/_1.2.3.txt and /r/_1.2.3.dat" +
                            (c.failureText.empty() ? "" : "; " + c.failureText));
        // Reports written with echoes that never left: not a clean answer for a script.
        EXPECT_EQ(sweepExitCode(ping), c.failures.empty() ? 0 : kExitEchoesNotSent);
    }
}

// Error reports that ended echoes: counted by sender and reason, the commonest first, at most
// three; after the failed sends on the last line. They are answers: the exit code stays 0.
TEST(PingObjectTest, LastLineCountsRefusalsBySenderAndReason)
{
    struct Case {
        const char *what;
        std::vector<std::pair<TRefusal, int>> refusals; // how many (from the last host down)
        int failed;                                     // then this many EHOSTUNREACH
        std::string refusalText;
    };
    // The five overlap in part: the first two have the same sender, the first and third the same
    // reason. Grouping by only one of the two would merge counts that must stay apart.
    const TRefusal rtrProhibits{"192.0.2.1", "Administratively prohibited"};
    const TRefusal rtrNoRoute{"192.0.2.1", "No route to destination"};
    const TRefusal otherProhibits{"192.0.2.9", "Administratively prohibited"};
    const TRefusal ttl{"192.0.2.6", "TTL Exceeded"};
    const TRefusal port{"10.0.0.12", "Port unreachable"};
    // The number in front is the total over all groups: 9 + 7 + 4 + 2 + 1 make 23, and the two
    // smallest become "3 more". With equal counts the line still has one fixed order, so the case
    // with 3 and 3 expects the sender ending in 1 before the one ending in 9.
    const std::vector<Case> cases = {
        {"none", {}, 0, ""},
        {"a whole network refused by its router", {{rtrProhibits, 254}}, 0,
         "254 refused by 192.0.2.1: Administratively prohibited"},
        {"one", {{port, 1}}, 0, "1 refused by 10.0.0.12: Port unreachable"},
        {"one sender, two reasons", {{rtrNoRoute, 2}, {rtrProhibits, 5}}, 0,
         "7 refused by 192.0.2.1: Administratively prohibited (5), by 192.0.2.1: No route to "
         "destination (2)"},
        {"one reason, two senders", {{otherProhibits, 3}, {rtrProhibits, 3}}, 0,
         "6 refused by 192.0.2.1: Administratively prohibited (3), by 192.0.2.9: "
         "Administratively prohibited (3)"},
        {"five groups: three and the rest", {{port, 1}, {ttl, 9}, {rtrNoRoute, 2}, {rtrProhibits, 7}, {otherProhibits, 4}}, 0,
         "23 refused by 192.0.2.6: TTL Exceeded (9), by 192.0.2.1: Administratively prohibited "
         "(7), by 192.0.2.9: Administratively prohibited (4), and 3 more"},
        {"after the failed sends", {{rtrProhibits, 4}}, 2,
         "4 refused by 192.0.2.1: Administratively prohibited"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TPingObject ping;
        for (int host = 1; host <= kHostCount; ++host) {
            ping.Times[host] = -1;
            ping.Names[host] = "???";
        }
        // The failures carry on where the refusals stop, so no host has both. In the last case
        // hosts 254 to 251 are refused and 250 and 249 failed to send.
        int host = kHostCount;
        for (const auto &[refusal, count] : c.refusals)
            for (int i = 0; i < count; ++i)
                ping.Refusals[host--] = refusal;
        for (int i = 0; i < c.failed; ++i)
            ping.Failures[host--] = EHOSTUNREACH;
        EXPECT_EQ(refusalSummary(ping), c.refusalText);
        // Builds the tail of the line in its fixed order, failed sends before refusals, with a ";
        // " only in front of a part that is there.
        std::string rest = c.failed ? "; " + failureSummary(ping) : "";
        if (!c.refusalText.empty())
            rest += "; " + c.refusalText;
        EXPECT_EQ(sweepSummary(ping, 1000, "/r/_1.2.3.txt", "/r/_1.2.3.dat"),
                  Application.Title() + " done: 254 addresses (0 answered) swept in 1.0 s; " +
                      "reports /r/_1.2.3.txt and /r/_1.2.3.dat" + rest);
        // Refusals have no influence here. Even 254 of them give 0, since the echoes did go out.
        EXPECT_EQ(sweepExitCode(ping), c.failed ? kExitEchoesNotSent : 0);
    }
}

TEST_F(FormTest, ThreadDoneIgnoresForeignSenders)
{
    TPingObject ping;
    for (int host = 1; host <= kHostCount; ++host) {
        // A mix of pending and finished hosts, so an unwanted write would be seen over either kind
        // of entry.
        ping.Times[host] = host % 3 == 0 ? PendingMark : host;
        ping.Names[host] = "h" + std::to_string(host);
    }
    // A full copy for comparison. The senders are tried one after the other on the same table, so
    // a change made by one would also fail the cases after it.
    const TPingObject before = ping;

    TObject plain;
    FinishedProbe outside(0, 5, "zero");
    FinishedProbe beyond(255, 5, "beyond");
    // ThreadDone gets a bare TObject pointer and has to find out for itself whether it is a probe
    // with a host number from 1 to 254. The list holds null, objects of other classes, and real
    // probes one below and one above that range.
    const std::vector<std::pair<const char *, TObject *>> senders = {
        {"nothing", nullptr},
        {"plain object", &plain},
        {"timer", &form.Timer_Kontrola},
        {"window", &form},
        {"host 0", &outside},
        {"host 255", &beyond},
    };
    for (const auto &[what, sender] : senders) {
        SCOPED_TRACE(what);
        ping.ThreadDone(sender);
        EXPECT_EQ(ping.Times, before.Times);
        EXPECT_EQ(ping.Names, before.Names);
        EXPECT_EQ(ping.Failures, before.Failures);
        EXPECT_EQ(ping.Refusals, before.Refusals);
    }
}

// ---------------------------------------------------------------------------------------------
// Timers and the start of the sweep.

TEST_F(FormTest, ProgressBarCyclesThroughItsRange)
{
    // The handler keeps its place in the timer's Tag. It is called directly here, so the ticks do
    // not depend on a clock.
    form.Timer_Progress.Tag = 0;
    std::vector<int> positions;
    for (int tick = 0; tick < 12; ++tick) {
        form.Timer_ProgressTimer(&form.Timer_Progress);
        positions.push_back(form.ProgressBar1.Position());
    }
    // The position moves before it is shown, so the first tick gives 1 and not 0. After the
    // maximum of 10 it goes back to 0, a cycle of 11 ticks.
    EXPECT_EQ(positions, (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 0, 1}));

    // The bounds are read at every tick.
    form.ProgressBar1.SetRange(0, 2);
    form.Timer_Progress.Tag = 0;
    positions.clear();
    for (int tick = 0; tick < 5; ++tick) {
        form.Timer_ProgressTimer(&form.Timer_Progress);
        positions.push_back(form.ProgressBar1.Position());
    }
    // With the range cut to 0 to 2 the cycle is three ticks long.
    EXPECT_EQ(positions, (std::vector<int>{1, 2, 0, 1, 2}));
}

TEST_F(FormTest, FirstActivationStartsTheOnlySweep)
{
    setParameters({"10.0.0"});
    form.FormCreate(&form);
    TPingObject &ping = TForm1Access::ping(form);
    // Leftovers in the table and in the Tag show that the start of the sweep resets both. The name
    // must be gone and the Tag back at 0 afterwards.
    ping.Names[5] = "left over";
    form.Timer_Progress.Tag = 7;

    form.FormActivate(&form);
    form.FormActivate(&form); // back from another window
    form.FormActivate(&form);

    // Three activations but 254 launches, not 762: the first one clears the flag that the others
    // look at.
    ASSERT_EQ(launches.size(), 254u);
    for (int host = 1; host <= kHostCount; ++host) {
        SCOPED_TRACE(host);
        // Launches come in host order, so host n sits at index n - 1.
        // PollWritesReportsOnceNothingIsPending relies on the same order.
        const Launch &launch = launches.at(static_cast<size_t>(host - 1));
        EXPECT_EQ(launch.index, host);
        EXPECT_EQ(launch.host(), "10.0.0." + std::to_string(host));
        EXPECT_TRUE(launch.onDone);
        EXPECT_EQ(ping.Times[host], PendingMark);
        EXPECT_EQ(ping.Names[host], "");
    }
    EXPECT_EQ(launches[8].host(), "10.0.0.9");
    EXPECT_EQ(launches[99].host(), "10.0.0.100");
    EXPECT_FALSE(TForm1Access::firstActivate(form));
    EXPECT_TRUE(form.Timer_Kontrola.Enabled());
    EXPECT_TRUE(form.Timer_Progress.Enabled());
    EXPECT_EQ(form.Timer_Progress.Tag, 0);
    EXPECT_FALSE(ping.AllDone());
    EXPECT_EQ(ping.Pending, 254);
    // The timers were really started by the activation, so they are stopped before the test ends.
    form.Timer_Kontrola.SetEnabled(false);
    form.Timer_Progress.SetEnabled(false);
}

TEST_F(FormTest, ActivationBeforeCreationStartsNothing)
{
    form.FormActivate(&form);
    EXPECT_TRUE(launches.empty());
    EXPECT_FALSE(form.Timer_Kontrola.Enabled());
}

// The probes get the addresses that the prefix was read as, once; the reports keep it as written.
TEST_F(FormTest, ProbesGetTheAddressesOfThePrefixReadOnce)
{
    for (const char *written : {"010.088.001", "10.88.1.0/24", "10.88.1..."}) {
        SCOPED_TRACE(written);
        setParameters({written});
        // A form sweeps only once, so each way of writing the prefix needs a form of its own.
        TForm1 other;
        launches.clear();
        // Copied before FormActivate, so the new form records into this fixture's list and starts
        // no real probe. The list is cleared for each form, which keeps the count at 254.
        other.m_launchProbe = form.m_launchProbe;
        other.FormCreate(&other);
        other.FormActivate(&other);
        ASSERT_EQ(launches.size(), 254u);
        EXPECT_EQ(launches.front().host(), "10.88.1.1");
        EXPECT_EQ(launches[9].host(), "10.88.1.10");
        EXPECT_EQ(launches.back().host(), "10.88.1.254");
        // The text keeps leading zeros but loses "/24" and surplus dots, and it ends in exactly
        // one dot. The probes' addresses are the same for all three.
        EXPECT_EQ(TForm1Access::prefix(other),
                  std::string(written) == "010.088.001" ? "010.088.001." : "10.88.1.");
        other.Timer_Kontrola.SetEnabled(false);
        other.Timer_Progress.SetEnabled(false);
    }
    launches.clear();
    // This network's number is zero. It must count as a network like any other and not as one that
    // could not be read.
    setParameters({"0.0.0"});
    form.FormCreate(&form);
    form.FormActivate(&form);
    ASSERT_EQ(launches.size(), 254u);
    EXPECT_EQ(launches.front().host(), "0.0.0.1");
    EXPECT_EQ(launches.back().host(), "0.0.0.254");
    form.Timer_Kontrola.SetEnabled(false);
    form.Timer_Progress.SetEnabled(false);
}

// ---------------------------------------------------------------------------------------------
// From the sweep to the reports.

class ReportTest : public FormTest {
protected:
    // A window as after a sweep with `prefix` and the given answers; every other host silent.
    void sweepDone(const std::string &prefix, const std::map<int, std::pair<int32_t, std::string>> &answers)
    {
        // Sets the state directly, without FormCreate or a sweep. Times and Names are written for
        // all hosts, but Failures and Refusals are left alone, so a test that reuses the form must
        // clear them itself. The output folder is reset too, so a different one has to be set
        // after this call.
        TForm1Access::prefix(form) = prefix;
        TForm1Access::setOutputDir(form, folder.str());
        TPingObject &ping = TForm1Access::ping(form);
        for (int host = 1; host <= kHostCount; ++host) {
            ping.Times[host] = -1;
            ping.Names[host] = "???";
        }
        for (const auto &[host, answer] : answers) {
            ping.Times[host] = answer.first;
            ping.Names[host] = answer.second;
        }
    }

    void sweepDoneMixed()
    {
        // The answers cover the edges: the first and last host, a time of 0 ms, and two hosts
        // without a name. The golden files app_mixed.txt and app_mixed.dat belong to exactly this
        // set.
        sweepDone("192.168.1.", {{1, {12, "gateway.lab"}},
                                 {7, {3, "seven.lab"}},
                                 {12, {0, ""}},
                                 {100, {5, ""}},
                                 {254, {1000, "last.lab"}}});
    }

    // What writing the reports raised: the I/O error's text, or "no error".
    std::string writeResultsError()
    {
        // Only I/O errors are turned into text. Any other exception leaves the helper and fails
        // the test.
        try {
            TForm1Access::writeResults(form);
        } catch (const EInOutError &error) {
            return error.what();
        }
        return "no error";
    }

    // A member of the derived fixture, so the base's form already exists when the filter is
    // installed on it, and the filter is gone before the form is.
    CloseCounter closing{form};

    // The prefix brings its own final dot, so only the letters of the extension are added: "_" +
    // "10.0.0." + "txt" gives "_10.0.0.txt".
    fs::path full(const std::string &prefix) const { return folder.path() / ("_" + prefix + "txt"); }
    fs::path brief(const std::string &prefix) const { return folder.path() / ("_" + prefix + "dat"); }

    TempFolder folder;
};

TEST_F(ReportTest, MixedSweepGivesBothReports)
{
    sweepDoneMixed();
    TForm1Access::writeResults(form);

    EXPECT_EQ(readFile(full("192.168.1.")), golden("app_mixed.txt"));
    EXPECT_EQ(readFile(brief("192.168.1.")), golden("app_mixed.dat"));
    // While the reports are written the gauge takes the progress bar's place and counts hosts up
    // to 254.
    EXPECT_FALSE(form.ProgressBar1.Visible());
    EXPECT_TRUE(form.Gauge1.Visible());
    EXPECT_EQ(form.Gauge1.Progress(), 254);
    // One close request, sent after both files are written. The failure tests below expect none.
    EXPECT_EQ(closing.closes, 1);
}

// The exit code that the closed window leaves: 3 only when echoes could not be sent, whatever
// else came back; an I/O error leaves it alone (the box's own end decides).
TEST_F(ReportTest, WrittenReportsSetTheExitCode)
{
    struct Case {
        const char *what;
        int failure;      // of host 200
        TRefusal refusal; // of host 201
        bool writable;
        int exitCode;
    };
    // The last case combines a failed send with a folder that cannot be written. It expects 0
    // because the code is set only after the reports are out.
    const Case cases[] = {
        {"every echo sent", 0, {}, true, 0},
        {"one echo not sent", EHOSTUNREACH, {}, true, kExitEchoesNotSent},
        {"refused: an answer", 0, {"192.0.2.1", "Administratively prohibited"}, true, 0},
        {"both", EPERM, {"192.0.2.1", "Administratively prohibited"}, true, kExitEchoesNotSent},
        {"reports not written", EHOSTUNREACH, {}, false, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // ExitCode is global and keeps the value of the case before, so without this reset a
        // left-over 3 could pass for a result.
        ExitCode = 0;
        sweepDoneMixed();
        TPingObject &ping = TForm1Access::ping(form);
        // sweepDoneMixed leaves these two arrays as they are, so the entries of the case before
        // are wiped here. Hosts 200 and 201, set next, are silent in the mixed sweep.
        ping.Failures.fill(0);
        ping.Refusals.fill({});
        ping.Failures[200] = c.failure;
        ping.Refusals[201] = c.refusal;
        // Must follow sweepDoneMixed, which sets the folder back to the one that can be written.
        if (!c.writable)
            TForm1Access::setOutputDir(form, folder.str() + "/missing");
        EXPECT_EQ(writeResultsError(), c.writable ? "no error" : "File not found");
        EXPECT_EQ(ExitCode, c.exitCode);
    }
    // Leaves the global as later tests expect it.
    ExitCode = 0;
}

TEST_F(ReportTest, NoHostAnsweredGivesEmptyShortReport)
{
    sweepDone("10.0.0.", {});
    TForm1Access::writeResults(form);
    EXPECT_EQ(readFile(full("10.0.0.")), golden("app_silent.txt"));
    // The file has to exist even though nobody answered. Its size is checked as well, because
    // readFile would give "" for a missing file too.
    ASSERT_TRUE(fs::exists(brief("10.0.0.")));
    EXPECT_EQ(fs::file_size(brief("10.0.0.")), 0u);
}

TEST_F(ReportTest, EveryHostAnsweredGives254LinesInBoth)
{
    std::map<int, std::pair<int32_t, std::string>> answers;
    // Odd hosts take 1 ms and even ones 0, and every third has no name. Host 6, for example,
    // answers in 0 ms without a name and must still be in the short report.
    for (int host = 1; host <= kHostCount; ++host)
        answers[host] = {host % 2, host % 3 == 0 ? "" : "h" + std::to_string(host)};
    sweepDone("10.1.2.", answers);
    TForm1Access::writeResults(form);

    std::string expectedFull;
    std::string expectedBrief;
    for (int host = 1; host <= kHostCount; ++host) {
        const auto &[time, name] = answers[host];
        const std::string address = "10.1.2." + std::to_string(host) + ":\t";
        // Fields are separated by tabs and lines end in "\r\n", on Linux too. The short report
        // differs only in leaving out the time.
        expectedFull += address + std::to_string(time) + "\t" + name + "\r\n";
        expectedBrief += address + name + "\r\n";
    }
    EXPECT_EQ(readFile(full("10.1.2.")), expectedFull);
    EXPECT_EQ(readFile(brief("10.1.2.")), expectedBrief);
}

TEST_F(ReportTest, DotPrefixNamesTheFilesUnderscoreDot)
{
    sweepDone(".", {{1, {0, "one"}}, {2, {7, ""}}});
    TForm1Access::writeResults(form);
    EXPECT_EQ(readFile(folder.path() / "_.txt"), golden("app_dot.txt"));
    EXPECT_EQ(readFile(folder.path() / "_.dat"), golden("app_dot.dat"));
    // A default-made iterator marks the end, so this counts the entries: the two reports and no
    // stray file beside them.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder.path()), fs::directory_iterator()), 2);
}

TEST_F(ReportTest, EarlierReportsAreReplacedInFull)
{
    // Longer than either new report: 254 lines of at most 30 bytes stay below 8000. If the files
    // were overwritten without being cut first, a tail of x's would remain.
    const std::string old(20000, 'x');
    writeFile(full("192.168.1."), old);
    writeFile(brief("192.168.1."), old);
    sweepDoneMixed();
    TForm1Access::writeResults(form);
    EXPECT_EQ(readFile(full("192.168.1.")), golden("app_mixed.txt"));
    EXPECT_EQ(readFile(brief("192.168.1.")), golden("app_mixed.dat"));
    EXPECT_EQ(std::distance(fs::directory_iterator(folder.path()), fs::directory_iterator()), 2);
}

// The whole road through the window's handlers: activation, reports arriving in any order,
// polls, and the reports at the first poll that finds nothing pending.
TEST_F(ReportTest, PollWritesReportsOnceNothingIsPending)
{
    setParameters({"192.168.1", folder.str()});
    form.FormCreate(&form);
    form.FormActivate(&form);
    ASSERT_EQ(launches.size(), 254u);

    // The same answers as in sweepDoneMixed, so the same golden files apply to a sweep that goes
    // through the real handlers.
    const std::map<int, std::pair<int32_t, std::string>> answers = {
        {1, {12, "gateway.lab"}}, {7, {3, "seven.lab"}}, {12, {0, ""}}, {100, {5, ""}},
        {254, {1000, "last.lab"}}};
    // Ends one probe through the callback recorded at its launch. The probe lives only until the
    // lambda returns, so the handler must take the result during the call.
    auto report = [&](int host) {
        const auto it = answers.find(host);
        FinishedProbe probe(host, it == answers.end() ? -1 : it->second.first,
                            it == answers.end() ? "???" : it->second.second);
        launches.at(static_cast<size_t>(host - 1)).onDone(&probe);
    };
    // Reports from the last host down and leaves out host 1, so the first poll finds exactly one
    // pending.
    for (int host = kHostCount; host >= 2; --host)
        report(host);

    // With a host pending the poll must change nothing that can be seen: the timer stays on and no
    // file appears. Pending is 1 afterwards because the poll itself did the count.
    form.Timer_KontrolaTimer(&form.Timer_Kontrola);
    EXPECT_TRUE(form.Timer_Kontrola.Enabled());
    EXPECT_FALSE(fs::exists(full("192.168.1.")));
    EXPECT_EQ(TForm1Access::ping(form).Pending, 1);

    report(1);
    form.Timer_KontrolaTimer(&form.Timer_Kontrola);
    // The poll switches itself off when it finds the sweep complete, so the reports are written
    // once and the window gets a single close request.
    EXPECT_FALSE(form.Timer_Kontrola.Enabled());
    EXPECT_EQ(readFile(full("192.168.1.")), golden("app_mixed.txt"));
    EXPECT_EQ(readFile(brief("192.168.1.")), golden("app_mixed.dat"));
    EXPECT_EQ(closing.closes, 1);
    form.Timer_Progress.SetEnabled(false);
}

// ---------------------------------------------------------------------------------------------
// Failures: the error leaves WriteResults for the framework's box; the window stays open.

TEST_F(ReportTest, MissingFolderGivesFileNotFound)
{
    sweepDoneMixed();
    // After sweepDoneMixed, which would set the folder back.
    TForm1Access::setOutputDir(form, folder.str() + "/missing");
    EXPECT_EQ(writeResultsError(), "File not found");
    EXPECT_FALSE(fs::exists(folder.path() / "missing"));
    // The gauge is already shown when the first file fails to open, so the window stays in this
    // state while the error is handled.
    EXPECT_TRUE(form.Gauge1.Visible());
    EXPECT_FALSE(form.ProgressBar1.Visible());
    EXPECT_EQ(closing.closes, 0);
}

TEST_F(ReportTest, ReadOnlyFullReportStaysAsItWas)
{
    writeFile(full("192.168.1."), "old full\r\n");
    writeFile(brief("192.168.1."), "old short\r\n");
    fs::permissions(full("192.168.1."), fs::perms::owner_read | fs::perms::group_read |
                                            fs::perms::others_read);
    sweepDoneMixed();
    EXPECT_EQ(writeResultsError(), "File access denied");
    // The full report comes first, so its failure also keeps the short one from being opened. Both
    // old files must survive byte for byte, neither cut nor replaced.
    EXPECT_EQ(readFile(full("192.168.1.")), "old full\r\n");
    EXPECT_EQ(readFile(brief("192.168.1.")), "old short\r\n");
    EXPECT_EQ(std::distance(fs::directory_iterator(folder.path()), fs::directory_iterator()), 2);
    EXPECT_EQ(closing.closes, 0);
}

// The full report is complete and closed before the short one is tried.
TEST_F(ReportTest, ReadOnlyShortReportLeavesFullReportComplete)
{
    writeFile(brief("192.168.1."), "old short\r\n");
    fs::permissions(brief("192.168.1."), fs::perms::owner_read);
    sweepDoneMixed();
    EXPECT_EQ(writeResultsError(), "File access denied");
    EXPECT_EQ(readFile(full("192.168.1.")), golden("app_mixed.txt"));
    EXPECT_EQ(readFile(brief("192.168.1.")), "old short\r\n");
    EXPECT_EQ(form.Gauge1.Progress(), 254); // the first pass ran to its end
    EXPECT_EQ(closing.closes, 0);
}

// Through the real poll timer: the framework's guard shows the error in its box, the poll
// stays off and the window stays open.
TEST_F(ReportTest, FailureInThePollShowsTheErrorBoxAndKeepsTheWindow)
{
    std::vector<std::string> boxes;
    // The replacement collects the texts instead of showing a box. It refers to the local `boxes`,
    // so the previous presenter must be back before that goes out of scope.
    const ErrorBoxPresenter previous = setErrorBoxPresenter(
        [&boxes](const std::string &, const std::string &text) { boxes.push_back(text); });
    sweepDoneMixed();
    TForm1Access::setOutputDir(form, folder.str() + "/missing");

    // One millisecond instead of the designed 1000, so the poll comes due almost at once.
    form.Timer_Kontrola.SetInterval(1);
    form.Timer_Kontrola.SetEnabled(true);
    QElapsedTimer clock;
    clock.start();
    // The timer fires only while events are processed, so the loop does that by hand. The limit of
    // 60 seconds turns a missing box into a failed comparison instead of an endless wait.
    while (boxes.empty() && clock.elapsed() < 60000)
        QApplication::processEvents(QEventLoop::AllEvents, 10);
    setErrorBoxPresenter(previous);

    // The box names the file it could not write.
    EXPECT_EQ(boxes, (std::vector<std::string>{"cannot write " + folder.str() +
                                               "/missing/_192.168.1.txt: File not found."}));
    EXPECT_FALSE(form.Timer_Kontrola.Enabled());
    EXPECT_TRUE(form.Gauge1.Visible());
    EXPECT_EQ(closing.closes, 0);
}

// A folder without write right; root may write anywhere, so only an ordinary user sees it.
TEST_F(ReportTest, FolderWithoutWriteRightGivesFileAccessDenied)
{
    if (geteuid() == 0)
        GTEST_SKIP() << "root writes into any folder";
    // Read and execute still allow listing and entering the folder, but no file can be created in
    // it.
    fs::permissions(folder.path(), fs::perms::owner_read | fs::perms::owner_exec);
    sweepDoneMixed();
    EXPECT_EQ(writeResultsError(), "File access denied");
    fs::permissions(folder.path(), fs::perms::owner_all);
    // The failed attempt must leave no file behind, not even an empty one.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder.path()), fs::directory_iterator()), 0);
}

// ---------------------------------------------------------------------------------------------
// The reports' names, checked when the folder is opened: what would fail is named before any
// echo, and the check itself changes nothing in the folder.

namespace {

// Every entry of a folder with its content (a file's) and permission bits.
std::map<std::string, std::pair<std::string, fs::perms>> folderState(const fs::path &path)
{
    // The map sorts by name. A directory iterator promises no order, so two listings of an
    // unchanged folder could not simply be compared entry by entry.
    std::map<std::string, std::pair<std::string, fs::perms>> state;
    for (const auto &entry : fs::directory_iterator(path))
        state[entry.path().filename().string()] = {
            entry.is_regular_file() ? readFile(entry.path()) : "",
            entry.symlink_status().permissions()};
    return state;
}

} // namespace

TEST_F(ReportTest, ReportsProblemNamesTheFirstReportThatCannotBeWritten)
{
    const fs::perms readOnly = fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read;
    struct Case {
        const char *what;
        std::function<void()> prepare;
        std::string expected; // after the folder's path
    };
    // An empty `expected` means that no problem is to be reported. Errors with a text of their own
    // appear in words and others by number, which is why the folder in the file's place is
    // expected as "I/O error" with EISDIR.
    const std::vector<Case> cases = {
        {"nothing there", [] {}, ""},
        {"earlier reports", [&] {
             writeFile(full("192.168.1."), "old full\r\n");
             writeFile(brief("192.168.1."), "old short\r\n");
         }, ""},
        {"read-only full report", [&] {
             writeFile(full("192.168.1."), "old full\r\n");
             fs::permissions(full("192.168.1."), readOnly);
         }, "/_192.168.1.txt: File access denied"},
        {"read-only short report", [&] {
             writeFile(brief("192.168.1."), "old short\r\n");
             fs::permissions(brief("192.168.1."), readOnly);
         }, "/_192.168.1.dat: File access denied"},
        {"a folder in the full report's place", [&] { fs::create_directory(full("192.168.1.")); },
         "/_192.168.1.txt: I/O error " + std::to_string(EISDIR)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The cases share one folder, so it is emptied first. Rights are added back before the
        // removal because earlier cases left read-only files.
        for (const auto &entry : fs::directory_iterator(folder.path())) {
            fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add);
            fs::remove_all(entry.path());
        }
        c.prepare();
        sweepDoneMixed();
        // Taken after the preparation and right before the check, so a difference can only come
        // from ReportsProblem. In the case with an empty folder this also shows that the check
        // creates no file.
        const auto before = folderState(folder.path());
        EXPECT_EQ(form.ReportsProblem(),
                  c.expected.empty() ? "" : "cannot write " + folder.str() + c.expected);
        EXPECT_EQ(folderState(folder.path()), before);
    }
}

TEST_F(ReportTest, ReportsProblemOfAFolderThatIsGoneOrAPrefixThatNamesNoFile)
{
    sweepDoneMixed();
    TForm1Access::setOutputDir(form, folder.str() + "/missing");
    EXPECT_EQ(form.ReportsProblem(),
              "cannot write " + folder.str() + "/missing/_192.168.1.txt: File not found");
    // A slash inside the prefix turns the file name into a path: the folder "_10.0" would have to
    // exist for "0.txt" to be made in it.
    sweepDone("10.0/0.", {});
    EXPECT_EQ(form.ReportsProblem(), "cannot write " + folder.str() + "/_10.0/0.txt: File not found");
    // The name comes to 305 bytes, beyond the 255 that Linux file systems commonly allow for one
    // name.
    sweepDone(std::string(300, '1') + ".", {});
    EXPECT_EQ(form.ReportsProblem(), "cannot write " + folder.str() + "/_" + std::string(300, '1') +
                                         ".txt: I/O error " + std::to_string(ENAMETOOLONG));
    EXPECT_TRUE(folderState(folder.path()).empty());
}

// ---------------------------------------------------------------------------------------------
// The program itself.

TEST(EntryTest, WithoutParametersTheProgramEndsWithZero)
{
    // The second entry is a pair of shell quotes, which reaches the program as one empty word.
    for (const std::string arguments : {"", " ''"}) {
        SCOPED_TRACE(arguments);
        const std::string command = std::string("'") + VARKESH_PATH + "'" + arguments + " 2>&1";
        const int status = std::system(command.c_str());
        // std::system returns a wait status, not an exit code. WEXITSTATUS has a meaning only if
        // the program ended by itself and not by a signal.
        ASSERT_TRUE(WIFEXITED(status));
        if (WEXITSTATUS(status) == 2)
            GTEST_SKIP() << "this process may not ping here, so the program refuses to start";
        EXPECT_EQ(WEXITSTATUS(status), 0);
    }
}

// In a network namespace of its own, where ping sockets start disallowed, and without the
// raw-socket right, the program refuses before any window exists and writes nothing.
TEST(EntryTest, WithoutTheRightToPingTheProgramRefusesToStart)
{
    // Tries out a namespace before the real run, since being root is not always enough, for
    // instance inside a container.
    if (geteuid() != 0 || std::system("unshare -n true 2>/dev/null") != 0)
        GTEST_SKIP() << "needs root to make a network namespace";
    TempFolder folder;
    // Root would normally hold the raw-socket right. Taking it out of the bounding and the
    // inheritable set keeps the program from gaining it when setpriv executes it.
    const std::string command = std::string("unshare -n setpriv --bounding-set=-net_raw "
                                            "--inh-caps=-net_raw '") +
                                VARKESH_PATH + "' 10.0.0 '" + folder.str() + "' 2>&1";
    FILE *pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    char buffer[256];
    // Reads until the program closes its end. Waiting in pclose first could block for good if the
    // output filled the pipe.
    while (const size_t n = fread(buffer, 1, sizeof buffer, pipe))
        output.append(buffer, n);
    const int status = pclose(pipe);
    ASSERT_TRUE(WIFEXITED(status)) << output;
    EXPECT_EQ(WEXITSTATUS(status), 2) << output;
    // The refusal must name both ways to get the right: the kernel setting for the groups that may
    // open ping sockets, and the capability for raw ones.
    EXPECT_NE(output.find("ping_group_range"), std::string::npos) << output;
    EXPECT_NE(output.find("cap_net_raw"), std::string::npos) << output;
    // The folder was given on the command line, yet the refusal comes before any report is made in
    // it.
    EXPECT_TRUE(fs::is_empty(folder.path()));
}

} // namespace
