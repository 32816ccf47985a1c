// The main window's widget tree in plain Qt: the same controls, in the same order, with the same captions, hints,
// fonts and pictures as MolvarSQL/Hoofdscherm.cpp makes them. When the window changes, this must change with it:
// the start-up benchmark and tst_window_startuppeer compare the two trees line by line and fail on a difference.
#include "PeerWindow.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QImageReader>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QTabWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// A PNG of the resources, read as PNG (naming the format keeps Qt from asking every image plug-in first).
QPixmap png(const char *path)
{
    QImageReader reader(QString::fromLatin1(path), "png");
    // With detection off, only the PNG reader is tried. Data in another format is not recognised
    // by its content and gives a null image instead.
    reader.setAutoDetectImageFormat(false);
    // A failed read is not reported. The null image becomes a null pixmap, so a wrong resource
    // path shows only as a label without its picture.
    return QPixmap::fromImage(reader.read());
}

void hint(QWidget *w, const char *text)
{
    w->setToolTip(QString::fromUtf8(text));
    w->setStatusTip(QString::fromUtf8(text));
}

// The button belongs to its parent, which deletes it, and the place is in the parent's
// coordinates. The tip may be empty but not null, since its first character is read; an empty tip
// leaves both hint properties unset.
QPushButton *button(QWidget *parent, const char *name, const char *caption, const char *tip, QRect place)
{
    auto *b = new QPushButton(QString::fromUtf8(caption), parent);
    b->setObjectName(QLatin1String(name));
    b->setGeometry(place);
    if (*tip)
        hint(b, tip);
    return b;
}

// The buddy has to exist before this call. It receives the focus when the shortcut marked with &
// in the caption is pressed.
QLabel *label(QWidget *parent, const char *name, const char *caption, QRect place, QWidget *buddy)
{
    auto *l = new QLabel(QString::fromUtf8(caption), parent);
    l->setObjectName(QLatin1String(name));
    l->setGeometry(place);
    l->setBuddy(buddy);
    return l;
}

// The accessible name is a separate argument because a line edit has no caption of its own for a
// screen reader to announce.
QLineEdit *edit(QWidget *parent, const char *name, QRect place, const char *tip, const char *accessible)
{
    auto *e = new QLineEdit(parent);
    e->setObjectName(QLatin1String(name));
    e->setGeometry(place);
    if (*tip)
        hint(e, tip);
    e->setAccessibleName(QString::fromUtf8(accessible));
    return e;
}

void actions(QTabWidget *pages)
{
    // The page is made without a parent; addTab hands it to the tab widget, which owns it from
    // then on.
    auto *page = new QWidget;
    page->setObjectName(QStringLiteral("TabActies"));
    pages->addTab(page, QStringLiteral("Acties"));
    // Places a button on a grid with 10 pixels between columns (215 - 205) and 6 between rows (41
    // - 35). For example, cell(1, 2) is at x = 42 + 215 = 257 and y = 24 + 82 = 106.
    const auto cell = [](int column, int row, int width = 205, int height = 35) {
        return QRect(42 + column * 215, 24 + row * 41, width, height);
    };
    button(page, "Button4", "NIEUWE DATABASE AANMAKEN", "Nieuwe database aanmaken", cell(0, 0));
    button(page, "Button5", "KOPPELEN DATABASE", "Database koppelen aan de locatie", cell(1, 0));
    button(page, "Button6", "VERWIJDEREN DATABASE", "Database verwijderen, inclusief bestanden", cell(1, 2));
    button(page, "Button7", "ONTKOPPELEN DATABASE", "Database ontkoppelen van deze locatie", cell(1, 1));
    // Height 76 is two rows and the gap between them (35 + 6 + 35), so this button ends at y = 65
    // + 76 = 141, level with the one in column 1, row 2.
    button(page, "Button8", "CONTROLEREN SQL SCRIPTS", "Uitvoeren van een script", cell(0, 1, 205, 76));
    button(page, "Button10", "STANDAARD BEDRIJF", "Ophalen bedrijfsgegevens", cell(0, 3));
    button(page, "Button11", "BTW NUMMER", "BTW nummer aanpassen", cell(1, 3));
    // Width 420 spans both columns and their gap: 205 + 10 + 205.
    button(page, "Button9", "OPENEN CONFIGURATIE BESTAND SQL SERVER",
           "Ophalen bedrijfsgegevens voor een andere SQL server locatie", cell(0, 4, 420));
    button(page, "Button12", "BEWAAR CONFIGURATIE BESTAND SQL SERVER",
           "Bewaren bedrijfsgegevens voor een andere SQL server locatie", cell(0, 5, 420));
}

