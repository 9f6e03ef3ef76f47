// The Win32 framework: the main-thread call through the message queue, the thread facility,
// and the window's settings as the system reports them.

#include "designed_form.h"
#include "framework/application.h"
#include "framework/error_box.h"
#include "framework/framework_internal.h"
#include "framework/windows/native.h"
#include "framework/sysutils.h"
#include "framework/thread.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Dispatches messages until `done` holds; bounded so a broken facility fails instead of hanging.
template <typename Done> bool pumpUntil(Done done)
{
    // The 64-bit tick count doesn't wrap in practice, so adding 30000 ms can't give a deadline
    // that already lies in the past.
    const ULONGLONG deadline = GetTickCount64() + 30000;
    MSG message;
    while (!done()) {
        if (GetTickCount64() > deadline)
            return false;
        // The queue is emptied before `done` is asked again, so a count may have gone past its
        // goal by then. Conditions on counts that can run on, like the timer's, therefore use >=.
        while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&message);
            DispatchMessageA(&message);
        }
        // With no handles this sleeps until a message arrives, but for 10 ms at most, so that
        // `done` and the deadline are looked at even when the queue stays silent.
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
    }
    return true;
}

// A thread whose body makes one call on the main thread and appends its number there. The vector
// has no lock: it is touched only by the main thread, and it must outlive the thread.
class Recorder : public TThread {
public:
    Recorder(std::vector<int> &order, int number, bool raise = false)
        : m_order(order), m_number(number), m_raise(raise) {}
    // Atomic because a test reads it while the thread might be running. The two plain fields below
    // are read only after WaitFor.
    std::atomic<bool> ran{false};
    std::string caught;
    DWORD mainThreadSeen = 0;

protected:
    void Execute() override
    {
        // Set before the call is queued, so it shows that the body was entered, whether or not the
        // call ever ran.
        ran = true;
        try {
            // Synchronize returns only once the lambda has run. An exception from the lambda comes
            // out here, on the worker, after the number has been appended.
            Synchronize([this] {
                mainThreadSeen = GetCurrentThreadId();
                m_order.push_back(m_number);
                if (m_raise)
                    throw std::runtime_error("raised on the main thread");
            });
        } catch (const std::exception &error) {
            caught = error.what();
        }
    }

private:
    std::vector<int> &m_order;
    int m_number;
    bool m_raise;
};

TEST(Thread, SuspendedUntilStartAndCallsRunOnTheMainThread)
{
    framework::prepareMainThread();
    std::vector<int> order;
    Recorder *thread = TThread::Create<Recorder>(order, 1);
    // Gives a thread that started too early the time to set `ran`.
    Sleep(50);
    EXPECT_FALSE(thread->ran);
    thread->Start();
    // The main thread waits here while the worker waits for a call on the main thread. WaitFor has
    // to run queued calls itself, or both would wait for ever; no message loop runs in this test.
    thread->WaitFor();
    EXPECT_TRUE(thread->ran);
    EXPECT_EQ(order, std::vector<int>{1});
    EXPECT_EQ(thread->mainThreadSeen, GetCurrentThreadId());
    try {
        thread->Start();
        // Not FAIL, which would return from the test and skip the delete below.
        ADD_FAILURE() << "a second Start";
    } catch (const EThread &error) {
        // rfind from position 0 can match only at the start, so this checks the prefix and leaves
        // the wording after it open.
        EXPECT_EQ(std::string(error.what()).rfind("Thread Error: ", 0), 0u) << error.what();
        EXPECT_EQ(std::string(error.what()).back(), ')');
    }
    delete thread;
}

TEST(Thread, NeverStartedThreadEndsWithoutItsBody)
{
    framework::prepareMainThread();
    std::vector<int> order;
    Recorder *thread = TThread::Create<Recorder>(order, 1);
    // Deleting a suspended thread has to return without entering Execute, whose call would have
    // put 1 into `order`.
    delete thread;
    EXPECT_TRUE(order.empty());
}

