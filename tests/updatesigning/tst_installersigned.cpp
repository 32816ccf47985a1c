// The installer with the publisher's key in the configuration tool's settings file beside it (or built in by the
// packager): only a file whose signature file verifies, that carries the signed version itself and whose version is
// numerically above the program file it replaces, takes that file's place, and the bytes checked are those of the
// copy that is renamed into place. Anything else is refused with its message and the program file stays as it
// was; without a key it installs as before.
#include "Hoofdscherm.h"
#include "InstallerTestSupport.h"
#include "SigningTestSupport.h"

#include "SettingsStore.h"
#include "UpdateFiles.h"
#include "UpdateSignature.h"
#include "support/WhenTrue.h"

#include <QDir>
#include <QPushButton>
#include <QScopeGuard>

#include <cstdio>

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
    // Any file placed in TempDownloads with a signature file made with the publisher's key for `name` and `version`.
    void placeSigned(const QByteArray &bytes, const QString &name, const QString &version)
    {
        writeFile(downloaded(), bytes, 0644);
        const QString signature = SignUpdateFile(keys.secretKey, name, version, downloaded());
        TSignatureFile {name, version, signature}.write(TSignatureFile::PathFor(downloaded()));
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

TEST_F(InstallerSigned, AGenuineOlderReleasePlacedByHandDoesNotReplaceANewerProgram)
{
    writeSettings(publicKey);
    const QByteArray current = readFile(QStringLiteral(MOLVAR_CURRENT_PROGRAM));
    const QString currentVersion = QStringLiteral(MOLVAR_CURRENT_VERSION);
    const QString refused = QStringLiteral("De update werd niet geïnstalleerd. De download is niet betrouwbaar: versie "
                                           "%1 is niet nieuwer dan de geïnstalleerde versie %2.");
    struct Case
    {
        const char *name;
        QByteArray file;
        QString version;
    };
    const Case cases[] = {
        {"an older release", readFile(QStringLiteral(MOLVAR_OLDER_FILE)), QStringLiteral(MOLVAR_OLDER_FILE_VERSION)},
        {"the same release again", current, currentVersion},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(target(), current, 0750);
        placeSigned(c.file, QStringLiteral("MolvarSQL"), c.version);
        EXPECT_EQ(install().toStdString(), refused.arg(c.version, currentVersion).toStdString());
        EXPECT_EQ(readFile(target()), current);
        EXPECT_EQ(permissionsOf(target()), mode_t(0750));
    }
    // The next build replaces it.
    placeSigned(newer, QStringLiteral("MolvarSQL"), QStringLiteral(MOLVAR_NEWER_FILE_VERSION));
    EXPECT_EQ(install().toStdString(), "");
    EXPECT_EQ(readFile(target()), newer);
}

TEST_F(InstallerSigned, ASignatureFileForAnotherFileNameIsRefused)
{
    writeSettings(publicKey);
    // Signed, rightly, for the installer's own name: it must not pass for the tool.
    placeSigned(newer, QStringLiteral("MolvarUpdater"), QStringLiteral(MOLVAR_NEWER_FILE_VERSION));
    EXPECT_EQ(install().toStdString(),
              "De update werd niet geïnstalleerd. De download is niet betrouwbaar: de handtekening klopt niet.");
    EXPECT_EQ(readFile(target()), m_old);
}

TEST_F(InstallerSigned, APackagersKeyHoldsWithAnEmptySettingsElement)
{
    TUpdateSettings::setPackagerPublicKey(publicKey);
    const auto restore = qScopeGuard([] { TUpdateSettings::setPackagerPublicKey(QString()); });
    writeSettings(QStringLiteral(""));
    download(newer, QStringLiteral(MOLVAR_NEWER_FILE_VERSION), false);
    EXPECT_EQ(install().toStdString(),
              "De update werd niet geïnstalleerd. De download is niet betrouwbaar: de handtekening ontbreekt.");
    EXPECT_EQ(readFile(target()), m_old);
    download(newer, QStringLiteral(MOLVAR_NEWER_FILE_VERSION), true);
    EXPECT_EQ(install().toStdString(), "");
    EXPECT_EQ(readFile(target()), newer);
}

// CopyFileOver hands its check the copy that is renamed into place, not the source: a source changed after the
// check changes nothing of what is put in place.
TEST_F(InstallerSigned, TheCopyThatIsCheckedIsTheOneInstalled)
{
    writeFile(downloaded(), newer, 0644);
    const QByteArray foreign = readFile(QStringLiteral(MOLVAR_CURRENT_PROGRAM));
    QStringList checked;
    const auto failure
        = CopyFileOver(downloaded(), target(), 0755, {}, [&](const QString &copy) -> std::optional<QString> {
              checked << copy;
              const bool same = readFile(copy) == newer;
              // Swapped between the check and the rename: in place, and by a new file under the source's name.
              writeFile(downloaded(), foreign, 0644);
              writeFile(downloaded() + QStringLiteral(".nieuw"), foreign, 0644);
              EXPECT_EQ(std::rename(QFile::encodeName(downloaded() + QStringLiteral(".nieuw")).constData(),
                                    QFile::encodeName(downloaded()).constData()),
                        0);
              if (!same)
                  return QStringLiteral("other bytes");
              return std::nullopt;
          });
    EXPECT_FALSE(failure.has_value()) << (failure ? failure->reason.toStdString() : std::string());
    ASSERT_EQ(checked.size(), 1);
    EXPECT_NE(checked.first(), downloaded());
    EXPECT_NE(checked.first(), target());
    EXPECT_EQ(readFile(target()), newer);
    EXPECT_FALSE(QFile::exists(checked.first()));
}

// The installer itself, with the publisher's key set, while the signed download is swapped for another program
// during its install step, once its copy has begun: what takes the program file's place is what was signed, or
// nothing at all.
TEST_F(InstallerSigned, ADownloadSwappedDuringTheInstallStepNeverReplacesTheProgram)
{
    writeSettings(publicKey);
    const QByteArray foreign = readFile(QStringLiteral(MOLVAR_CURRENT_PROGRAM));
    ASSERT_GT(newer.size(), 2 << 20) << "the copy must take more than one block";
    const QString refused = QStringLiteral(
        "De update werd niet geïnstalleerd. De download is niet betrouwbaar: de handtekening klopt niet.");
    struct Case
    {
        const char *name;
        std::function<void()> swap;
        QByteArray installed; // the program file afterwards
        QString text; // the install step's message
    };
    const Case cases[] = {
        // The copy reads the file it opened; a new file under the source's name is not it.
        {"a new file renamed over the download",
         [&] {
             writeFile(downloaded() + QStringLiteral(".nieuw"), foreign, 0644);
             EXPECT_EQ(std::rename(QFile::encodeName(downloaded() + QStringLiteral(".nieuw")).constData(),
                                   QFile::encodeName(downloaded()).constData()),
                       0);
         },
         newer, QString()},
        // The bytes the copy reads from here on are the other program's: the copy is checked and refused.
        {"the download rewritten in place", [&] { writeFile(downloaded(), foreign, 0644); }, m_old, refused},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(target(), m_old, 0755);
        placeSigned(newer, QStringLiteral("MolvarSQL"), QStringLiteral(MOLVAR_NEWER_FILE_VERSION));
        // The install step's copy stands beside the program file under a temporary name while it is made.
        const auto copying = [&] {
            return !QDir(programFolder())
                        .entryList({QStringLiteral(".MolvarSQL.*")}, QDir::Files | QDir::Hidden)
                        .isEmpty();
        };
        const WhenTrue swapped(copying, c.swap, 60000, 0);
        EXPECT_EQ(install().toStdString(), c.text.toStdString());
        EXPECT_TRUE(swapped.met()) << "the download was not swapped while the copy was made";
        EXPECT_EQ(readFile(target()), c.installed);
        EXPECT_FALSE(copying()) << "a temporary copy was left";
    }
}

} // namespace
