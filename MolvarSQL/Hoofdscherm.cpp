/*
 * Builds the main window in code and binds its buttons to the commands that act on the SQL Server
 * databases of a site. The entry fields are the shared state: SettingsFields reads them for the
 * commands, the connection strings and the settings store, and SetSettingsFields writes them back.
 * Commands run in TSiteCommands and reach the window again through THoofdschermCommands, which
 * passes on fields, log lines and status texts. The settings file is read in the constructor, put
 * into the fields at the first show, collected when the window closes and written in the
 * destructor. That order keeps start-up defaults from replacing stored values.
 */
#include "Hoofdscherm.h"

#include "ADOCommand.h"
#include "ADOConnection.h"
#include "ADOQuery.h"
#include "AppUpdate.h"
#include "ApplicationEvents.h"
#include "ConnectionString.h"
#include "Controls.h"
#include "DemoNotice.h"
#include "DialogCommandHost.h"
#include "Dialogs.h"
#include "FMolvarFTP.h"
#include "FileDialogs.h"
#include "HandlerGuard.h"
#include "Pictures.h"
#include "ScriptRun.h"
#include "SettingsStore.h"
#include "SiteCommands.h"
#include "Sound.h"
#include "System.h"
#include "VerInfo.h"
#include "WindowBehaviour.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QShowEvent>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>

namespace {

// Stands in the title bar until FormShow puts kVersionCaption and the version there; the message
// boxes get this title through InitialiseApplication.
const QString kTitle = QStringLiteral("Zavik Molvar® SQL Server Configuratie");
const QString kVersionCaption = QStringLiteral("Zavik Molvar® SQL Server - v");

// Sizes of the window and its parts, in pixels.
constexpr int kClientWidth = 831;
constexpr int kClientHeight = 428;
constexpr int kPictureWidth = 283;
// 831 - 283 = 548 pixels for the panel on the left; the branding picture starts at x = 548 and
// fills the rest of the width.
constexpr int kPanelWidth = kClientWidth - kPictureWidth;
constexpr int kMargin = 6;
constexpr int kPagesHeight = 352;
constexpr int kColumnWidth = 205;
constexpr int kColumnGap = 10;
constexpr int kButtonHeight = 35;
constexpr int kRowGap = 6;
// Covers two rows and the gap between them, so its bottom lines up with the button beside it: from
// rowY(1) = 65 to 65 + 76 = 141, and rowY(2) + 35 = 106 + 35 = 141.
constexpr int kTallButtonHeight = 2 * kButtonHeight + kRowGap; // 76
constexpr int kTypeButtonHeight = 65;
constexpr int kStatusHeight = 23;
// Where the two columns of buttons start on a page.
constexpr int kColumnLeft = 42;
constexpr int kRowTop = 24;

// Left edge of a button column, counted from 0: column 0 starts at 42, column 1 at 42 + 205 + 10 =
// 257.
int columnX(int column)
{
    return kColumnLeft + column * (kColumnWidth + kColumnGap);
}

// Top edge of a button row, counted from 0: row 0 is at 24, row 1 at 24 + 41 = 65 and row 5 at 24
// + 5 * 41 = 229.
int rowY(int row)
{
    return kRowTop + row * (kButtonHeight + kRowGap);
}

// A control's hint shows as its tool tip and, while the pointer is on it, in the status bar.
void setHint(QWidget *control, const QString &hint)
{
    control->setToolTip(hint);
    control->setStatusTip(hint);
}

// The page becomes the button's parent and so its owner. The place is in the page's own
// coordinates. With an empty hint no tool tip or status tip is set, as for the buttons on "Type"
// and for the connection test. The click is connected by the caller.
QPushButton *makeButton(QWidget *page, const char *name, const QString &caption, const QString &hint,
                        const QRect &place)
{
    auto *button = new QPushButton(caption, page);
    button->setObjectName(QLatin1String(name));
    button->setGeometry(place);
    if (!hint.isEmpty())
        setHint(button, hint);
    return button;
}

// The working folders beside the program, in the order they are made.

} // namespace

// The main window's side of its commands: its fields, its dialogs, its "Logboek" page and status bar.
class THoofdschermCommands final : public TDialogCommandHost, public TSiteFields
{
public:
    // Keeps a reference, so it must not outlive the window; the window owns it through m_host. One
    // object plays both roles: buildComponents hands it to TSiteCommands once as the host and once
    // as the fields.
    explicit THoofdschermCommands(THoofdscherm &window)
        : m_window(window)
    { }
    TSettingsFields Fields() const override { return m_window.SettingsFields(); }
    void SetFields(const TSettingsFields &fields) override { m_window.SetSettingsFields(fields); }
    // Unlike LogLine this also replaces the status text, with the line that points to "Logboek".
    void LogFailure(const QStringList &lines) override { m_window.ReportOnLogboek(lines); }
    void LogLine(const QString &line) override { m_window.Logboek->AddLine(line); }
    void Status(const QString &text) override { m_window.SetStatusText(text); }

private:
    THoofdscherm &m_window;
};

void THoofdscherm::InitialiseApplication()
{
    TDialogs::setApplicationTitle(kTitle);
    QApplication::setWindowIcon(PngIcon(QStringLiteral(":/images/molvar.png")));
}