void settings(QTabWidget *pages)
{
    auto *page = new QWidget;
    page->setObjectName(QStringLiteral("TabInstellingen"));
    pages->addTab(page, QStringLiteral("Instellingen"));

    // Top of line n of the form: row(0) is 14 and row(6) is 176. Fields are 21 high, which leaves
    // 6 pixels between them.
    const auto row = [](int n) {
        return 14 + n * 27;
    };
    // Makes the label before its edit, so the label comes first among the page's children. The
    // buddy can therefore be set only once the edit exists, which is why label() is not used here.
    // The edit is returned for further settings, such as the password's echo mode.
    const auto field = [page](const char *labelName, const char *caption, const char *name, const char *tip,
                              const char *accessible, int y) {
        auto *l = new QLabel(QString::fromUtf8(caption), page);
        l->setObjectName(QLatin1String(labelName));
        l->setGeometry(24, y + 3, 80, 17);
        auto *e = edit(page, name, QRect(110, y, 220, 21), tip, accessible);
        l->setBuddy(e);
        return e;
    };
    field("Label1", "&SQL server", "P_SQLSERVER", "Locatie SQL server (IP adres / DNS )", "SQL server", row(0));
    field("Label2", "&Inlognaam", "P_INLOGNAAM", "Inlognaam", "Inlognaam", row(1));
    field("Label3", "&Paswoord", "P_PASWOORD", "Paswoord", "Paswoord", row(2))->setEchoMode(QLineEdit::Password);
    field("Label4", "&Database", "P_DATABASE", "Databasenaam ", "Database", row(3));
    field("Label5", "&ZOS ID", "P_ZOSID", "Zavik Object Server", "ZOS ID", row(4));
    field("Label6", "Pin&code", "P_PINCODE", "Pincode", "Pincode", row(5));

    // The folder field: a line and a browse button side by side.
    auto *folderLabel = new QLabel(QStringLiteral("&Locatie"), page);
    folderLabel->setObjectName(QStringLiteral("Label7"));
    folderLabel->setGeometry(24, row(6) + 3, 80, 17);
    auto *folder = new QWidget(page);
    auto *folderEdit = new QLineEdit(folder);
    auto *browse = new QToolButton(folder);
    // The layout places the line and the button inside the wrapper, so only the wrapper gets a
    // geometry. The stretch of 1 gives the line all the width the button leaves.
    auto *folderLayout = new QHBoxLayout(folder);
    folderLayout->setContentsMargins(0, 0, 0, 0);
    folderLayout->setSpacing(1);
    folderLayout->addWidget(folderEdit, 1);
    folderLayout->addWidget(browse);
    folderEdit->setObjectName(QStringLiteral("Edit"));
    browse->setObjectName(QStringLiteral("BrowseButton"));
    browse->setText(QStringLiteral("…"));
    browse->setAccessibleName(QStringLiteral("Bladeren"));
    // The button stays out of the Tab order. Together with the focus proxy below, the pair takes
    // the keyboard focus as one field, in the line edit.
    browse->setFocusPolicy(Qt::NoFocus);
    folder->setFocusProxy(folderEdit);
    folder->setObjectName(QStringLiteral("LocatieDatabase"));
    folder->setGeometry(110, row(6), 220, 21);
    folder->setAccessibleName(QStringLiteral("Locatie"));
    folderEdit->setAccessibleName(QStringLiteral("Locatie"));
    folderLabel->setBuddy(folderEdit);

    auto *picture = new QLabel(page);
    picture->setObjectName(QStringLiteral("Image2"));
    picture->setGeometry(344, row(6) - 4, 48, 48);
    picture->setPixmap(png(":/images/database48.png"));
    picture->setScaledContents(true);
    picture->setAccessibleName(QStringLiteral("Database"));

    button(page, "Button3", "TEST VERBINDING", "", QRect(110, row(7), 220, 30));
    // row(7) is 203 and the button above ends at 233, so this field at 243 keeps 10 pixels of
    // distance. The check box below it lands at 243 + 27 + 4 = 274.
    field("Label8", "&BTW nummer", "BTWnummer", "", "BTW nummer", row(7) + 40);
    auto *updates = new QCheckBox(QStringLiteral("Automatisch controleren op software updates"), page);
    updates->setObjectName(QStringLiteral("P_UPDATES"));
    updates->setGeometry(110, row(7) + 40 + 27 + 4, 300, 21);

    // The connection's encryption, in a column beside the server fields.
    const auto side
        = [page](const char *labelName, const char *caption, const char *accessible, QWidget *buddy, int y) {
              label(page, labelName, caption, QRect(346, y + 3, 150, 17), buddy);
              buddy->setAccessibleName(QString::fromUtf8(accessible));
          };
    auto *encryption = new QComboBox(page);
    encryption->setObjectName(QStringLiteral("P_SQLVERSLEUTELING"));
    // The item data equals the item's index. The first item added becomes the current one, so the
    // box starts at "Standaard".
    encryption->addItem(QStringLiteral("Standaard"), 0);
    encryption->addItem(QStringLiteral("Verplicht"), 1);
    encryption->addItem(QStringLiteral("Vastgezet certificaat"), 2);
    encryption->setGeometry(346, row(1), 150, 23);
    hint(encryption,
         "Standaard: de aanmelding wordt versleuteld als de server dat kan. Verplicht: de hele verbinding "
         "versleuteld en het certificaat gecontroleerd. Vastgezet certificaat: alleen het certificaat met de "
         "bewaarde vingerafdruk wordt aanvaard.");
    side("Label9", "&Versleuteling SQL server", "Versleuteling SQL server", encryption, row(0));
    auto *authority = edit(page, "P_SQLCABESTAND", QRect(346, row(3), 150, 21),
                           "Bestand met een eigen certificaatautoriteit (PEM), naast die van het systeem vertrouwd",
                           "Certificaatautoriteit");
    side("Label10", "&Certificaatautoriteit", "Certificaatautoriteit", authority, row(2));
    auto *fingerprint = edit(page, "P_SQLVINGERAFDRUK", QRect(346, row(5), 150, 21),
                             "SHA-256-vingerafdruk van het vertrouwde certificaat; leeg: bij de eerste verbinding "
                             "wordt gevraagd",
                             "Vingerafdruk (SHA-256)");
    side("Label11", "Vinger&afdruk (SHA-256)", "Vingerafdruk (SHA-256)", fingerprint, row(4));
    // Both edits start disabled, next to a box that starts at "Standaard". No signal is connected
    // here, so choosing another item does not enable them.
    authority->setEnabled(false);
    fingerprint->setEnabled(false);
}

