// The status bar follows the hint of the control under the mouse pointer; a control without a hint empties it.
// Assistive tools read the bar's text as it changes.
#include "Controls.h"
#include "Hoofdscherm.h"
#include "WindowTestSupport.h"

#include <QAccessible>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>

namespace {

// Moves the pointer to the middle of a control, as the mouse would.
void pointAt(QWidget *control)
{
    QWidget *window = control->window();
    QTest::mouseMove(window, control->mapTo(window, control->rect().center()));
}

} // namespace

class StatusHint : public WindowTest
{
};

TEST_F(StatusHint, StatusBarFollowsThePointer)
{
    auto w = createWindow();
    showWindow(*w);
    EXPECT_EQ(w->StatusText(), QString());

    pointAt(w->Button4);
    EXPECT_EQ(w->StatusText(), "Nieuwe database aanmaken");
    pointAt(w->Button8);
    EXPECT_EQ(w->StatusText(), "Uitvoeren van een script");
    pointAt(w->Image1);
    EXPECT_EQ(w->StatusText(), QString());

    pointAt(w->Button2);
    EXPECT_EQ(w->StatusText(), "Software controleren op updates");
    pointAt(w->Button1);
    EXPECT_EQ(w->StatusText(), "Toepassing afsluiten");

    w->PageControl1->setCurrentWidget(w->TabInstellingen);
    pointAt(w->P_SQLSERVER);
    EXPECT_EQ(w->StatusText(), "Locatie SQL server (IP adres / DNS )");
    // The folder field has no hint.
    pointAt(w->LocatieDatabase->Edit());
    EXPECT_EQ(w->StatusText(), QString());
    pointAt(w->P_DATABASE);
    EXPECT_EQ(w->StatusText(), "Databasenaam ");
    pointAt(w->Button3);
    EXPECT_EQ(w->StatusText(), QString());
}

TEST_F(StatusHint, ATextSetByTheWindowStaysUntilTheHintChanges)
{
    auto w = createWindow();
    showWindow(*w);
    w->PageControl1->setCurrentWidget(w->TabInstellingen);
    pointAt(w->Button3);
    w->SetStatusText("Database met succes geopend");
    // Onto another control without a hint: the hint does not change, the text stays.
    pointAt(w->LocatieDatabase->Edit());
    EXPECT_EQ(w->StatusText(), "Database met succes geopend");
    pointAt(w->P_ZOSID);
    EXPECT_EQ(w->StatusText(), "Zavik Object Server");
}

TEST_F(StatusHint, StatusTextReachesAssistiveTools)
{
    auto w = createWindow();
    showWindow(*w);
    pointAt(w->Button5);
    auto *bar = QAccessible::queryAccessibleInterface(w->StatusBar1);
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar->role(), QAccessible::StatusBar);
    EXPECT_EQ(bar->text(QAccessible::Description), "Database koppelen aan de locatie");
    auto *label = QAccessible::queryAccessibleInterface(w->StatusBar1->findChild<QLabel *>("SimpleText"));
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->text(QAccessible::Name), "Database koppelen aan de locatie");
}