TEST(Thread, ExceptionOnTheMainThreadReachesTheCaller)
{
    framework::prepareMainThread();
    std::vector<int> order;
    Recorder *thread = TThread::Create<Recorder>(order, 1, true);
    thread->Start();
    thread->WaitFor();
    EXPECT_EQ(thread->caught, "raised on the main thread");
    delete thread;
}

TEST(Thread, QueuedCallsRunInOrderFromTheLoopOnlyAndFreeTheirThreads)
{
    framework::prepareMainThread();
    std::vector<int> order;
    std::vector<int> terminated;
    constexpr int kThreads = 40;
    for (int i = 1; i <= kThreads; ++i) {
        Recorder *thread = TThread::Create<Recorder>(order, i);
        // Set before Start: from then on the object may be freed by its own ending, so the loop
        // doesn't touch the pointer after Start.
        thread->FreeOnTerminate = true;
        // `i` is copied because the handler runs long after this turn of the loop; the vector is
        // shared by reference.
        thread->OnTerminate = [&terminated, i](TObject *) { terminated.push_back(i); };
        thread->Start();
        // Started one after the other: each has queued its call before the next starts.
        ASSERT_TRUE(pollUntil([i] { return framework::pendingMainThreadCalls() >= size_t(i); },
                              std::chrono::seconds(10)))
            << "call " << i << " was never queued";
    }
    // Nothing ran while this handler-like stretch kept the main thread busy.
    EXPECT_TRUE(order.empty());
    // Waits for the end-of-thread calls, not for `order`: they come last, so once there are 40 of
    // them every number has been appended.
    ASSERT_TRUE(pumpUntil([&] { return terminated.size() == size_t(kThreads); }));
    std::vector<int> expected;
    for (int i = 1; i <= kThreads; ++i)
        expected.push_back(i);
    EXPECT_EQ(order, expected);
    // Each thread queues its end-of-thread call only after its first call has run, so those
    // come in the order the threads get there; each exactly once.
    std::sort(terminated.begin(), terminated.end());
    // Comparing the sorted list with 1 to 40 finds a missing call as well as a doubled one.
    EXPECT_EQ(terminated, expected);
}

TEST(Window, SettingsAsTheSystemReportsThem)
{
    framework::prepareMainThread();
    DesignedForm form;
    HWND window = framework::windowOf(form);
    ASSERT_NE(window, nullptr);
    char caption[64];
    GetWindowTextA(window, caption, sizeof caption);
    EXPECT_STREQ(caption, "Trelvano");
    form.SetClientHeight(2 * 16 + 20);
    RECT client;
    GetClientRect(window, &client);
    // A client rectangle starts at 0,0, so right and bottom are its width and height: 320
    // unchanged, and 2 * 16 + 20 = 52.
    EXPECT_EQ(client.right, 320);
    EXPECT_EQ(client.bottom, 52);
    const LONG_PTR style = GetWindowLongPtrA(window, GWL_STYLE);
    EXPECT_TRUE(style & WS_CAPTION);
    EXPECT_TRUE(style & WS_SYSMENU);
    EXPECT_TRUE(style & WS_MINIMIZEBOX);
    EXPECT_FALSE(style & WS_MAXIMIZEBOX);
    EXPECT_FALSE(style & WS_THICKFRAME);
    // Screen coordinates of the whole window, frame included, unlike the client rectangle above.
    RECT frame;
    GetWindowRect(window, &frame);
    EXPECT_EQ(frame.left, 100);
    EXPECT_EQ(frame.top, 100);
    char className[64];
    GetClassNameA(framework::windowOf(form.ProgressBar1), className, sizeof className);
    EXPECT_STREQ(className, "msctls_progress32");
}

// The shown position as the control itself reports it; the rules of range, clamping and percent
// are in tests/shared/framework_form_cases.cpp, as on Linux.
TEST(Window, ProgressBarPositionAsTheControlHoldsIt)
{
    framework::prepareMainThread();
    DesignedForm form;
    form.ProgressBar1.SetPosition(11);
    EXPECT_EQ(form.ProgressBar1.Position(), 10);
    EXPECT_EQ(SendMessageA(framework::windowOf(form.ProgressBar1), 0x0408 /* PBM_GETPOS */, 0, 0), 10);
}

