// The SQL Server connection's encryption on the page "Instellingen": the setting and its fields, the question of a
// pinned server's first certificate with its fingerprint, and the refusals, against the stand-in over TCP through
// the real ODBC driver.
#include "ADOConnection.h"
#include "Hoofdscherm.h"
#include "SettingsStore.h"
#include "SqlServerStandIn.h"
#include "TestCertificates.h"
#include "WindowTestSupport.h"

#include <QComboBox>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSslCertificate>
#include <QTest>

namespace {

// The SHA-256 digest of the first certificate in a PEM file, in the form TServerEncryption gives
// fingerprints, so that it can be compared with the window's field and searched for in its
// messages. Empty when the file cannot be opened or holds no certificate.
QString sha256Of(const QString &pemFile)
{
    QFile file(pemFile);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QList<QSslCertificate> certificates = QSslCertificate::fromData(file.readAll(), QSsl::Pem);
    return certificates.isEmpty() ? QString()
                                  : TServerEncryption::normalisedFingerprint(QString::fromLatin1(
                                      certificates.first().digest(QCryptographicHash::Sha256).toHex()));
}

// Reads one element from the settings file by plain text search, without an XML parser, so
// entities stay as written. A missing file and a missing element give texts of their own, to tell
// them apart from an element that is present but empty.
QString storedElement(const QString &programFolder, const QString &name)
{
    QFile file(programFolder + QStringLiteral("/") + QLatin1String(TSettingsStore::FileName));
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("<no file>");
    const QString text = QString::fromUtf8(file.readAll());
    const qsizetype begin = text.indexOf(u'<' + name + u'>');
    if (begin < 0)
        return QStringLiteral("<none>");
    // Skips the name and its two angle brackets. In "<AB>xy</AB>" the value starts at 0 + 2 + 2 =
    // 4 and ends before the next < at 6, giving "xy".
    const qsizetype from = begin + name.size() + 2;
    return text.mid(from, text.indexOf(u'<', from) - from);
}

} // namespace

class SqlEncryptionWindow : public WindowTest
{
protected:
    // Shown (on a real X server without a window manager too, where no window becomes active).
    std::unique_ptr<THoofdscherm> shownWindow()
    {
        auto w = createWindow();
        w->show();
        // An EXPECT, because the ASSERT macros return without a value and cannot be used in a
        // function that returns the window.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(w.get()));
        return w;
    }

    std::unique_ptr<THoofdscherm> windowFor(const SqlServerStandIn &server, TSqlEncryption mode)
    {
        auto w = shownWindow();
        w->P_SQLSERVER->setText(server.dataSource());
        w->P_INLOGNAAM->setText(server.user());
        w->P_PASWOORD->setText(server.password());
        // The mode is looked up by the value stored with the item, so the order of the list does
        // not matter here.
        w->P_SQLVERSLEUTELING->setCurrentIndex(w->P_SQLVERSLEUTELING->findData(int(mode)));
        return w;
    }
};

