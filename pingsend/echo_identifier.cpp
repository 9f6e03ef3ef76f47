/*
 * Hands out identifiers from one process-wide pool, each owned by a single lease: acquire takes
 * one, moves pass it on, and release or destruction gives it back, with 0 marking an empty lease.
 */
#include "pingsend/echo_identifier.h"

#include "socket/identifier_pool.h"

#include <optional>
#include <utility>

namespace {

// The identifiers held by live leases.
IdentifierPool &pool()
{
    static IdentifierPool instance(EchoIdentifierLease::kMin, EchoIdentifierLease::kMax);
    return instance;
}

} // namespace

EchoIdentifierLease EchoIdentifierLease::acquire()
{
    const std::optional<uint16_t> identifier = pool().take();
    return identifier ? EchoIdentifierLease(*identifier) : EchoIdentifierLease();
}

EchoIdentifierLease::EchoIdentifierLease(EchoIdentifierLease &&other) noexcept
    : m_identifier(std::exchange(other.m_identifier, 0))
{
}

EchoIdentifierLease &EchoIdentifierLease::operator=(EchoIdentifierLease &&other) noexcept
{
    if (this != &other) {
        // The identifier held so far must go back first; overwriting it would keep it taken for
        // good.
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
    // Empty and moved-from leases stop here, so no identifier is given back twice.
    if (m_identifier == 0)
        return;
    pool().give(m_identifier);
    m_identifier = 0;
}
