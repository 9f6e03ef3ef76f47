/*
 * The flag replaces the default search order, so PATH is not tried either.
 */
#include "socket/windows/system_library.h"

HMODULE loadSystemLibrary(const wchar_t *name)
{
    return LoadLibraryExW(name, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
}
