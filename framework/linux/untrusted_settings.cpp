#include "framework/linux/native.h"

#include <sys/auxv.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Qt takes plugins, styles, platforms and input methods from the environment and from its own
// command-line options. A program started through a file capability or a set-id bit (the C
// library's secure mode) must not let the user who starts it choose code to load: glibc ignores
// LD_PRELOAD there, Qt ignores nothing. The command line is the program's own in every mode.

namespace {

// What a window needs of the session, and nothing that names code: the display and its
// authority file, the runtime folder, the home folder, the locale and the time zone.
bool keptInSecureMode(std::string_view name)
{
    static constexpr std::string_view kKept[] = {
        "DISPLAY", "WAYLAND_DISPLAY", "XAUTHORITY", "XDG_RUNTIME_DIR", "HOME",
        "LANG",    "LANGUAGE",        "LC_ALL",     "TZ",
    };
    for (const std::string_view kept : kKept) {
        if (name == kept)
            return true;
    }
    return name.starts_with("LC_");
}

} // namespace

bool framework::inSecureMode()
{
    return getauxval(AT_SECURE) != 0;
}

void framework::keepOnlySessionEnvironment()
{
    std::vector<std::pair<std::string, std::string>> kept;
    for (char **entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        const std::string_view variable(*entry);
        const size_t equals = variable.find('=');
        if (equals == std::string_view::npos)
            continue;
        const std::string_view name = variable.substr(0, equals);
        if (keptInSecureMode(name))
            kept.emplace_back(name, variable.substr(equals + 1));
    }
    ::clearenv();
    for (const auto &[name, value] : kept)
        ::setenv(name.c_str(), value.c_str(), 1);
}
