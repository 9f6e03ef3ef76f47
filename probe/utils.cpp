#include "probe/utils.h"

#include "framework/sysutils.h"
#include "socket/addresses.h"

#include <algorithm>
#include <climits>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

std::string ApplicationFolder()
{
    std::string folder = ExtractFileDir(executablePath());
    // ExtractFileDir keeps the delimiter of the root folder; one is dropped so that callers
    // can always append PathDelim.
    if (!folder.empty() && folder.back() == PathDelim)
        folder.pop_back();
    return folder;
}

std::string HostNameOf(uint32_t address)
{
    return lookupPool().run([address] { return safeHostName(reverseLookupIPv4(address)); },
                            kLookupBound);
}

std::string safeHostName(std::string_view name)
{
    if (name.size() > kLongestHostName)
        return {};
    std::string shown(name);
    for (char &c : shown) {
        // Bytes, not the locale's letters: ASCII alone.
        const bool kept = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                          (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '_';
        if (!kept)
            c = kNameStandIn;
    }
    return shown;
}

namespace {

using Clock = std::chrono::steady_clock;

// One caller's lookup. Guarded by the pool's mutex.
struct Request {
    LookupPool::Lookup lookup;
    Clock::time_point deadline;
    std::optional<std::string> name; // set by the worker that ran it
    bool taken = false;              // a worker has it
    bool abandoned = false;          // the caller has given up and gone
    std::condition_variable done;
};

} // namespace

struct LookupPool::State {
    std::mutex mutex;
    std::condition_variable work;
    std::deque<std::shared_ptr<Request>> queue;
    int limit = 1;      // workers started as requests find none idle
    int mostQueued = 1; // workers started for requests left waiting in the queue
    std::chrono::milliseconds queuedAfter{kLookupQueued};
    std::chrono::milliseconds stallAfter{kLookupStall};
    int workers = 0; // started and not ended
    int idle = 0;    // of those, waiting for a request
    bool closing = false;
};

namespace {

std::string runGuarded(const LookupPool::Lookup &lookup)
{
    try {
        return lookup();
    } catch (const std::exception &) {
        // Only a fault beneath the resolver (exhausted memory): no name, as for a failed
        // lookup; an exception must not end the process from a worker.
        return {};
    }
}

} // namespace

void LookupPool::serve(const std::shared_ptr<State> &state)
{
    std::unique_lock lock(state->mutex);
    for (;;) {
        ++state->idle;
        state->work.wait(lock, [&] { return state->closing || !state->queue.empty(); });
        --state->idle;
        if (state->closing)
            break;
        const std::shared_ptr<Request> request = std::move(state->queue.front());
        state->queue.pop_front();
        request->taken = true;
        // Its caller has an empty name already: running it would only load the resolver.
        if (request->abandoned || Clock::now() >= request->deadline)
            continue;
        lock.unlock();
        std::string name = runGuarded(request->lookup);
        lock.lock();
        request->name = std::move(name);
        // Woken after the unlock, the caller finds the mutex free instead of blocking on it
        // again; `request` keeps the condition variable alive meanwhile.
        lock.unlock();
        request->done.notify_one();
        lock.lock();
    }
    --state->workers;
}

void LookupPool::startWorker(const std::shared_ptr<State> &state)
{
    try {
        std::thread([state] { serve(state); }).detach();
        ++state->workers;
    } catch (const std::system_error &) {
        // No thread to spare: the workers there are will take it in turn.
    }
}

LookupPool::LookupPool(int workers, std::chrono::milliseconds stallAfter, int mostWorkers,
                       std::chrono::milliseconds queuedAfter)
    : m_state(std::make_shared<State>())
{
    m_state->limit = workers > 0 ? workers : 1;
    m_state->mostQueued = std::max(mostWorkers, m_state->limit);
    m_state->queuedAfter = queuedAfter;
    m_state->stallAfter = stallAfter;
}

LookupPool::~LookupPool()
{
    const std::lock_guard lock(m_state->mutex);
    m_state->closing = true;
    m_state->work.notify_all();
}

std::string LookupPool::run(Lookup lookup, std::chrono::milliseconds bound)
{
    const auto request = std::make_shared<Request>();
    request->lookup = std::move(lookup);
    request->deadline = Clock::now() + bound;
    // A copy: the pool may be destroyed (at a test's end) while a caller still waits.
    const std::shared_ptr<State> shared = m_state;
    State &state = *shared;
    std::unique_lock lock(state.mutex);
    state.queue.push_back(request);
    // Started lazily: a sweep with few answering hosts starts few workers.
    if (static_cast<int>(state.queue.size()) > state.idle && state.workers < state.limit)
        startWorker(shared);
    if (state.workers == 0) {
        // None at all (a process near its limits): waiting here beats losing the name.
        state.queue.pop_back();
        lock.unlock();
        return runGuarded(request->lookup);
    }
    // As in serve: the worker woken finds the mutex free.
    lock.unlock();
    state.work.notify_one();
    lock.lock();
    const auto hasName = [&] { return request->name.has_value(); };
    const Clock::time_point asked = Clock::now();
    // Still waiting in the queue with every worker busy, and worth a worker: one more.
    const auto oneMoreWorker = [&](int most) {
        if (!request->taken && state.idle == 0 && state.workers < most
            && Clock::now() < request->deadline) {
            startWorker(shared);
            state.work.notify_one();
        }
    };
    bool answered = request->done.wait_until(
        lock, std::min(request->deadline, asked + state.queuedAfter), hasName);
    if (!answered) {
        oneMoreWorker(state.mostQueued);
        answered = request->done.wait_until(
            lock, std::min(request->deadline, asked + state.stallAfter), hasName);
    }
    if (!answered) {
        oneMoreWorker(INT_MAX);
        answered = request->done.wait_until(lock, request->deadline, hasName);
    }
    if (!answered) {
        request->abandoned = true;
        return {};
    }
    return std::move(*request->name);
}

LookupPool &lookupPool()
{
    static LookupPool pool(kLookupWorkers);
    return pool;
}
