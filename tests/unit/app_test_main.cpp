// Test entry of the application-shell and probe tests: one Qt application for the whole run,
// on the offscreen platform, so that windows, timers and main-thread calls work without a
// display.

#include "framework/framework_internal.h"
#include "framework/linux/qt/qt_window.h"
#include "framework/sysutils.h"

#include <QApplication>

#include <gtest/gtest.h>

#include <cstdlib>

int main(int argc, char **argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // Owned here rather than by the framework, so that it goes before the statics do.
    QApplication application(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    setCommandLine(argc, argv);
    framework::useWindowSystem(framework::makeQtWindowSystem(argc, argv));
    framework::prepareMainThread();
    ::testing::InitGoogleTest(&argc, argv);
    // The application runs threads of its own; a death test must start a fresh process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    return RUN_ALL_TESTS();
}
