/*
 * Turns the first command-line word into an action and checks that a sweep's word names a /24
 * network. main calls readStart before any socket or window exists and acts on the result;
 * FormCreate later runs readNetworkPrefix again on the same word to get the prefix and address it
 * sweeps with. The reason for a refusal is built here as text and travels through `why` to
 * refuseCommandLine, which ends the process.
 */
#include "app/command_line.h"

#include "framework/application.h"
#include "framework/error_box.h"
#include "framework/halt.h"
#include "framework/sysutils.h"
#include "socket/addresses.h"

#include <algorithm>
#include <cstdio>

namespace {

constexpr std::string_view kWholeNetwork = ".0/24";

std::string quoted(std::string_view word)
{
    return "\"" + std::string(word) + "\"";
}

std::string notANetwork(std::string_view word)
{
    return quoted(word) + " is not a network to sweep: give the first three parts of an IPv4 "
                          "network, three numbers 0-255 such as 192.168.1 (or 192.168.1.0/24)";
}

} // namespace

std::optional<TNetworkPrefix> readNetworkPrefix(std::string_view word, std::string &why)
{
    std::string_view text = word;
    while (!text.empty() && text.back() == '.')
        text.remove_suffix(1);
    if (text.ends_with(kWholeNetwork)) {
        text.remove_suffix(kWholeNetwork.size());
    } else if (const size_t slash = text.find('/'); slash != std::string_view::npos) {
        // Written as a network, but not as the one /24 that a sweep covers.
        const std::string_view address = text.substr(0, slash);
        if (text.substr(slash + 1) != "24" || !IsIP(address)) {
            why = quoted(word) + " is not a /24 network: a sweep covers the 254 addresses of one, "
                                 "such as 192.168.1 (or 192.168.1.0/24)";
        } else {
            const std::string first = std::string(address.substr(0, address.rfind('.')));
            why = quoted(word) + " is an address, not a network's first: give " + first +
                  " (or " + first + ".0/24)";
        }
        return std::nullopt;
    }
    // Three parts, read by the program's one reader of addresses with a fourth part of 0.
    const std::string address = std::string(text) + ".0";
    const std::optional<uint32_t> value =
        std::count(text.begin(), text.end(), '.') == 2 ? decimalIPv4(address) : std::nullopt;
    if (!value) {
        if (IsIP(text)) {
            const std::string first(text.substr(0, text.rfind('.')));
            why = quoted(word) + " is an address, not a network: give its first three parts, " +
                  first;
        } else {
            why = notANetwork(word);
        }
        return std::nullopt;
    }
    return TNetworkPrefix{std::string(text) + ".", *value};
}

TStart readStart(int parameterCount, std::string_view first)
{
    if (parameterCount <= 0)
        return {TStartAction::NoParameters, {}};
    if (first == "-h" || first == "--help")
        return {TStartAction::Help, {}};
    if (first == "--version")
        return {TStartAction::Version, {}};
    // Never a prefix: the shell's habit of options, or a name that would be read as one.
    if (first.starts_with('-'))
        return {TStartAction::Refuse, "unknown option " + quoted(first)};
    std::string why;
    // Only validity counts here; the network itself is dropped, and `why` is used just when the
    // word fails.
    if (!readNetworkPrefix(first, why))
        return {TStartAction::Refuse, why};
    return {TStartAction::Sweep, {}};
}

TStart readStart()
{
    return readStart(ParamCount(), ParamCount() > 0 ? ParamStr(1) : std::string());
}

std::string usageText()
{
    const std::string name = Application.Title();
    // The closing line end is relied on: refuseCommandLine and FormCreate cut off the last
    // character to show the text without it.
    return "usage: " + name + " prefix [folder ...]\n"
           "  Pings the 254 addresses of one IPv4 network and writes two reports, _prefix.txt\n"
           "  and _prefix.dat, into the folder (the program's own folder without one).\n"
           "  prefix   the network's first three parts, such as 192.168.1 (or 192.168.1.0/24)\n"
           "  folder   where the reports go; several words are joined with blanks\n"
           "  " + name + " -h | --help    this text\n"
           "  " + name + " --version      the version\n";
}

std::string versionText()
{
    return Application.Title() + " " TRELVANO_VERSION;
}

void refuseCommandLine(const std::string &why)
{
    const std::string usage = usageText();
    std::fprintf(stderr, "%s: %s\n%s", Application.Title().c_str(), why.c_str(), usage.c_str());
    ShowRefusalBox(why + "\n\n" + usage.substr(0, usage.size() - 1));
    // Callers count on this not returning: FormCreate dereferences its empty prefix on the next
    // line otherwise.
    Halt(2);
}
