#pragma once
// Numbers that nobody who sees our packets can predict: the system's cryptographic random
// source (Linux getrandom, Windows BCryptGenRandom). Echo identifiers and sequence numbers come
// from here, never from a generator whose state its outputs reveal.

#include <cstddef>
#include <cstdint>
#include <optional>

// Fills `size` bytes; false when the source fails (the bytes are then unusable).
[[nodiscard]] bool systemRandomBytes(void *bytes, size_t size);

// One random 16-bit number, or nullopt when the source fails.
inline std::optional<uint16_t> systemRandom16()
{
    unsigned char bytes[2];
    if (!systemRandomBytes(bytes, sizeof bytes))
        return std::nullopt;
    return static_cast<uint16_t>(bytes[0] | bytes[1] << 8);
}
