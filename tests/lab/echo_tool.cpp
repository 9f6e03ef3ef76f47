// lab_echo_tool: drives the echo client from the lab tests, through its public interface only.
//
//   lab_echo_tool [--timeout MS] [--ttl N] [--size N] [--twice] [--parallel] [--began]
//                 [--v6sum HEX] HOST...
//
// First line: which families the system's echo service serves ("service v4=1 v6=0"). Then one
// line per exchange, in argument order:
//   host=H ok=0|1 time=MS from=ADDR type=T code=C error=IE_... desc="..." timeof=MS
// where timeof is what PingTimeOf would return for this outcome (PingTime of an echo reply,
// else -1), taken from the same exchange so that no second echo goes out.
//   --twice     two Pings on one object per host (the sequence numbers 1 and 2 on the wire)
//   --parallel  every host in its own thread, all released at once (the 254-at-once test)
//   --began     each line ends with " began=MS": the wall clock just before the Ping, in ms
//               with fractions, as a capture's times are
//   --v6sum HEX after the Ping(s) of the first host, ChecksumV6 of this ICMPv6 message (hex,
//               checksum field as captured, zeroed here) with the socket as the exchange left
//               it; printed as "v6sum=XXXX" in network order, to set against the wire.

#include "pingsend/pingsend.h"

#include <barrier>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Options {
    int32_t timeout = 5000;
    int ttl = 128;
    int32_t size = 32;
    bool twice = false;
    bool parallel = false;
    bool began = false;
    std::string v6sumHex;
    std::vector<std::string> hosts;
};

const char *errorName(TICMPError e)
{
    switch (e) {
    case IE_NoError: return "IE_NoError";
    case IE_Other: return "IE_Other";
    case IE_TTLExceed: return "IE_TTLExceed";
    case IE_UnreachOther: return "IE_UnreachOther";
    case IE_UnreachRoute: return "IE_UnreachRoute";
    case IE_UnreachAdmin: return "IE_UnreachAdmin";
    case IE_UnreachAddr: return "IE_UnreachAddr";
    case IE_UnreachPort: return "IE_UnreachPort";
    }
    return "?";
}

std::string describe(const std::string &host, bool ok, TPINGSend &p)
{
    const int32_t timeOf = ok && p.ReplyError() == IE_NoError ? p.PingTime() : -1;
    return "host=" + host + " ok=" + (ok ? "1" : "0") + " time=" + std::to_string(p.PingTime())
        + " from=" + p.ReplyFrom() + " type=" + std::to_string(p.ReplyType())
        + " code=" + std::to_string(p.ReplyCode()) + " error=" + errorName(p.ReplyError())
        + " desc=\"" + p.ReplyErrorDesc() + "\" timeof=" + std::to_string(timeOf);
}

void configure(TPINGSend &p, const Options &o)
{
    p.Timeout = o.timeout;
    p.TTL = static_cast<uint8_t>(o.ttl);
    p.PacketSize = o.size;
}

std::vector<std::string> exchange(const std::string &host, const Options &o,
                                  std::string *v6sum = nullptr)
{
    TPINGSend p;
    configure(p, o);
    std::vector<std::string> lines;
    for (int i = 0; i < (o.twice ? 2 : 1); ++i) {
        timespec began{};
        clock_gettime(CLOCK_REALTIME, &began);
        const bool ok = p.Ping(host);
        lines.push_back(describe(host, ok, p));
        if (o.began) {
            char text[48];
            std::snprintf(text, sizeof text, " began=%lld.%03ld",
                          static_cast<long long>(began.tv_sec) * 1000 + began.tv_nsec / 1000000,
                          began.tv_nsec / 1000 % 1000);
            lines.back() += text;
        }
    }
    if (v6sum) {
        std::string message;
        for (size_t i = 0; i + 1 < o.v6sumHex.size(); i += 2)
            message.push_back(static_cast<char>(std::stoi(o.v6sumHex.substr(i, 2), nullptr, 16)));
        if (message.size() >= 4)
            message[2] = message[3] = 0;
        const uint16_t sum = p.ChecksumV6(message);
        // Stored low byte first, the sum lands on the wire in network order.
        char text[16];
        std::snprintf(text, sizeof text, "%02x%02x", sum & 0xFF, sum >> 8);
        *v6sum = text;
    }
    return lines;
}

[[noreturn]] void usage()
{
    std::fputs("usage: lab_echo_tool [--timeout MS] [--ttl N] [--size N] [--twice] [--parallel] "
               "[--began] [--v6sum HEX] HOST...\n",
               stderr);
    std::exit(2);
}

Options parse(int argc, char **argv)
{
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc)
                usage();
            return argv[++i];
        };
        if (a == "--timeout")
            o.timeout = std::stoi(value());
        else if (a == "--ttl")
            o.ttl = std::stoi(value());
        else if (a == "--size")
            o.size = std::stoi(value());
        else if (a == "--twice")
            o.twice = true;
        else if (a == "--parallel")
            o.parallel = true;
        else if (a == "--began")
            o.began = true;
        else if (a == "--v6sum")
            o.v6sumHex = value();
        else if (a.starts_with("--"))
            usage();
        else
            o.hosts.push_back(a);
    }
    if (o.hosts.empty())
        usage();
    return o;
}

} // namespace

int main(int argc, char **argv)
{
    const Options o = parse(argc, argv);
    if (const std::string problem = pingSendStartup(o.hosts.size()); !problem.empty()) {
        std::fprintf(stderr, "echo_tool: cannot give up the rights it does not need (%s)\n",
                     problem.c_str());
        return 2;
    }
    std::printf("service v4=%d v6=%d\n", IcmpServiceReady ? 1 : 0, Icmp6ServiceReady ? 1 : 0);

    std::vector<std::vector<std::string>> results(o.hosts.size());
    std::string v6sum;
    if (o.parallel) {
        // All exchanges in flight together: the barrier releases the threads at once.
        std::barrier start(static_cast<std::ptrdiff_t>(o.hosts.size()));
        std::vector<std::thread> threads;
        threads.reserve(o.hosts.size());
        for (size_t i = 0; i < o.hosts.size(); ++i)
            threads.emplace_back([&, i] {
                start.arrive_and_wait();
                results[i] = exchange(o.hosts[i], o);
            });
        for (auto &t : threads)
            t.join();
    } else {
        for (size_t i = 0; i < o.hosts.size(); ++i)
            results[i] = exchange(o.hosts[i], o, i == 0 && !o.v6sumHex.empty() ? &v6sum : nullptr);
    }
    for (const auto &lines : results)
        for (const auto &line : lines)
            std::printf("%s\n", line.c_str());
    if (!v6sum.empty())
        std::printf("v6sum=%s\n", v6sum.c_str());
    return 0;
}
