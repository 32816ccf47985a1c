// "STANDAARD BEDRIJF" and "BTW NUMMER" on the "Acties" page against the SQL Server stand-in, over TCP through the
// real ODBC driver, on a site database built from our own fixture: the summary in Logboek, the pincode setting,
// the declared fields, the VAT number written exactly as typed, and where each failure is reported.
#include "ADOConnection.h"
#include "ADOQuery.h"
#include "Controls.h"
#include "Hoofdscherm.h"
#include "SiteDatabase.h"
#include "SqlServerStandIn.h"
#include "WindowTestSupport.h"

#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>

namespace {

// The blank third entry is the empty line between the sentences and the values, so a full summary
// is eight lines long.
const QStringList kHeader {"Zavik Molvar administratie is actief met volgende gegevens",
                           "noteer de gegevens goed voor later gebruik in de software", ""};

// Puts the expected text together here, without calling CompanySummaryLines, so a change to that
// function's wording or order shows up as a difference in the window tests.
QStringList summary(const QString &login, const QString &password, const QString &pincode, const QString &vat)
{
    return kHeader
        + QStringList {"Inlognaam: " + login, "Paswoord: " + password, "Bedrijfsnummer: 1", "Pincode: " + pincode,
                       "BTW nummer: " + vat};
}

// Has to stay below kHeader: constants of one source file are initialised from top to bottom, and
// summary() reads kHeader while this one is being made.
const QStringList kFixtureSummary = summary("beheer.noord", "Xr7-pq2", "4711-9382", "NL001234567B01");

// Gives each test its own server, database and window. The tests change and inspect the data
// through m_site, a connection apart from the window's ADO and ADO2, so looking at the result does
// not alter the state of the connections under test.
class CompanyRecordTest : public WindowTest
{
protected:
    // The order matters: the database needs a running server, and the window is given that
    // server's address and login. A fatal failure here makes the test framework skip the test
    // body, so no test runs with a null window.
    void SetUp() override
    {
        WindowTest::SetUp();
        ASSERT_TRUE(m_server.start()) << m_server.errorString().toStdString();
        ASSERT_NO_THROW(BuildSiteDatabase(m_server, "MOLVAR_12"));
        m_site = Connect(m_server, "MOLVAR_12");
        w = createConnectedWindow(m_server.dataSource(), m_server.user(), m_server.password());
        // The server connection is to start in master, so tests can tell whether an action moved
        // it to the site database.
        w->P_DATABASE->setText("master");
        // A marker: it shows afterwards whether the log was left alone, added to or replaced.
        w->Logboek->setPlainText("eerdere regel");
    }

    // An empty log gives a list with one empty text, not an empty list.
    QStringList logLines() const { return w->Logboek->toPlainText().split('\n'); }

    // The VAT number of company 1 as stored ("NULL" for null), and the number of rows of each table.
    QString storedVat()
    {
        // If company 1 has no row, value() supplies empty defaults, so the result is an empty text
        // and not an index error.
        return QueryRows(*m_site, "SELECT bdr_btwnummer FROM Bedrijven WHERE bdr_id = 1").value(0).value(0);
    }
    // Taken before and after an action, the counts show whether rows were added or removed. They
    // do not show changed values.
    QStringList tableCounts()
    {
        QStringList counts;
        for (const char *table : {"Bedrijven", "PORTAAL", "Opdrachtregels", "Planning"})
            counts << QueryRows(*m_site, QString("SELECT COUNT(*) FROM ") + table).value(0).value(0);
        return counts;
    }

    void expectDialog(int index, TMsgDlgType type, const QString &text, TMsgDlgButtons buttons)
    {
        // A fatal assertion in a helper leaves only the helper, and the test goes on. The tests
        // therefore assert the number of dialogs themselves before they rely on it.
        ASSERT_GT(m_dialogs->requests().size(), index);
        const TDialogRequest &r = m_dialogs->requests().at(index);
        EXPECT_EQ(r.kind, TDialogRequest::Kind::Message);
        EXPECT_EQ(r.type, type) << r.text.toStdString();
        EXPECT_EQ(r.text, text);
        EXPECT_EQ(r.buttons, buttons) << r.text.toStdString();
    }