// The order of the steps matters. The page builders come before the connections to their buttons
// and before the tab order, which need those widgets to exist. The components come before
// FormCreate, which sets the start folder of the two file dialogs.
THoofdscherm::THoofdscherm(QWidget *parent)
    : QDialog(parent)
{
    // The branding picture is decoded while the controls are made.
    std::future<QImage> branding = PngImageLater(QStringLiteral(":/images/branding.png"));
    setObjectName(QStringLiteral("Hoofdscherm"));
    setWindowTitle(kTitle);
    setWindowIcon(PngIcon(QStringLiteral(":/images/molvar.png")));
    // The program's main window (its own task bar button) with a fixed dialog border: no resizing, no minimise
    // or maximise box.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                   | Qt::WindowCloseButtonHint);
    setFixedSize(kClientWidth, kClientHeight);
    setFont(QFont(QStringLiteral("Tahoma"), 8));

    Image1 = new QLabel(this);
    Image1->setObjectName(QStringLiteral("Image1"));
    Image1->setGeometry(kPanelWidth, 0, kPictureWidth, kClientHeight);
    Image1->setScaledContents(true);
    Image1->setAccessibleName(QStringLiteral("Zavik Molvar"));

    Panel1 = new QWidget(this);
    Panel1->setObjectName(QStringLiteral("Panel1"));
    Panel1->setGeometry(0, 0, kPanelWidth, kClientHeight);

    PageControl1 = new QTabWidget(Panel1);
    PageControl1->setObjectName(QStringLiteral("PageControl1"));
    PageControl1->setGeometry(kMargin, kMargin, kPanelWidth - 2 * kMargin, kPagesHeight);
    PageControl1->setTabPosition(QTabWidget::West);
    PageControl1->setDocumentMode(false);

    buildActies();
    buildInstellingen();
    buildLogboek();
    buildType();

    // 6 + 352 + 6 = 364. The buttons end at 364 + 35 = 399, six pixels above the status bar, which
    // starts at 428 - 23 = 405. A taller page area or button has to be balanced against these
    // numbers.
    const int buttonsTop = kMargin + kPagesHeight + kMargin;
    Button2 = makeButton(Panel1, "Button2", QStringLiteral("UPDATE SOFTWARE"),
                         QStringLiteral("Software controleren op updates"),
                         QRect(kMargin, buttonsTop, kColumnWidth, kButtonHeight));
    Button1 = makeButton(Panel1, "Button1", QStringLiteral("AFSLUITEN"), QStringLiteral("Toepassing afsluiten"),
                         QRect(kPanelWidth - kMargin - kColumnWidth, buttonsTop, kColumnWidth, kButtonHeight));
    // Button3 and Button8 are missing from this list because their page builders connect them; a
    // second connection here would run their handlers twice for one click.
    connectHandler(Button1, &QPushButton::clicked, this, &THoofdscherm::Button1Click);
    connectHandler(Button2, &QPushButton::clicked, this, &THoofdscherm::Button2Click);
    connectHandler(Button4, &QPushButton::clicked, this, &THoofdscherm::Button4Click);
    connectHandler(Button5, &QPushButton::clicked, this, &THoofdscherm::Button5Click);
    connectHandler(Button6, &QPushButton::clicked, this, &THoofdscherm::Button6Click);
    connectHandler(Button7, &QPushButton::clicked, this, &THoofdscherm::Button7Click);
    connectHandler(Button9, &QPushButton::clicked, this, &THoofdscherm::Button9Click);
    connectHandler(Button12, &QPushButton::clicked, this, &THoofdscherm::Button12Click);
    connectHandler(Button10, &QPushButton::clicked, this, &THoofdscherm::Button10Click);
    connectHandler(Button11, &QPushButton::clicked, this, &THoofdscherm::Button11Click);
    connectHandler(Button13, &QPushButton::clicked, this, &THoofdscherm::Button13Click);
    connectHandler(Button14, &QPushButton::clicked, this, &THoofdscherm::Button14Click);

    StatusBar1 = new TSimpleStatusBar(Panel1);
    StatusBar1->setObjectName(QStringLiteral("StatusBar1"));
    StatusBar1->setGeometry(0, kClientHeight - kStatusHeight, kPanelWidth, kStatusHeight);
    StatusBar1->setAccessibleName(QStringLiteral("Statusbalk"));

    buildTabOrder();
    PageControl1->setCurrentWidget(TabActies);

    // Comes after the pages and Button2, because the update component switches that button on and
    // off.
    buildComponents();

    // The settings file is read before the creation handler sets the start-up defaults; the stored values
    // are put in place when the window is first shown.
    m_settings = std::make_unique<TSettingsStore>(TSystem::DataFolder());
    m_settings->read();
    FormCreate();

    // No button acts on Enter unless it has the focus.
    TFocusedButtonKeys::install(this);

    // get() waits when the decoding has not finished, and an exception from it would come out
    // here. The image becomes a pixmap only now, on the thread of the window, since pixmaps belong
    // to that thread while a QImage can be made on another.
    Image1->setPixmap(QPixmap::fromImage(branding.get()));
}

THoofdscherm::~THoofdscherm()
{
    // Freed without a close request (the program ended directly): the settings are collected now.
    collectSettings();
    // Written here for both ways of ending: after a normal close the fields were collected in
    // closeEvent, and the call above then does nothing.
    m_settings->write();
    // The connections close as the window goes; their events must no longer reach its controls.
    ADO->disconnect(this);
    ADO2->disconnect(this);
    // The command object was built on the four components below, so it goes first. They are
    // children of the window, but left to QObject they would be deleted only after this destructor
    // and the window's own members are gone. Deleting a child here also takes it off the parent's
    // list, so it is not deleted twice. The command and the query go before the two connections.
    m_commands.reset();
    delete ADOCommand;
    delete ADOBDR;
    delete ADO2;
    delete ADO;
}

