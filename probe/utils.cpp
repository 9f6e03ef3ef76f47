#include "probe/utils.h"

#include "framework/sysutils.h"
#include "socket/addresses.h"

#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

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
    return lookUpWithin([address = *ip] { return reverseLookupIPv4(address); }, kLookupBound);
}

std::string lookUpWithin(std::function<std::string()> lookup, std::chrono::milliseconds bound)
{
    // Shared by the waiter and the lookup thread, so that whichever ends last frees it: a lookup
    // given up may outlive this call by far.
    struct Pending {
        std::mutex mutex;
        std::condition_variable done;
        std::optional<std::string> name;
    };
    const auto pending = std::make_shared<Pending>();
    try {
        // A copy: should the thread not start, the lookup is still here to run.
        std::thread([pending, lookup] {
            std::string name;
            try {
                name = lookup();
            } catch (const std::exception &) {
                // Only a fault beneath the resolver (exhausted memory): no name, as for a
                // failed lookup; an exception must not end the process from this thread.
            }
            const std::lock_guard lock(pending->mutex);
            pending->name = std::move(name);
            pending->done.notify_one();
        }).detach();
    } catch (const std::system_error &) {
        // No thread to spare (a process near its limits): waiting here beats losing the name.
        return lookup();
    }
    std::unique_lock lock(pending->mutex);
    if (!pending->done.wait_for(lock, bound, [&] { return pending->name.has_value(); }))
        return {};
    return std::move(*pending->name);
}
