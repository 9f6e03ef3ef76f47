#include "socket/system_random.h"

#include <windows.h>
#include <bcrypt.h>

#include <climits>

bool systemRandomBytes(void *bytes, size_t size)
{
    auto *at = static_cast<unsigned char *>(bytes);
    while (size > 0) {
        const ULONG chunk = size > ULONG_MAX ? ULONG_MAX : static_cast<ULONG>(size);
        if (!BCRYPT_SUCCESS(BCryptGenRandom(nullptr, at, chunk, BCRYPT_USE_SYSTEM_PREFERRED_RNG)))
            return false;
        at += chunk;
        size -= chunk;
    }
    return true;
}