void THoofdscherm::buildActies()
{
    TabActies = new QWidget;
    TabActies->setObjectName(QStringLiteral("TabActies"));
    PageControl1->addTab(TabActies, QStringLiteral("Acties"));

    // Two columns and the gap between them: 2 * 205 + 10 = 420 pixels, so the wide buttons end
    // level with the right column.
    const int wide = 2 * kColumnWidth + kColumnGap;
    auto cell = [](int column, int row) {
        return QRect(columnX(column), rowY(row), kColumnWidth, kButtonHeight);
    };

    Button4 = makeButton(TabActies, "Button4", QStringLiteral("NIEUWE DATABASE AANMAKEN"),
                         QStringLiteral("Nieuwe database aanmaken"), cell(0, 0));
    Button5 = makeButton(TabActies, "Button5", QStringLiteral("KOPPELEN DATABASE"),
                         QStringLiteral("Database koppelen aan de locatie"), cell(1, 0));
    Button6 = makeButton(TabActies, "Button6", QStringLiteral("VERWIJDEREN DATABASE"),
                         QStringLiteral("Database verwijderen, inclusief bestanden"), cell(1, 2));
    Button7 = makeButton(TabActies, "Button7", QStringLiteral("ONTKOPPELEN DATABASE"),
                         QStringLiteral("Database ontkoppelen van deze locatie"), cell(1, 1));
    Button8 = makeButton(TabActies, "Button8", QStringLiteral("CONTROLEREN SQL SCRIPTS"),
                         QStringLiteral("Uitvoeren van een script"),
                         QRect(columnX(0), rowY(1), kColumnWidth, kTallButtonHeight));
    connectHandler(Button8, &QPushButton::clicked, this, &THoofdscherm::Button8Click);
    Button10 = makeButton(TabActies, "Button10", QStringLiteral("STANDAARD BEDRIJF"),
                          QStringLiteral("Ophalen bedrijfsgegevens"), cell(0, 3));
    Button11 = makeButton(TabActies, "Button11", QStringLiteral("BTW NUMMER"), QStringLiteral("BTW nummer aanpassen"),
                          cell(1, 3));
    Button9 = makeButton(TabActies, "Button9", QStringLiteral("OPENEN CONFIGURATIE BESTAND SQL SERVER"),
                         QStringLiteral("Ophalen bedrijfsgegevens voor een andere SQL server locatie"),
                         QRect(columnX(0), rowY(4), wide, kButtonHeight));
    Button12 = makeButton(TabActies, "Button12", QStringLiteral("BEWAAR CONFIGURATIE BESTAND SQL SERVER"),
                          QStringLiteral("Bewaren bedrijfsgegevens voor een andere SQL server locatie"),
                          QRect(columnX(0), rowY(5), wide, kButtonHeight));
}

