#pragma once
// The kernel's receive time stamp of a datagram (SO_TIMESTAMPNS, CLOCK_REALTIME: the packet
// clock of tick.h), for the raw sockets and the ping sockets alike.

#include <sys/socket.h>
#include <time.h>

#include <cstdint>
#include <cstring>
#include <optional>

// Asks the kernel to stamp what the socket receives; false (errno set) when it refuses.
inline bool enableArrivalStamps(int fd)
{
    const int on = 1;
    return setsockopt(fd, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on) == 0;
}

// Room in a control buffer for the stamp, and for what else the kernel may add.
inline constexpr size_t kArrivalStampSpace = CMSG_SPACE(sizeof(timespec));
inline constexpr size_t kControlSpace = kArrivalStampSpace + 64;

// The stamp among a received message's control data, in ns of the packet clock; nullopt when
// there is none.
inline std::optional<int64_t> arrivalStampOf(msghdr &message)
{
    for (cmsghdr *entry = CMSG_FIRSTHDR(&message); entry; entry = CMSG_NXTHDR(&message, entry)) {
        if (entry->cmsg_level != SOL_SOCKET || entry->cmsg_type != SCM_TIMESTAMPNS
            || entry->cmsg_len < CMSG_LEN(sizeof(timespec)))
            continue;
        timespec stamp{};
        std::memcpy(&stamp, CMSG_DATA(entry), sizeof stamp);
        return int64_t(stamp.tv_sec) * 1000000000 + stamp.tv_nsec;
    }
    return std::nullopt;
}

// One datagram that is known to be waiting, read into `buffer` with its sender in `from`:
// recvmsg's result (errno set when negative), whether it was cut to the buffer's size, and its
// stamp. MSG_DONTWAIT: never block on a surprise.
struct StampedDatagram {
    ssize_t length = -1;
    bool truncated = false;
    std::optional<int64_t> arrivedNs;
};
inline StampedDatagram receiveStamped(int fd, void *buffer, size_t size, void *from,
                                      socklen_t fromSize)
{
    iovec io{buffer, size};
    alignas(cmsghdr) char control[kControlSpace];
    msghdr message{};
    message.msg_name = from;
    message.msg_namelen = fromSize;
    message.msg_iov = &io;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    StampedDatagram datagram;
    datagram.length = recvmsg(fd, &message, MSG_DONTWAIT);
    if (datagram.length >= 0) {
        datagram.truncated = (message.msg_flags & MSG_TRUNC) != 0;
        datagram.arrivedNs = arrivalStampOf(message);
    }
    return datagram;
}
