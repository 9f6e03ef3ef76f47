// What the command line asks for, and the two reports as pure functions of the results.

#include "app/command_line.h"
#include "app/reports.h"
#include "app/Varkesh_f.h"
#include "framework/application.h"
#include "wire/wire.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Every first word the program meets: the habits of option users, typos, and the networks in
// each way they may be written.
TEST(StartTest, FirstWordGivesSweepUsageVersionOrRefusal)
{
    using A = TStartAction;
    struct Case {
        const char *first;
        A action;
        const char *prefix; // the reports' prefix, for a sweep
        const char *host1;  // the address of host 1, for a sweep; else part of the reason
    };
    const Case cases[] = {
        {"-h", A::Help, "", ""},
        {"--help", A::Help, "", ""},
        {"--version", A::Version, "", ""},
        {"-x", A::Refuse, "", "unknown option \"-x\""},
        {"-", A::Refuse, "", "unknown option \"-\""},
        {"--", A::Refuse, "", "unknown option \"--\""},
        {"-help", A::Refuse, "", "unknown option"},
        {"-10.88.1", A::Refuse, "", "unknown option"},
        {"10.88.1", A::Sweep, "10.88.1.", "10.88.1.1"},
        {"10.88.1.", A::Sweep, "10.88.1.", "10.88.1.1"},
        {"10.88.1...", A::Sweep, "10.88.1.", "10.88.1.1"},
        {"010.088.001", A::Sweep, "010.088.001.", "10.88.1.1"}, // decimal, never octal
        {"0010.0088.0001", A::Sweep, "0010.0088.0001.", "10.88.1.1"},
        {"08.09.1", A::Sweep, "08.09.1.", "8.9.1.1"},
        {"10.88.1.0/24", A::Sweep, "10.88.1.", "10.88.1.1"},
        {"010.88.1.0/24", A::Sweep, "010.88.1.", "10.88.1.1"},
        {"10.88.1.0/24.", A::Sweep, "10.88.1.", "10.88.1.1"},
        {"0.0.0", A::Sweep, "0.0.0.", "0.0.0.1"},
        {"255.255.255", A::Sweep, "255.255.255.", "255.255.255.1"},
        {"10.88.1.x", A::Refuse, "", "\"10.88.1.x\" is not a network to sweep"},
        {"10.88.1.0/23", A::Refuse, "", "\"10.88.1.0/23\" is not a /24 network"},
        {"10.88.1.0/", A::Refuse, "", "is not a /24 network"},
        {"10.88.1/24", A::Refuse, "", "is not a /24 network"},
        {"10.88.1.0/024", A::Refuse, "", "is not a /24 network"},
        {"10.88.1.5/24", A::Refuse, "", "is an address, not a network's first: give 10.88.1"},
        {"256.1.1", A::Refuse, "", "is not a network to sweep"},
        {"1.2", A::Refuse, "", "is not a network to sweep"},
        {"1.2.3.4", A::Refuse, "", "is an address, not a network: give its first three parts, 1.2.3"},
        {"1.2.3.0", A::Refuse, "", "is an address"},
        {"1.2.3.4.5", A::Refuse, "", "is not a network to sweep"},
        {".", A::Refuse, "", "is not a network to sweep"},
        {"...", A::Refuse, "", "is not a network to sweep"},
        {".1.2.3", A::Refuse, "", "is not a network to sweep"},
        {"1..2", A::Refuse, "", "is not a network to sweep"},
        {"0x0a.1.2", A::Refuse, "", "is not a network to sweep"}, // hex is no number
        {"10.88.1 ", A::Refuse, "", "is not a network to sweep"},
        {" 10.88.1", A::Refuse, "", "is not a network to sweep"},
        {"+10.88.1", A::Refuse, "", "is not a network to sweep"},
        {"10.88.65536", A::Refuse, "", "is not a network to sweep"},
        {"lab.example", A::Refuse, "", "is not a network to sweep"},
        {"4294967295", A::Refuse, "", "is not a network to sweep"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.first);
        const TStart start = readStart(1, c.first);
        EXPECT_EQ(start.action, c.action);
        std::string why;
        const std::optional<TNetworkPrefix> prefix = readNetworkPrefix(c.first, why);
        if (c.action == A::Sweep) {
            EXPECT_EQ(start.why, "");
            ASSERT_TRUE(prefix);
            EXPECT_EQ(prefix->text, c.prefix);
            const uint32_t first = prefix->address(1);
            const uint32_t last = prefix->address(254);
            EXPECT_EQ(dottedText(&first), c.host1);
            EXPECT_EQ(dottedText(&last).substr(0, dottedText(&last).rfind('.')),
                      std::string(c.host1).substr(0, std::string(c.host1).rfind('.')));
            EXPECT_TRUE(dottedText(&last).ends_with(".254"));
        } else if (c.action == A::Refuse) {
            EXPECT_NE(start.why.find(c.host1), std::string::npos) << start.why;
        }
    }
    EXPECT_EQ(readStart(0, "").action, A::NoParameters);
    // A word with a NUL byte cannot come from argv, but is no network either.
    EXPECT_EQ(readStart(1, std::string_view("10.88.1\0", 8)).action, A::Refuse);
}

