// The thread facility over Win32 threads: CreateThread suspended with a 1 MiB stack reserve,
// ResumeThread to start. The main-thread side lives with the message loop (forms.cpp).

#include "framework/thread.h"

#include "framework/framework_internal.h"

#include <windows.h>

#include <atomic>
#include <string>

namespace {

// The system's text for an error code, without the line end and final dot it comes with.
std::string systemMessage(DWORD code)
{
    char *text = nullptr;
    const DWORD length = FormatMessageA(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<char *>(&text), 0, nullptr);
    std::string result = length ? std::string(text, length) : "error " + std::to_string(code);
    LocalFree(text);
    while (!result.empty() && (static_cast<unsigned char>(result.back()) <= ' ' || result.back() == '.'))
        result.pop_back();
    return result;
}

[[noreturn]] void raiseThreadError(DWORD error)
{
    throw EThread("Thread Error: " + systemMessage(error) + " (" + std::to_string(error) + ")");
}

} // namespace

struct TThread::State {
    enum class Phase { Suspended, Running, Cancelled };

    HANDLE handle = nullptr;
    std::atomic<Phase> phase{Phase::Suspended};
    static unsigned long __stdcall threadMain(void *thread);
    std::exception_ptr fatalException;
};

TThread::TThread() : m_state(std::make_unique<State>()) {}

TThread::~TThread()
{
    State &state = *m_state;
    if (state.handle == nullptr)
        return;
    if (GetThreadId(state.handle) == GetCurrentThreadId()) {
        // Free-on-terminate: the thread deletes itself and ends; its handle goes with it.
        CloseHandle(state.handle);
        return;
    }
    if (state.phase == State::Phase::Suspended) {
        // A thread that never started ends without running its body.
        state.phase = State::Phase::Cancelled;
        ResumeThread(state.handle);
    } else {
        // A started one should have been waited for (WaitFor); waiting here at least keeps the
        // thread from outliving its memory.
        WaitFor();
    }
    WaitForSingleObject(state.handle, INFINITE);
    CloseHandle(state.handle);
}

int TThread::WaitFor()
{
    State &state = *m_state;
    if (state.handle == nullptr || state.phase != State::Phase::Running)
        return ReturnValue;
    // OnTerminate needs the main thread; when that is us, serve it while waiting.
    if (!framework::isMainThread()) {
        WaitForSingleObject(state.handle, INFINITE);
        return ReturnValue;
    }
    while (WaitForSingleObject(state.handle, 5) == WAIT_TIMEOUT)
        framework::serveMainThreadCalls();
    return ReturnValue;
}

// 1 MiB reserved, committed as it grows, as the executable's default would.
const size_t TThread::kStackSize = 1024 * 1024;

void TThread::createSuspended()
{
    framework::prepareMainThread();
    // 1 MiB reserved, committed as it grows: 254 probes reserve 254 MiB of address space.
    DWORD id = 0;
    HANDLE handle = CreateThread(nullptr, kStackSize, &State::threadMain, this,
                                 CREATE_SUSPENDED | STACK_SIZE_PARAM_IS_A_RESERVATION, &id);
    if (handle == nullptr)
        throw EThread("Thread creation error: " + systemMessage(GetLastError()));
    m_state->handle = handle;
}

void TThread::Start()
{
    State &state = *m_state;
    if (state.handle == nullptr || state.phase != State::Phase::Suspended)
        raiseThreadError(ERROR_INVALID_FUNCTION);
    state.phase = State::Phase::Running;
    // From here on the thread may run to its end and free this object.
    if (ResumeThread(state.handle) == static_cast<DWORD>(-1)) {
        const DWORD error = GetLastError();
        state.phase = State::Phase::Suspended;
        raiseThreadError(error);
    }
}

std::exception_ptr TThread::FatalException() const
{
    return m_state->fatalException;
}

void TThread::Synchronize(const std::function<void()> &method)
{
    framework::callOnMainThread(method);
}

unsigned long __stdcall TThread::State::threadMain(void *thread)
{
    auto *self = static_cast<TThread *>(thread);
    if (self->m_state->phase == State::Phase::Cancelled)
        return 0;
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
    if (OnTerminate) {
        try {
            Synchronize([this] { framework::runGuarded([this] { OnTerminate(this); }); });
        } catch (...) {
            // Only the call itself can fail here (no event for the wait); the thread still ends.
        }
    }
    const int exitCode = ReturnValue;
    if (freeSelf)
        delete this;
    return exitCode;
}
