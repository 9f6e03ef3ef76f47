#include "utils.h"

#include "sysutils.h"
#include "addresses.h"

std::string ApplicationFolder()
{
    std::string folder = ExtractFileDir(executablePath());
    // ExtractFileDir keeps the delimiter of the root folder; one is dropped so that callers
    // can always append PathDelim.
    if (!folder.empty() && folder.back() == PathDelim)
        folder.pop_back();
    return folder;
}

std::string HostNameOf(const std::string &address)
{
    // The address is read as the echo read it (decimal parts, the short forms too); names,
    // parts above 255 and 255.255.255.255 (equal to INADDR_NONE) are not looked up.
    const std::optional<uint32_t> ip = InetAddr(address);
    if (!ip)
        return {};
    return reverseLookupIPv4(*ip);
}
