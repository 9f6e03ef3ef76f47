#pragma once
// Base of network clients: the common settings, all public.

#include <cstdint>
#include <string>

class TNetClient {
public:
    virtual ~TNetClient() = default;

    std::string TargetHost = "127.0.0.1";
    std::string TargetPort = "0";
    std::string IPInterface = "0.0.0.0";
    int32_t Timeout = 5000;
    std::string UserName;
    std::string Password;
};
