// The system thread over Win32 threads: CreateThread with a 1 MiB stack reserve.

#include "thread_native.h"

#include "thread.h"
#include "windows/native.h"

#include <windows.h>

#include <string>

// 1 MiB reserved, committed as it grows, as the executable's default would: 254 probes reserve
// 254 MiB of address space.
const size_t TThread::kStackSize = 1024 * 1024;

namespace framework {

struct NativeThread::Handle {
    HANDLE thread = nullptr;
    int (*entry)(void *) = nullptr;
    void *argument = nullptr;

    static unsigned long __stdcall threadMain(void *handle)
    {
        const auto *self = static_cast<const Handle *>(handle);
        return static_cast<unsigned long>(self->entry(self->argument));
    }
};

NativeThread::NativeThread() = default;
NativeThread::~NativeThread() = default;

void NativeThread::create(int (*entry)(void *), void *argument)
{
    auto handle = std::make_unique<Handle>();
    handle->entry = entry;
    handle->argument = argument;
    DWORD id = 0;
    handle->thread = CreateThread(nullptr, TThread::kStackSize, &Handle::threadMain, handle.get(),
                                  STACK_SIZE_PARAM_IS_A_RESERVATION, &id);
    if (handle->thread == nullptr)
        throw EThread("Thread creation error: " + systemMessage(GetLastError()));
    m_handle = std::move(handle);
}

bool NativeThread::created() const
{
    return m_handle != nullptr;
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
