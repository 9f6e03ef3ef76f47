/*
 * Neither function reads its argument; the first returns an empty string.
 */
#include "socket/process_rights.h"

std::string limitCapabilities(bool)
{
    return {};
}

void limitCapabilitiesOrExit(bool)
{
}
