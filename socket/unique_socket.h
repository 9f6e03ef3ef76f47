/*
 * Keeps one socket handle, or kInvalidSocket for none, behind the same interface on Windows and
 * elsewhere, and leaves the closing to a function that the platform supplies.
 */
#pragma once
// Move-only owner of one socket (on Linux any file descriptor): closes it exactly once.

#include <cstdint>
#include <utility>

#if defined(_WIN32)
using NativeSocket = std::uintptr_t; // SOCKET
inline constexpr NativeSocket kInvalidSocket = ~NativeSocket(0); // INVALID_SOCKET
#else
using NativeSocket = int;
inline constexpr NativeSocket kInvalidSocket = -1;
#endif

// closesocket or close; the platform's socket layer.
void closeNativeSocket(NativeSocket socket);

class UniqueSocket {
public:
    UniqueSocket() = default;
    explicit UniqueSocket(NativeSocket socket) : m_socket(socket) {}
    UniqueSocket(const UniqueSocket &) = delete;
    UniqueSocket &operator=(const UniqueSocket &) = delete;
    UniqueSocket(UniqueSocket &&other) noexcept : m_socket(other.release()) {}
    UniqueSocket &operator=(UniqueSocket &&other) noexcept
    {
        // The argument is emptied before reset looks at m_socket, so moving an object onto itself
        // closes nothing.
        reset(other.release());
        return *this;
    }
    ~UniqueSocket() { reset(); }

    NativeSocket get() const { return m_socket; }
    // Compared with the one invalid value and not by sign, because the Windows handle is unsigned
    // and is never below zero.
    bool valid() const { return m_socket != kInvalidSocket; }
    NativeSocket release() { return std::exchange(m_socket, kInvalidSocket); }
    void reset(NativeSocket socket = kInvalidSocket)
    {
        if (m_socket != kInvalidSocket)
            closeNativeSocket(m_socket);
        m_socket = socket;
    }

private:
    NativeSocket m_socket = kInvalidSocket;
};