// Lays out the left column by rows of 27 pixels: row 0 is at 14, row 7 at 14 + 7 * 27 = 203. The
// connection and encryption fields filled here are the ones SettingsFields and SetSettingsFields
// copy, so a new setting needs its line in both of those as well.
void THoofdscherm::buildInstellingen()
{
    TabInstellingen = new QWidget;
    TabInstellingen->setObjectName(QStringLiteral("TabInstellingen"));
    PageControl1->addTab(TabInstellingen, QStringLiteral("Instellingen"));

    constexpr int labelX = 24;
    constexpr int labelWidth = 80;
    constexpr int fieldX = 110;
    constexpr int fieldWidth = 220;
    constexpr int fieldHeight = 21;
    constexpr int top = 14;
    constexpr int step = 27;
    auto rowTop = [](int row) {
        return top + row * step;
    };

    // Makes a caption and its line edit as a pair. The edit comes in as a reference to the member
    // pointer, which is filled here, so the member can be used only after this call. The ampersand
    // in the caption marks the shortcut letter; the buddy link makes that letter move the focus to
    // the edit.
    auto field = [&](const char *labelName, const QString &caption, QLineEdit *&edit, const char *name,
                     const QString &hint, int y) {
        auto *label = new QLabel(caption, TabInstellingen);
        label->setObjectName(QLatin1String(labelName));
        label->setGeometry(labelX, y + 3, labelWidth, fieldHeight - 4);
        edit = new QLineEdit(TabInstellingen);
        edit->setObjectName(QLatin1String(name));
        edit->setGeometry(fieldX, y, fieldWidth, fieldHeight);
        if (!hint.isEmpty())
            setHint(edit, hint);
        label->setBuddy(edit);
        // The accessible name is the caption without its shortcut mark: "&SQL server" is read out
        // as "SQL server".
        edit->setAccessibleName(QString(caption).remove(QLatin1Char('&')));
        return label;
    };

    Label1 = field("Label1", QStringLiteral("&SQL server"), P_SQLSERVER, "P_SQLSERVER",
                   QStringLiteral("Locatie SQL server (IP adres / DNS )"), rowTop(0));
    Label2 = field("Label2", QStringLiteral("&Inlognaam"), P_INLOGNAAM, "P_INLOGNAAM", QStringLiteral("Inlognaam"),
                   rowTop(1));
    Label3
        = field("Label3", QStringLiteral("&Paswoord"), P_PASWOORD, "P_PASWOORD", QStringLiteral("Paswoord"), rowTop(2));
    Label4 = field("Label4", QStringLiteral("&Database"), P_DATABASE, "P_DATABASE", QStringLiteral("Databasenaam "),
                   rowTop(3));
    Label5 = field("Label5", QStringLiteral("&ZOS ID"), P_ZOSID, "P_ZOSID", QStringLiteral("Zavik Object Server"),
                   rowTop(4));
    Label6 = field("Label6", QStringLiteral("Pin&code"), P_PINCODE, "P_PINCODE", QStringLiteral("Pincode"), rowTop(5));
    // A default for the first start; applySettings can replace it when the window is first shown.
    P_INLOGNAAM->setText(QStringLiteral("sa"));
    ShowPasswordAsStars(P_PASWOORD);

    // The folder of the database files: a field with a browse button, as wide as the fields above it, and a
    // picture beside it.
    constexpr int folderWidth = fieldWidth;
    Label7 = new QLabel(QStringLiteral("&Locatie"), TabInstellingen);
    Label7->setObjectName(QStringLiteral("Label7"));
    Label7->setGeometry(labelX, rowTop(6) + 3, labelWidth, fieldHeight - 4);
    LocatieDatabase = new TDirectoryEdit(TabInstellingen);
    LocatieDatabase->setObjectName(QStringLiteral("LocatieDatabase"));
    LocatieDatabase->setGeometry(fieldX, rowTop(6), folderWidth, fieldHeight);
    LocatieDatabase->setDialogTitle(QStringLiteral("Locatie database"));
    LocatieDatabase->setAccessibleName(QStringLiteral("Locatie"));
    LocatieDatabase->Edit()->setAccessibleName(QStringLiteral("Locatie"));
    // The buddy is the line edit inside the folder field, so that the shortcut letter puts the
    // cursor straight into the text.
    Label7->setBuddy(LocatieDatabase->Edit());

    Image2 = new QLabel(TabInstellingen);
    Image2->setObjectName(QStringLiteral("Image2"));
    // Starts at 176 - 4 = 172, just under the fingerprint field of the side column, which ends at
    // 149 + 21 = 170. The two share the same horizontal space (the picture from x = 344, the
    // column from x = 346), so moving either one up or down can make them overlap.
    Image2->setGeometry(fieldX + folderWidth + 14, rowTop(6) - 4, 48, 48);
    Image2->setPixmap(PngPicture(QStringLiteral(":/images/database48.png")));
    Image2->setScaledContents(true);
    Image2->setAccessibleName(QStringLiteral("Database"));

    Button3 = makeButton(TabInstellingen, "Button3", QStringLiteral("TEST VERBINDING"), QString(),
                         QRect(fieldX, rowTop(7), fieldWidth, 30));
    connectHandler(Button3, &QPushButton::clicked, this, &THoofdscherm::Button3Click);

    // The button above starts at 203 and is 30 high, so this field begins at 243, ten pixels below
    // it; the check box follows at 243 + 27 + 4 = 274.
    const int btwTop = rowTop(7) + 40;
    Label8 = field("Label8", QStringLiteral("&BTW nummer"), BTWnummer, "BTWnummer", QString(), btwTop);

    P_UPDATES = new QCheckBox(QStringLiteral("Automatisch controleren op software updates"), TabInstellingen);
    P_UPDATES->setObjectName(QStringLiteral("P_UPDATES"));
    P_UPDATES->setGeometry(fieldX, btwTop + step + 4, 300, fieldHeight);

    // The encryption of the SQL Server connection, in a column of its own beside the server fields.
    // The page is narrower than the panel by its margins and the column of page tabs on its left.
    constexpr int sideX = fieldX + fieldWidth + 16;
    // The column runs from 110 + 220 + 16 = 346 to 496. The tab widget is 548 - 12 = 536 wide,
    // which leaves 40 pixels for the page tabs and margins.
    constexpr int sideWidth = 150;
    // Here the caption stands in the row above its field, not beside it. The field is passed as a
    // plain pointer, so unlike with the helper for the left column it must have been made before
    // this call.
    const auto sideLabel = [&](const char *name, const QString &caption, QWidget *buddy, int y) {
        auto *label = new QLabel(caption, TabInstellingen);
        label->setObjectName(QLatin1String(name));
        label->setGeometry(sideX, y + 3, sideWidth, fieldHeight - 4);
        label->setBuddy(buddy);
        buddy->setAccessibleName(QString(caption).remove(QLatin1Char('&')));
        return label;
    };
    P_SQLVERSLEUTELING = new QComboBox(TabInstellingen);
    P_SQLVERSLEUTELING->setObjectName(QStringLiteral("P_SQLVERSLEUTELING"));
    // Each item carries its mode as data. Reading goes through currentData and writing through
    // findData, so the order and the captions of the items can change without changing which mode
    // a choice means.
    P_SQLVERSLEUTELING->addItem(QStringLiteral("Standaard"), int(TSqlEncryption::Standaard));
    P_SQLVERSLEUTELING->addItem(QStringLiteral("Verplicht"), int(TSqlEncryption::Verplicht));
    P_SQLVERSLEUTELING->addItem(QStringLiteral("Vastgezet certificaat"), int(TSqlEncryption::Vastgezet));
    P_SQLVERSLEUTELING->setGeometry(sideX, rowTop(1), sideWidth, fieldHeight + 2);
    setHint(P_SQLVERSLEUTELING,
            QStringLiteral("Standaard: de aanmelding wordt versleuteld als de server dat kan. Verplicht: de hele "
                           "verbinding versleuteld en het certificaat gecontroleerd. Vastgezet certificaat: alleen het "
                           "certificaat met de bewaarde vingerafdruk wordt aanvaard."));
    Label9 = sideLabel("Label9", QStringLiteral("&Versleuteling SQL server"), P_SQLVERSLEUTELING, rowTop(0));

    P_SQLCABESTAND = new QLineEdit(TabInstellingen);
    P_SQLCABESTAND->setObjectName(QStringLiteral("P_SQLCABESTAND"));
    P_SQLCABESTAND->setGeometry(sideX, rowTop(3), sideWidth, fieldHeight);
    setHint(P_SQLCABESTAND,
            QStringLiteral("Bestand met een eigen certificaatautoriteit (PEM), naast die van het "
                           "systeem vertrouwd"));
    Label10 = sideLabel("Label10", QStringLiteral("&Certificaatautoriteit"), P_SQLCABESTAND, rowTop(2));

    P_SQLVINGERAFDRUK = new QLineEdit(TabInstellingen);
    P_SQLVINGERAFDRUK->setObjectName(QStringLiteral("P_SQLVINGERAFDRUK"));
    P_SQLVINGERAFDRUK->setGeometry(sideX, rowTop(5), sideWidth, fieldHeight);
    setHint(P_SQLVINGERAFDRUK,
            QStringLiteral("SHA-256-vingerafdruk van het vertrouwde certificaat; leeg: bij de "
                           "eerste verbinding wordt gevraagd"));
    Label11 = sideLabel("Label11", QStringLiteral("Vinger&afdruk (SHA-256)"), P_SQLVINGERAFDRUK, rowTop(4));

    // Enables the one field that belongs to the chosen mode: the authority file for "Verplicht",
    // the fingerprint for "Vastgezet certificaat", neither for "Standaard". A disabled field keeps
    // its text, and SettingsFields still reads it.
    const auto follow = [this] {
        const auto mode = TSqlEncryption(P_SQLVERSLEUTELING->currentData().toInt());
        P_SQLCABESTAND->setEnabled(mode == TSqlEncryption::Verplicht);
        P_SQLVINGERAFDRUK->setEnabled(mode == TSqlEncryption::Vastgezet);
    };
    connect(P_SQLVERSLEUTELING, &QComboBox::currentIndexChanged, this, follow);
    // The first item became current while the list was filled, before the connection above
    // existed, so the starting state has to be set by hand.
    follow();
}