TEST_F(SqlEncryptionWindow, TheSettingBesideTheServerFields)
{
    auto w = shownWindow();
    QStringList items;
    for (int i = 0; i < w->P_SQLVERSLEUTELING->count(); ++i)
        items += w->P_SQLVERSLEUTELING->itemText(i);
    EXPECT_EQ(items, QStringList({"Standaard", "Verplicht", "Vastgezet certificaat"}));
    EXPECT_EQ(w->P_SQLVERSLEUTELING->currentText(), "Standaard");
    EXPECT_EQ(w->Label9->text(), "&Versleuteling SQL server");
    // Beside the server fields, inside the page as it is shown, clear of the folder's picture.
    w->PageControl1->setCurrentWidget(w->TabInstellingen);
    // The geometry is checked only once the page is exposed.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w->TabInstellingen));
    for (QWidget *field :
         std::initializer_list<QWidget *> {w->P_SQLVERSLEUTELING, w->P_SQLCABESTAND, w->P_SQLVINGERAFDRUK}) {
        // Strictly to the right of the server field, so that the columns cannot overlap.
        EXPECT_GT(field->geometry().left(), w->P_SQLSERVER->geometry().right()) << field->objectName().toStdString();
        EXPECT_LE(field->geometry().right(), w->TabInstellingen->width()) << field->objectName().toStdString();
        EXPECT_FALSE(field->geometry().intersects(w->Image2->geometry())) << field->objectName().toStdString();
    }

    // Each mode's own field is open to input, the other is not.
    struct Row
    {
        TSqlEncryption mode;
        bool authority;
        bool fingerprint;
    };
    // Standaard opens neither field, Verplicht only the authority file and Vastgezet only the
    // fingerprint. The modes are set one after another in the same window, so each step also shows
    // that the field of the mode before is closed again.
    for (const Row &row : {Row {TSqlEncryption::Standaard, false, false}, Row {TSqlEncryption::Verplicht, true, false},
                           Row {TSqlEncryption::Vastgezet, false, true}}) {
        w->P_SQLVERSLEUTELING->setCurrentIndex(w->P_SQLVERSLEUTELING->findData(int(row.mode)));
        EXPECT_EQ(w->P_SQLCABESTAND->isEnabled(), row.authority) << int(row.mode);
        EXPECT_EQ(w->P_SQLVINGERAFDRUK->isEnabled(), row.fingerprint) << int(row.mode);
        // The choice has to come back from the fields as the mode itself, since that is what the
        // settings are collected from.
        EXPECT_EQ(w->SettingsFields().sqlVersleuteling, row.mode);
    }

    // A picture of the page with the setting, for a person to look at.
    w->P_SQLVINGERAFDRUK->setText(QStringLiteral("AB:CD:EF:01:23:45:67:89:AB:CD:EF:01:23:45:67:89:"
                                                 "AB:CD:EF:01:23:45:67:89:AB:CD:EF:01:23:45:67:89"));
    const QString artifacts = qEnvironmentVariable("MOLVAR_BINARY_DIR", QDir::currentPath()) + "/artifacts/"
        + QGuiApplication::platformName();
    ASSERT_TRUE(QDir().mkpath(artifacts));
    EXPECT_TRUE(w->grab().toImage().save(artifacts + "/instellingen-versleuteling.png"));
}

TEST_F(SqlEncryptionWindow, RequiredRefusesAServerWithoutTlsAndSaysThePasswordWasNotSent)
{
    SqlServerStandIn server(QStringLiteral("sa"), QStringLiteral("Geheim-01"), SqlServerStandIn::TlsMode::None);
    ASSERT_TRUE(server.start());
    auto w = windowFor(server, TSqlEncryption::Verplicht);
    // Answers are scripted before the click, because the dialog comes up while the click is being
    // handled.
    m_dialogs->answer(TMsgDlgBtn::OK);
    w->Button3->click();
    EXPECT_FALSE(w->ADO->Connected());
    ASSERT_EQ(m_dialogs->requests().size(), 1);
    const TDialogRequest &r = m_dialogs->requests().constFirst();
    EXPECT_EQ(r.type, TMsgDlgType::Error);
    EXPECT_TRUE(r.text.contains("ondersteunt geen versleuteling")) << r.text.toStdString();
    EXPECT_TRUE(r.text.contains("het wachtwoord is niet verzonden")) << r.text.toStdString();
}

TEST_F(SqlEncryptionWindow, RequiredWithTheSitesAuthorityConnects)
{
    SqlServerStandIn server;
    ASSERT_TRUE(server.start());
    auto w = windowFor(server, TSqlEncryption::Verplicht);
    w->P_SQLCABESTAND->setText(server.caFile());
    w->Button3->click();
    EXPECT_TRUE(w->ADO->Connected());
    EXPECT_EQ(w->StatusText(), "Database met succes geopend");
    // Encryption has to cover the whole session, not just the login.
    EXPECT_TRUE(w->ADO->Encryption().wholeSession);
    EXPECT_TRUE(m_dialogs->requests().isEmpty());
}

