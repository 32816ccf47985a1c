// Keys on the main window: Enter presses no button unless that button has the focus (focus on the page tabs, on
// a field, on the log or on the window itself changes nothing and plays nothing); Enter, the keypad's Enter and
// Space on a focused button press it. The password field shows "*" for every character.
#include "Controls.h"
#include "Hoofdscherm.h"
#include "WindowTestSupport.h"
#include "support/ClosedPort.h"

#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>

namespace {

class Keys : public WindowTest
{
protected:
    void SetUp() override
    {
        WindowTest::SetUp();
        w = createWindow();
        showWindow(*w);
        // With a site and a folder set, NIEUWE DATABASE AANMAKEN would go on to connect and ask to confirm.
        w->P_ZOSID->setText("12");
        w->LocatieDatabase->setText(programFolder() + "Databases");
        // Nothing listens there: a press leaves a line in Logboek.
        ASSERT_NE(m_closed.port(), 0);
        w->P_SQLSERVER->setText(QStringLiteral("127.0.0.1,%1").arg(m_closed.port()));
        m_sounds.clear();
        m_dialogs->clear();
    }

    // Whether a command ran: it leaves a dialog, a sound or a line in Logboek.
    bool somethingHappened() const
    {
        return !m_dialogs->requests().isEmpty() || !m_sounds.isEmpty() || !w->Logboek->toPlainText().isEmpty();
    }

    ClosedPort m_closed;
    std::unique_ptr<THoofdscherm> w;
};

TEST_F(Keys, EnterWithoutAFocusedButtonDoesNothing)
{
    QWidget *tabs = w->PageControl1->findChild<QTabBar *>();
    ASSERT_NE(tabs, nullptr);
    w->PageControl1->setCurrentWidget(w->TabActies);
    const std::pair<const char *, QWidget *> places[] = {
        {"page tabs", tabs},
        {"window", w.get()},
        {"log", w->Logboek},
    };
    for (const auto &[name, place] : places) {
        for (Qt::Key key : {Qt::Key_Return, Qt::Key_Enter}) {
            place->setFocus();
            QTest::keyClick(place, key, key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier);
            QTest::keyClick(place, key); // twice: Enter, Enter
            EXPECT_FALSE(somethingHappened()) << name;
        }
    }
    // A field on the settings page.
    w->PageControl1->setCurrentWidget(w->TabInstellingen);
    for (QWidget *field : std::initializer_list<QWidget *> {w->P_ZOSID, w->P_PASWOORD, w->LocatieDatabase->Edit()}) {
        field->setFocus();
        QTest::keyClick(field, Qt::Key_Return);
        QTest::keyClick(field, Qt::Key_Return);
        EXPECT_FALSE(somethingHappened()) << field->objectName().toStdString();
    }
    for (QPushButton *button : w->findChildren<QPushButton *>()) {
        EXPECT_FALSE(button->isDefault()) << button->objectName().toStdString();
        EXPECT_FALSE(button->autoDefault()) << button->objectName().toStdString();
    }
}

TEST_F(Keys, EnterKeypadEnterAndSpaceOnAFocusedButtonPressIt)
{
    w->P_ZOSID->clear(); // the press stops at the ZOS ID check: the ERROR sound and one warning
    w->PageControl1->setCurrentWidget(w->TabActies);
    const std::pair<Qt::Key, Qt::KeyboardModifiers> keys[]
        = {{Qt::Key_Return, Qt::NoModifier}, {Qt::Key_Enter, Qt::KeypadModifier}, {Qt::Key_Space, Qt::NoModifier}};
    for (const auto &[key, modifiers] : keys) {
        m_dialogs->clear();
        m_sounds.clear();
        m_dialogs->answer(TMsgDlgBtn::OK);
        w->Button4->setFocus();
        QTest::keyClick(w->Button4, key, modifiers);
        ASSERT_EQ(m_dialogs->requests().size(), 1) << key;
        EXPECT_EQ(m_dialogs->requests().constFirst().text, "Voer een geldige ZOS ID in en probeer opnieuw");
        EXPECT_EQ(m_sounds, QStringList({"ERROR"}));
    }
}

TEST_F(Keys, PasswordFieldShowsStars)
{
    w->P_PASWOORD->setText("Geheim-01");
    EXPECT_EQ(w->P_PASWOORD->echoMode(), QLineEdit::Password);
    EXPECT_EQ(w->P_PASWOORD->style()->styleHint(QStyle::SH_LineEdit_PasswordCharacter, nullptr, w->P_PASWOORD),
              int('*'));
    EXPECT_EQ(w->P_PASWOORD->displayText(), QString(9, QLatin1Char('*')));
    EXPECT_EQ(w->P_PASWOORD->text(), "Geheim-01");
    // The other fields keep the window's style.
    EXPECT_EQ(w->P_ZOSID->style(), w->style());
}

} // namespace
