// A picture of each page of the main window, kept under the build folder (artifacts/<platform>/) for a person to
// look at: from the offscreen platform always, and from a real X server under Xvfb where it is installed.
#include "Hoofdscherm.h"
#include "WindowTestSupport.h"

#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QPushButton>
#include <QSet>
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
    QList<QImage> pages;
    int hintsShown = 0;
    for (int i = 0; i < w->PageControl1->count(); ++i) {
        SCOPED_TRACE(w->PageControl1->tabText(i).toStdString());
        w->PageControl1->setCurrentIndex(i);
        // The pointer on the page's first button, so that the status bar shows its hint.
        auto *button = w->PageControl1->currentWidget()->findChild<QPushButton *>();
        if (button) {
            QTest::mouseMove(w.get(), button->mapTo(w.get(), button->rect().center()));
            // The button's hint, or an empty bar for a button without one. Under a real X server the pointer's
            // move arrives from the server, after the call.
            (void)QTest::qWaitFor([&] { return w->StatusText() == button->statusTip(); }, 5000);
            EXPECT_EQ(w->StatusText(), button->statusTip());
            if (!w->StatusText().isEmpty())
                ++hintsShown;
        }
        const QImage image = w->grab().toImage();
        ASSERT_EQ(image.size(), QSize(831, 428));
        // A drawn window, not an empty area: many colours (text is smoothed).
        QSet<QRgb> colours;
        for (int y = 0; y < image.height() && colours.size() <= 16; y += 3)
            for (int x = 0; x < image.width(); x += 3)
                colours.insert(image.pixel(x, y));
        EXPECT_GT(colours.size(), 16);
        // Each page looks different from every other one.
        for (int j = 0; j < pages.size(); ++j)
            EXPECT_NE(image, pages.at(j)) << "the same as page " << j;
        pages << image;
        // The file a person opens holds exactly this picture.
        const QString file = artifacts + "/mainwindow-" + w->PageControl1->tabText(i) + ".png";
        ASSERT_TRUE(image.save(file)) << file.toStdString();
        EXPECT_EQ(QImage(file).convertToFormat(image.format()), image) << file.toStdString();
    }
    EXPECT_GT(hintsShown, 0) << "no picture shows a hint in the status bar";
}
