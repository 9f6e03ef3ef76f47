#pragma once
// The one system thread under a TThread: what it runs is kept here (thread.cpp), the system's
// thread itself is each platform's thread.cpp. No system headers: the handle is kept behind a
// pointer.

#include <memory>

namespace framework {

class NativeThread {
public:
    NativeThread();
    ~NativeThread();
    NativeThread(const NativeThread &) = delete;
    NativeThread &operator=(const NativeThread &) = delete;

    // Runs entry(argument) on a new thread with TThread::kStackSize reserved. Raises EThread
    // ("Thread creation error: %s") when the system cannot make one.
    void create(int (*entry)(void *), void *argument);
    bool created() const;
    bool isCurrent() const;
    // Waits until the thread has ended and releases it; from another thread only.
    void join();
    // From the thread itself: released by the system when it ends.
    void detach();
    // The error of starting a thread that cannot start: "Thread Error: %s (%d)" with the
    // system's code for an invalid call.
    [[noreturn]] static void raiseInvalidStart();

private:
    struct Handle; // the platform's, with its thread's first function
    // The platform's: a new system thread that calls run(), kept in m_handle; raises as create
    // says.
    void startThread();
    int run() const { return m_entry(m_argument); }

    int (*m_entry)(void *) = nullptr;
    void *m_argument = nullptr;
    std::unique_ptr<Handle> m_handle;
};

} // namespace framework
