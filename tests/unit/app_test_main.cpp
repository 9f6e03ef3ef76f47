// Test entry of the application-shell and probe tests: one application object for the whole
// run, on Qt's offscreen platform, so that windows, timers and main-thread calls work without
// a display.

#include "framework/forms.h"

#include <gtest/gtest.h>

#include <cstdlib>

int main(int argc, char **argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    ::testing::InitGoogleTest(&argc, argv);
    // The application runs threads of its own; a death test must start a fresh process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");

    // The application keeps references to its arguments for its whole life.
    static int appArgc = 1;
    static char appName[] = "Varkesh";
    static char *appArgv[] = {appName, nullptr};
    Application.Initialize(appArgc, appArgv);
    return RUN_ALL_TESTS();
}
