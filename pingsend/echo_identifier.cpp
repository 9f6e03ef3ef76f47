#include "pingsend/echo_identifier.h"

#include "socket/system_random.h"

#include <bitset>
#include <mutex>
#include <optional>
#include <utility>

namespace {

// The identifiers held by live leases.
struct IdentifierRegistry {
    std::mutex mutex;
    std::bitset<EchoIdentifierLease::kMax + 1> inUse;
};

constexpr int kCount = EchoIdentifierLease::kMax - EchoIdentifierLease::kMin + 1;
// Draws before the walk: with a sweep's 254 leases among 32766 identifiers one draw nearly
// always does, and the walk only guarantees an end.
constexpr int kDraws = 8;

// A uniformly drawn identifier from the system's random source; nullopt when it fails.
std::optional<int> drawIdentifier()
{
    // Rejection keeps it uniform: the largest multiple of kCount below 2^16.
    constexpr int kLimit = 65536 / kCount * kCount;
    for (;;) {
        const std::optional<uint16_t> value = systemRandom16();
        if (!value)
            return std::nullopt;
        if (*value < kLimit)
            return EchoIdentifierLease::kMin + *value % kCount;
    }
}

IdentifierRegistry &registry()
{
    static IdentifierRegistry instance;
    return instance;
}

} // namespace

EchoIdentifierLease EchoIdentifierLease::acquire()
{
    // Each identifier drawn anew from the system's random source: one seen on the wire tells
    // nothing about the next (a generator whose state its outputs reveal would let a LAN host
    // that sees a few of our requests predict all the others). Random also keeps a fresh
    // process from reusing the identifiers of one that just ended, whose late replies may still
    // arrive.
    IdentifierRegistry &r = registry();
    const std::lock_guard lock(r.mutex);
    int start = 0;
    for (int draw = 0; draw < kDraws; ++draw) {
        const std::optional<int> drawn = drawIdentifier();
        if (!drawn)
            return EchoIdentifierLease();
        start = *drawn;
        if (!r.inUse.test(start))
            break;
    }
    for (int step = 0; step < kCount; ++step) {
        const int candidate = kMin + (start - kMin + step) % kCount;
        if (!r.inUse.test(candidate)) {
            r.inUse.set(candidate);
            return EchoIdentifierLease(static_cast<uint16_t>(candidate));
        }
    }
    return EchoIdentifierLease();
}

EchoIdentifierLease::EchoIdentifierLease(EchoIdentifierLease &&other) noexcept
    : m_identifier(std::exchange(other.m_identifier, 0))
{
}

EchoIdentifierLease &EchoIdentifierLease::operator=(EchoIdentifierLease &&other) noexcept
{
    if (this != &other) {
        release();
        m_identifier = std::exchange(other.m_identifier, 0);
    }
    return *this;
}

EchoIdentifierLease::~EchoIdentifierLease()
{
    release();
}

void EchoIdentifierLease::release()
{
    if (m_identifier == 0)
        return;
    IdentifierRegistry &r = registry();
    const std::lock_guard lock(r.mutex);
    r.inUse.reset(m_identifier);
    m_identifier = 0;
}
