// Fuzz target: the raw-socket helper's reader of the program's requests (raw_echo_helper.h).
// The helper holds the raw sockets; whoever controls the program writes these bytes. Whatever
// they are, the reader must not crash or read past them, and what it lets through must be one
// exchange to one target within the program's own bounds. The same bytes
// also go through the program's reader of the helper's answers.

#include "fuzz_check.h"

#include "socket/raw_echo_helper.h"
#include "wire/wire.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>

namespace {

constexpr RawEchoRules kRules{32, 5000, 61440};

void checkAccepted(const RawEchoRequest &request)
{
    const int family = sinFamily(request.target);
    FUZZ_CHECK(family == AF_INET || family == AF_INET6);
    FUZZ_CHECK(!request.source || sinFamily(*request.source) == family);
    FUZZ_CHECK(!request.ttl || (*request.ttl >= 0 && *request.ttl <= 255));
    FUZZ_CHECK(request.timeoutMs >= 0);
    FUZZ_CHECK(request.timeoutMs <= kRules.longestTimeoutMs);
    FUZZ_CHECK(request.dataSize >= 0 && request.dataSize <= kRules.largestData);
    // What the program would write for it reads back the same.
    RawEchoRequest again;
    FUZZ_CHECK(readRawEchoRequest(encodeRawEchoRequest(request), kRules, again).empty());
    FUZZ_CHECK(again.dataSize == request.dataSize && again.ttl == request.ttl
               && again.timeoutMs == request.timeoutMs
               && sinAddressBytes(again.target) == sinAddressBytes(request.target));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // A heap copy of exactly the input's length, so that ASan sees any read past its end.
    const std::unique_ptr<char[]> copy(new char[size ? size : 1]);
    std::memcpy(copy.get(), data, size);
    const std::string_view bytes(copy.get(), size);

    RawEchoRequest request;
    const std::string refusal = readRawEchoRequest(bytes, kRules, request);
    if (refusal.empty())
        checkAccepted(request);

    RawEchoAnswer answer;
    if (readRawEchoAnswer(bytes, answer)) {
        RawEchoAnswer again;
        FUZZ_CHECK(readRawEchoAnswer(encodeRawEchoAnswer(answer), again));
        FUZZ_CHECK(again.error == answer.error && again.elapsed == answer.elapsed
                   && again.packet == answer.packet && again.refusal == answer.refusal);
    }
    return 0;
}
