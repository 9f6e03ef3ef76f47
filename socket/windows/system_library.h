#pragma once
// Libraries of the system, loaded at run time from the system folder only. Windows looks for a
// library that is not on its list of known ones in the executable's folder first, and for a bare
// name in the current folder too: a file of that name put into a download folder would run
// inside this program. main restricts the process's search to the system folder first thing
// (restrictLibrarySearch, framework/sysutils.h); every load of our own names that folder as well.

#include <windows.h>

// The system folder's library `name` (a bare file name), or null with GetLastError's reason.
HMODULE loadSystemLibrary(const wchar_t *name);

// An entry of a library, as the function type the caller declares it; null when missing.
template <typename Entry> Entry systemEntry(HMODULE module, const char *name)
{
    return reinterpret_cast<Entry>(reinterpret_cast<void *>(GetProcAddress(module, name)));
}
