// "DATABASE INSTELLEN VOOR TAXIBEDRIJF" and "... KOERIERBEDRIJF" on the "Type" page against the SQL Server
// stand-in, over TCP through the real ODBC driver, on a site database built from our own fixture: the six computed
// columns get the kind's formulas, and the amounts they compute equal the ones worked out by hand.
#include "ADOConnection.h"
#include "Controls.h"
#include "Hoofdscherm.h"
#include "SiteDatabase.h"
#include "SqlServerStandIn.h"
#include "WindowTestSupport.h"

#include <QApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QTimer>

namespace {

using Rows = QList<QStringList>;

// Worked out by hand from the fixture's rows. Order lines (unit price, quantity, VAT %): 121.00 x 2 at 21,
// 24.20 x 5 at 21, 109.00 x 3 at 9. Planning (amount, VAT %): 60.50 at 21, 218.00 at 9.
// Taxi: prices include VAT. Total = price x quantity; net = total / (1 + % / 100); VAT = total - net.
// Courier: prices exclude VAT. Total = price / 100 x (100 + %); VAT = price / 100 x %; net = price x quantity.
const Rows kTaxiLines {{"242", "42", "200"}, {"121", "21", "100"}, {"327", "27", "300"}};
const Rows kCourierLines {{"146.41", "25.41", "242"}, {"29.282", "5.082", "121"}, {"118.81", "9.81", "327"}};
const Rows kTaxiPlanning {{"60.5", "10.5", "50"}, {"218", "18", "200"}};
const Rows kCourierPlanning {{"73.205", "12.705", "60.5"}, {"237.62", "19.62", "218"}};

class BusinessTypeTest : public WindowTest
{
protected:
    void SetUp() override
    {
        WindowTest::SetUp();
        ASSERT_TRUE(m_server.start()) << m_server.errorString().toStdString();
        ASSERT_NO_THROW(BuildSiteDatabase(m_server, "MOLVAR_12"));
        m_site = Connect(m_server, "MOLVAR_12");
        w = createConnectedWindow(m_server.dataSource(), m_server.user(), m_server.password());
        w->P_DATABASE->setText("MOLVAR_12");
        w->Logboek->setPlainText("eerdere regel");
        w->PageControl1->setCurrentWidget(w->TabType);
    }

    Rows lines()
    {
        return QueryRows(*m_site, "SELECT reg_totaal, reg_btw, reg_netto FROM Opdrachtregels ORDER BY reg_id");
    }
    Rows planning()
    {
        return QueryRows(*m_site, "SELECT pla_totaal, pla_btw, pla_netto FROM Planning ORDER BY pla_id");
    }

    // Presses the kind's button, answers Yes and acknowledges what follows.
    void press(QPushButton *button)
    {
        m_dialogs->clear();
        m_dialogs->answer(TMsgDlgBtn::Yes);
        m_dialogs->answer(TMsgDlgBtn::OK);
        button->click();
    }

    // The confirmation, then the success box: both system boxes without owner, kept on top.
    void expectSuccess(const QString &question, const QString &success)
    {
        ASSERT_EQ(m_dialogs->requests().size(), 2);
        const TDialogRequest &ask = m_dialogs->requests().at(0);
        EXPECT_EQ(ask.kind, TDialogRequest::Kind::MessageBox);
        EXPECT_EQ(ask.text, question);
        EXPECT_EQ(ask.title, QString());
        EXPECT_EQ(ask.icon, TMsgBoxIcon::Question);
        EXPECT_EQ(ask.buttons, TMsgDlgBtn::Yes | TMsgDlgBtn::No);
        EXPECT_EQ(ask.defaultButton, TMsgDlgBtn::No);
        EXPECT_TRUE(ask.topMost);
        const TDialogRequest &done = m_dialogs->requests().at(1);
        EXPECT_EQ(done.kind, TDialogRequest::Kind::MessageBox);
        EXPECT_EQ(done.text, success);
        EXPECT_EQ(done.title, "Controle gegevens");
        EXPECT_EQ(done.icon, TMsgBoxIcon::Information);
        EXPECT_EQ(done.buttons, TMsgDlgButtons(TMsgDlgBtn::OK));
        EXPECT_TRUE(done.topMost);
    }

    void expectTaxi()
    {
        expectSuccess("Instellingen database aanpassen naar taxibedrijf?",
                      "Database met succes aangepast naar taxibedrijf");
        EXPECT_EQ(lines(), kTaxiLines);
        EXPECT_EQ(planning(), kTaxiPlanning);
    }

    void expectCourier()
    {
        expectSuccess("Instellingen database aanpassen naar koerierbedrijf?",
                      "Database werd met succes aangepast naar koerierbedrijf");
        EXPECT_EQ(lines(), kCourierLines);
        EXPECT_EQ(planning(), kCourierPlanning);
    }

