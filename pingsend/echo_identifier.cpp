#include "echo_identifier.h"

#include <bitset>
#include <mutex>
#include <random>
#include <utility>

namespace {

// The identifiers held by live leases, and the generator of start points; one lock for both.
struct IdentifierRegistry {
    std::mutex mutex;
    std::bitset<EchoIdentifierLease::kMax + 1> inUse;
    std::minstd_rand generator{std::random_device{}()};
};

IdentifierRegistry &registry()
{
    static IdentifierRegistry instance;
    return instance;
}

} // namespace

EchoIdentifierLease EchoIdentifierLease::acquire()
{
    IdentifierRegistry &r = registry();
    const std::lock_guard lock(r.mutex);
    std::uniform_int_distribution<int> pick(kMin, kMax);
    // A random start keeps a fresh process from reusing the identifiers of one that just ended,
    // whose late replies may still arrive; the walk from it finds a free one in few steps.
    const int start = pick(r.generator);
    constexpr int kCount = kMax - kMin + 1;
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
