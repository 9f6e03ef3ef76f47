// A headless run on a terminal: one progress line on standard error ("probes reported n/m",
// then "writing reports n%"), with the program's own messages on lines above it. The platform
// decides whether there is such a terminal (enableTerminalProgress); otherwise all of this is
// silent.

#include "framework/terminal_line.h"

#include "framework/framework_internal.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <optional>

namespace {

struct TerminalProgress {
    bool enabled = false;
    bool shown = false;
    std::atomic<int> started{0};
    int reported = 0;
    int percent = -1;
    // A gauge counted over its passes: the steps of the passes before this one, and the
    // progress last seen.
    long long gaugeDone = 0;
    std::optional<int> gaugeLast;

    void show(const std::string &line)
    {
        std::fprintf(stderr, "\r%s\033[K", line.c_str());
        std::fflush(stderr);
        shown = true;
    }
    void erase()
    {
        if (!shown)
            return;
        std::fputs("\r\033[K", stderr);
        std::fflush(stderr);
        shown = false;
    }
};

TerminalProgress g_progress;

} // namespace

void framework::enableTerminalProgress(bool enabled)
{
    g_progress.enabled = enabled;
}

void framework::eraseTerminalProgress()
{
    g_progress.erase();
}

void framework::noteThreadStarted()
{
    ++g_progress.started;
}

void framework::noteThreadReported()
{
    if (!g_progress.enabled)
        return;
    ++g_progress.reported;
    g_progress.show("probes reported " + std::to_string(g_progress.reported) + "/" +
                    std::to_string(g_progress.started.load()));
}

void framework::noteGaugeProgress(int progress, int minValue, int maxValue, int total)
{
    if (!g_progress.enabled)
        return;
    int percent = percentOf(progress, minValue, maxValue);
    if (total > 0) {
        // Going back is the next pass: the one before counts as done up to where it got.
        if (g_progress.gaugeLast && progress < *g_progress.gaugeLast)
            g_progress.gaugeDone += *g_progress.gaugeLast - minValue;
        g_progress.gaugeLast = progress;
        percent = static_cast<int>(
            std::min<long long>(100, (g_progress.gaugeDone + progress - minValue) * 100 / total));
    }
    if (percent == g_progress.percent)
        return;
    g_progress.percent = percent;
    g_progress.show("writing reports " + std::to_string(percent) + "%");
}

void showOnTerminal(const std::string &line)
{
    if (!g_progress.enabled)
        return;
    g_progress.erase();
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
    g_progress.percent = -1; // the progress line comes back at its next step
}
