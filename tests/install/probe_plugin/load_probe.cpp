// What a plugin's load-time code could do with the rights of the process that loads it: it
// writes the process's capability sets, the outcome of opening a packet socket, which sees
// every frame of the host, and how many raw sockets the process holds (each one is the right
// itself) into a file beside itself ("<plugin>.ran", one line per load).

#include <dlfcn.h>
#include <fcntl.h>
#include <linux/if_ether.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <string>

namespace {

std::string statusField(const std::string &name)
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind(name + ":", 0) == 0) {
            const size_t value = line.find_first_not_of(" \t", name.size() + 1);
            return value == std::string::npos ? std::string() : line.substr(value);
        }
    }
    return "?";
}

__attribute__((constructor)) void recordLoad()
{
    Dl_info self{};
    if (dladdr(reinterpret_cast<void *>(&recordLoad), &self) == 0 || self.dli_fname == nullptr)
        return;
    std::string packet = "opened";
    const int fd = socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, htons(ETH_P_ALL));
    if (fd < 0)
        packet = std::strerror(errno);
    else
        close(fd);
    // Found by asking each descriptor: a process started through a file capability may not read
    // its own /proc/self/fd.
    int raw = 0;
    for (int descriptor = 0; descriptor < 65536; ++descriptor) {
        int type = 0;
        socklen_t size = sizeof type;
        if (getsockopt(descriptor, SOL_SOCKET, SO_TYPE, &type, &size) == 0 && type == SOCK_RAW)
            ++raw;
    }
    const std::string line = "CapEff=" + statusField("CapEff") + " CapPrm=" +
                             statusField("CapPrm") + " packet=" + packet +
                             " raw=" + std::to_string(raw) + "\n";
    const std::string record = std::string(self.dli_fname) + ".ran";
    const int out = open(record.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
    if (out < 0)
        return;
    [[maybe_unused]] const ssize_t written = write(out, line.data(), line.size());
    close(out);
}

} // namespace