// Three attempts in one window, each building on the one before: the certificate is declined, then
// accepted and kept, and then a server with another certificate is refused. The order matters, as
// the last part needs the fingerprint stored by the second.
TEST_F(SqlEncryptionWindow, PinnedAsksWithTheFingerprintKeepsItAndRefusesAnotherCertificate)
{
    const TestCertificates *certificates = SqlServerStandIn::sharedCertificates();
    ASSERT_NE(certificates, nullptr);
    SqlServerStandIn server;
    server.setCertificate(certificates->certificate("self-signed"), certificates->key("self-signed"),
                          certificates->certificate("self-signed"));
    ASSERT_TRUE(server.start());
    const QString fingerprint = sha256Of(server.certificateFile());
    ASSERT_FALSE(fingerprint.isEmpty());

    // No, the default answer: nothing is trusted, nothing kept.
    auto w = windowFor(server, TSqlEncryption::Vastgezet);
    // Two answers in the order of the dialogs: No to the question about the certificate, then OK
    // to the message that the connection was refused.
    m_dialogs->answer(TMsgDlgBtn::No);
    m_dialogs->answer(TMsgDlgBtn::OK);
    w->Button3->click();
    EXPECT_FALSE(w->ADO->Connected());
    ASSERT_EQ(m_dialogs->requests().size(), 2);
    const TDialogRequest question = m_dialogs->requests().at(0);
    EXPECT_EQ(question.kind, TDialogRequest::Kind::MessageBox);
    EXPECT_EQ(question.icon, TMsgBoxIcon::Question);
    EXPECT_EQ(question.defaultButton, TMsgDlgBtn::No);
    EXPECT_TRUE(question.text.contains(fingerprint)) << question.text.toStdString();
    EXPECT_TRUE(m_dialogs->requests().at(1).text.contains("het wachtwoord is niet verzonden"));
    // A declined fingerprint must not stay in the field, or the next attempt would take it as
    // pinned and not ask.
    EXPECT_TRUE(w->P_SQLVINGERAFDRUK->text().isEmpty());

    // Yes: connected, the fingerprint in the field and in the settings file.
    m_dialogs->clear();
    // One answer is enough this time, as a connection that succeeds shows no message after the
    // question.
    m_dialogs->answer(TMsgDlgBtn::Yes);
    w->Button3->click();
    EXPECT_TRUE(w->ADO->Connected());
    ASSERT_EQ(m_dialogs->requests().size(), 1);
    EXPECT_EQ(w->P_SQLVINGERAFDRUK->text(), fingerprint);
    // Read while the window is still open, so the fingerprint must have been written on acceptance
    // and not first at the close.
    EXPECT_EQ(storedElement(programFolder(), "P_SQLVINGERAFDRUK_Text"), fingerprint);

    // Another certificate later: refused with both fingerprints, no question.
    w->ADO->Close();
    SqlServerStandIn other;
    ASSERT_TRUE(other.start());
    w->P_SQLSERVER->setText(other.dataSource());
    m_dialogs->clear();
    // Only an OK is scripted: with a fingerprint already pinned, a different certificate is an
    // error and not a new question.
    m_dialogs->answer(TMsgDlgBtn::OK);
    w->Button3->click();
    EXPECT_FALSE(w->ADO->Connected());
    ASSERT_EQ(m_dialogs->requests().size(), 1);
    const QString refusal = m_dialogs->requests().constFirst().text;
    // The message names the pinned fingerprint and the one the server presented, so that a person
    // can compare them.
    EXPECT_TRUE(refusal.contains(fingerprint)) << refusal.toStdString();
    EXPECT_TRUE(refusal.contains(sha256Of(other.certificateFile()))) << refusal.toStdString();
    EXPECT_TRUE(refusal.contains("het wachtwoord is niet verzonden")) << refusal.toStdString();
}
