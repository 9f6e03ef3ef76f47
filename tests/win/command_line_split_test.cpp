// The command-line splitter of the Windows build, on the rules' own examples and the corners
// between them. Built on Linux too: it has no system headers.

#include "framework/windows/command_line_split.h"

#include <gtest/gtest.h>

#include <cctype>
#include <ostream>
#include <string>
#include <vector>

namespace {

struct SplitCase {
    const char *name;
    std::string line;
    std::vector<std::string> parameters;
};

const SplitCase kCases[] = {
    {"no parameters", "Varkesh.exe", {}},
    {"only the program, trailing blanks", "Varkesh.exe   \t ", {}},
    {"empty line", "", {}},
    {"prefix", "Varkesh.exe 192.168.1", {"192.168.1"}},
    {"quoted program name with blanks", "\"C:\\My Tools\\Varkesh.exe\" 10.0.0", {"10.0.0"}},
    {"folder words without quotes", "Varkesh.exe 10.0.0 C:\\My Results", {"10.0.0", "C:\\My", "Results"}},
    {"runs of separators are one", "Varkesh.exe  10.0.0 \t C:\\My  \t Results",
     {"10.0.0", "C:\\My", "Results"}},
    {"quoted folder keeps its blanks", "Varkesh.exe 10.0.0 \"C:\\My  Results\"",
     {"10.0.0", "C:\\My  Results"}},
    {"touching stretches join", "Varkesh.exe a\"b c\"d", {"ab cd"}},
    {"quote open to the end", "Varkesh.exe 10.0.0 \"C:\\My Results", {"10.0.0", "C:\\My Results"}},
    {"empty quotes before the prefix are skipped", "Varkesh.exe \"\" 10.0.0", {"10.0.0"}},
    {"only empty quotes", "Varkesh.exe \"\"", {}},
    {"several empty pairs and separators", "Varkesh.exe \"\"  \"\"\t10.0.0 \"\" x", {"10.0.0", "x"}},
    {"a pair touching a word is skipped too", "Varkesh.exe \"\"10.0.0", {"10.0.0"}},
    {"empty quotes inside a word vanish", "Varkesh.exe 10.\"\"0.0", {"10.0.0"}},
    {"a lone quote at the end ends the list", "Varkesh.exe 10.0.0 \"", {"10.0.0"}},
    {"control characters separate", std::string("Varkesh.exe a\x01" "b\x1f" "c"), {"a", "b", "c"}},
    {"bytes above 127 belong to words", "Varkesh.exe C:\\D\xe9j\xe0", {"C:\\D\xe9j\xe0"}},
    {"a NUL ends the line", std::string("Varkesh.exe a\0b", 15), {"a"}},
    {"trailing backslashes are kept", "Varkesh.exe 10.0.0 C:\\Results\\\\", {"10.0.0", "C:\\Results\\\\"}},
    {"backslash before a quote is no escape", "Varkesh.exe \"C:\\\" x", {"C:\\", "x"}},
    {"dots only", "Varkesh.exe ...", {"..."}},
};

// A failing case names itself and shows its line with the bytes escaped, instead of a dump of
// the record's bytes, pointers included.
void PrintTo(const SplitCase &c, std::ostream *os)
{
    *os << c.name << ": " << testing::PrintToString(c.line);
}

class CommandLine : public testing::TestWithParam<SplitCase> {};

TEST_P(CommandLine, Splits)
{
    EXPECT_EQ(splitCommandLine(GetParam().line), GetParam().parameters);
}

// Each case is named after its description, so that its test name stays the same from build to
// build and from one order of the table to another.
INSTANTIATE_TEST_SUITE_P(Rules, CommandLine, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<SplitCase> &param) {
                             std::string name;
                             for (const char c : std::string(param.param.name))
                                 name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                             return name;
                         });

} // namespace
