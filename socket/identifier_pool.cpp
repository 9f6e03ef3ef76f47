#include "socket/identifier_pool.h"

#include "socket/system_random.h"

namespace {

// Draws before the walk: with a sweep's 254 held among thousands one draw nearly always does,
// and the walk only guarantees an end.
constexpr int kDraws = 8;

} // namespace

IdentifierPool::IdentifierPool(uint16_t first, uint16_t last)
    : m_first(first == 0 ? 1 : first), m_count(last >= m_first ? last - m_first + 1 : 0)
{
}

std::optional<uint16_t> IdentifierPool::draw() const
{
    // Rejection keeps it uniform: the largest multiple of the count below 2^16.
    const int limit = 65536 / m_count * m_count;
    for (;;) {
        const std::optional<uint16_t> value = systemRandom16();
        if (!value)
            return std::nullopt;
        if (*value < limit)
            return static_cast<uint16_t>(m_first + *value % m_count);
    }
}

std::optional<uint16_t> IdentifierPool::take()
{
    if (m_count == 0)
        return std::nullopt;
    const std::lock_guard lock(m_mutex);
    size_t start = m_first;
    for (int attempt = 0; attempt < kDraws; ++attempt) {
        const std::optional<uint16_t> drawn = draw();
        if (!drawn)
            return std::nullopt;
        start = *drawn;
        if (!m_held.test(start))
            break;
    }
    const auto count = static_cast<size_t>(m_count);
    for (size_t step = 0; step < count; ++step) {
        const size_t candidate = m_first + (start - m_first + step) % count;
        if (!m_held.test(candidate)) {
            m_held.set(candidate);
            return static_cast<uint16_t>(candidate);
        }
    }
    return std::nullopt;
}

void IdentifierPool::give(uint16_t identifier)
{
    const std::lock_guard lock(m_mutex);
    m_held.reset(identifier);
}
