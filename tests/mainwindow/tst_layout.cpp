// The main window as laid out: controls found by their object names, captions, hints, pages, sizes that
// matter, tab order, accessible names and the log memo's keys.
#include "Controls.h"
#include "Hoofdscherm.h"
#include "WindowTestSupport.h"

#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>

namespace {

// Strips the mnemonic marker from a label text, so "&Locatie" compares equal to "Locatie". The
// text is taken by value because remove() changes it in place.
QString plain(QString text)
{
    return text.remove(QLatin1Char('&'));
}

// A widget's rectangle in the coordinates of the window.
QRect inWindow(const QWidget *w)
{
    // Positions in Qt are relative to the parent, so widgets with different parents can only be
    // compared after this mapping.
    return QRect(w->mapTo(w->window(), QPoint(0, 0)), w->size());
}

} // namespace

// The tests look widgets up by object name or through the window's members and compare them with
// tables or with each other. Geometry is read as laid out, mostly without showing the window; only
// the tests that need focus or key presses call showWindow() first.
class Layout : public WindowTest
{
};

TEST_F(Layout, WindowIsAFixedDialogWithTheStartCaption)
{
    auto w = createWindow();
    EXPECT_EQ(w->objectName(), "Hoofdscherm");
    EXPECT_EQ(w->windowTitle(), "Zavik Molvar® SQL Server Configuratie");
    EXPECT_EQ(w->size(), QSize(831, 428));
    // Equal minimum and maximum sizes are what keep the user from resizing the window.
    EXPECT_EQ(w->minimumSize(), w->maximumSize());
    // The program's own top-level window, not a dialog of another one.
    EXPECT_EQ(w->windowType(), Qt::Window);
    EXPECT_FALSE(w->windowFlags() & Qt::WindowMinimizeButtonHint);
    EXPECT_FALSE(w->windowFlags() & Qt::WindowMaximizeButtonHint);

    auto *picture = w->findChild<QLabel *>("Image1");
    ASSERT_NE(picture, nullptr);
    // The picture takes the right-hand strip over the full height: x runs from 831 - 283 = 548 to
    // 830.
    EXPECT_EQ(inWindow(picture), QRect(831 - 283, 0, 283, 428));
    EXPECT_FALSE(picture->pixmap().isNull());
    EXPECT_TRUE(picture->hasScaledContents());

    auto *pages = w->findChild<QTabWidget *>("PageControl1");
    ASSERT_NE(pages, nullptr);
    EXPECT_EQ(pages->height(), 352);
    // QRect::right() is the last column inside the rectangle (left + width - 1), so the pages end
    // before the picture begins.
    EXPECT_LE(inWindow(pages).right(), picture->x());
    EXPECT_EQ(pages->tabPosition(), QTabWidget::West);
    QStringList captions;
    // Collected by index, so the comparison covers the number of pages and their order as well as
    // the captions.
    for (int i = 0; i < pages->count(); ++i)
        captions.append(pages->tabText(i));
    EXPECT_EQ(captions, QStringList({"Acties", "Instellingen", "Logboek", "Type"}));
    EXPECT_EQ(pages->currentWidget()->objectName(), "TabActies");

    // Below the pages: update on the left, close on the right, then the status bar at the bottom.
    auto *update = w->findChild<QPushButton *>("Button2");
    auto *close = w->findChild<QPushButton *>("Button1");
    auto *status = w->findChild<QStatusBar *>("StatusBar1");
    ASSERT_TRUE(update && close && status);
    // The buttons and the pages are compared in window coordinates, as their parents differ.
    EXPECT_GE(inWindow(update).top(), inWindow(pages).bottom());
    EXPECT_LT(inWindow(update).right(), inWindow(close).left());
    EXPECT_EQ(inWindow(update).top(), inWindow(close).top());
    EXPECT_GE(inWindow(status).top(), inWindow(close).bottom());
    // With a height of 428 the rows run from 0 to 427, so the status bar ends on the window's last
    // row.
    EXPECT_EQ(inWindow(status).bottom(), 427);
    EXPECT_EQ(status->isSizeGripEnabled(), false);
}

