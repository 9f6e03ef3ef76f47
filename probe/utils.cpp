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
    // inet_addr's rules decide what is looked up: its short dotted forms are, while names,
    // parts above 255 and 255.255.255.255 (equal to INADDR_NONE) are not.
    const std::optional<uint32_t> ip = InetAddr(address);
    if (!ip)
        return {};
    return reverseLookupIPv4(*ip);
}
