// The system thread over Win32 threads: CreateThread with a 1 MiB stack reserve.

#include "framework/thread_native.h"

#include "framework/thread.h"
#include "framework/windows/native.h"

#include <windows.h>

#include <string>

// 1 MiB reserved, committed as it grows, as the executable's default would: 254 probes reserve
// 254 MiB of address space.
const size_t TThread::kStackSize = 1024 * 1024;

namespace framework {

struct NativeThread::Handle {
    HANDLE thread = nullptr;

    static unsigned long __stdcall threadMain(void *native)
    {
        return static_cast<unsigned long>(static_cast<const NativeThread *>(native)->run());
    }
};

NativeThread::NativeThread() = default;
NativeThread::~NativeThread() = default;

void NativeThread::startThread()
{
    auto handle = std::make_unique<Handle>();
    DWORD id = 0;
    handle->thread = CreateThread(nullptr, TThread::kStackSize, &Handle::threadMain, this,
                                  STACK_SIZE_PARAM_IS_A_RESERVATION, &id);
    if (handle->thread == nullptr)
        throw EThread("Thread creation error: " + systemMessage(GetLastError()));
    m_handle = std::move(handle);
}

bool NativeThread::isCurrent() const
{
    return m_handle && GetThreadId(m_handle->thread) == GetCurrentThreadId();
}

void NativeThread::join()
{
    WaitForSingleObject(m_handle->thread, INFINITE);
    CloseHandle(m_handle->thread);
}

void NativeThread::detach()
{
    // The thread deletes itself and ends; its handle goes with it.
    CloseHandle(m_handle->thread);
}

void NativeThread::raiseInvalidStart()
{
    throw EThread("Thread Error: " + systemMessage(ERROR_INVALID_FUNCTION) + " (" +
                  std::to_string(ERROR_INVALID_FUNCTION) + ")");
}

} // namespace framework
