// The thread facility over pthreads: pthread_create gives the stack size and its own error
// number directly. The main-thread side lives with the message loop (forms.cpp).

#include "framework/thread.h"

#include "framework/framework_internal.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <pthread.h>
#include <string>

namespace {

[[noreturn]] void raiseThreadError(int error)
{
    throw EThread(std::string("Thread Error: ") + std::strerror(error) + " (" +
                  std::to_string(error) + ")");
}

} // namespace

struct TThread::State {
    enum class Phase { Suspended, Running, Cancelled };

    std::mutex mutex;
    std::condition_variable changed;
    Phase phase = Phase::Suspended;
    bool created = false;
    bool bodyEnded = false; // only for threads that do not free themselves
    pthread_t handle{};
    std::exception_ptr fatalException;

    static void *threadMain(void *thread);
};

// 256 KiB: the resolver's deepest path takes about 17 KiB; 254 threads at the default 8 MiB
// would reserve 2 GiB of address space for nothing.
const size_t TThread::kStackSize = 256 * 1024;

TThread::TThread() : m_state(std::make_unique<State>()) {}

TThread::~TThread()
{
    State &state = *m_state;
    if (!state.created || pthread_equal(state.handle, pthread_self()))
        return; // never created, or the thread ends itself (free-on-terminate): detached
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
    pthread_join(state.handle, nullptr);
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
    pthread_attr_t attributes;
    int result = pthread_attr_init(&attributes);
    if (result == 0) {
        const size_t stackSize = std::max<size_t>(kStackSize, static_cast<size_t>(PTHREAD_STACK_MIN));
        result = pthread_attr_setstacksize(&attributes, stackSize);
        if (result == 0)
            result = pthread_create(&m_state->handle, &attributes, &State::threadMain, this);
        pthread_attr_destroy(&attributes);
    }
    if (result != 0)
        throw EThread(std::string("Thread creation error: ") + std::strerror(result));
    m_state->created = true;
}

void TThread::Start()
{
    State &state = *m_state;
    std::lock_guard lock(state.mutex);
    if (!state.created || state.phase != State::Phase::Suspended)
        raiseThreadError(EINVAL);
    state.phase = State::Phase::Running;
    framework::noteThreadStarted();
    // Notified under the lock: once it is released, the thread may run to its end and free
    // this object.
    state.changed.notify_all();
}

std::exception_ptr TThread::FatalException() const
{
    return m_state->fatalException;
}

void TThread::Synchronize(const std::function<void()> &method)
{
    framework::callOnMainThread(method);
}

void *TThread::State::threadMain(void *thread)
{
    auto *self = static_cast<TThread *>(thread);
    {
        State &state = *self->m_state;
        std::unique_lock lock(state.mutex);
        state.changed.wait(lock, [&state] { return state.phase != State::Phase::Suspended; });
        if (state.phase == State::Phase::Cancelled)
            return nullptr;
    }
    self->run();
    return nullptr;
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
                framework::runGuarded([this] { OnTerminate(this); });
                framework::noteThreadReported();
            });
        } catch (...) {
            // Only the call itself can fail here (no wake-up descriptor); the thread still ends.
        }
    }
    if (freeSelf) {
        pthread_detach(pthread_self());
        delete this;
        return exitCode;
    }
    std::lock_guard lock(m_state->mutex);
    m_state->bodyEnded = true;
    m_state->changed.notify_all();
    return exitCode;
}
