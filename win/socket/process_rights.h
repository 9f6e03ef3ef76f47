#pragma once
// The rights of the process. On Windows the echo service needs none, and a raw socket needs an
// administrator's token, which the program neither asks for nor can hand back in part: there is
// nothing to give up at start, so both calls leave the process as it is.

#include <cstddef>
#include <string>

// Empty: nothing to reduce.
[[nodiscard]] std::string limitCapabilities(size_t rawSocketsToReserve);

// Start-up's form; never ends the process on Windows.
void limitCapabilitiesOrExit(size_t rawSocketsToReserve);