    // "BTW NUMMER" answered Yes, with the success box (and any further box) acknowledged.
    void writeVat(const QString &value, int acknowledgements = 1)
    {
        w->BTWnummer->setText(value);
        // The answers have to be queued before the click, because the dialogs open and are
        // answered while click() runs. Clearing first makes the request indexes start at 0 for
        // this action.
        m_dialogs->clear();
        m_dialogs->answer(TMsgDlgBtn::Yes);
        // Pass 0 when the question should be the only dialog, 1 for the success box, and 2 when an
        // error dialog follows it.
        for (int i = 0; i < acknowledgements; ++i)
            m_dialogs->answer(TMsgDlgBtn::OK);
        w->Button11->click();
    }

    // Members are destroyed in reverse order, so the window goes first, then m_site, and the
    // server they connect to goes last. Keep the server declared above the other two.
    SqlServerStandIn m_server;
    std::unique_ptr<TADOConnection> m_site;
    std::unique_ptr<THoofdscherm> w;
};

TEST_F(CompanyRecordTest, SummaryOfCompanyOneFillsThePincodeWhichIsSavedAtClose)
{
    w->Button10->click();
    EXPECT_TRUE(m_dialogs->requests().isEmpty());
    EXPECT_EQ(logLines(), kFixtureSummary);
    EXPECT_EQ(w->P_PINCODE->text(), "4711-9382");
    EXPECT_EQ(w->PageControl1->currentWidget(), w->TabLogboek);
    EXPECT_TRUE(w->ADO2->Connected());
    // The database name follows from the ZOS ID, not from P_DATABASE, which holds "master" here.
    EXPECT_EQ(w->ADO2->CurrentDatabase(), "MOLVAR_12");
    // The query is closed after reading while its connection stays open. ADO plays no part in the
    // summary and is not opened.
    EXPECT_FALSE(w->ADOBDR->Active());
    EXPECT_FALSE(w->ADO->Connected());
    EXPECT_TRUE(m_sounds.isEmpty());

    // The open site connection is used as it is: another ZOS ID changes nothing until something closes it.
    RunSql(*m_site, "UPDATE Bedrijven SET bdr_pincode = '5555-0000' WHERE bdr_id = 1");
    // There is no MOLVAR_99, so a new connection would fail. That the changed pincode is read
    // without a dialog proves the open one was used again.
    w->P_ZOSID->setText("99");
    w->P_PINCODE->clear();
    w->PageControl1->setCurrentWidget(w->TabActies);
    w->Button10->click();
    EXPECT_TRUE(m_dialogs->requests().isEmpty());
    EXPECT_EQ(logLines(), summary("beheer.noord", "Xr7-pq2", "5555-0000", "NL001234567B01"));
    EXPECT_EQ(w->P_PINCODE->text(), "5555-0000");
    EXPECT_EQ(w->PageControl1->currentWidget(), w->TabLogboek);

    // Saved with the settings at close, protected, and back at the next start.
    w->close();
    // The first window is gone before the file is read and the second window starts, so the
    // pincode found there can only come from the saved settings.
    w.reset();
    QFile file(programFolder() + "MolvarSQLServer.xml");
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray xml = file.readAll();
    // The element has to be present as well: without this check, a pincode that was not saved at
    // all would also pass the next one.
    EXPECT_TRUE(xml.contains("<P_PINCODE_Text>")) << xml.toStdString();
    EXPECT_FALSE(xml.contains("5555-0000"));
    auto next = createWindow();
    showWindow(*next);
    EXPECT_EQ(next->P_PINCODE->text(), "5555-0000");
}

TEST_F(CompanyRecordTest, NoMatchingRowGivesTheLabelsWithEmptyValues)
{
    // The setups run one after the other on the same database. The second puts the account back in
    // group 500 first, so that only the missing company can explain its empty result.
    const char *setups[][2] = {
        {"no portal account of group 500", "UPDATE PORTAAL SET por_groep = 100 WHERE por_bedrijf = 1"},
        {"no company 1",
         "UPDATE PORTAAL SET por_groep = 500 WHERE por_bedrijf = 1; DELETE FROM Bedrijven WHERE bdr_id = 1"},
    };
    for (const auto &[name, sql] : setups) {
        RunSql(*m_site, sql);
        // Old values are planted in each round, so that emptying the pincode and replacing the log
        // are visible changes.
        w->P_PINCODE->setText("oude pincode");
        w->Logboek->setPlainText("eerdere regel");
        w->Button10->click();
        EXPECT_TRUE(m_dialogs->requests().isEmpty()) << name;
        EXPECT_EQ(logLines(), summary("", "", "", "")) << name;
        EXPECT_EQ(w->P_PINCODE->text(), "") << name;
        EXPECT_EQ(w->PageControl1->currentWidget(), w->TabLogboek) << name;
    }
}

TEST_F(CompanyRecordTest, FailuresShowTheirTextAndLeaveLogboekAndThePage)
{
    // The sql member may be null, in which case the database is left as it is.
    struct Case
    {
        const char *name;
        const char *zosId;
        const char *sql; // run on the site database first
        const char *message; // what the error dialog's text holds
    };
    // The changes build on each other, so keep the order. The third case adds bdr_kvk again and
    // the fourth restores bdr_btwnummer to varchar; otherwise the earlier error would be reported
    // instead of the expected one.
    const Case cases[] = {
        // No ZOS ID: no warning; the server's own error for the database "MOLVAR_".
        {"no ZOS ID", "  ", nullptr, "Cannot open database \"MOLVAR_\" requested by the login."},
        {"missing column", "12", "ALTER TABLE Bedrijven DROP COLUMN bdr_kvk", "ADOBDR: Field 'bdr_kvk' not found"},
        {"Unicode VAT number", "12",
         "ALTER TABLE Bedrijven ADD bdr_kvk varchar(50); ALTER TABLE Bedrijven ALTER COLUMN bdr_btwnummer nvarchar(20)",
         "ADOBDR: Type mismatch for field 'bdr_btwnummer', expecting: String actual: WideString"},
        {"portal column of another kind", "12",
         "ALTER TABLE Bedrijven ALTER COLUMN bdr_btwnummer varchar(20); "
         "ALTER TABLE PORTAAL ALTER COLUMN por_groep varchar(10)",
         "ADOBDR: Type mismatch for field 'por_groep', expecting: Integer actual: String"},
    };
    for (const Case &c : cases) {
        // Each case reads through a site connection opened after its change.
        w->ADO2->Close();
        if (c.sql)
            RunSql(*m_site, c.sql);
        w->P_ZOSID->setText(c.zosId);
        // A failed read must leave this old pincode in place, unlike a read that finds no row,
        // which empties it.
        w->P_PINCODE->setText("oude pincode");
        w->PageControl1->setCurrentWidget(w->TabActies);
        m_dialogs->clear();
        m_dialogs->answer(TMsgDlgBtn::OK);
        w->Button10->click();
        ASSERT_EQ(m_dialogs->requests().size(), 1) << c.name;
        const TDialogRequest &r = m_dialogs->requests().constFirst();
        EXPECT_EQ(r.type, TMsgDlgType::Error) << c.name;
        EXPECT_EQ(r.buttons, TMsgDlgButtons(TMsgDlgBtn::OK)) << c.name;
        // Only the telling part is compared, since a server error may carry more text around it.
        EXPECT_TRUE(r.text.contains(QString::fromUtf8(c.message))) << c.name << ": " << r.text.toStdString();
        EXPECT_EQ(w->Logboek->toPlainText(), "eerdere regel") << c.name;
        EXPECT_EQ(w->PageControl1->currentWidget(), w->TabActies) << c.name;
        EXPECT_EQ(w->P_PINCODE->text(), "oude pincode") << c.name;
        EXPECT_FALSE(w->ADOBDR->Active()) << c.name;
    }

    // With the columns right again the same connection reads the summary.
    w->ADO2->Close();
    // The account's group survives the change of type and back, so the fixture's summary is
    // complete again. The ZOS ID is still 12 from the last case.
    RunSql(*m_site, "ALTER TABLE PORTAAL ALTER COLUMN por_groep int");
    m_dialogs->clear();
    w->Button10->click();
    EXPECT_TRUE(m_dialogs->requests().isEmpty());
    EXPECT_EQ(logLines(), kFixtureSummary);
}

TEST_F(CompanyRecordTest, FirstOfTwoPortalAccountsAndTextsReadUpToTheirDeclaredSize)
{
    // The second account is also in group 500 of company 1, so the join returns two rows and the
    // summary has to settle on one.
    RunSql(*m_site,
           "INSERT INTO PORTAAL (por_inlogcode, por_paswoord, por_groep, por_bedrijf) "
           "VALUES ('tweede.beheer', 'Tw2', 500, 1)");
    // Wider columns in the database than the tool declares: the summary reads the declared number of characters.
    RunSql(*m_site,
           "ALTER TABLE PORTAAL ALTER COLUMN por_paswoord varchar(30); "
           "UPDATE PORTAAL SET por_paswoord = 'abcdefghijKLMNOPQRST' WHERE por_inlogcode = 'beheer.noord'");
    // por_paswoord is declared with size 10, so of the 20 stored characters only "abcdefghij"
    // reaches the summary.
    w->Button10->click();
    EXPECT_TRUE(m_dialogs->requests().isEmpty());
    EXPECT_EQ(logLines(), summary("beheer.noord", "abcdefghij", "4711-9382", "NL001234567B01"));
}

TEST_F(CompanyRecordTest, VatNumberChecksWarnAndTouchNothing)
{
    // Rows that leave out the last value get the valid number "NL777", so each row has just one
    // field that can cause its warning.
    const struct
    {
        const char *zosId;
        const char *location;
        const char *warning;
        const char *vat = "NL777";
    } cases[] = {
        {"", "/data", "Voer een geldige ZOS ID in en probeer opnieuw"},
        {" \t", "/data", "Voer een geldige ZOS ID in en probeer opnieuw"},
        {"12", "", "Voer een locatie database in en probeer opnieuw"},
        {"12", "   ", "Voer een locatie database in en probeer opnieuw"},
        // An empty or blank number would wipe the company's: refused before the question.
        {"12", "/data", "Voer een geldig BTW nummer in en probeer opnieuw", ""},
        {"12", "/data", "Voer een geldig BTW nummer in en probeer opnieuw", " \t "},
    };
    for (const auto &c : cases) {
        w->P_ZOSID->setText(c.zosId);
        w->LocatieDatabase->setText(c.location);
        w->BTWnummer->setText(c.vat);
        m_dialogs->clear();
        m_dialogs->answer(TMsgDlgBtn::OK);
        w->Button11->click();
        ASSERT_EQ(m_dialogs->requests().size(), 1);
        expectDialog(0, TMsgDlgType::Warning, c.warning, TMsgDlgBtn::OK);
        // The checks run before any connection is opened, so even a wrong server login would not
        // show at this point.
        EXPECT_FALSE(w->ADO->Connected());
    }
    EXPECT_EQ(w->Logboek->toPlainText(), "eerdere regel");
    EXPECT_EQ(storedVat(), "NL001234567B01");
    EXPECT_TRUE(m_sounds.isEmpty());

    // ADO cannot be opened: the provider's error, nothing else.
    w->BTWnummer->setText("NL777");
    w->P_ZOSID->setText("12");
    w->LocatieDatabase->setText(programFolder() + "Databases");
    // With the three fields valid, the wrong password is the only thing left that can fail, and it
    // does so before the question is asked.
    w->P_PASWOORD->setText("fout");
    m_dialogs->clear();
    m_dialogs->answer(TMsgDlgBtn::OK);
    w->Button11->click();
    ASSERT_EQ(m_dialogs->requests().size(), 1);
    // The dialog's own text is passed in, so this call really checks only the kind, type and
    // buttons. The next line checks how the text begins.
    expectDialog(0, TMsgDlgType::Error, m_dialogs->requests().value(0).text, TMsgDlgBtn::OK);
    EXPECT_TRUE(m_dialogs->requests().value(0).text.startsWith("Login failed for user 'sa'"));
    EXPECT_EQ(w->Logboek->toPlainText(), "eerdere regel");
    EXPECT_EQ(storedVat(), "NL001234567B01");
}

TEST_F(CompanyRecordTest, VatNumberNotConfirmedChangesNothing)
{
    w->BTWnummer->setText("NL777");
    // Only Yes may start the update; No and None have to leave the number, the log and the page as
    // they were.
    for (TMsgDlgBtn answer : {TMsgDlgBtn::No, TMsgDlgBtn::None}) {
        m_dialogs->clear();
        m_dialogs->answer(answer);
        w->Button11->click();
        ASSERT_EQ(m_dialogs->requests().size(), 1);
        expectDialog(0, TMsgDlgType::Warning, "Wenst u het BTW nummer te wijzigen in de database?",
                     TMsgDlgBtn::Yes | TMsgDlgBtn::No);
    }
    EXPECT_EQ(storedVat(), "NL001234567B01");
    EXPECT_EQ(w->Logboek->toPlainText(), "eerdere regel");
    EXPECT_EQ(w->PageControl1->currentWidget(), w->TabActies);
}

TEST_F(CompanyRecordTest, VatNumberIsWrittenAsTypedAndReadBackInTheSummary)
{
    // The values cover a plain number, quotes and outer spaces. The second is sent as 'O''Neil
    // ''B'' & Zn' and stored with single quotes again.
    for (const QString &value : {QString("NL002233445B01"), QString("O'Neil 'B' & Zn"), QString(" NL 9 ")}) {
        w->Logboek->setPlainText("eerdere regel");
        // Going back to this page in each round makes the switch to the log page provable each
        // time.
        w->PageControl1->setCurrentWidget(w->TabActies);
        writeVat(value);
        ASSERT_EQ(m_dialogs->requests().size(), 2) << value.toStdString();
        expectDialog(0, TMsgDlgType::Warning, "Wenst u het BTW nummer te wijzigen in de database?",
                     TMsgDlgBtn::Yes | TMsgDlgBtn::No);
        expectDialog(1, TMsgDlgType::Information, "Het BTW nummer werd met succes gewijzigd.", TMsgDlgBtn::OK);
        EXPECT_EQ(storedVat(), value) << value.toStdString();
        EXPECT_EQ(logLines(), summary("beheer.noord", "Xr7-pq2", "4711-9382", value));
        EXPECT_EQ(w->PageControl1->currentWidget(), w->TabLogboek);
        EXPECT_EQ(w->P_PINCODE->text(), "4711-9382");
    }
    // The other company keeps its number; the server connection now works in the site database.
    EXPECT_EQ(QueryRows(*m_site, "SELECT bdr_btwnummer FROM Bedrijven WHERE bdr_id = 2"),
              QList<QStringList>({{"NL009999999B02"}}));
    // USE moves the open connection to another database without touching the P_DATABASE field, so
    // the two differ from here on.
    EXPECT_EQ(w->ADO->CurrentDatabase(), "MOLVAR_12");
    EXPECT_EQ(w->P_DATABASE->text(), "master");
    EXPECT_TRUE(m_sounds.isEmpty());
}

TEST_F(CompanyRecordTest, HostileVatNumbersAreStoredAsTypedAndRunNothing)
{
    // Table x exists only as a target: if the first value ran as SQL, the table would be gone and
    // the query at the end of the loop would throw.
    RunSql(*m_site, "CREATE TABLE x (id int)");
    const QStringList before = tableCounts();
    for (const QString &value : {QString("a';DROP TABLE x;--"), QString("';DELETE Bedrijven--")}) {
        // 20 is the declared size of bdr_btwnummer. The values have 18 and 20 characters, so they
        // fit and can be compared whole.
        ASSERT_LE(value.size(), 20);
        writeVat(value);
        ASSERT_EQ(m_dialogs->requests().size(), 2) << value.toStdString();
        expectDialog(1, TMsgDlgType::Information, "Het BTW nummer werd met succes gewijzigd.", TMsgDlgBtn::OK);
        EXPECT_EQ(storedVat(), value);
        EXPECT_EQ(logLines().constLast(), "BTW nummer: " + value);
        EXPECT_EQ(tableCounts(), before);
        EXPECT_NO_THROW(QueryRows(*m_site, "SELECT COUNT(*) FROM x"));
    }
}

TEST_F(CompanyRecordTest, FailedUpdateLeavesItsLineInLogboekAndNoSummary)
{
    // The site database of ZOS ID 99 does not exist: its USE line fails on the server.
    w->P_ZOSID->setText("99");
    w->P_PINCODE->setText("oude pincode");
    // With no success box expected, only the answer to the question is queued.
    writeVat("NL777", 0);
    ASSERT_EQ(m_dialogs->requests().size(), 1); // the confirmation only: no success, no error dialog
    const QStringList lines = logLines();
    // The error is added below the marker line, so the log keeps its earlier content and has
    // exactly two lines.
    ASSERT_EQ(lines.size(), 2) << w->Logboek->toPlainText().toStdString();
    EXPECT_EQ(lines[0], "eerdere regel");
    EXPECT_TRUE(lines[1].contains("MOLVAR_99")) << lines[1].toStdString();
    EXPECT_EQ(w->PageControl1->currentWidget(), w->TabActies);
    // The page in front says where the error went.
    EXPECT_EQ(w->StatusText(), "De opdracht is mislukt; de details staan op \"Logboek\".");
    EXPECT_EQ(w->P_PINCODE->text(), "oude pincode");
    // After a failed update the summary is not read, so the site connection was never opened.
    EXPECT_FALSE(w->ADO2->Connected());
    EXPECT_EQ(storedVat(), "NL001234567B01");
}

TEST_F(CompanyRecordTest, SummaryFailureAfterASuccessfulUpdateLeavesLogboekEmpty)
{
    // The UPDATE does not use this column, but the summary's declared fields do. So the number is
    // written and only the reading afterwards fails.
    RunSql(*m_site, "ALTER TABLE Bedrijven DROP COLUMN bdr_order_layout");
    writeVat("NL888", 2);
    ASSERT_EQ(m_dialogs->requests().size(), 3);
    expectDialog(1, TMsgDlgType::Information, "Het BTW nummer werd met succes gewijzigd.", TMsgDlgBtn::OK);
    expectDialog(2, TMsgDlgType::Error, "ADOBDR: Field 'bdr_order_layout' not found", TMsgDlgBtn::OK);
    EXPECT_EQ(storedVat(), "NL888");
    // The marker is gone although no summary came: the log is emptied before the summary is read,
    // while the page changes only once that has succeeded.
    EXPECT_EQ(w->Logboek->toPlainText(), "");
    EXPECT_EQ(w->PageControl1->currentWidget(), w->TabActies);
}

} // namespace
