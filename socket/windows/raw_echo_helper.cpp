// Windows has no raw-socket helper: the echo service needs no right, and a raw socket needs an
// administrator, who keeps every right anyway (process_rights.h).

#include "socket/raw_echo_helper.h"

#include <winsock2.h>

std::string startRawEchoHelper(size_t, const RawEchoRules &)
{
    return "no raw-socket helper on Windows";
}

bool rawEchoHelperRunning()
{
    return false;
}

RawEchoAnswer echoThroughHelper(const RawEchoRequest &)
{
    return requestThroughHelper({}, 0);
}

RawEchoAnswer requestThroughHelper(std::string_view, int32_t)
{
    RawEchoAnswer answer;
    answer.error = WSAENOTCONN;
    return answer;
}
