#pragma once
// A connection to a local (AF_UNIX) stream socket, as the window module asks the display's
// compositor and the session bus whether they answer before Qt depends on them.

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <string>

namespace framework {

// Non-blocking, connected to the socket at `path` (abstract when it begins with a NUL byte);
// closed with this object. Where it could not connect, failure() says at which step and error()
// holds the system's error.
class LocalSocket {
public:
    enum class Failure { None, PathTooLong, NoSocket, NotConnected };

    explicit LocalSocket(const std::string &path)
    {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        if (path.size() >= sizeof address.sun_path) {
            m_failure = Failure::PathTooLong;
            m_error = ENAMETOOLONG;
            return;
        }
        std::memcpy(address.sun_path, path.data(), path.size());
        m_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (m_fd < 0) {
            m_failure = Failure::NoSocket;
            m_error = errno;
            return;
        }
        const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size());
        if (::connect(m_fd, reinterpret_cast<const sockaddr *>(&address), length) != 0) {
            m_failure = Failure::NotConnected;
            m_error = errno;
        }
    }
    ~LocalSocket()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    LocalSocket(const LocalSocket &) = delete;
    LocalSocket &operator=(const LocalSocket &) = delete;

    int fd() const { return m_fd; }
    Failure failure() const { return m_failure; }
    int error() const { return m_error; }

private:
    int m_fd = -1;
    Failure m_failure = Failure::None;
    int m_error = 0;
};

} // namespace framework