void THoofdscherm::buildLogboek()
{
    TabLogboek = new QWidget;
    TabLogboek->setObjectName(QStringLiteral("TabLogboek"));
    PageControl1->addTab(TabLogboek, QStringLiteral("Logboek"));

    Logboek = new TLogMemo(TabLogboek);
    Logboek->setObjectName(QStringLiteral("Logboek"));
    Logboek->setFont(QFont(QStringLiteral("Calibri"), 10));
    Logboek->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Logboek->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // Long lines are not broken but scrolled sideways, so one AddLine of a single-line text stays
    // one visible line.
    Logboek->setLineWrapMode(QPlainTextEdit::NoWrap);
    Logboek->setAccessibleName(QStringLiteral("Logboek"));
    auto *layout = new QVBoxLayout(TabLogboek);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(Logboek);
}

void THoofdscherm::buildType()
{
    TabType = new QWidget;
    TabType->setObjectName(QStringLiteral("TabType"));
    PageControl1->addTab(TabType, QStringLiteral("Type"));

    const int wide = 2 * kColumnWidth + kColumnGap;
    Button13 = makeButton(TabType, "Button13", QStringLiteral("DATABASE INSTELLEN VOOR TAXIBEDRIJF"), QString(),
                          QRect(columnX(0), kRowTop, wide, kTypeButtonHeight));
    // Placed below the first button at 24 + 65 + 6 = 95; these two do not follow the row grid of
    // rowY, as they are higher than its rows.
    Button14 = makeButton(TabType, "Button14", QStringLiteral("DATABASE INSTELLEN VOOR KOERIERBEDRIJF"), QString(),
                          QRect(columnX(0), kRowTop + kTypeButtonHeight + kRowGap, wide, kTypeButtonHeight));
}

// Links neighbours pair by pair: for A, B, C it sets A to B and then B to C. Each page has a chain
// of its own. The order is the one listed here and does not follow the places on the page, so a
// new control has to be put into its chain by hand.
void THoofdscherm::buildTabOrder()
{
    auto chain = [](std::initializer_list<QWidget *> widgets) {
        QWidget *previous = nullptr;
        for (QWidget *w : widgets) {
            if (previous)
                QWidget::setTabOrder(previous, w);
            previous = w;
        }
    };
    chain({Button4, Button5, Button6, Button7, Button8, Button10, Button11, Button9, Button12});
    // The folder field takes part through its inner line edit. Its browse button takes no focus,
    // so Tab goes from the path straight to the VAT number.
    chain({P_UPDATES, P_SQLSERVER, P_INLOGNAAM, P_PASWOORD, P_DATABASE, P_ZOSID, P_PINCODE, Button3,
           LocatieDatabase->Edit(), BTWnummer, P_SQLVERSLEUTELING, P_SQLCABESTAND, P_SQLVINGERAFDRUK});
    chain({Button13, Button14});
}

// Makes the parts without a place on the window and ties them together. Nothing connects to a
// server here: each connection asks for its string in beforeConnect, which builds it from the
// fields at that moment. An edited field therefore counts from the next connect on.
void THoofdscherm::buildComponents()
{
    ADO = new TADOConnection(this);
    ADO->setObjectName(QStringLiteral("ADO"));
    connect(ADO, &TADOConnection::beforeConnect, this, &THoofdscherm::ADOBeforeConnect);
    connect(ADO, &TADOConnection::afterConnect, this, &THoofdscherm::ADOAfterConnect);
    connect(ADO, &TADOConnection::afterDisconnect, this, &THoofdscherm::ADOAfterDisconnect);
    // Of this connection only beforeConnect is handled; its opening and closing leave the status
    // bar alone, unlike those of ADO.
    ADO2 = new TADOConnection(this);
    ADO2->setObjectName(QStringLiteral("ADO2"));
    connect(ADO2, &TADOConnection::beforeConnect, this, &THoofdscherm::ADO2BeforeConnect);
    ADOCommand = new TADOCommand(this);
    ADOCommand->setObjectName(QStringLiteral("ADOCommand"));
    ADOBDR = new TADOQuery(this);
    ADOBDR->setObjectName(QStringLiteral("ADOBDR"));
    const TSiteConnections connections {*ADO, *ADO2, *ADOCommand, *ADOBDR};
    ConfigureSiteComponents(connections);
    m_host = std::make_unique<THoofdschermCommands>(*this);
    // The host is passed twice because it is both the place to report to and the source of the
    // fields. m_host must exist before this line and outlast m_commands, and the destructor resets
    // m_commands first.
    m_commands = std::make_unique<TSiteCommands>(connections, *m_host, *m_host);
    // A command that changes the site holds the site's lock, so a molvar-admin run cannot change it at the same time.
    m_commands->setLockFolder(TSystem::DataFolder());
    // A pinned server's first certificate is asked about; the answer Yes is kept in the settings file at once.
    AskAboutCertificates(
        connections, *m_host, [this](const TQuestion &question) { return m_host->Confirm(question); },
        [this](const QString &fingerprint) {
            // This function is handed over before the constructor makes m_settings, hence the
            // test. Once the settings exist, a fingerprint goes straight to them without waiting
            // for the window to close.
            if (m_settings)
                m_settings->keepSqlFingerprint(fingerprint);
        });

    const QString filter = QStringLiteral("Zavik Molvar SQL configuraties|*.zmd|Alle bestanden|*.*");
    SaveDialog1 = new TSaveDialog(this);
    SaveDialog1->setObjectName(QStringLiteral("SaveDialog1"));
    SaveDialog1->setTitle(QStringLiteral("Bewaar configuratie als"));
    SaveDialog1->setFilter(filter);
    SaveDialog1->setDefaultExt(QStringLiteral("zmd"));
    OpenDialog1 = new TOpenDialog(this);
    OpenDialog1->setObjectName(QStringLiteral("OpenDialog1"));
    OpenDialog1->setTitle(QStringLiteral("Open configuratie "));
    OpenDialog1->setFilter(filter);
    OpenDialog1->setDefaultExt(QStringLiteral("zmd"));

    AppUpdate1 = new TAppUpdate(this);
    AppUpdate1->setObjectName(QStringLiteral("AppUpdate1"));
    // While a check runs, "UPDATE SOFTWARE" cannot start a second one.
    connect(AppUpdate1, &TAppUpdate::RunningChanged, Button2, [this](bool running) { Button2->setEnabled(!running); });
    VerInfo1 = new TVerInfo(this);
    VerInfo1->setObjectName(QStringLiteral("VerInfo1"));

    // SetStatusText asks this object for the pointer's position, so no status text may be set
    // before this line.
    apEvents = new TApplicationEvents(this);
    apEvents->setObjectName(QStringLiteral("apEvents"));
    connectHandler(apEvents, &TApplicationEvents::OnHint, this, &THoofdscherm::apEventsHint);
}

