#pragma once
// Random identifiers unique inside the process: echo identifiers of the raw path and the ping
// sockets' bound identifiers alike. Each is drawn anew from the system's random source, so one
// seen on the wire tells nothing about the next, and a fresh process does not reuse the
// identifiers of one that just ended (whose late replies may still arrive).

#include <bitset>
#include <cstdint>
#include <mutex>
#include <optional>

class IdentifierPool {
public:
    // The identifiers first..last, both included; first at least 1 (0 is nobody's).
    IdentifierPool(uint16_t first, uint16_t last);
    IdentifierPool(const IdentifierPool &) = delete;
    IdentifierPool &operator=(const IdentifierPool &) = delete;

    // An identifier of the range that none of ours holds, drawn uniformly, now held;
    // thread-safe. nullopt only when the random source fails or every one is held.
    std::optional<uint16_t> take();
    // Gives a taken identifier back.
    void give(uint16_t identifier);

private:
    std::optional<uint16_t> draw() const;

    const uint16_t m_first;
    const int m_count;
    std::mutex m_mutex;
    std::bitset<65536> m_held;
};
