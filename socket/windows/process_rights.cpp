/*
 * Windows stubs: nothing is limited or dropped, and both strings come back empty.
 */
#include "socket/process_rights.h"

std::string limitCapabilities(size_t, const RawEchoRules &)
{
    return {};
}

std::string setIdProblem()
{
    return {};
}

void giveUpEveryRight()
{
}