// Fills the fields that have a start-up default and prepares the working folders. The constructor
// calls it after reading the settings file, but the stored values come later, in applySettings,
// and so win over these defaults.
void THoofdscherm::FormCreate()
{
    const TSettingsFields startup = StartupFields(TSystem::DataFolder());
    P_SQLSERVER->setText(startup.sqlServer);
    P_DATABASE->setText(startup.database);

    const QString folder = TSystem::DataFolder();
    MakeWorkingFolders(folder);

    LocatieDatabase->setText(startup.locatieDatabase);
    // The folder name is joined on without a separator, so the data folder has to end in one.
    const QString defs = QDir::toNativeSeparators(folder + QStringLiteral("Databases/Defs"));
    SaveDialog1->setInitialDir(defs);
    OpenDialog1->setInitialDir(defs);
}

// Runs at each show that the program itself asks for, not just the first, because showEvent calls
// it outside its first-time branches. What must happen once belongs in those branches.
void THoofdscherm::FormShow()
{
    VerInfo1->setFileName(TSystem::ProgramFile());
    VerInfo1->ReadInfo();
    const QString version = VerInfo1->Values(QStringLiteral("InternalFileVersion"));
    setWindowTitle(kVersionCaption + version);
    AppUpdate1->setVersion(version);
    ZavikPlay(QStringLiteral("SIGNOFF"));
    if (const QString notice = DemoNotice(); !notice.isEmpty()) {
        Logboek->AddLine(notice);
        // Adding a line can scroll the box; this brings its beginning back into view. The status
        // text below is set through SetStatusText, so a hint does not wipe it at once.
        Logboek->ShowStart();
        SetStatusText(notice);
    }
}

// Closes the main connection if it is open. A failure there is shown but does not hold the window:
// CanClose becomes true either way, as otherwise a broken connection could keep the tool from ever
// closing.
void THoofdscherm::FormCloseQuery(bool &CanClose)
{
    try {
        if (ADO->Connected())
            ADO->Close();
    } catch (...) {
        TDialogs::HandleException(std::current_exception());
    }
    CanClose = true;
}

void THoofdscherm::Button1Click()
{
    close();
}

void THoofdscherm::Button2Click()
{
    if (AppUpdate1->Running())
        return;
    // The package manager replaces the programs of a package install: there is no program file of ours to keep.
    if (!TSystem::PackageInstall())
        BackupProgramFile(TSystem::DataFolder(), TSystem::ProgramFile());
    // The version has to be handed over before the check starts. An empty one means no ZOS ID is
    // filled in or the database could not be read, and the check goes ahead all the same.
    DatabaseVersionRead(SiteDatabaseVersion());
    AppUpdate1->CheckForUpdate(false);
}

void THoofdscherm::DatabaseVersionRead(const QString &versie)
{
    AppUpdate1->setSQLVersion(versie);
}

// Works from the connection string and borrows only the time-out of ADO2, so that connection is
// not opened for it. An EMolvarError counts as "version unknown" and gives an empty text; other
// exceptions go on to the caller.
QString THoofdscherm::SiteDatabaseVersion() const
{
    if (Trim(P_ZOSID->text()).isEmpty())
        return {};
    try {
        return ReadDatabaseVersion(ADO2ConnectionString(), ADO2->ConnectionTimeout());
    } catch (const EMolvarError &) {
        return {};
    }
}

void THoofdscherm::Button4Click()
{
    m_commands->Lifecycle(TLifecycleKind::Create);
}

void THoofdscherm::Button5Click()
{
    m_commands->Lifecycle(TLifecycleKind::Attach);
}

void THoofdscherm::Button6Click()
{
    m_commands->Lifecycle(TLifecycleKind::Drop);
}

void THoofdscherm::Button7Click()
{
    m_commands->Lifecycle(TLifecycleKind::Detach);
}

// "BEWAAR CONFIGURATIE BESTAND SQL SERVER": the eight settings into a transfer file, replacing one of the chosen
// name without asking. A file that cannot be written reaches the application's error box.
void THoofdscherm::Button12Click()
{
    if (!SaveDialog1->Execute())
        return;
    m_commands->SaveTransfer(SaveDialog1->FileName());
}

// "OPENEN CONFIGURATIE BESTAND SQL SERVER": the eight settings from a transfer file, then the tool closes so the
// next start works with them (the settings are saved as the window closes). A file that cannot be read reaches
// the application's error box before any field changes, and the tool stays open.
void THoofdscherm::Button9Click()
{
    if (!OpenDialog1->Execute())
        return;
    m_commands->OpenTransfer(OpenDialog1->FileName());
    TDialogs::MessageDlg(TSiteCommands::RestartText(), TMsgDlgType::Warning, TMsgDlgBtn::OK);
    // Closing runs closeEvent, which collects the fields just loaded, and the destructor then
    // writes them.
    close();
}

// Handles its own EMolvarError with a plain error box, so Button11Click can call it as a last step
// without a failure of the summary passing for a failed update.
void THoofdscherm::Button10Click()
{
    try {
        ToonBedrijfsgegevens();
    } catch (const EMolvarError &e) {
        TDialogs::MessageDlg(e.message(), TMsgDlgType::Error, TMsgDlgBtn::OK);
    }
}