TEST_F(Layout, ButtonsHaveTheirCaptionsHintsAndPages)
{
    // One row per button. The page is the object name of the button's direct parent, which is
    // Panel1 for the two buttons below the pages. An empty hint means that neither a tool tip nor
    // a status tip is set.
    struct Case
    {
        const char *name;
        const char *page;
        QString caption;
        QString hint;
    };
    const Case cases[] = {
        {"Button4", "TabActies", "NIEUWE DATABASE AANMAKEN", "Nieuwe database aanmaken"},
        {"Button5", "TabActies", "KOPPELEN DATABASE", "Database koppelen aan de locatie"},
        {"Button6", "TabActies", "VERWIJDEREN DATABASE", "Database verwijderen, inclusief bestanden"},
        {"Button7", "TabActies", "ONTKOPPELEN DATABASE", "Database ontkoppelen van deze locatie"},
        {"Button8", "TabActies", "CONTROLEREN SQL SCRIPTS", "Uitvoeren van een script"},
        {"Button10", "TabActies", "STANDAARD BEDRIJF", "Ophalen bedrijfsgegevens"},
        {"Button11", "TabActies", "BTW NUMMER", "BTW nummer aanpassen"},
        {"Button9", "TabActies", "OPENEN CONFIGURATIE BESTAND SQL SERVER",
         "Ophalen bedrijfsgegevens voor een andere SQL server locatie"},
        {"Button12", "TabActies", "BEWAAR CONFIGURATIE BESTAND SQL SERVER",
         "Bewaren bedrijfsgegevens voor een andere SQL server locatie"},
        {"Button3", "TabInstellingen", "TEST VERBINDING", ""},
        {"Button13", "TabType", "DATABASE INSTELLEN VOOR TAXIBEDRIJF", ""},
        {"Button14", "TabType", "DATABASE INSTELLEN VOOR KOERIERBEDRIJF", ""},
        {"Button2", "Panel1", "UPDATE SOFTWARE", "Software controleren op updates"},
        {"Button1", "Panel1", "AFSLUITEN", "Toepassing afsluiten"},
    };
    auto w = createWindow();
    for (const Case &c : cases) {
        // Adds the button's name to each failure message in this pass of the loop.
        SCOPED_TRACE(c.name);
        auto *button = w->findChild<QPushButton *>(c.name);
        // A missing button ends the whole test here, since the lines below use the pointer.
        ASSERT_NE(button, nullptr);
        EXPECT_EQ(button->parentWidget()->objectName(), c.page);
        // Compared without plain(), so a mnemonic marker in a caption would fail here.
        EXPECT_EQ(button->text(), c.caption);
        EXPECT_EQ(button->toolTip(), c.hint);
        // The same hint serves twice: as the tool tip at the pointer and as the text for the
        // status bar.
        EXPECT_EQ(button->statusTip(), c.hint);
        auto *accessible = QAccessible::queryAccessibleInterface(button);
        ASSERT_NE(accessible, nullptr);
        // What a screen reader announces has to match the visible caption.
        EXPECT_EQ(accessible->text(QAccessible::Name), c.caption);
    }
}

TEST_F(Layout, ActionButtonsStandInTwoColumnsOfSixRows)
{
    auto w = createWindow();
    // These rectangles are relative to the button's parent. Positions may therefore be compared
    // among the buttons of TabActies, or between Button13 and Button14 on TabType, but not across
    // the two pages.
    auto geometry = [&](const char *name) {
        return w->findChild<QPushButton *>(name)->geometry();
    };
    const QRect b4 = geometry("Button4"), b5 = geometry("Button5"), b6 = geometry("Button6"), b7 = geometry("Button7"),
                b8 = geometry("Button8"), b10 = geometry("Button10"), b11 = geometry("Button11"),
                b9 = geometry("Button9"), b12 = geometry("Button12");
    // Button8, Button9 and Button12 are left out because they span rows or columns and are checked
    // separately below.
    for (const QRect &r : {b4, b5, b6, b7, b10, b11}) {
        EXPECT_EQ(r.width(), 205);
        EXPECT_EQ(r.height(), 35);
    }
    // Left column: 4, 8 (rows 2 and 3), 10; right column: 5, 7, 6, 11.
    for (const QRect &r : {b8, b10})
        EXPECT_EQ(r.left(), b4.left());
    for (const QRect &r : {b7, b6, b11})
        EXPECT_EQ(r.left(), b5.left());
    // Left and right column do not overlap.
    EXPECT_GT(b5.left(), b4.right());
    EXPECT_EQ(b5.top(), b4.top());
    EXPECT_LT(b5.bottom(), b7.top());
    EXPECT_LT(b7.bottom(), b6.top());
    EXPECT_LT(b6.bottom(), b11.top());
    // Button8 is as tall as two rows with the space between them: 35 + 6 + 35 = 76. The next two
    // checks tie its top to Button7 and its bottom to Button6.
    EXPECT_EQ(b8.size(), QSize(205, 76));
    EXPECT_EQ(b8.top(), b7.top());
    EXPECT_EQ(b8.bottom(), b6.bottom());
    EXPECT_EQ(b10.top(), b11.top());
    // Rows 5 and 6 span both columns.
    for (const QRect &r : {b9, b12}) {
        EXPECT_EQ(r.left(), b4.left());
        // Reaching from the left edge of Button4 to the right edge of Button5 makes the button
        // cover both columns and the gap.
        EXPECT_EQ(r.right(), b5.right());
        EXPECT_EQ(r.height(), 35);
    }
    EXPECT_LT(b11.bottom(), b9.top());
    EXPECT_LT(b9.bottom(), b12.top());

    const QRect b13 = geometry("Button13"), b14 = geometry("Button14");
    EXPECT_EQ(b13.height(), 65);
    EXPECT_EQ(b14.height(), 65);
    // Widths can be compared across pages, unlike positions: the two type buttons are as wide as a
    // button that spans both columns.
    EXPECT_EQ(b13.width(), b9.width());
    EXPECT_EQ(b14.left(), b13.left());
    EXPECT_LT(b13.bottom(), b14.top());
}