// The C library's log takes a number; the tab widget pointer in the call selects this function.
void log(QTabWidget *pages)
{
    auto *page = new QWidget;
    page->setObjectName(QStringLiteral("TabLogboek"));
    pages->addTab(page, QStringLiteral("Logboek"));
    auto *text = new QPlainTextEdit(page);
    text->setObjectName(QStringLiteral("Logboek"));
    text->setFont(QFont(QStringLiteral("Calibri"), 10));
    text->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    text->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // Long lines run on to the right and are reached with the horizontal scroll bar. As both bars
    // are always on, the text area keeps its size whatever the text.
    text->setLineWrapMode(QPlainTextEdit::NoWrap);
    text->setAccessibleName(QStringLiteral("Logboek"));
    // Without margins the layout stretches the text over the whole page, so it needs no geometry
    // of its own.
    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(text);
}

void businessType(QTabWidget *pages)
{
    auto *page = new QWidget;
    page->setObjectName(QStringLiteral("TabType"));
    pages->addTab(page, QStringLiteral("Type"));
    button(page, "Button13", "DATABASE INSTELLEN VOOR TAXIBEDRIJF", "", QRect(42, 24, 420, 65));
    // The top at 95 is 24 + 65 plus the same gap of 6 as between the rows of the first page.
    button(page, "Button14", "DATABASE INSTELLEN VOOR KOERIERBEDRIJF", "", QRect(42, 95, 420, 65));
}

} // namespace

