// The thread facility's state machine, the same on every platform: a thread is made suspended
// (its system thread waits for Start or for its object's end), runs its body, hands OnTerminate
// to the main thread and then frees itself or waits to be waited for. The system thread itself
// is the platform's (framework::NativeThread).

#include "framework/thread.h"

#include "framework/framework_internal.h"
#include "framework/thread_native.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

struct TThread::State {
    enum class Phase { Suspended, Running, Cancelled };

    std::mutex mutex;
    std::condition_variable changed;
    Phase phase = Phase::Suspended;
    bool bodyEnded = false; // only for threads that do not free themselves
    framework::NativeThread native;
    std::exception_ptr fatalException;

    static int threadMain(void *thread);
};

TThread::TThread() : m_state(std::make_unique<State>()) {}

TThread::~TThread()
{
    State &state = *m_state;
    if (!state.native.created())
        return;
    if (state.native.isCurrent()) {
        // Free-on-terminate: the thread deletes itself and ends.
        state.native.detach();
        return;
    }
    bool started = false;
    {
        std::lock_guard lock(state.mutex);
        started = state.phase == State::Phase::Running;
        if (!started) {
            // A thread that never started ends without running its body.
            state.phase = State::Phase::Cancelled;
            state.changed.notify_all();
        }
    }
    // A started one should have been waited for (WaitFor); waiting here at least keeps the
    // thread from outliving its memory.
    if (started)
        WaitFor();
    state.native.join();
}

int TThread::WaitFor()
{
    State &state = *m_state;
    std::unique_lock lock(state.mutex);
    if (state.phase != State::Phase::Running)
        return ReturnValue;
    // OnTerminate needs the main thread; when that is us, serve it while waiting.
    while (!state.bodyEnded) {
        if (framework::isMainThread()) {
            lock.unlock();
            framework::serveMainThreadCalls();
            lock.lock();
            state.changed.wait_for(lock, std::chrono::milliseconds(5));
        } else {
            state.changed.wait(lock);
        }
    }
    return ReturnValue;
}

void TThread::createSuspended()
{
    framework::prepareMainThread();
    m_state->native.create(&State::threadMain, this);
}

void TThread::Start()
{
    State &state = *m_state;
    std::lock_guard lock(state.mutex);
    if (!state.native.created() || state.phase != State::Phase::Suspended)
        framework::NativeThread::raiseInvalidStart();
    state.phase = State::Phase::Running;
    framework::noteThreadStarted();
    // Notified under the lock: once it is released, the thread may run to its end and free
    // this object.
    state.changed.notify_all();
}

void TThread::DoTerminate()
{
    framework::runGuarded([this] { OnTerminate(this); });
}

std::exception_ptr TThread::FatalException() const
{
    return m_state->fatalException;
}

void TThread::Synchronize(const std::function<void()> &method)
{
    framework::callOnMainThread(method);
}

namespace framework {

void NativeThread::create(int (*entry)(void *), void *argument)
{
    m_entry = entry;
    m_argument = argument;
    startThread();
}

bool NativeThread::created() const
{
    return m_handle != nullptr;
}

} // namespace framework

int TThread::State::threadMain(void *thread)
{
    auto *self = static_cast<TThread *>(thread);
    {
        State &state = *self->m_state;
        std::unique_lock lock(state.mutex);
        state.changed.wait(lock, [&state] { return state.phase != State::Phase::Suspended; });
        if (state.phase == State::Phase::Cancelled)
            return 0;
    }
    return self->run();
}

int TThread::run()
{
    try {
        Execute();
    } catch (...) {
        // Kept with the object, shown to nobody.
        m_state->fatalException = std::current_exception();
    }
    const bool freeSelf = FreeOnTerminate;
    const int exitCode = ReturnValue;
    if (OnTerminate) {
        try {
            Synchronize([this] {
                DoTerminate();
                framework::noteThreadReported();
            });
        } catch (...) {
            // Only the call itself can fail here (no way to wake the main thread); the thread
            // still ends.
        }
    }
    if (freeSelf) {
        delete this;
        return exitCode;
    }
    std::lock_guard lock(m_state->mutex);
    m_state->bodyEnded = true;
    m_state->changed.notify_all();
    return exitCode;
}
