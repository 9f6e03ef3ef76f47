#pragma once
// Identifiers of raw-socket echo requests. Every raw ICMP socket sees every reply that reaches
// the host, and an echo reply is told apart by its identifier alone; so no two exchanges in
// flight in this process may share one.

#include <cstdint>

class EchoIdentifierLease {
public:
    static constexpr uint16_t kMin = 1;
    // 0 stays out: error reports about unrelated traffic carry 0 where we look for it.
    static constexpr uint16_t kMax = 32766;

    // Draws an identifier that no other lease holds from the system's random source;
    // thread-safe. The lease is empty (valid() false) only when all kMax identifiers are held or
    // the random source fails.
    static EchoIdentifierLease acquire();

    EchoIdentifierLease() = default;
    EchoIdentifierLease(const EchoIdentifierLease &) = delete;
    EchoIdentifierLease &operator=(const EchoIdentifierLease &) = delete;
    EchoIdentifierLease(EchoIdentifierLease &&other) noexcept;
    EchoIdentifierLease &operator=(EchoIdentifierLease &&other) noexcept;
    ~EchoIdentifierLease();

    bool valid() const { return m_identifier != 0; }
    uint16_t value() const { return m_identifier; }
    // Gives the identifier back now instead of at destruction.
    void release();

private:
    explicit EchoIdentifierLease(uint16_t identifier) : m_identifier(identifier) {}
    uint16_t m_identifier = 0;
};
