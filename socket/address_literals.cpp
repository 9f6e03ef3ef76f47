// The literal tests: pure text, the same on every platform.

#include "socket/addresses.h"

#include "wire/wire.h"

#include <algorithm>
#include <optional>
#include <string_view>

namespace {

bool isDecimalDigit(char c)
{
    return c >= '0' && c <= '9';
}

bool isHexDigit(char c)
{
    return isDecimalDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Splits at every `separator`; empty pieces are kept, so "a::b" split at ':' gives a, "", b.
template <typename Visit>
bool forEachPiece(std::string_view text, char separator, Visit visit)
{
    size_t start = 0;
    for (;;) {
        const size_t end = text.find(separator, start);
        if (!visit(text.substr(start, end == std::string_view::npos ? end : end - start)))
            return false;
        if (end == std::string_view::npos)
            return true;
        start = end + 1;
    }
}

// Colon-separated groups of 1 to 4 hex digits, possibly none at all (one side of "::"). The
// last group may be a dotted IPv4 address when `allowIPv4Tail`; it then counts as two groups.
std::optional<int> countGroups(std::string_view text, bool allowIPv4Tail)
{
    if (text.empty())
        return 0;
    int groups = 0;
    bool sawIPv4Tail = false;
    const bool ok = forEachPiece(text, ':', [&](std::string_view group) {
        if (sawIPv4Tail)
            return false; // the IPv4 tail must come last
        if (allowIPv4Tail && group.find('.') != std::string_view::npos) {
            if (!IsIP(group))
                return false;
            sawIPv4Tail = true;
            groups += 2;
            return true;
        }
        if (group.empty() || group.size() > 4 || !std::all_of(group.begin(), group.end(), isHexDigit))
            return false;
        ++groups;
        return true;
    });
    if (!ok)
        return std::nullopt;
    return groups;
}

// Numbers and dots as the classic reading has them: one to four parts, each but the last one
// byte, the last filling the bytes that are left (10.1.7 is 10.1.0.7). Decimal parts only, or
// with `cNotation` also C's octal (a leading 0) and hex (0x). The value in host byte order.
std::optional<uint32_t> numbersAndDots(std::string_view text, bool cNotation)
{
    uint32_t parts[4] = {};
    int count = 0;
    const bool ok = forEachPiece(text, '.', [&](std::string_view part) {
        if (count == 4 || part.empty())
            return false;
        uint32_t base = 10;
        if (cNotation && part.size() > 1 && part[0] == '0') {
            const bool hex = part[1] == 'x' || part[1] == 'X';
            base = hex ? 16 : 8;
            part.remove_prefix(hex ? 2 : 1);
            if (part.empty() && hex)
                return false; // "0x" alone is no number to inet_aton either
        }
        uint64_t value = 0;
        for (char c : part) {
            uint32_t digit = 0;
            if (isDecimalDigit(c))
                digit = static_cast<uint32_t>(c - '0');
            else if (base == 16 && isHexDigit(c))
                digit = static_cast<uint32_t>((c | 0x20) - 'a' + 10);
            else
                return false;
            if (digit >= base)
                return false;
            value = value * base + digit;
            if (value > 0xFFFFFFFFu)
                return false;
        }
        parts[count++] = static_cast<uint32_t>(value);
        return true;
    });
    if (!ok)
        return std::nullopt;
    uint32_t address = 0;
    for (int i = 0; i < count - 1; ++i) {
        if (parts[i] > 0xFF)
            return std::nullopt;
        address |= parts[i] << (8 * (3 - i));
    }
    const int lastBits = 8 * (5 - count); // 32, 24, 16 or 8
    const uint32_t last = parts[count - 1];
    if (lastBits < 32 && last >> lastBits != 0)
        return std::nullopt;
    return address | last;
}

uint32_t networkOrder(uint32_t hostOrder)
{
    uint32_t value;
    storeBe32(&value, hostOrder);
    return value;
}

} // namespace

std::optional<uint32_t> decimalIPv4(std::string_view text)
{
    const std::optional<uint32_t> address = numbersAndDots(text, false);
    if (!address)
        return std::nullopt;
    return networkOrder(*address);
}

bool classicOnlyIPv4(std::string_view text)
{
    return !numbersAndDots(text, false) && numbersAndDots(text, true);
}

bool IsIP(std::string_view text)
{
    // The one reading, of a text of four parts: "0010.1.2.3" is 10.1.2.3 here as everywhere.
    return std::count(text.begin(), text.end(), '.') == 3 && numbersAndDots(text, false);
}

bool IsIP6(std::string_view text)
{
    const size_t percent = text.find('%');
    if (percent != std::string_view::npos) {
        const std::string_view zone = text.substr(percent + 1);
        const bool zoneOk = !zone.empty() && std::all_of(zone.begin(), zone.end(), [](char c) {
            return c > ' ' && c < 0x7f && c != '%';
        });
        if (!zoneOk)
            return false;
        text = text.substr(0, percent);
    }

    const size_t run = text.find("::");
    if (run == std::string_view::npos) {
        const std::optional<int> groups = countGroups(text, true);
        return groups && *groups == 8;
    }
    const std::string_view head = text.substr(0, run);
    const std::string_view tail = text.substr(run + 2);
    if (tail.find("::") != std::string_view::npos)
        return false;
    const std::optional<int> headGroups = countGroups(head, false);
    const std::optional<int> tailGroups = countGroups(tail, true);
    // "::" stands for at least one zero group.
    return headGroups && tailGroups && *headGroups + *tailGroups <= 7;
}