// The executable's MAINICON is packaging/trelvano.svg's picture: the white host at the centre.
TEST(Window, MainIconIsThePackagesPicture)
{
    // Loaded from the running test program itself. Without LR_SHARED the icon belongs to the
    // caller, hence DestroyIcon below.
    HICON icon = static_cast<HICON>(
        LoadImageA(GetModuleHandleA(nullptr), "MAINICON", IMAGE_ICON, 32, 32, 0));
    ASSERT_NE(icon, nullptr);
    ICONINFO info{};
    // GetIconInfo hands out copies of both bitmaps, which the caller must delete.
    ASSERT_TRUE(GetIconInfo(icon, &info));
    BITMAPINFO format{};
    format.bmiHeader.biSize = sizeof format.bmiHeader;
    format.bmiHeader.biWidth = 32;
    format.bmiHeader.biHeight = -32; // top row first
    format.bmiHeader.biPlanes = 1;
    format.bmiHeader.biBitCount = 32;
    format.bmiHeader.biCompression = BI_RGB;
    // At 32 bits a pixel the rows need no padding: 32 * 32 * 4 = 4096 bytes.
    std::vector<unsigned char> pixels(32 * 32 * 4);
    HDC screen = GetDC(nullptr);
    const int rows = GetDIBits(screen, info.hbmColor, 0, 32, pixels.data(), &format, DIB_RGB_COLORS);
    ReleaseDC(nullptr, screen);
    // Everything is released before the row count is asserted, since a failing ASSERT leaves the
    // test at once.
    DeleteObject(info.hbmColor);
    DeleteObject(info.hbmMask);
    DestroyIcon(icon);
    ASSERT_EQ(rows, 32);
    // Bytes lie as blue, green, red, alpha. For (16, 4) the offset is (4 * 32 + 16) * 4 = 576.
    const auto bgra = [&pixels](int x, int y) {
        const unsigned char *p = &pixels[static_cast<size_t>(y * 32 + x) * 4];
        return std::vector<int>{p[0], p[1], p[2], p[3]};
    };
    EXPECT_EQ(bgra(16, 16), (std::vector<int>{250, 250, 250, 255})) << "the host";
    EXPECT_EQ(bgra(16, 4), (std::vector<int>{96, 64, 0, 255})) << "the disc";
    // Only alpha counts here, as a fully transparent pixel shows no colour.
    EXPECT_EQ(bgra(0, 0)[3], 0) << "a corner";
}

TEST(Window, TimerTicksThroughTheLoop)
{
    framework::prepareMainThread();
    DesignedForm form;
    int ticks = 0;
    // Runs on this thread, from the dispatch inside pumpUntil, so a plain int is enough.
    form.Timer1.OnTimer = [&ticks](TObject *) { ++ticks; };
    form.Timer1.SetInterval(10);
    form.Timer1.SetEnabled(true);
    EXPECT_TRUE(pumpUntil([&] { return ticks >= 3; }));
    form.Timer1.SetEnabled(false);
    EXPECT_FALSE(form.Timer1.Enabled());
    EXPECT_THROW(form.Timer1.SetInterval(-1), Exception);
}

TEST(Window, GuardedHandlerShowsTheErrorBox)
{
    std::vector<std::string> shown;
    // Stands in for the real box, which would wait for a click.
    const ErrorBoxPresenter previous = setErrorBoxPresenter(
        [&shown](const std::string &title, const std::string &text) { shown.push_back(title + "|" + text); });
    framework::runGuarded([] { throw EInOutError(5, "File access denied"); });
    // Put back before the assertions: a failing ASSERT would otherwise leave a presenter holding a
    // reference to the dead `shown`.
    setErrorBoxPresenter(previous);
    ASSERT_EQ(shown.size(), 1u);
    // The text has gained the final dot that errorBoxText adds.
    EXPECT_EQ(shown[0], TApplication::titleOf(ParamStr(0)) + "|File access denied.");
}

} // namespace
