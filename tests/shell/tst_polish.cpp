// The window as a person sees it: the settings fields form one aligned column (the folder field with its browse
// button and TEST VERBINDING included), a long location shows its end, the window stands centred on the screen,
// and the folder picker speaks Dutch. Pictures of the settings page and of the folder picker are kept under
// <build>/artifacts/<platform>/ (under Xvfb as well, where it is installed).
#include "Application.h"
#include "Controls.h"
#include "Hoofdscherm.h"
#include "WindowTestSupport.h"
#include "support/WhenTrue.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QTabWidget>
#include <QTest>
#include <QToolButton>

namespace {

class Polish : public WindowTest
{
protected:
    void SetUp() override
    {
        WindowTest::SetUp();
        ASSERT_TRUE(TMolvarApplication::InstallDutchTranslations()) << "qt6-translations-l10n is not installed";
        m_artifacts = qEnvironmentVariable("MOLVAR_BINARY_DIR", QDir::currentPath()) + "/artifacts/"
            + QGuiApplication::platformName();
        ASSERT_TRUE(QDir().mkpath(m_artifacts));
    }

    QString m_artifacts;
};

TEST_F(Polish, SettingsFieldsFormOneColumnAndALongLocationShowsItsEnd)
{
    auto w = createWindow();
    w->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w.get()));
    w->PageControl1->setCurrentWidget(w->TabInstellingen);
    const QString longPath = programFolder() + "Databases/Vestiging Noord/Archief 2026/Productie";
    w->LocatieDatabase->setText(longPath);

    const QRect column = w->P_SQLSERVER->geometry();
    for (QWidget *field :
         std::initializer_list<QWidget *> {w->P_INLOGNAAM, w->P_PASWOORD, w->P_DATABASE, w->P_ZOSID, w->P_PINCODE,
                                           w->LocatieDatabase, w->Button3, w->BTWnummer}) {
        EXPECT_EQ(field->geometry().left(), column.left()) << field->objectName().toStdString();
        EXPECT_EQ(field->geometry().right(), column.right()) << field->objectName().toStdString();
    }
    // The browse button stays inside the column, and the picture stands clear of it.
    const QRect browse(w->LocatieDatabase->BrowseButton()->mapTo(w->TabInstellingen, QPoint(0, 0)),
                       w->LocatieDatabase->BrowseButton()->size());
    EXPECT_LE(browse.right(), column.right());
    EXPECT_GT(w->Image2->geometry().left(), column.right());
    EXPECT_LE(w->Image2->geometry().right(), w->TabInstellingen->width());

    // The end of the path is what the field shows: the text cursor stands at its end, inside the field.
    const QImage image = w->grab().toImage();
    EXPECT_TRUE(image.save(m_artifacts + "/instellingen-lange-locatie.png"));
    QLineEdit *edit = w->LocatieDatabase->Edit();
    EXPECT_EQ(edit->cursorPosition(), longPath.size());
    const QRect cursor = edit->inputMethodQuery(Qt::ImCursorRectangle).toRect();
    EXPECT_LE(cursor.right(), edit->width());
    EXPECT_GE(cursor.left(), 0);
}

TEST_F(Polish, WindowStandsCentredOnTheScreen)
{
    auto w = createWindow();
    w->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w.get()));
    QCoreApplication::processEvents();
    const QRect area = w->screen()->availableGeometry();
    const QRect frame = w->frameGeometry();
    // Within the few pixels that the offscreen platform's drawn frame shifts the window after it is placed;
    // under a real X server the frame is exact.
    const int tolerance = QGuiApplication::platformName() == QLatin1String("offscreen") ? 3 : 1;
    EXPECT_LE(std::abs(frame.center().x() - area.center().x()), tolerance) << frame.x() << " of " << area.width();
    EXPECT_LE(std::abs(frame.center().y() - area.center().y()), tolerance) << frame.y() << " of " << area.height();
}

TEST_F(Polish, FolderPickerSpeaksDutch)
{
    auto w = createWindow();
    w->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w.get()));
    w->PageControl1->setCurrentWidget(w->TabInstellingen);
    m_dialogs.reset(); // the real picker

    QStringList texts;
    bool seen = false;
    // Once the picker is open.
    const auto picker = [] {
        auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
        return dialog && dialog->isVisible() ? dialog : nullptr;
    };
    const WhenTrue open([&] { return picker() != nullptr; },
                        [&] {
                            QFileDialog *dialog = picker();
                            if (!dialog)
                                return;
                            seen = true;
                            for (QLabel *label : dialog->findChildren<QLabel *>())
                                texts += label->text();
                            for (QAbstractButton *button :
                                 dialog->findChildren<QDialogButtonBox *>().value(0)->buttons())
                                texts += button->text();
                            dialog->grab().save(m_artifacts + "/mappenkiezer.png");
                            dialog->reject();
                        });
    w->LocatieDatabase->BrowseButton()->click();
    ASSERT_TRUE(seen);
    const QString all = texts.join('|');
    for (const char *english : {"Look in:", "Directory:", "&Choose", "Cancel"})
        EXPECT_FALSE(texts.contains(QString::fromLatin1(english))) << english << " in " << all.toStdString();
    EXPECT_TRUE(texts.contains(QCoreApplication::translate("QFileDialog", "Look in:"))) << all.toStdString();
    EXPECT_NE(QCoreApplication::translate("QFileDialog", "Look in:"), "Look in:");
}

} // namespace
