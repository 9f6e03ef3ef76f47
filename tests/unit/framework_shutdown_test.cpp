// How the process ends: the window closed mid-work, a termination signal, the error box
// without a display. Each case runs the helper program as a child.

#include "test_support.h"

#include <array>
#include <cerrno>
#include <fcntl.h>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <pty.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <utility>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace {

using namespace std::chrono_literals;

struct Child {
    pid_t pid = -1;
    int out = -1; // its standard output
    int err = -1; // its standard error
};

// The helper's command line for a mode, with this environment less any display variable, so
// that the framework has to choose the offscreen platform by itself. Ready for execve.
class HelperCommand {
public:
    explicit HelperCommand(std::string mode) : m_mode(std::move(mode))
    {
        for (char **entry = environ; *entry; ++entry) {
            const std::string variable = *entry;
            if (variable.rfind("DISPLAY=", 0) == 0 || variable.rfind("WAYLAND_DISPLAY=", 0) == 0 ||
                variable.rfind("QT_QPA_PLATFORM=", 0) == 0)
                continue;
            m_environment.push_back(variable);
        }
        for (std::string &variable : m_environment)
            m_envp.push_back(variable.data());
        m_envp.push_back(nullptr);
        m_argv = {m_program.data(), m_mode.data(), nullptr};
    }
    HelperCommand(const HelperCommand &) = delete;
    HelperCommand &operator=(const HelperCommand &) = delete;

    [[noreturn]] void exec()
    {
        ::execve(m_argv[0], m_argv.data(), m_envp.data());
        ::_exit(127);
    }

private:
    std::string m_program = FRAMEWORK_SHUTDOWN_HELPER;
    std::string m_mode;
    std::vector<std::string> m_environment;
    std::vector<char *> m_envp;
    std::array<char *, 3> m_argv{};
};

// Starts the helper with the given mode, headless.
Child startHelper(const std::string &mode)
{
    HelperCommand command(mode);
    int out[2];
    int err[2];
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0)
        return {};
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(out[1], STDOUT_FILENO);
        ::dup2(err[1], STDERR_FILENO);
        command.exec();
    }
    ::close(out[1]);
    ::close(err[1]);
    return {pid, out[0], err[0]};
}

// Everything until the end (or an error: EIO on a terminal whose writer has gone); closes fd.
std::string readAll(int fd)
{
    std::string text;
    char buffer[4096];
    ssize_t got;
    while ((got = ::read(fd, buffer, sizeof buffer)) > 0 || (got < 0 && errno == EINTR))
        if (got > 0)
            text.append(buffer, static_cast<size_t>(got));
    ::close(fd);
    return text;
}

// Waits for the child within a generous limit (a hang is a failure, slowness is not); kills it
// when the limit passes. Gives the wait status, or -1 on a hang.
int waitFor(const Child &child)
{
    return waitForChild(child.pid, 60s);
}

// Each way the helper can end: the window closed while threads are blocked, a termination
// signal (closes the window as the user would), the error box without a display (standard error
// and exit code 1), and closing during creation (ends before anything runs).
TEST(Shutdown, EachWayOfEndingHasItsExitCode)
{
    const struct {
        const char *mode;
        int signal; // sent once the helper is ready; 0: none
        const char *status;
        const char *lastLine; // on standard error; Qt may have warned about something before it
    } cases[] = {
        {"close", 0, "exit 0", nullptr},
        {"signal", SIGTERM, "exit 0", nullptr},
        {"signal", SIGINT, "exit 0", nullptr},
        {"signal", SIGHUP, "exit 0", nullptr},
        {"error", 0, "exit 1", "framework_shutdown_helper: boom.\n"},
        {"create", 0, "exit 0", nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.mode) + " " + (c.signal ? strsignal(c.signal) : ""));
        const Child child = startHelper(c.mode);
        ASSERT_GT(child.pid, 0);
        if (c.signal) {
            char ready[6] = {};
            ASSERT_EQ(::read(child.out, ready, 6), 6);
            EXPECT_EQ(std::string(ready, 6), "ready\n");
            ::kill(child.pid, c.signal);
        } else {
            ::close(child.out);
        }
        const int status = waitFor(child);
        if (c.signal)
            ::close(child.out);
        const std::string err = readAll(child.err);
        EXPECT_EQ(describeStatus(status), c.status) << err;
        EXPECT_EQ(err.find("Sanitizer"), std::string::npos) << err;
        if (c.lastLine) {
            const std::string last = c.lastLine;
            ASSERT_GE(err.size(), last.size()) << err;
            EXPECT_EQ(err.substr(err.size() - last.size()), last) << err;
        }
    }
}

