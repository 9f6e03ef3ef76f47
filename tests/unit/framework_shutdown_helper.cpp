// A small program on the framework, for the tests of how the process ends:
//   framework_shutdown_helper close    starts 254 threads blocked in main-thread calls or in
//                                      poll, then closes its window itself
//   framework_shutdown_helper signal   starts them, prints "ready" and waits for a signal
//   framework_shutdown_helper error    raises in its activation handler
//   framework_shutdown_helper create   closes its window inside its creation handler
//   framework_shutdown_helper progress 254 threads that end at once, then a gauge counting
//                                      through 254 hosts, then the window closes
//   framework_shutdown_helper passes   the same with two passes of the gauge counted as one
//                                      job on a terminal, and a last line for the terminal

#include "framework/controls.h"
#include "framework/timer.h"
#include "framework/form.h"
#include "framework/signals.h"
#include "framework/application.h"
#include "framework/terminal_line.h"
#include "framework/thread.h"

#include <cstdio>
#include <poll.h>
#include <string>
#include <unistd.h>

namespace {

int g_neverReadable[2] = {-1, -1};

// Half of them keep the main thread busy with calls, half wait in poll for ever.
class BlockedThread : public TThread {
public:
    explicit BlockedThread(int number) : m_number(number) { FreeOnTerminate = true; }

protected:
    void Execute() override
    {
        if (m_number % 2 == 0) {
            for (;;)
                Synchronize([] {});
        }
        pollfd wait{g_neverReadable[0], POLLIN, 0};
        for (;;)
            ::poll(&wait, 1, -1);
    }

private:
    int m_number;
};

class QuickThread : public TThread {
public:
    QuickThread() { FreeOnTerminate = true; }

protected:
    void Execute() override {}
};

class HelperForm : public TForm {
public:
    explicit HelperForm(std::string mode)
        : m_closer(*this), m_later(*this), m_gauge(*this), m_mode(std::move(mode))
    {
        m_gauge.SetBounds(8, 16, 180, 20);
        m_gauge.SetRange(0, 255);
        m_gauge.SetVisible(false);
        SetCaption("helper");
        SetClientSize(200, 50);
        SetFixedSingleBorder();
        OnCreate = [this](TObject *) {
            if (m_mode == "create")
                Close();
        };
        OnActivate = [this](TObject *) { activated(); };
        m_closer.SetInterval(200);
        m_closer.OnTimer = [this](TObject *) { Close(); };
        m_later.SetInterval(1);
        m_later.OnTimer = [this](TObject *) {
            m_later.SetEnabled(false);
            countThroughHosts();
        };
    }

private:
    void activated()
    {
        if (m_started)
            return;
        m_started = true;
        if (m_mode == "error")
            throw Exception("boom");
        if (m_mode == "progress" || m_mode == "passes") {
            for (int number = 1; number <= 254; ++number) {
                QuickThread *thread = TThread::Create<QuickThread>();
                thread->OnTerminate = [this](TObject *) {
                    if (++m_reported < 254)
                        return;
                    // "passes" as the program does it: from a timer, after the last report.
                    if (m_mode == "passes")
                        m_later.SetEnabled(true);
                    else
                        countThroughHosts();
                };
                thread->Start();
            }
            return;
        }
        for (int number = 1; number <= 254; ++number)
            TThread::Create<BlockedThread>(number)->Start();
        if (m_mode == "close")
            m_closer.SetEnabled(true);
        if (m_mode == "signal") {
            std::printf("ready\n");
            std::fflush(stdout);
        }
    }

    void countThroughHosts()
    {
        m_gauge.SetVisible(true);
        const int passes = m_mode == "passes" ? 2 : 1;
        if (passes > 1)
            m_gauge.setTerminalTotal(passes * 254);
        for (int pass = 0; pass < passes; ++pass) {
            for (int host = 1; host <= 254; ++host)
                m_gauge.SetProgress(host);
        }
        if (passes > 1)
            showOnTerminal("helper done");
        Close();
    }

    TTimer m_closer;
    TTimer m_later;
    TGauge m_gauge;
    std::string m_mode;
    bool m_started = false;
    int m_reported = 0;
};

std::string g_mode;

class Form : public HelperForm {
public:
    Form() : HelperForm(g_mode) {}
};

} // namespace

int main(int argc, char **argv)
{
    catchTerminationSignals();
    if (::pipe(g_neverReadable) != 0)
        return 3;
    g_mode = argc > 1 ? argv[1] : "close";
    Application.Initialize(argc, argv);
    Application.CreateForm<Form>();
    Application.Run();
}
