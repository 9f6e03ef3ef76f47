// The main-thread call's queue: calls wait here oldest first, the main thread runs them one per
// wake-up, and an exception goes back to the thread that called. How the main thread is woken
// is the platform's (framework::wakeMainThread).

#include "framework/framework_internal.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>

namespace {

// Shared by the caller and the main thread, so that the main thread can wake the caller after
// unlocking: the caller, woken, then finds the mutex free instead of blocking on it once more.
struct MainThreadCall {
    const std::function<void()> *method = nullptr;
    std::exception_ptr error;
    bool done = false; // guarded by g_callMutex
    std::condition_variable finished;
};

std::mutex g_callMutex;
std::deque<std::shared_ptr<MainThreadCall>> g_calls; // oldest first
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
    std::shared_ptr<MainThreadCall> call;
    {
        std::lock_guard lock(g_callMutex);
        if (g_calls.empty())
            return false;
        call = std::move(g_calls.front());
        g_calls.pop_front();
    }
    try {
        (*call->method)();
    } catch (...) {
        call->error = std::current_exception();
    }
    {
        std::lock_guard lock(g_callMutex);
        call->done = true;
    }
    // `call` keeps the condition variable alive even once the caller has seen done and gone.
    call->finished.notify_one();
    return true;
}

void framework::callOnMainThread(const std::function<void()> &method)
{
    if (isMainThread()) {
        method();
        return;
    }
    const auto call = std::make_shared<MainThreadCall>();
    call->method = &method;
    std::unique_lock lock(g_callMutex);
    g_calls.push_back(call);
    // Woken after the unlock, the main thread finds the queue free.
    lock.unlock();
    std::exception_ptr wakeFailure;
    try {
        wakeMainThread();
    } catch (...) {
        wakeFailure = std::current_exception();
    }
    lock.lock();
    if (wakeFailure) {
        const auto queued = std::find(g_calls.begin(), g_calls.end(), call);
        if (queued != g_calls.end()) {
            g_calls.erase(queued);
            std::rethrow_exception(wakeFailure);
        }
        // Another wake-up served it meanwhile: it ran, and its outcome stands.
    }
    call->finished.wait(lock, [&call] { return call->done; });
    // Taken out of the shared call under the lock, so that the exception is freed by the thread
    // that raises it again, never by the main thread dropping the call last. Either is sound (the
    // C++ run time counts its references atomically), but ThreadSanitizer cannot see inside the
    // run time and took the main thread's free for a race with this thread's handler.
    const std::exception_ptr error = std::move(call->error);
    lock.unlock();
    if (error)
        std::rethrow_exception(error);
}

size_t framework::pendingMainThreadCalls()
{
    std::lock_guard lock(g_callMutex);
    return g_calls.size();
}