// Runs the helper in the given mode on a pseudo-terminal: what the terminal received, and how
// the helper ended.
std::pair<std::string, std::string> onTerminal(const std::string &mode)
{
    HelperCommand command(mode);
    int terminal = -1;
    const pid_t pid = ::forkpty(&terminal, nullptr, nullptr, nullptr);
    if (pid < 0)
        return {"", "forkpty failed"};
    if (pid == 0)
        command.exec();
    // The reading ends with EIO once the child has gone and the terminal has no writer left.
    const std::string screen = readAll(terminal);
    return {screen, describeStatus(waitFor({pid, -1, -1}))};
}

TEST(TerminalProgress, OneErasedLineOnATerminal)
{
    const auto [screen, status] = onTerminal("progress");
    EXPECT_EQ(status, "exit 0") << screen;
    EXPECT_NE(screen.find("\rprobes reported 1/254\033[K"), std::string::npos) << screen;
    EXPECT_NE(screen.find("\rprobes reported 254/254\033[K"), std::string::npos) << screen;
    EXPECT_NE(screen.find("\rwriting reports 1%\033[K"), std::string::npos) << screen;
    EXPECT_NE(screen.find("\rwriting reports 99%\033[K"), std::string::npos) << screen;
    EXPECT_EQ(screen.find("writing reports 100%"), std::string::npos) << screen;
    const std::string erase = "\r\033[K";
    ASSERT_GE(screen.size(), erase.size());
    EXPECT_EQ(screen.substr(screen.size() - erase.size()), erase) << "erased at the end";
}

// Two passes of the gauge counted as one job: every percent from 0 to 100 once, in order; then
// the last line on a line of its own, which stays.
TEST(TerminalProgress, PassesCountAsOneJobAndTheLastLineStays)
{
    const auto [screen, status] = onTerminal("passes");
    EXPECT_EQ(status, "exit 0") << screen;
    std::vector<int> percents;
    const std::string mark = "\rwriting reports ";
    for (size_t at = screen.find(mark); at != std::string::npos; at = screen.find(mark, at + 1))
        percents.push_back(std::atoi(screen.c_str() + at + mark.size()));
    std::vector<int> once(101);
    for (int percent = 0; percent <= 100; ++percent)
        once[static_cast<size_t>(percent)] = percent;
    EXPECT_EQ(percents, once) << screen;
    const std::string ending = "\rwriting reports 100%\033[K\r\033[Khelper done\r\n";
    ASSERT_GE(screen.size(), ending.size());
    EXPECT_EQ(screen.substr(screen.size() - ending.size()), ending) << "the last line stays";
}

TEST(TerminalProgress, NothingOnAPipe)
{
    for (const std::string mode : {"progress", "passes"}) {
        SCOPED_TRACE(mode);
        const Child child = startHelper(mode);
        ASSERT_GT(child.pid, 0);
        ::close(child.out);
        const int status = waitFor(child);
        const std::string err = readAll(child.err);
        EXPECT_EQ(describeStatus(status), "exit 0") << err;
        EXPECT_EQ(err, "");
    }
}

} // namespace
