// The system thread over pthreads: pthread_create gives the stack size and its own error number
// directly.

#include "framework/thread_native.h"

#include "framework/thread.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <pthread.h>
#include <string>

// 128 KiB. Measured (each new stack's untouched zero bytes counted at the end of the body, in
// lab sweeps of every kind of host, headless and in a window): the deepest probe, then with the
// reverse lookup through NSS and DNS on its own stack, used 17,240 bytes; lookups now run on the
// lookup workers. 254 stacks of 128 KiB stay within glibc's cache of ended threads' stacks
// (40 MiB), so none is unmapped at the end; at 256 KiB about 100 were, each unmap a TLB flush on
// both cores, and a headless sweep cost 8% more CPU (docs/performance.md). 254 threads at the
// default 8 MiB would reserve 2 GiB of address space.
const size_t TThread::kStackSize = 128 * 1024;

namespace framework {

struct NativeThread::Handle {
    pthread_t thread{};

    static void *threadMain(void *native)
    {
        static_cast<const NativeThread *>(native)->run();
        return nullptr;
    }
};

NativeThread::NativeThread() = default;
NativeThread::~NativeThread() = default;

void NativeThread::startThread()
{
    auto handle = std::make_unique<Handle>();
    pthread_attr_t attributes;
    int result = pthread_attr_init(&attributes);
    if (result == 0) {
        const size_t stackSize =
            std::max<size_t>(TThread::kStackSize, static_cast<size_t>(PTHREAD_STACK_MIN));
        result = pthread_attr_setstacksize(&attributes, stackSize);
        if (result == 0)
            result = pthread_create(&handle->thread, &attributes, &Handle::threadMain, this);
        pthread_attr_destroy(&attributes);
    }
    if (result != 0)
        throw EThread(std::string("Thread creation error: ") + std::strerror(result));
    m_handle = std::move(handle);
}

bool NativeThread::isCurrent() const
{
    return m_handle && pthread_equal(m_handle->thread, pthread_self());
}

void NativeThread::join()
{
    pthread_join(m_handle->thread, nullptr);
}

void NativeThread::detach()
{
    pthread_detach(m_handle->thread);
}

void NativeThread::raiseInvalidStart()
{
    throw EThread(std::string("Thread Error: ") + std::strerror(EINVAL) + " (" +
                  std::to_string(EINVAL) + ")");
}

} // namespace framework
