#pragma once
// What the command line asks for, read once: a sweep of one /24 network, the usage, the
// version, or nothing it could do (refused before anything is sent or looked up).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The network to sweep.
struct TNetworkPrefix {
    // The prefix as the user wrote it, its trailing dots (and a ".0/24") cut and one "." added:
    // "010.88.1" gives "010.88.1.". The reports' names and lines use it.
    std::string text;
    // The network's address in network byte order (as the socket layer takes addresses), host
    // number 0: 10.88.1 gives the bytes 10, 88, 1, 0.
    uint32_t network = 0;

    // The address of host 1..254 of the network, in network byte order.
    uint32_t address(int host) const
    {
        uint32_t result = network;
        reinterpret_cast<unsigned char *>(&result)[3] = static_cast<unsigned char>(host);
        return result;
    }
};

// The first word of the command line as a network: three decimal numbers 0-255 (leading zeros
// decimal, trailing dots ignored), or the same followed by ".0/24". nullopt for any other word,
// with the reason in `why` ("10.88.1.x is not ...").
std::optional<TNetworkPrefix> readNetworkPrefix(std::string_view word, std::string &why);

// What the program is asked to do. A first word that begins with "-" is an option: -h and
// --help, --version, and no other.
enum class TStartAction { NoParameters, Help, Version, Sweep, Refuse };
struct TStart {
    TStartAction action = TStartAction::NoParameters;
    std::string why; // for Refuse
};
TStart readStart(int parameterCount, std::string_view first);
// The same for the program's own command line (ParamCount, ParamStr).
TStart readStart();

// The usage, some lines with their line ends, named after the program (Application.Title()).
std::string usageText();
// "Varkesh 0.1.0".
std::string versionText();

// Refuses a command line whose action is Refuse: "Varkesh: <why>" and the usage on standard
// error, the same in the error box where there is a window (ShowRefusalBox), then ends the
// process with exit code 2. Nothing has been sent, looked up or written.
[[noreturn]] void refuseCommandLine(const std::string &why);
