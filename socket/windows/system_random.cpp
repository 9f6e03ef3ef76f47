#include "socket/system_random.h"

#include "socket/windows/system_library.h"

#include <windows.h>
#include <bcrypt.h>

#include <climits>

namespace {

using BCryptGenRandomFn = NTSTATUS(WINAPI *)(BCRYPT_ALG_HANDLE, PUCHAR, ULONG, ULONG);

// bcrypt.dll is no known library: loaded from the system folder at run time, once; null when
// that failed, and then every call fails.
BCryptGenRandomFn generator()
{
    static const BCryptGenRandomFn entry = [] {
        HMODULE module = loadSystemLibrary(L"bcrypt.dll");
        return module ? systemEntry<BCryptGenRandomFn>(module, "BCryptGenRandom") : nullptr;
    }();
    return entry;
}

} // namespace

bool systemRandomBytes(void *bytes, size_t size)
{
    const BCryptGenRandomFn generate = generator();
    if (generate == nullptr)
        return false;
    auto *at = static_cast<unsigned char *>(bytes);
    while (size > 0) {
        const ULONG chunk = size > ULONG_MAX ? ULONG_MAX : static_cast<ULONG>(size);
        if (!BCRYPT_SUCCESS(generate(nullptr, at, chunk, BCRYPT_USE_SYSTEM_PREFERRED_RNG)))
            return false;
        at += chunk;
        size -= chunk;
    }
    return true;
}