void THoofdscherm::Button11Click()
{
    // After a failed update no summary follows: its line stays under what Logboek already holds.
    if (m_commands->UpdateVatNumber() != TCommandResult::Done)
        return;
    // ToonBedrijfsgegevens clears the box only once it has the new summary. Clearing here as well
    // means that, if fetching it fails, no summary with the old number stays on view.
    Logboek->clear();
    Button10Click();
}

void THoofdscherm::ToonBedrijfsgegevens()
{
    // Fetched before anything on the window changes: when this throws, "Logboek" keeps its lines
    // and the current page stays in front.
    const QStringList lines = m_commands->CompanySummary();
    Logboek->clear();
    for (const QString &line : lines)
        Logboek->AddLine(line);
    PageControl1->setCurrentWidget(TabLogboek);
}

void THoofdscherm::Button13Click()
{
    m_commands->SetBusinessType(TBusinessKind::Taxi);
}

void THoofdscherm::Button14Click()
{
    m_commands->SetBusinessType(TBusinessKind::Courier);
}

void THoofdscherm::Button3Click()
{
    m_commands->TestConnection();
}

// Every press opens a fresh script manager in its initial state; it is freed when it closes.
void THoofdscherm::Button8Click()
{
    // The manager lives on the stack; exec() returns when it closes, and the end of the function
    // frees it. It refers to this window, which therefore has to stay alive during exec().
    TFMolvarFTP window(*this);
    window.exec();
}

// Built anew from the fields at each call, for the database named in them; ADO2ConnectionString
// does the same for the site's database.
QString THoofdscherm::ADOConnectionString() const
{
    return CurrentDatabaseConnectionString(SettingsFields());
}

QString THoofdscherm::ADO2ConnectionString() const
{
    return SiteDatabaseConnectionString(SettingsFields());
}

void THoofdscherm::ADOBeforeConnect()
{
    ADO->setConnectionString(ADOConnectionString());
}

void THoofdscherm::ADO2BeforeConnect()
{
    ADO2->setConnectionString(ADO2ConnectionString());
}

void THoofdscherm::ADOAfterConnect()
{
    SetStatusText(QStringLiteral("Database met succes geopend"));
}

void THoofdscherm::ADOAfterDisconnect()
{
    SetStatusText(QStringLiteral("Database met succes gesloten"));
}

// Decides whether a hint may replace the text on the status bar. SetStatusText puts its text on
// hold together with the pointer's position; the hold ends at the first hint that arrives after
// the pointer has really moved. Without a hold each hint is shown, an empty one too.
void THoofdscherm::apEventsHint()
{
    // A window that opens under the pointer, or a dialog that closes over it, brings back the hint of the control
    // beneath it without the mouse having moved: that does not replace a text of the tool's own.
    if (m_statusHeld) {
        const std::optional<QPoint> pointer = apEvents->PointerPosition();
        // No position was known when the text was set: the first hint supplies one to measure from
        // and is itself dropped.
        if (!m_statusHeldAt) {
            m_statusHeldAt = pointer;
            return;
        }
        constexpr int kStillPixels = 2;
        // The distance is horizontal plus vertical movement. From (100, 100) to (101, 101) is 2
        // and the text stays; to (102, 101) is 3 and the hint is shown. An unknown position counts
        // as not moved.
        if (!pointer || (*pointer - *m_statusHeldAt).manhattanLength() <= kStillPixels)
            return;
    }
    m_statusHeld = false;
    StatusBar1->setSimpleText(apEvents->Hint());
}

void THoofdscherm::ZavikPlay(const QString &name)
{
    TSound::Play(name);
}

QString THoofdscherm::StatusText() const
{
    return StatusBar1->SimpleText();
}

// The way to show a text of the tool's own. Calling setSimpleText on the bar directly would show
// it too, but without the hold, and the next hint would replace it.
void THoofdscherm::SetStatusText(const QString &text)
{
    StatusBar1->setSimpleText(text);
    m_statusHeld = true;
    m_statusHeldAt = apEvents->PointerPosition();
}

QString THoofdscherm::FailedSeeLogboek()
{
    return QStringLiteral("De opdracht is mislukt; de details staan op \"Logboek\".");
}

// Adds to what "Logboek" holds and does not bring that page to the front, since the user may be
// busy on another one; the status text says where to look.
void THoofdscherm::ReportOnLogboek(const QStringList &lines)
{
    for (const QString &line : lines)
        Logboek->AddLine(line);
    SetStatusText(FailedSeeLogboek());
}

// Gives the fields as they are on the window at this moment, untrimmed and unchecked; whoever uses
// a value has to deal with spaces and empty texts.
TSettingsFields THoofdscherm::SettingsFields() const
{
    TSettingsFields fields;
    fields.sqlServer = P_SQLSERVER->text();
    fields.inlognaam = P_INLOGNAAM->text();
    fields.paswoord = P_PASWOORD->text();
    fields.database = P_DATABASE->text();
    fields.zosId = P_ZOSID->text();
    fields.pincode = P_PINCODE->text();
    fields.locatieDatabase = LocatieDatabase->text();
    fields.btwNummer = BTWnummer->text();
    fields.updates = P_UPDATES->isChecked();
    fields.sqlVersleuteling = TSqlEncryption(P_SQLVERSLEUTELING->currentData().toInt());
    fields.sqlCertificaatautoriteit = P_SQLCABESTAND->text();
    fields.sqlVingerafdruk = P_SQLVINGERAFDRUK->text();
    return fields;
}

