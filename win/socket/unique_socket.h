/*
 * INVALID_SOCKET marks the empty state, so a released or moved-from object leaves its destructor
 * nothing to close.
 */
#pragma once
// Move-only owner of one WinSock socket: closes it exactly once (closesocket).

#include "socket/winsock.h"

#include <utility>

class UniqueSocket {
public:
    UniqueSocket() = default;
    explicit UniqueSocket(SOCKET socket) : m_socket(socket) {}
    UniqueSocket(const UniqueSocket &) = delete;
    UniqueSocket &operator=(const UniqueSocket &) = delete;
    UniqueSocket(UniqueSocket &&other) noexcept : m_socket(other.release()) {}
    UniqueSocket &operator=(UniqueSocket &&other) noexcept
    {
        // On self-move, release() has already emptied m_socket when reset() tests it, so the
        // handle is stored back unclosed.
        reset(other.release());
        return *this;
    }
    ~UniqueSocket() { reset(); }

    SOCKET get() const { return m_socket; }
    bool valid() const { return m_socket != INVALID_SOCKET; }
    // The caller now has to close the returned handle.
    SOCKET release() { return std::exchange(m_socket, INVALID_SOCKET); }
    void reset(SOCKET socket = INVALID_SOCKET)
    {
        if (m_socket != INVALID_SOCKET)
            winsock().closeSocket(m_socket);
        m_socket = socket;
    }

private:
    SOCKET m_socket = INVALID_SOCKET;
};
