// The installer with the publisher's key in the configuration tool's settings file beside it: only a file whose
// signature file verifies, and that carries the signed version itself, replaces the program file. Anything else
// is refused with its message and the program file stays as it was; without a key it installs as before.
#include "Hoofdscherm.h"
#include "InstallerTestSupport.h"
#include "SigningTestSupport.h"

#include "UpdateSignature.h"

#include <QPushButton>

namespace {

class InstallerSigned : public InstallerTest
{
protected:
    void SetUp() override
    {
        InstallerTest::SetUp();
        keys = GenerateSigningKeys();
        publicKey = QString::fromLatin1(keys.publicKey.toBase64());
        newer = readFile(QStringLiteral(MOLVAR_NEWER_FILE));
        ASSERT_FALSE(newer.isEmpty());
        writeFile(target(), m_old, 0755);
    }

    QString target() const { return programFolder() + QStringLiteral("MolvarSQL"); }
    // The configuration tool's settings file, with or without the key.
    void writeSettings(const QString &key)
    {
        QByteArray xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Configuration><Hoofdscherm>"
                         "<FormVersion>0</FormVersion>";
        if (!key.isNull())
            xml += "<AppUpdate1_UpdatePublicKey>" + key.toUtf8() + "</AppUpdate1_UpdatePublicKey>";
        xml += "</Hoofdscherm></Configuration>\n";
        writeFile(programFolder() + QStringLiteral("MolvarSQLServer.xml"), xml, 0644);
    }
    // The downloaded file and, unless `signatureFile` is false, its signature file.
    void download(const QByteArray &bytes, const QString &version, bool signatureFile = true)
    {
        writeFile(downloaded(), newer, 0644);
        const QString signature = SignUpdateFile(keys.secretKey, QStringLiteral("MolvarSQL"), version, downloaded());
        writeFile(downloaded(), bytes, 0644);
        QFile::remove(TSignatureFile::PathFor(downloaded()));
        if (signatureFile)
            TSignatureFile {QStringLiteral("MolvarSQL"), version, signature}.write(
                TSignatureFile::PathFor(downloaded()));
    }
    // Backup, then install; returns the dialog text of the install step ("" when none).
    QString install()
    {
        auto w = createWindow({quoted(downloaded())});
        showWindow(*w);
        click(*w);
        EXPECT_EQ(w->Step(), 1);
        m_dialogs->answer(TMsgDlgBtn::OK);
        click(*w);
        QString text;
        if (!m_dialogs->requests().isEmpty()) {
            text = m_dialogs->requests().constLast().text;
            EXPECT_EQ(w->Step(), 1); // the install step can be tried again
            EXPECT_EQ(w->Button1->text(), QStringLiteral("INSTALLEREN UPDATE"));
        } else {
            m_dialogs->clear(); // the queued answer was not used
            EXPECT_EQ(w->Step(), 2);
        }
        m_dialogs->clear();
        return text;
    }

    TSigningKeys keys;
    QString publicKey;
    QByteArray newer;
    const QByteArray m_old = "#!/bin/sh\n# de vorige versie\nexit 0\n";
};

TEST_F(InstallerSigned, WithAKeyOnlyAVerifiedFileReplacesTheProgram)
{
    writeSettings(publicKey);
    const QString version = QStringLiteral(MOLVAR_NEWER_FILE_VERSION);
    QByteArray changed = newer;
    changed[changed.size() / 3] = char(changed[changed.size() / 3] ^ 0x01);
    const QString refused = QStringLiteral("De update werd niet geïnstalleerd. De download is niet betrouwbaar: %1.");
    struct Case
    {
        const char *name;
        QByteArray file;
        QString version;
        bool signatureFile;
        QString reason;
    };
    const Case cases[] = {
        {"unsigned (placed by hand)", newer, version, false, QStringLiteral("de handtekening ontbreekt")},
        {"one byte changed", changed, version, true, QStringLiteral("de handtekening klopt niet")},
        {"signed for another version", newer, QStringLiteral(MOLVAR_CURRENT_VERSION), true,
         QStringLiteral("het bestand heeft versie \"%1\", niet de vermelde versie \"%2\"")
             .arg(version, QStringLiteral(MOLVAR_CURRENT_VERSION))},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        download(c.file, c.version, c.signatureFile);
        EXPECT_EQ(install().toStdString(), refused.arg(c.reason).toStdString());
        EXPECT_EQ(readFile(target()), m_old);
        EXPECT_EQ(permissionsOf(target()), mode_t(0755));
        // No copy is left behind under a temporary name.
        EXPECT_EQ(filesIn(programFolder()).filter(QStringLiteral("MolvarSQL.")), QStringList {})
            << filesIn(programFolder()).join(u' ').toStdString();
    }

    // A wrong key in the settings refuses the publisher's file.
    download(newer, version);
    writeSettings(QString::fromLatin1(GenerateSigningKeys().publicKey.toBase64()));
    EXPECT_EQ(install().toStdString(), refused.arg(QStringLiteral("de handtekening klopt niet")).toStdString());
    EXPECT_EQ(readFile(target()), m_old);

    // The signed file itself is installed.
    writeSettings(publicKey);
    EXPECT_EQ(install().toStdString(), "");
    EXPECT_EQ(readFile(target()), newer);
}

TEST_F(InstallerSigned, WithoutAKeyAnUnsignedFileIsInstalledAsBefore)
{
    for (const bool withSettings : {false, true}) {
        SCOPED_TRACE(withSettings ? "settings file without the key" : "no settings file");
        writeFile(target(), m_old, 0755);
        if (withSettings)
            writeSettings(QString());
        download(newer, QStringLiteral(MOLVAR_NEWER_FILE_VERSION), false);
        EXPECT_EQ(install().toStdString(), "");
        EXPECT_EQ(readFile(target()), newer);
    }
}

} // namespace
