#pragma once
// Threads that run a body and hand results to the main thread. thread.cpp is the state machine,
// each platform's thread.cpp the system thread under it.

#include "framework/classes.h"

#include <exception>
#include <functional>
#include <memory>
#include <utility>

class TThread : public TObject {
public:
    ~TThread() override;
    TThread(const TThread &) = delete;
    TThread &operator=(const TThread &) = delete;

    // Makes a thread object, suspended: the system thread exists, the body runs only after
    // Start. Raises EThread ("Thread creation error: %s") when the system cannot create it;
    // the object is then released.
    template <class T, class... Args> static T *Create(Args &&...args)
    {
        auto thread = std::unique_ptr<T>(new T(std::forward<Args>(args)...));
        thread->createSuspended();
        return thread.release();
    }

    // Raises EThread ("Thread Error: %s (%d)") when the thread cannot start (also when it was
    // started before).
    void Start();

    // Waits until the body and OnTerminate have run (serving main-thread calls meanwhile when
    // called on the main thread) and gives ReturnValue. Only for threads that do not free
    // themselves; call it before deleting a started one, as a body that still runs while its
    // derived part is destroyed would run on a broken object.
    int WaitFor();

    // Read when the body has ended: the object then deletes itself on its own thread, after
    // OnTerminate.
    bool FreeOnTerminate = false;
    int ReturnValue = 0;     // the exit code
    // Run on the main thread through the main-thread call, the thread waiting, after the body
    // has returned or thrown; Sender is the thread. An error it raises is shown in the box.
    TNotifyEvent OnTerminate;
    // What escaped Execute, kept and not shown; released with the object.
    std::exception_ptr FatalException() const;

    // Every thread gets this stack (reserved) size; the platform sets it.
    static const size_t kStackSize;

protected:
    TThread();
    virtual void Execute() = 0;
    // The end-of-thread step, on the main thread inside the one main-thread call that reports
    // the thread: runs OnTerminate. A derived thread may do its own last step here first, so
    // that it reaches the main thread once, not twice.
    virtual void DoTerminate();
    // Runs method on the main thread from its message loop (a modal box's too), blocking until
    // it has run; an exception it raises is raised again here. Calls run one at a time, in the
    // order queued, never in the middle of another handler. On the main thread it runs at once.
    void Synchronize(const std::function<void()> &method);

private:
    void createSuspended();
    // The body, OnTerminate and the release; returns the exit code.
    int run();
    struct State; // with the platform's thread entry

    std::unique_ptr<State> m_state;
};
