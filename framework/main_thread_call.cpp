// The main-thread call's queue: calls wait here oldest first, the main thread runs them one per
// wake-up, and an exception goes back to the thread that called. How the main thread is woken
// is the platform's (framework::wakeMainThread).

#include "framework/framework_internal.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>

namespace {

struct MainThreadCall {
    const std::function<void()> *method;
    std::exception_ptr error;
    bool done = false;
    std::condition_variable finished;
};

std::mutex g_callMutex;
std::deque<MainThreadCall *> g_calls; // oldest first
std::atomic<std::thread::id> g_mainThreadId{};

} // namespace

void framework::setMainThread()
{
    g_mainThreadId = std::this_thread::get_id();
}

bool framework::isMainThread()
{
    return g_mainThreadId.load() == std::this_thread::get_id();
}

bool framework::serveOneMainThreadCall()
{
    MainThreadCall *call = nullptr;
    {
        std::lock_guard lock(g_callMutex);
        if (g_calls.empty())
            return false;
        call = g_calls.front();
        g_calls.pop_front();
    }
    try {
        (*call->method)();
    } catch (...) {
        call->error = std::current_exception();
    }
    std::lock_guard lock(g_callMutex);
    call->done = true;
    // Under the lock: the caller may destroy the call as soon as it sees done.
    call->finished.notify_one();
    return true;
}

void framework::callOnMainThread(const std::function<void()> &method)
{
    if (isMainThread()) {
        method();
        return;
    }
    MainThreadCall call{&method, {}, false, {}};
    std::unique_lock lock(g_callMutex);
    g_calls.push_back(&call);
    try {
        wakeMainThread();
    } catch (...) {
        g_calls.pop_back(); // still the newest: the lock is held
        throw;
    }
    call.finished.wait(lock, [&call] { return call.done; });
    lock.unlock();
    if (call.error)
        std::rethrow_exception(call.error);
}

size_t framework::pendingMainThreadCalls()
{
    std::lock_guard lock(g_callMutex);
    return g_calls.size();
}
