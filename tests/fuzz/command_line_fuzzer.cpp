// Fuzz target: the command line as the shell hands it over, through mapArguments, readStart
// (what the entry does with it: a sweep, the usage, the version, or a refusal) and, for a
// sweep, the window's FormCreate, which reads the network prefix and the output folder from it.
//
// Input: the arguments after the program's name, separated by NUL bytes (argv can hold any
// other byte). The real FormCreate runs on one window of the headless framework; it only asks
// the file system whether a folder exists, and writes nothing.

#include "fuzz_check.h"

#include "app/Varkesh_f.h"
#include "app/command_line.h"
#include "framework/framework_internal.h"
#include "framework/sysutils.h"
#include "probe/utils.h"
#include "wire/wire.h"

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

// The window's private state, as the unit tests reach it.
struct TForm1Access {
    static bool firstActivate(TForm1 &form) { return form.FFirstActivate; }
    static const std::string &prefix(TForm1 &form) { return form.FPrefix; }
    static const TNetworkPrefix &network(TForm1 &form) { return form.FNetwork; }
    static const std::string &outputDir(TForm1 &form) { return form.FOutputDir; }
};

namespace {

// Built once and never destroyed.
TForm1 *g_form = nullptr;

std::vector<std::string> splitOnNul(std::string_view input)
{
    std::vector<std::string> pieces;
    size_t start = 0;
    for (;;) {
        const size_t nul = input.find('\0', start);
        pieces.emplace_back(input.substr(start, nul == std::string_view::npos ? nul : nul - start));
        if (nul == std::string_view::npos)
            return pieces;
        start = nul + 1;
    }
}

bool onlyOf(std::string_view text, char c)
{
    return text.find_first_not_of(c) == std::string_view::npos;
}

void checkMapping(const std::vector<std::string> &arguments, const std::vector<std::string> &mapped)
{
    // Every non-empty argument, in order; an empty one is what a pair of quotes leaves.
    size_t next = 0;
    for (const std::string &argument : arguments) {
        if (argument.empty())
            continue;
        FUZZ_CHECK(next < mapped.size());
        FUZZ_CHECK(mapped[next] == argument);
        ++next;
    }
    FUZZ_CHECK(next == mapped.size());
}

void checkPrefix(const std::string &prefix, const TNetworkPrefix &network, const std::string &first)
{
    FUZZ_CHECK(prefix == network.text);
    FUZZ_CHECK(prefix.size() >= 6 && prefix.back() == '.');
    // Three decimal numbers 0-255, as written.
    const std::string_view kept(prefix.data(), prefix.size() - 1);
    std::string expected;
    int parts = 0;
    size_t start = 0;
    for (;;) {
        const size_t dot = kept.find('.', start);
        const std::string_view part = kept.substr(start, dot == std::string_view::npos ? dot : dot - start);
        FUZZ_CHECK(!part.empty());
        unsigned value = 0;
        for (char c : part) {
            FUZZ_CHECK(c >= '0' && c <= '9');
            value = value > 255 ? value : value * 10 + static_cast<unsigned>(c - '0');
        }
        FUZZ_CHECK(value <= 255);
        expected += std::to_string(value) + ".";
        ++parts;
        if (dot == std::string_view::npos)
            break;
        start = dot + 1;
    }
    FUZZ_CHECK(parts == 3);
    // The probes' addresses are those numbers, read once.
    for (int host : {1, 7, 254}) {
        const uint32_t address = network.address(host);
        FUZZ_CHECK(dottedText(&address) == expected + std::to_string(host));
    }
    // What was cut from the parameter is its trailing dots, after a ".0/24" or not.
    FUZZ_CHECK(std::string_view(first).substr(0, kept.size()) == kept);
    std::string_view rest = std::string_view(first).substr(kept.size());
    if (rest.starts_with(".0/24"))
        rest.remove_prefix(5);
    FUZZ_CHECK(onlyOf(rest, '.'));
}

void checkOutputDir(const std::string &outputDir, const std::vector<std::string> &mapped)
{
    const std::string fallback = ApplicationFolder();
    if (mapped.size() == 1) {
        FUZZ_CHECK(outputDir == fallback);
        return;
    }
    std::string joined;
    for (size_t i = 1; i < mapped.size(); ++i)
        joined += (i > 1 ? " " : "") + mapped[i];
    const size_t end = joined.find_last_not_of(PathDelim);
    const std::string named = end == std::string::npos ? std::string() : joined.substr(0, end + 1);
    // Asked of the file system apart from the window's own way of opening the folder.
    struct stat info {};
    if (!named.empty() && ::stat(named.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
        // The words name a folder: it is kept, without its trailing delimiters.
        FUZZ_CHECK(outputDir == named);
        FUZZ_CHECK(!outputDir.empty() && outputDir.back() != PathDelim);
    } else {
        FUZZ_CHECK(outputDir == fallback);
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    framework::prepareMainThread();
    g_form = new TForm1;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::vector<std::string> arguments =
        splitOnNul(std::string_view(reinterpret_cast<const char *>(data), size));
    const std::vector<std::string> mapped = mapArguments(arguments);
    checkMapping(arguments, mapped);

    // What the program's entry gets: its name, then the arguments.
    std::vector<char *> argv{const_cast<char *>("Varkesh")};
    for (const std::string &argument : arguments)
        argv.push_back(const_cast<char *>(argument.c_str()));
    argv.push_back(nullptr);
    setCommandLine(static_cast<int>(argv.size() - 1), argv.data());
    FUZZ_CHECK(ParamCount() == static_cast<int>(mapped.size()));
    for (size_t i = 0; i < mapped.size(); ++i)
        FUZZ_CHECK(ParamStr(static_cast<int>(i) + 1) == mapped[i]);
    const TStart start = readStart();
    // Without parameters FormCreate ends the process; the unit tests cover that path.
    if (mapped.empty()) {
        FUZZ_CHECK(start.action == TStartAction::NoParameters);
        return 0;
    }
    const std::string &first = mapped[0];
    if (start.action != TStartAction::Sweep) {
        // The entry ends the program for these, before anything is sent.
        FUZZ_CHECK((start.action == TStartAction::Help) == (first == "-h" || first == "--help"));
        FUZZ_CHECK((start.action == TStartAction::Version) == (first == "--version"));
        FUZZ_CHECK((start.action == TStartAction::Refuse) == !start.why.empty());
        FUZZ_CHECK(start.action != TStartAction::NoParameters);
        return 0;
    }
    FUZZ_CHECK(!first.starts_with('-'));

    TForm1 &form = *g_form;
    form.FormCreate(&form);
    FUZZ_CHECK(TForm1Access::firstActivate(form));
    checkPrefix(TForm1Access::prefix(form), TForm1Access::network(form), first);
    checkOutputDir(TForm1Access::outputDir(form), mapped);
    FUZZ_CHECK(form.Gauge1.Top() == form.ProgressBar1.Top());
    FUZZ_CHECK(form.ClientHeight() == 2 * form.Gauge1.Top() + form.Gauge1.Height());
    return 0;
}