    SqlServerStandIn m_server;
    std::unique_ptr<TADOConnection> m_site;
    std::unique_ptr<THoofdscherm> w;
};

TEST_F(BusinessTypeTest, TaxiThenCourierThenTaxiReplaceAllSixFormulas)
{
    ASSERT_EQ(lines(), kCourierLines); // the fixture starts as a courier database

    press(w->Button13);
    expectTaxi();
    EXPECT_TRUE(w->ADO->Connected()); // the execution opened it; it stays open

    press(w->Button14);
    expectCourier();

    // Courier: the line total and VAT part come from the unit price alone; the net amount follows the quantity.
    RunSql(*m_site, "UPDATE Opdrachtregels SET reg_aantal = 4 WHERE reg_id = 1");
    EXPECT_EQ(lines().value(0), QStringList({"146.41", "25.41", "484"}));

    press(w->Button13);
    expectSuccess("Instellingen database aanpassen naar taxibedrijf?",
                  "Database met succes aangepast naar taxibedrijf");
    EXPECT_EQ(lines(), Rows({{"484", "84", "400"}, kTaxiLines[1], kTaxiLines[2]}));
    EXPECT_EQ(planning(), kTaxiPlanning);

    // The formulas follow later changes of the columns they read.
    RunSql(*m_site, "UPDATE Planning SET pla_bedrag = 121.00 WHERE pla_id = 1");
    EXPECT_EQ(planning().value(0), QStringList({"121", "21", "100"}));

    EXPECT_EQ(w->Logboek->toPlainText(), "eerdere regel");
    EXPECT_EQ(w->PageControl1->currentWidget(), w->TabType);
    EXPECT_TRUE(m_sounds.isEmpty());
}

TEST_F(BusinessTypeTest, TheSameKindTwiceInARowSucceeds)
{
    for (int run = 0; run < 2; ++run) {
        press(w->Button14);
        expectCourier();
    }
    for (int run = 0; run < 2; ++run) {
        press(w->Button13);
        expectTaxi();
    }
}

TEST_F(BusinessTypeTest, RunsInTheCurrentDatabaseOfTheServerConnection)
{
    // Opened on master: the server's error in an error dialog, no success box, nothing changed.
    w->P_DATABASE->setText("master");
    press(w->Button13);
    ASSERT_EQ(m_dialogs->requests().size(), 2);
    const TDialogRequest &error = m_dialogs->requests().at(1);
    EXPECT_EQ(error.kind, TDialogRequest::Kind::Message);
    EXPECT_EQ(error.type, TMsgDlgType::Error);
    EXPECT_EQ(error.buttons, TMsgDlgButtons(TMsgDlgBtn::OK));
    EXPECT_TRUE(error.text.contains("Cannot find the object \"Opdrachtregels\"")) << error.text.toStdString();
    EXPECT_EQ(w->ADO->CurrentDatabase(), "master");
    EXPECT_EQ(lines(), kCourierLines);

    // "BTW NUMMER" leaves the open connection in the site database, where the batch then works.
    w->BTWnummer->setText("NL001234567B01");
    m_dialogs->clear();
    m_dialogs->answer(TMsgDlgBtn::Yes);
    m_dialogs->answer(TMsgDlgBtn::OK);
    w->Button11->click();
    ASSERT_EQ(m_dialogs->requests().size(), 2);
    ASSERT_EQ(w->ADO->CurrentDatabase(), "MOLVAR_12");
    press(w->Button13);
    expectTaxi();

    // Right after a lifecycle command on the same connection it is master again.
    w->P_ZOSID->setText("13");
    m_dialogs->clear();
    m_dialogs->answer(TMsgDlgBtn::Yes);
    m_dialogs->answer(TMsgDlgBtn::OK);
    w->Button4->click();
    ASSERT_EQ(m_dialogs->requests().size(), 2);
    ASSERT_EQ(m_dialogs->requests().at(1).text, "De database MOLVAR_13 werd met succes aangemaakt");
    press(w->Button14);
    ASSERT_EQ(m_dialogs->requests().size(), 2);
    EXPECT_EQ(m_dialogs->requests().at(1).type, TMsgDlgType::Error);
    EXPECT_TRUE(m_dialogs->requests().at(1).text.contains("Opdrachtregels"));
    EXPECT_EQ(lines(), kTaxiLines);
}

TEST_F(BusinessTypeTest, AnsweringAnythingButYesChangesNothing)
{
    for (QPushButton *button : {w->Button13, w->Button14}) {
        for (TMsgDlgBtn answer : {TMsgDlgBtn::No, TMsgDlgBtn::None}) {
            m_dialogs->clear();
            m_dialogs->answer(answer);
            button->click();
            ASSERT_EQ(m_dialogs->requests().size(), 1);
            EXPECT_EQ(m_dialogs->requests().constFirst().defaultButton, TMsgDlgBtn::No);
        }
    }
    press(w->Button13);
    expectTaxi();
    m_dialogs->clear();
    m_dialogs->answer(TMsgDlgBtn::No);
    w->Button14->click();
    EXPECT_EQ(lines(), kTaxiLines);
    EXPECT_EQ(planning(), kTaxiPlanning);
}

TEST_F(BusinessTypeTest, EnterOnTheRealConfirmationAnswersNo)
{
    // The real box: Enter at once is its default button, No. Any further box (a success box would mean the batch
    // ran) is closed too, so the test never waits on a window.
    m_dialogs.reset();
    QStringList seen;
    QTimer closer;
    closer.setInterval(20);
    QObject::connect(&closer, &QTimer::timeout, [&] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box || !box->isVisible())
            return;
        seen << box->text();
        QTest::keyClick(box, Qt::Key_Return);
        if (box->isVisible())
            box->close();
    });
    closer.start();
    w->Button13->click();
    closer.stop();
    EXPECT_EQ(seen, QStringList({"Instellingen database aanpassen naar taxibedrijf?"}));
    EXPECT_EQ(lines(), kCourierLines);
    EXPECT_EQ(planning(), kCourierPlanning);
}

} // namespace