TEST_F(Layout, SettingsFieldsHaveLabelsHintsAndAccessibleNames)
{
    // One row per text field, in order from top to bottom; the loop relies on that order. Hints
    // are compared exactly, including the trailing blank in "Databasenaam ".
    struct Case
    {
        const char *field;
        QString label;
        QString hint;
    };
    const Case cases[] = {
        {"P_SQLSERVER", "SQL server", "Locatie SQL server (IP adres / DNS )"},
        {"P_INLOGNAAM", "Inlognaam", "Inlognaam"},
        {"P_PASWOORD", "Paswoord", "Paswoord"},
        {"P_DATABASE", "Database", "Databasenaam "},
        {"P_ZOSID", "ZOS ID", "Zavik Object Server"},
        {"P_PINCODE", "Pincode", "Pincode"},
        {"BTWnummer", "BTW nummer", ""},
    };
    auto w = createWindow();
    const QList<QLabel *> labels = w->TabInstellingen->findChildren<QLabel *>();
    // Starts below any valid position, so the first field passes even at y = 0.
    int previousTop = -1;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.field);
        auto *edit = w->TabInstellingen->findChild<QLineEdit *>(c.field);
        ASSERT_NE(edit, nullptr);
        EXPECT_EQ(edit->toolTip(), c.hint);
        EXPECT_EQ(edit->statusTip(), c.hint);
        QLabel *label = nullptr;
        // The label is found through its buddy, not its name or place, because the buddy is what
        // links a label's mnemonic to the field. Without a match the pointer stays null and the
        // assertion below stops the test.
        for (QLabel *l : labels)
            if (l->buddy() == edit)
                label = l;
        ASSERT_NE(label, nullptr);
        EXPECT_EQ(plain(label->text()), c.label);
        EXPECT_LT(label->geometry().right(), edit->geometry().left());
        // Each field has to start lower than the one before it, so swapping two rows in the layout
        // fails here.
        EXPECT_GT(edit->y(), previousTop);
        previousTop = edit->y();
        // The accessible name is the label's text without the mnemonic marker, hence no plain() on
        // this side.
        EXPECT_EQ(QAccessible::queryAccessibleInterface(edit)->text(QAccessible::Name), c.label);
    }
    EXPECT_EQ(w->P_PASWOORD->echoMode(), QLineEdit::Password);

    // The folder field: label "Locatie", no hint, a browse button, the 48 x 48 picture on its right,
    // "TEST VERBINDING" under it.
    auto *folder = w->TabInstellingen->findChild<TDirectoryEdit *>("LocatieDatabase");
    // This field is not in the table above because it is a composite: the text box inside it,
    // Edit(), carries the accessible name and is the label's buddy.
    ASSERT_NE(folder, nullptr);
    EXPECT_TRUE(folder->toolTip().isEmpty());
    EXPECT_NE(folder->BrowseButton(), nullptr);
    EXPECT_EQ(QAccessible::queryAccessibleInterface(folder->Edit())->text(QAccessible::Name), "Locatie");
    bool hasLabel = false;
    for (QLabel *l : labels)
        hasLabel = hasLabel || (l->buddy() == folder->Edit() && plain(l->text()) == "Locatie");
    EXPECT_TRUE(hasLabel);
    auto *picture = w->TabInstellingen->findChild<QLabel *>("Image2");
    ASSERT_NE(picture, nullptr);
    EXPECT_EQ(picture->size(), QSize(48, 48));
    EXPECT_GT(picture->x(), folder->geometry().right());
    EXPECT_GT(w->Button3->y(), folder->geometry().bottom());
    // With the checks above this fixes the order downwards: folder field, test button, BTW number.
    EXPECT_GT(w->BTWnummer->y(), w->Button3->geometry().bottom());

    auto *updates = w->TabInstellingen->findChild<QCheckBox *>("P_UPDATES");
    ASSERT_NE(updates, nullptr);
    EXPECT_EQ(updates->text(), "Automatisch controleren op software updates");
    EXPECT_TRUE(updates->toolTip().isEmpty());
}

