// One QApplication on the offscreen platform for every framework test, and the loop helpers
// they share (declared in framework_test_support.h).

#include "framework_test_support.h"

#include "framework/form.h"
#include "framework/framework_internal.h"
#include "framework/linux/qt/qt_window.h"
#include "framework/sysutils.h"

#include <QApplication>
#include <QEventLoop>
#include <QTimer>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <gtest/gtest.h>

// Runs the message loop until done() holds or the generous limit has passed; returns done().
bool pumpUntil(const std::function<bool()> &done, std::chrono::seconds limit)
{
    if (done())
        return true;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    QEventLoop loop;
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, [&] {
        if (done() || std::chrono::steady_clock::now() > deadline)
            loop.quit();
    });
    check.start(2);
    loop.exec();
    return done();
}

// Runs the message loop for about the given time (for checks that something does not happen).
void pumpFor(std::chrono::milliseconds duration)
{
    QEventLoop loop;
    QTimer::singleShot(duration, &loop, &QEventLoop::quit);
    loop.exec();
}

int main(int argc, char **argv)
{
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication application(argc, argv);
    setCommandLine(argc, argv);
    framework::useWindowSystem(framework::makeQtWindowSystem(argc, argv));
    framework::prepareMainThread();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