TEST(StartTest, UsageAndVersionNameTheProgram)
{
    // Named as the error box's title is: after the executable (here the test program).
    const std::string name = Application.Title();
    const std::string usage = usageText();
    EXPECT_TRUE(usage.starts_with("usage: " + name + " prefix [folder ...]\n")) << usage;
    EXPECT_TRUE(usage.ends_with("\n"));
    EXPECT_NE(usage.find("192.168.1.0/24"), std::string::npos);
    EXPECT_NE(usage.find("--version"), std::string::npos);
    EXPECT_TRUE(versionText().starts_with(name + " ")) << versionText();
    EXPECT_EQ(versionText().find('\n'), std::string::npos);
}

// The reports are functions of the results: any results, any prefix, no window.
TEST(ReportFormatTest, LinesOfBothReports)
{
    TPingObject table;
    for (int host = 1; host <= kHostCount; ++host) {
        table.Times[host] = -1;
        table.Names[host] = "???";
    }
    table.Times[1] = 12;
    table.Names[1] = "gateway.lab";
    table.Times[12] = 0; // 0 ms is an answer; no name
    table.Names[12] = "";
    table.Times[254] = 1000;
    table.Names[254] = "last.lab";

    const std::vector<TReportLine> full = fullReport("010.1.2.", table);
    ASSERT_EQ(full.size(), 254u);
    for (int host = 1; host <= kHostCount; ++host)
        EXPECT_EQ(full[static_cast<size_t>(host - 1)].host, host);
    EXPECT_EQ(full[0].text, "010.1.2.1:\t12\tgateway.lab");
    EXPECT_EQ(full[1].text, "010.1.2.2:\t-1\t???");
    EXPECT_EQ(full[11].text, "010.1.2.12:\t0\t");
    EXPECT_EQ(full[253].text, "010.1.2.254:\t1000\tlast.lab");

    const std::vector<TReportLine> brief = shortReport("010.1.2.", table);
    ASSERT_EQ(brief.size(), 3u);
    EXPECT_EQ(brief[0].host, 1);
    EXPECT_EQ(brief[0].text, "010.1.2.1:\tgateway.lab");
    EXPECT_EQ(brief[1].host, 12);
    EXPECT_EQ(brief[1].text, "010.1.2.12:\t");
    EXPECT_EQ(brief[2].host, 254);
    EXPECT_EQ(brief[2].text, "010.1.2.254:\tlast.lab");

    // No host answered: every line silent, no short line.
    TPingObject silent;
    for (int host = 1; host <= kHostCount; ++host)
        silent.Times[host] = -1;
    EXPECT_TRUE(shortReport("10.0.0.", silent).empty());
}

} // namespace
