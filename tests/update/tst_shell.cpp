// Ending the application from inside a nested event loop (the update hand-over runs inside the notification
// window's modal loop): every loop returns once the current event has been handled, and the code after the
// request still runs.
#include "Shell.h"

#include <QApplication>
#include <QEventLoop>
#include <QTimer>
#include <gtest/gtest.h>

namespace {

TEST(Shell, RequestEndLeavesEveryRunningLoopAfterTheCurrentEvent)
{
    int argc = 1;
    char name[] = "tst_shell";
    char *argv[] = {name, nullptr};
    QApplication app(argc, argv);
    bool afterRequest = false;
    bool innerReturned = false;
    QTimer::singleShot(0, [&] {
        QEventLoop inner; // stands for the notification window's modal loop
        QTimer::singleShot(0, [&] {
            TShell::RequestEnd();
            afterRequest = true; // the handler finishes its work (the installer is started after the request)
        });
        inner.exec();
        innerReturned = true;
    });
    // A safety net: without the request the loops would never end.
    QTimer::singleShot(10000, [] { QCoreApplication::exit(1); });
    EXPECT_EQ(app.exec(), 0);
    EXPECT_TRUE(afterRequest);
    EXPECT_TRUE(innerReturned);
}

} // namespace
