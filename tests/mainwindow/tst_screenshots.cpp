// A picture of each page of the main window, kept under the build folder (artifacts/<platform>/) for a person to
// look at: from the offscreen platform always, and from a real X server under Xvfb where xvfb-run is installed.
#include "Hoofdscherm.h"
#include "WindowTestSupport.h"

#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>

class Screenshots : public WindowTest
{
};

TEST_F(Screenshots, EveryPageIsRendered)
{
    const QString binaryDir = qEnvironmentVariable("MOLVAR_BINARY_DIR", QDir::currentPath());
    // Under a real X server (Xvfb) the pictures go to a folder of their own.
    const QString artifacts = binaryDir + "/artifacts/" + QGuiApplication::platformName();
    ASSERT_TRUE(QDir().mkpath(artifacts));

    auto w = createWindow();
    // Shown and exposed is all a picture needs; under a bare X server no window manager makes it active.
    w->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w.get()));
    QImage previous;
    for (int i = 0; i < w->PageControl1->count(); ++i) {
        w->PageControl1->setCurrentIndex(i);
        // The pointer on the page's first button, so that the status bar shows its hint.
        if (auto *button = w->PageControl1->currentWidget()->findChild<QPushButton *>())
            QTest::mouseMove(w.get(), button->mapTo(w.get(), button->rect().center()));
        const QImage image = w->grab().toImage();
        ASSERT_EQ(image.size(), QSize(831, 428));
        // Each page looks different from the one before.
        EXPECT_NE(image, previous) << i;
        previous = image;
        const QString file = artifacts + "/mainwindow-" + w->PageControl1->tabText(i) + ".png";
        EXPECT_TRUE(image.save(file)) << file.toStdString();
    }
}
