// A picture of each page of the main window, kept under the build folder (artifacts/) for a person to look at.
#include "Hoofdscherm.h"
#include "WindowTestSupport.h"

#include <QDir>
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
    const QString artifacts = binaryDir + "/artifacts";
    ASSERT_TRUE(QDir().mkpath(artifacts));

    auto w = createWindow();
    showWindow(*w);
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