// Needs a running QApplication, because it makes widgets and pixmaps. The window is returned
// hidden and the caller owns it; the widgets inside are deleted with it through their parents.
std::unique_ptr<QDialog> MakePeerWindow()
{
    const QIcon icon(png(":/images/molvar.png"));
    QApplication::setWindowIcon(icon);

    auto window = std::make_unique<QDialog>();
    window->setObjectName(QStringLiteral("Hoofdscherm"));
    window->setWindowTitle(QStringLiteral("Zavik Molvar® SQL Server Configuratie"));
    window->setWindowIcon(icon);
    // CustomizeWindowHint drops the default title bar buttons, so just the hints listed here apply
    // and there is no minimise or maximise button. Set this before showing: changing the flags
    // hides a visible window.
    window->setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                           | Qt::WindowCloseButtonHint);
    window->setFixedSize(831, 428);
    // The children inherit this font. The log page's text keeps the Calibri 10 it sets itself.
    window->setFont(QFont(QStringLiteral("Tahoma"), 8));

    auto *picture = new QLabel(window.get());
    picture->setObjectName(QStringLiteral("Image1"));
    // The picture starts where the panel ends: 548 + 283 = 831, the window's full width.
    picture->setGeometry(548, 0, 283, 428);
    picture->setScaledContents(true);
    picture->setAccessibleName(QStringLiteral("Zavik Molvar"));

    auto *panel = new QWidget(window.get());
    panel->setObjectName(QStringLiteral("Panel1"));
    panel->setGeometry(0, 0, 548, 428);

    auto *pages = new QTabWidget(panel);
    pages->setObjectName(QStringLiteral("PageControl1"));
    pages->setGeometry(6, 6, 536, 352);
    pages->setTabPosition(QTabWidget::West);
    pages->setDocumentMode(false);
    // The order of these calls fixes the tab order and the page indexes, 0 to 3.
    actions(pages);
    settings(pages);
    log(pages);
    businessType(pages);

    button(panel, "Button2", "UPDATE SOFTWARE", "Software controleren op updates", QRect(6, 364, 205, 35));
    // The right edge, 337 + 205 = 542, lines up with that of the tab widget, 6 + 536.
    button(panel, "Button1", "AFSLUITEN", "Toepassing afsluiten", QRect(337, 364, 205, 35));

    auto *status = new QStatusBar(panel);
    auto *statusText = new QLabel(status);
    status->setSizeGripEnabled(false);
    statusText->setObjectName(QStringLiteral("SimpleText"));
    // Plain text keeps a message containing angle brackets from being read as markup.
    statusText->setTextFormat(Qt::PlainText);
    status->addWidget(statusText, 1);
    status->setObjectName(QStringLiteral("StatusBar1"));
    // 405 + 23 = 428, so the bar ends at the bottom of the window.
    status->setGeometry(0, 405, 548, 23);
    status->setAccessibleName(QStringLiteral("Statusbalk"));

    pages->setCurrentIndex(0);
    // The label has a fixed geometry and scales its contents, so setting the picture this late
    // moves nothing.
    picture->setPixmap(png(":/images/branding.png"));
    return window;
}
