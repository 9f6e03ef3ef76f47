#pragma once
// Threads that run a body and hand results to the main thread.

#include "classes.h"

#include <functional>
#include <memory>
#include <utility>

class TThread : public TObject {
public:
    ~TThread() override;
    TThread(const TThread &) = delete;
    TThread &operator=(const TThread &) = delete;

    // Makes a thread object, suspended: the body runs only after Start. Raises EThread
    // ("Thread creation error: %s") when the system cannot create it.
    template <class T, class... Args> static T *Create(Args &&...args)
    {
        auto thread = std::unique_ptr<T>(new T(std::forward<Args>(args)...));
        thread->createSuspended();
        return thread.release();
    }

    // Raises EThread ("Thread Error: %s (%d)") when the system refuses.
    void Start();

    bool FreeOnTerminate = false;
    int ReturnValue = 0;     // the exit code
    TNotifyEvent OnTerminate; // run on the main thread, the thread waiting

    // Probe threads get this stack size.
    static constexpr size_t kStackSize = 256 * 1024;

protected:
    TThread();
    virtual void Execute() = 0;
    // Runs method on the main thread from its message loop, blocking until it has run; an
    // exception it raises is raised again here.
    void Synchronize(const std::function<void()> &method);

private:
    void createSuspended();
    struct State;
    std::unique_ptr<State> m_state;
};
