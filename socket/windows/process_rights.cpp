#include "process_rights.h"

std::string limitCapabilities(size_t)
{
    return {};
}