TEST_F(Layout, LogMemoFillsItsPageAndEnterInsertsNoLineBreak)
{
    auto w = createWindow();
    showWindow(*w);
    w->PageControl1->setCurrentWidget(w->TabLogboek);
    auto *memo = w->TabLogboek->findChild<QPlainTextEdit *>("Logboek");
    ASSERT_NE(memo, nullptr);
    // The memo's geometry is in the page's coordinates, so equality with rect() means it starts at
    // (0, 0) and leaves no margin.
    EXPECT_EQ(memo->geometry(), w->TabLogboek->rect());
    // QFont::family() gives the family that was asked for, so this holds on a machine without
    // Calibri too.
    EXPECT_EQ(memo->font().family(), "Calibri");
    EXPECT_EQ(memo->font().pointSize(), 10);
    EXPECT_EQ(memo->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    EXPECT_EQ(memo->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    EXPECT_TRUE(memo->toPlainText().isEmpty());
    EXPECT_FALSE(memo->isReadOnly());

    memo->setFocus();
    QTest::keyClicks(memo, "fout");
    // Return and the keypad's Enter are different key codes in Qt, so both are pressed. Neither
    // may add a line: "fout" and " 42" have to end up in one block.
    QTest::keyClick(memo, Qt::Key_Return);
    QTest::keyClick(memo, Qt::Key_Enter, Qt::KeypadModifier);
    QTest::keyClicks(memo, " 42");
    EXPECT_EQ(memo->toPlainText(), "fout 42");
    EXPECT_EQ(memo->blockCount(), 1);
    EXPECT_TRUE(w->isVisible()); // the key did not close the window either
}

TEST_F(Layout, TabOrderFollowsTheListedOrder)
{
    auto w = createWindow();
    showWindow(*w);
    // Gives the names of the widgets that get the focus, starting with the first one itself. Each
    // name is noted before Tab is pressed, so where the last Tab leads is not recorded.
    auto walk = [&](QWidget *first, int count) {
        QStringList names;
        first->setFocus(Qt::TabFocusReason);
        for (int i = 0; i < count; ++i) {
            QWidget *focus = QApplication::focusWidget();
            // Lost focus gives a shorter list, which fails the comparison instead of using a null
            // pointer.
            if (!focus)
                break;
            // The folder field's text box stands for the field.
            names.append(focus->objectName() == "Edit" ? focus->parentWidget()->objectName() : focus->objectName());
            QTest::keyClick(focus, Qt::Key_Tab);
        }
        return names;
    };

    // The order is not the one on screen: Button6 comes before Button7 although it stands below
    // it, and Button9 follows Button11.
    EXPECT_EQ(walk(w->Button4, 9),
              QStringList({"Button4", "Button5", "Button6", "Button7", "Button8", "Button10", "Button11", "Button9",
                           "Button12"}));
    // The fields of a hidden page cannot take the focus, so the second walk needs its page in
    // front.
    w->PageControl1->setCurrentWidget(w->TabInstellingen);
    EXPECT_EQ(walk(w->P_UPDATES, 10),
              QStringList({"P_UPDATES", "P_SQLSERVER", "P_INLOGNAAM", "P_PASWOORD", "P_DATABASE", "P_ZOSID",
                           "P_PINCODE", "Button3", "LocatieDatabase", "BTWnummer"}));
}

TEST_F(Layout, EscapeDoesNotCloseTheWindow)
{
    auto w = createWindow();
    showWindow(*w);
    // A key that a button does not handle goes on to its parents up to the window, where a
    // standard QDialog would close on Escape.
    QTest::keyClick(w->Button4, Qt::Key_Escape);
    EXPECT_TRUE(w->isVisible());
}