void THoofdscherm::SetSettingsFields(const TSettingsFields &fields)
{
    // Only what differs: a field a command leaves as it was keeps its cursor and its undo.
    const auto set = [](auto *edit, const QString &text) {
        // The parameter type is left open because the folder field is a TDirectoryEdit and the
        // others are QLineEdits; both have text() and setText().
        if (edit->text() != text)
            edit->setText(text);
    };
    set(P_SQLSERVER, fields.sqlServer);
    set(P_INLOGNAAM, fields.inlognaam);
    set(P_PASWOORD, fields.paswoord);
    set(P_DATABASE, fields.database);
    set(P_ZOSID, fields.zosId);
    set(P_PINCODE, fields.pincode);
    set(LocatieDatabase, fields.locatieDatabase);
    set(BTWnummer, fields.btwNummer);
    P_UPDATES->setChecked(fields.updates);
    // The mode must be one of the three items in the list: for another value findData gives -1,
    // which leaves the box without a choice.
    P_SQLVERSLEUTELING->setCurrentIndex(P_SQLVERSLEUTELING->findData(int(fields.sqlVersleuteling)));
    set(P_SQLCABESTAND, fields.sqlCertificaatautoriteit);
    set(P_SQLVINGERAFDRUK, fields.sqlVingerafdruk);
}

void THoofdscherm::applySettings()
{
    // Starts from the fields as they stand, so a value that apply() leaves alone keeps its
    // start-up default. They are written back only when apply() returns true, while the update
    // settings below are passed on in both cases.
    TSettingsFields fields = SettingsFields();
    if (m_settings->apply(fields))
        SetSettingsFields(fields);
    const TUpdateSettings update = m_settings->updateSettings();
    AppUpdate1->setUpdateFileURL(update.updateFileURL);
    AppUpdate1->setUpdatePageURL(update.updatePageURL);
    AppUpdate1->setProxyAddress(update.proxyAddress);
    AppUpdate1->setProxyPort(update.proxyPort);
    AppUpdate1->setUpdatePublicKey(update.publicKey());
}

void THoofdscherm::collectSettings()
{
    // Two cases to skip. If the window was never shown, the stored values were never put in the
    // fields, and collecting would replace them with defaults. If closeEvent has already
    // collected, the destructor must not do it again or repeat the warning below.
    if (!m_settings->applied() || m_settings->collected())
        return;
    m_settings->collect(SettingsFields());
    // A password or PIN code that could not be sealed is not stored (never in plain text): said before the tool
    // ends.
    const QString problem = m_settings->unsealedProblem();
    if (!problem.isEmpty()) {
        const QString text = TSettingsStore::UnsealedSecretText(problem);
        RunHandler([&] { TDialogs::MessageDlg(text, TMsgDlgType::Warning, TMsgDlgBtn::OK); });
    }
}

void THoofdscherm::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // A spontaneous event comes from the window system, for instance when a minimised window is
    // restored; the program did not ask for that show, so nothing is set up again.
    if (event->spontaneous())
        return;
    const bool first = !m_shown;
    m_shown = true;
    if (first) {
        CentreOnScreen(this);
        // Once more when the window system has told the size of its frame.
        QTimer::singleShot(0, this, [this] { CentreOnScreen(this); });
        // Comes before FormShow, so the stored values are in the fields and the update component
        // has its addresses before the rest of the start runs.
        applySettings();
    }
    try {
        FormShow();
    } catch (...) {
        // The window opens all the same.
        TDialogs::HandleException(std::current_exception());
    }
    if (first) {
        warnUnreadableSettings();
        warnUnopenedSecrets();
    }
}

void THoofdscherm::warnUnreadableSettings()
{
    // Without a value the file gave no problem. Otherwise it is the path where the unreadable file
    // now is: the same as the settings file when it was left in place, another one when it was put
    // aside. Both paths get native separators first, so that the comparison below is not misled by
    // a different slash.
    const std::optional<QString> kept = m_settings->readProblem();
    if (!kept)
        return;
    const QString settingsFile = QDir::toNativeSeparators(m_settings->filePath());
    const QString keptFile = QDir::toNativeSeparators(*kept);
    // Each path stands on a line of its own, so that a long one wraps only between its folders.
    const QString text = keptFile == settingsFile
        ? QStringLiteral("Het instellingenbestand\n%1\nkon niet gelezen worden en wordt niet overschreven. De "
                         "standaardinstellingen worden gebruikt.")
              .arg(settingsFile)
        : QStringLiteral("Het instellingenbestand kon niet gelezen worden en is bewaard als\n%1\nDe "
                         "standaardinstellingen worden gebruikt.")
              .arg(keptFile);
    // Shown once the window stands on the screen.
    QTimer::singleShot(
        0, this, [text] { RunHandler([&] { TDialogs::MessageDlg(text, TMsgDlgType::Warning, TMsgDlgBtn::OK); }); });
}

void THoofdscherm::warnUnopenedSecrets()
{
    const QString problem = m_settings->secretsProblem();
    if (problem.isEmpty())
        return;
    const QString text = TSettingsStore::UnopenedSecretsText(problem);
    // The timer lets this function return first, so the text is captured by value. With the window
    // as context, the message is dropped if the window is gone before the timer fires.
    QTimer::singleShot(
        0, this, [text] { RunHandler([&] { TDialogs::MessageDlg(text, TMsgDlgType::Warning, TMsgDlgBtn::OK); }); });
}

void THoofdscherm::closeEvent(QCloseEvent *event)
{
    // Not while an update check or download runs inside one of this window's handlers.
    if (AppUpdate1->Running()) {
        // Ignoring the event keeps the window open; closing now would let the window be destroyed
        // while one of its own handlers is still on the stack.
        event->ignore();
        return;
    }
    bool CanClose = true;
    FormCloseQuery(CanClose);
    if (!CanClose) {
        event->ignore();
        return;
    }
    // Done while the fields still exist and after the last point at which the close can be
    // refused, because the fields are collected only once.
    collectSettings();
    event->accept();
}

void THoofdscherm::keyPressEvent(QKeyEvent *event)
{
    // The main window does not close on Escape.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        // Taken here, because QDialog would answer a plain Escape with reject(). Escape together
        // with a modifier key goes on to QDialog.
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

// QDialog's own reject() hides the window without a close event, which would skip the check for a
// running update and the collecting of the settings. Going through close() keeps one way out. This
// works because closeEvent does not call QDialog::closeEvent, which calls reject() itself and
// would lead back here.
void THoofdscherm::reject()
{
    close();
}
