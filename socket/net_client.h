#pragma once
// Base of network clients: the common settings, all public.

#include "socket/echo_schedule.h"

#include <cstdint>
#include <string>

class TNetClient {
public:
    virtual ~TNetClient() = default;

    std::string IPInterface = "0.0.0.0";
    int32_t Timeout = kEchoTimeoutMs;
};
