#pragma once
// Raw ICMP / ICMPv6 socket over WinSock 2, with errors kept as a last error code (WinSock error
// numbers; 0 = success).

#include "socket/addresses.h"
#include "socket/unique_socket.h"

#include <cstdint>
#include <optional>
#include <string>

class TICMPBlockSocket {
public:
    // Default settings: PreferIP4 true, no socket yet.
    bool PreferIP4 = true;
    void *Owner = nullptr;

    // IP_TTL / IPV6_UNICAST_HOPS: applied at once, or queued until the socket exists. A failure
    // is ignored on purpose.
    void SetTTL(int ttl);
    // No socket yet and "0.0.0.0": nothing happens. Otherwise resolve, create the socket for that
    // family if needed, bind, getsockname. A failure leaves LastError() non-zero.
    void Bind(const std::string &ip, const std::string &port);
    // Clears the last error, resolves host (IPv4 preferred for names) into the remote address,
    // creates the raw socket for that family when none exists and applies queued options. No
    // connect. Afterwards LastError() == 0 exactly when resolved and the socket exists.
    void SetTarget(const std::string &host, const std::string &port);
    int LastError() const { return m_lastError; }
    // SO_RCVBUF; a failure is ignored.
    void SetRecvBuffer(int size);
    bool IsIP6() const { return m_ip6; }

    // WinSock has no kernel-side packet filter for raw sockets. Instead of one, the receive
    // buffer is made large enough to hold what a whole sweep sends to every raw socket, so no
    // socket loses its own reply; the receive loop still sorts by hand. Always true.
    bool SetEchoFilter(uint8_t echoType, uint8_t echoReplyType, uint16_t identifier);
    static constexpr int kSweepRecvBufferSize = 1024 * 1024;

    // One datagram to the remote address; a failure only sets the last error.
    void SendString(const std::string &data);
    // Clears the last error, yields once (Sleep 0), FIONREAD, waits with select up to timeoutMs
    // (any negative value: no limit), reads one datagram (at most 65536 bytes). The source
    // replaces the remote address. Last error: 0, WSAETIMEDOUT (nothing came), WSAECONNRESET
    // (readable, nothing waiting), or the WinSock error of a failed call.
    std::string RecvPacket(int timeoutMs);
    // Numeric text of the remote address; empty when it cannot be converted.
    std::string GetRemoteSinIP() const;

    // For the ICMPv6 checksum.
    SOCKET Handle() const { return m_socket.get(); }
    const TVarSin &RemoteSin() const { return m_remote; }
    const TVarSin &LocalSin() const { return m_local; }
    // The local address the system would use towards the remote address
    // (SIO_ROUTING_INTERFACE_QUERY); nullopt when it cannot tell.
    std::optional<TVarSin> SourceAddressTowardsRemote() const;

    // Whether this process may open a raw ICMP socket of the family (administrators only).
    static bool RawSocketAllowed(int family);

private:
    bool createSocket(int family);
    void applyTTL(int ttl);

    UniqueSocket m_socket;
    bool m_ip6 = false;
    int m_lastError = 0;
    std::optional<int> m_queuedTTL;
    TVarSin m_remote{};
    TVarSin m_local{};
};
