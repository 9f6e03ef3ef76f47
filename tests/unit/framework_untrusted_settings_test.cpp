// In secure mode only the session's own variables reach Qt; everything that could name code to
// load, or anything else, is gone.

#include "framework/framework_internal.h"
#include "framework/linux/native.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

namespace {

// The whole environment, put back when the test ends.
class SavedEnvironment {
public:
    SavedEnvironment()
    {
        // Copies each string, since the clearenv and setenv calls that follow change the array
        // behind environ, which ends at a null pointer.
        for (char **entry = environ; *entry != nullptr; ++entry)
            m_saved.emplace_back(*entry);
    }
    // Clearing first also removes variables that the test added; setting the saved ones alone
    // would leave those behind.
    ~SavedEnvironment()
    {
        ::clearenv();
        for (const std::string &entry : m_saved) {
            // Splits at the first '=', so a value may hold more of them: "A=b=c" gives the name
            // "A" and the value "b=c".
            const size_t equals = entry.find('=');
            ::setenv(entry.substr(0, equals).c_str(), entry.substr(equals + 1).c_str(), 1);
        }
    }

private:
    std::vector<std::string> m_saved;
};

TEST(UntrustedSettings, SecureModeKeepsOnlyTheSessionsVariables)
{
    // Declared before the first setenv, so its destructor restores the environment even when an
    // ASSERT leaves the test early.
    const SavedEnvironment saved;
    // True marks a name that must survive. LCX and DISPLAYX are near misses: they fail a filter
    // that matches "LC" without the underscore, or DISPLAY as a mere prefix.
    const std::vector<std::pair<const char *, bool>> variables = {
        {"DISPLAY", true},           {"WAYLAND_DISPLAY", true},  {"XAUTHORITY", true},
        {"XDG_RUNTIME_DIR", true},   {"HOME", true},             {"LANG", true},
        {"LANGUAGE", true},          {"LC_ALL", true},           {"LC_TIME", true},
        {"TZ", true},                {"QT_PLUGIN_PATH", false},  {"QT_QPA_PLATFORM", false},
        {"QT_QPA_PLATFORM_PLUGIN_PATH", false},                  {"QT_STYLE_OVERRIDE", false},
        {"QT_QPA_PLATFORMTHEME", false}, {"QT_QPA_GENERIC_PLUGINS", false},
        {"QT_IM_MODULE", false},     {"XDG_CONFIG_DIRS", false}, {"PATH", false},
        {"LCX", false},              {"DISPLAYX", false},
    };
    // Overwriting makes the outcome independent of what the host had set.
    for (const auto &[name, kept] : variables)
        ::setenv(name, "value with = and spaces", 1);

    framework::keepOnlySessionEnvironment();

    for (const auto &[name, kept] : variables) {
        const char *value = std::getenv(name);
        if (kept) {
            ASSERT_NE(value, nullptr) << name << " was dropped";
            EXPECT_STREQ(value, "value with = and spaces") << name;
        } else {
            EXPECT_EQ(value, nullptr) << name << " was kept";
        }
    }
}

TEST(UntrustedSettings, TestsDoNotRunInSecureMode)
{
    EXPECT_FALSE(framework::inSecureMode());
}

} // namespace
