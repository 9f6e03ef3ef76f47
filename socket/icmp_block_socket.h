#pragma once
// Raw ICMP / ICMPv6 socket, with errors kept as a last error code (0 = success; errno values
// on Linux, WinSock error numbers on Windows).

#include "socket/addresses.h"
#include "socket/unique_socket.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

class TICMPBlockSocket {
public:
    // Default settings: PreferIP4 true, no socket yet.
    bool PreferIP4 = true;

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

    // Linux: a kernel filter that passes only what can answer the exchange whose requests
    // (type echoType) carry `identifier` (written low byte first in bytes 4 and 5): echo
    // replies (type echoReplyType) with that identifier, and error reports (IPv4 3, 11, 12;
    // ICMPv6 1 to 4) whose quoted datagram is an ICMP echo request with it. Everything else
    // is dropped before it is queued. Attached anew for each identifier. Returns false (and
    // sets the last error) when the kernel refuses it. Windows has no kernel-side filter for raw
    // sockets: the receive buffer is made large enough to hold what a whole sweep sends to
    // every raw socket instead, so no socket loses its own reply; always true. The receive loop
    // sorts by hand either way.
    bool setEchoFilter(uint8_t echoType, uint8_t echoReplyType, uint16_t identifier);

    // One datagram to the remote address; a failure only sets the last error.
    void SendString(const std::string &data);
    // Clears the last error, yields once, FIONREAD, waits (poll, select) up to timeoutMs (-1, or
    // any negative value: no limit), reads one datagram (at most 65536 bytes). The source
    // replaces the remote address. Last error: 0, ETIMEDOUT / WSAETIMEDOUT (nothing came),
    // ECONNRESET / WSAECONNRESET (readable, nothing waiting), or the error of a failed call.
    std::string RecvPacket(int timeoutMs);
    // Whether the last RecvPacket read nothing for want of a datagram (the time-out, or readable
    // with nothing waiting) rather than because a call failed.
    bool LastReadFoundNothing() const;
    // The kernel's receive stamp of the datagram RecvPacket returned last (tick.h's packet
    // clock); nullopt where there is none (Windows, or a kernel that did not stamp it).
    std::optional<int64_t> lastArrivalNs() const { return m_lastArrival; }
    // Numeric text of the remote address; empty when it cannot be converted.
    std::string GetRemoteSinIP() const;

    // The operating-system socket, for the raw-socket helper that polls and filters its pool.
    NativeSocket Handle() const { return m_socket.get(); }
    const TVarSin &RemoteSin() const { return m_remote; }
    // Puts back a remote address kept from before a read (which replaced it), for a repeat.
    void restoreRemoteSin(const TVarSin &remote) { m_remote = remote; }
    const TVarSin &LocalSin() const { return m_local; }
    // The local address the system would use towards the remote address (a connected UDP
    // socket's getsockname, SIO_ROUTING_INTERFACE_QUERY); nullopt when it cannot tell.
    std::optional<TVarSin> sourceAddressTowardsRemote() const;

    // Whether this process may open a raw ICMP socket of the family (CAP_NET_RAW; on Windows
    // administrators only).
    static bool rawSocketAllowed(int family);

    // Opens the raw socket of the family now, for the raw-socket helper's pool. False, with the
    // last error, when the system refuses.
    bool openRaw(int family);

    // Whether the raw socket is the helper's (raw_echo_helper.h): then this object holds no
    // operating-system socket, and an exchange is one call.
    bool throughHelper() const { return m_throughHelper; }
    // One whole exchange through the helper, which builds and sends the requests itself: to the
    // remote address, with the TTL and the local address given, `dataSize` bytes of data behind
    // the request's 12-byte head. The packet that the exchange accepted comes back, with the ms
    // from the send of the request it answers to its arrival (the kernel's stamp) in `elapsed`.
    // Its sender replaces the remote address. Last error: 0 when a packet was accepted, else why
    // not (ETIMEDOUT: nothing in time, EINVAL: the helper refused the request); `sent` false when
    // the request did not leave.
    std::string exchangeThroughHelper(int32_t dataSize, int32_t timeoutMs, uint32_t &elapsed,
                                      bool &sent);

private:
    bool hasSocket() const { return m_socket.valid() || m_throughHelper; }
    bool createSocket(int family);
    void applyTTL(int ttl);
    // bind and getsockname on the socket, which exists; 0 or the system's error.
    int bindLocal(const TVarSin &local, TVarSin &bound);

    UniqueSocket m_socket;
    bool m_ip6 = false;
    bool m_throughHelper = false;
    int m_lastError = 0;
    std::optional<int> m_queuedTTL;
    std::optional<int64_t> m_lastArrival;
    TVarSin m_remote{};
    TVarSin m_local{};
};
