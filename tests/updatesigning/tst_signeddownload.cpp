// A signed update end to end in the configuration tool: the publisher's keygen and manifest, a real HTTP server
// on loopback serving the manifest and the program file, the check and the download with the publisher's key set.
// A file, signature, version or key that does not fit is refused with its message, the file is deleted and
// nothing is handed over; so is a genuine older release that a hostile server offers again; a packager's key
// stays on whatever an empty settings element says; without a key configured, old and new manifests work as
// before.
#include "SigningTestSupport.h"
#include "UpdateTestSupport.h"

#include "Digest.h"
#include "SettingsStore.h"
#include "UpdateSignature.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QScopeGuard>
#include <QTemporaryDir>

namespace {

const QString kFilePath = QStringLiteral("ridurezizu/MolvarSQL/MolvarSQL");

class SignedDownload : public UpdateTest
{
protected:
    void SetUp() override
    {
        UpdateTest::SetUp();
        installUpdaterStandIn();
        ASSERT_TRUE(keys.isValid());
        publicKey = keygen(QStringLiteral("publisher.key"));
        otherPublicKey = keygen(QStringLiteral("other.key"));
        newer = fileBytes(QStringLiteral(MOLVAR_NEWER_FILE));
        ASSERT_FALSE(newer.isEmpty());
        update = std::make_unique<TAppUpdate>();
        update->setVersion(QStringLiteral(MOLVAR_CURRENT_VERSION));
        update->setUpdateFileURL(server.url(QStringLiteral("ridurezizu/MolvarSQL/Updates.txt")));
    }
    void TearDown() override
    {
        update.reset();
        UpdateTest::TearDown();
    }

    QString keygen(const QString &name)
    {
        const TReleaseRun run = runRelease({QStringLiteral("keygen"), QStringLiteral("--out"), keys.filePath(name)});
        EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
        return run.out.trimmed();
    }
    // The manifest section molvar-release prints for a program file, served under kFilePath.
    QString releaseManifest(const QString &program, const QString &key = QStringLiteral("publisher.key"))
    {
        const TReleaseRun run = runRelease({QStringLiteral("manifest"), program, QStringLiteral("--url"),
                                            server.url(kFilePath), QStringLiteral("--key"), keys.filePath(key)});
        EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
        return run.out;
    }
    // Serves the manifest text and the program file.
    void serve(const QString &manifest, const QByteArray &file)
    {
        server.addFile(QStringLiteral("ridurezizu/MolvarSQL/Updates.txt"), manifest.toUtf8());
        server.addFile(kFilePath, file);
    }
    static QString withValue(QString manifest, const QString &key, const QString &value)
    {
        const QString old = lineValue(manifest, key);
        return manifest.replace(key + QLatin1Char('=') + old + QLatin1Char('\n'),
                                value.isNull() ? QString() : key + QLatin1Char('=') + value + QLatin1Char('\n'));
    }
    static QString sha1(const QByteArray &bytes)
    {
        return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha1).toHex().toUpper());
    }

    QString target() const { return programFolder() + QStringLiteral("TempDownloads/MolvarSQL"); }
    QStringList downloadsLeft() const
    {
        return QDir(programFolder() + QStringLiteral("TempDownloads")).entryList(QDir::Files | QDir::Hidden);
    }

    // Runs the check and, once the notification window shows, the download; the one message it ends with gets OK.
    void checkAndDownload()
    {
        QFile::remove(programFolder() + QStringLiteral("updater-args.txt"));
        dialogs->clear();
        dialogs->answer(TMsgDlgBtn::OK);
        endRequests = 0;
        whenNotifyBoxShown([](TAppUpdateNotifyBox &box) { box.DownloadButtonClick(); });
        EXPECT_TRUE(update->CheckForUpdate(false));
        EXPECT_TRUE(notifyBoxShown());
    }
    void expectHandOver(const QByteArray &content)
    {
        ASSERT_EQ(dialogs->requests().size(), 1);
        EXPECT_EQ(dialogs->requests().last().text, QStringLiteral("Zavik Molvar® RiduRezizu gaat nu starten"));
        EXPECT_EQ(endRequests, 1);
        EXPECT_EQ(updaterArguments(),
                  (QStringList {QStringLiteral("1"), QLatin1Char('\'') + target() + QLatin1Char('\'')}));
        EXPECT_EQ(fileBytes(target()), content);
    }
    void expectRefused(const QString &text)
    {
        ASSERT_EQ(dialogs->requests().size(), 1);
        EXPECT_EQ(dialogs->requests().last().type, TMsgDlgType::Error);
        EXPECT_EQ(dialogs->requests().last().buttons, TMsgDlgButtons(TMsgDlgBtn::OK));
        EXPECT_EQ(dialogs->requests().last().text, text);
        EXPECT_EQ(endRequests, 0);
        EXPECT_TRUE(updaterArguments(300).isEmpty());
        EXPECT_TRUE(downloadsLeft().isEmpty()) << downloadsLeft().join(u' ').toStdString();
    }

    QTemporaryDir keys;
    QString publicKey;
    QString otherPublicKey;
    QByteArray newer;
    std::unique_ptr<TAppUpdate> update;
};

TEST_F(SignedDownload, RoundTripHandsOverTheSignedFileWithItsSignatureBesideIt)
{
    const QString manifest = releaseManifest(QStringLiteral(MOLVAR_NEWER_FILE));
    serve(manifest, newer);
    update->setUpdatePublicKey(publicKey);
    checkAndDownload();
    expectHandOver(newer);
    // The installer gets the signature beside the file.
    const auto signature = TSignatureFile::read(TSignatureFile::PathFor(target()));
    ASSERT_TRUE(signature.has_value());
    EXPECT_EQ(signature->name, QStringLiteral("MolvarSQL"));
    EXPECT_EQ(signature->version, QStringLiteral(MOLVAR_NEWER_FILE_VERSION));
    EXPECT_EQ(signature->signature, lineValue(manifest, QStringLiteral("Ed25519Signature")));
    EXPECT_FALSE(UpdateSignatureProblem(publicKey, signature->signature, signature->name, signature->version, target())
                     .has_value());
}

TEST_F(SignedDownload, WhatDoesNotFitIsRefusedDeletedAndNotHandedOver)
{
    const QString manifest = releaseManifest(QStringLiteral(MOLVAR_NEWER_FILE));
    const QString version = QStringLiteral(MOLVAR_NEWER_FILE_VERSION);
    QByteArray changed = newer;
    changed[changed.size() / 2] = char(changed[changed.size() / 2] ^ 0x01);
    // The publisher's own signature for the current build: right for that file, wrong for any other.
    const QString current = QStringLiteral(MOLVAR_CURRENT_PROGRAM);
    const QString currentManifest = releaseManifest(current);
    // A signature the publisher made for the current build under the newer version: it verifies, but the file
    // itself says it is the current build, an older one served as newer.
    const QByteArray secret
        = *DecodeBase64Exact(QString::fromLatin1(fileBytes(keys.filePath(QStringLiteral("publisher.key")))), 64);
    const QString olderAsNewer = SignUpdateFile(secret, QStringLiteral("MolvarSQL"), version, current);

    const QString notRight = QStringLiteral("De download is niet betrouwbaar: de handtekening klopt niet.");
    struct Case
    {
        const char *name;
        QString manifest;
        QByteArray file;
        QString key;
        QString message;
    };
    const Case cases[] = {
        {"one byte changed (digest adjusted)", withValue(manifest, QStringLiteral("SHA1Hash"), sha1(changed)), changed,
         publicKey, notRight},
        {"the signature of another file",
         withValue(manifest, QStringLiteral("Ed25519Signature"),
                   lineValue(currentManifest, QStringLiteral("Ed25519Signature"))),
         newer, publicKey, notRight},
        {"another version listed", withValue(manifest, QStringLiteral("Version"), version + QStringLiteral("0")), newer,
         publicKey, notRight},
        {"signature removed", withValue(manifest, QStringLiteral("Ed25519Signature"), QString()), newer, publicKey,
         QStringLiteral("De download is niet betrouwbaar: de handtekening ontbreekt.")},
        {"signature damaged", withValue(manifest, QStringLiteral("Ed25519Signature"), QStringLiteral("AAAA")), newer,
         publicKey, notRight},
        {"wrong key configured", manifest, newer, otherPublicKey, notRight},
        {"a key that is no key", manifest, newer, QStringLiteral("geen-sleutel"),
         QStringLiteral("De download is niet betrouwbaar: de ingestelde publieke sleutel (UpdatePublicKey) is "
                        "ongeldig.")},
        {"an older signed build listed as newer",
         withValue(withValue(withValue(currentManifest, QStringLiteral("Version"), version),
                             QStringLiteral("Ed25519Signature"), olderAsNewer),
                   QStringLiteral("SHA1Hash"), sha1(fileBytes(current))),
         fileBytes(current), publicKey,
         QStringLiteral("De download is niet betrouwbaar: het bestand heeft versie \"%1\", niet de vermelde versie "
                        "\"%2\".")
             .arg(QStringLiteral(MOLVAR_CURRENT_VERSION), version)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        serve(c.manifest, c.file);
        update->setUpdatePublicKey(c.key);
        checkAndDownload();
        expectRefused(c.message);
    }
    // A signature file left by an earlier download does not survive a refused one.
    QDir().mkpath(programFolder() + QStringLiteral("TempDownloads"));
    TSignatureFile {QStringLiteral("MolvarSQL"), version, lineValue(manifest, QStringLiteral("Ed25519Signature"))}
        .write(TSignatureFile::PathFor(target()));
    serve(withValue(manifest, QStringLiteral("SHA1Hash"), sha1(changed)), changed);
    update->setUpdatePublicKey(publicKey);
    checkAndDownload();
    expectRefused(notRight);
}

TEST_F(SignedDownload, WithoutAKeyConfiguredOldAndNewManifestsWorkAsBefore)
{
    const QString manifest = releaseManifest(QStringLiteral(MOLVAR_NEWER_FILE));
    const QString oldManifest = withValue(manifest, QStringLiteral("Ed25519Signature"), QString());
    ASSERT_FALSE(oldManifest.contains(QStringLiteral("Ed25519Signature")));
    for (const QString &m : {oldManifest, manifest}) {
        SCOPED_TRACE(m.toStdString());
        QDir(programFolder() + QStringLiteral("TempDownloads")).removeRecursively();
        serve(m, newer);
        checkAndDownload();
        expectHandOver(newer);
        EXPECT_EQ(downloadsLeft(), QStringList {QStringLiteral("MolvarSQL")});
    }
    // The digest still guards as before.
    QByteArray changed = newer;
    changed[10] = char(changed[10] ^ 0x01);
    serve(oldManifest, changed);
    checkAndDownload();
    expectRefused(QStringLiteral("De download is beschadigd."));
}

TEST_F(SignedDownload, AGenuineOlderReleaseReplayedWithItsOwnManifestLinesIsRefused)
{
    const QString older = QStringLiteral(MOLVAR_OLDER_FILE);
    const QString olderVersion = QStringLiteral(MOLVAR_OLDER_FILE_VERSION);
    const QString current = QStringLiteral(MOLVAR_CURRENT_VERSION);
    // The text comparison of the check offers it as newer (9.0.1.3 after 9.0.1.20).
    ASSERT_LT(CompareVersions(current, olderVersion), 0) << olderVersion.toStdString();
    // The publisher's own lines for that release: its version, digests and signature all fit the file.
    const QString manifest = releaseManifest(older);
    EXPECT_EQ(lineValue(manifest, QStringLiteral("Version")), olderVersion);
    serve(manifest, fileBytes(older));
    const QString notNewer = UntrustedDownloadText(
        QStringLiteral("versie %1 is niet nieuwer dan de geïnstalleerde versie %2").arg(olderVersion, current));
    for (const THashType hash : {THashType::SHA1, THashType::None}) {
        SCOPED_TRACE(int(hash));
        update->setHashType(hash);
        update->setUpdatePublicKey(publicKey);
        checkAndDownload();
        expectRefused(notNewer);
        EXPECT_FALSE(QFile::exists(TSignatureFile::PathFor(target())));
    }
    // The build that runs, signed and listed again under its own version, is not offered at all.
    serve(releaseManifest(QStringLiteral(MOLVAR_CURRENT_PROGRAM)), fileBytes(QStringLiteral(MOLVAR_CURRENT_PROGRAM)));
    dialogs->clear();
    dialogs->answer(TMsgDlgBtn::OK);
    EXPECT_FALSE(update->CheckForUpdate(false));
    EXPECT_EQ(dialogs->requests().last().text, NoUpdateText());
}

TEST_F(SignedDownload, WithHashTypeNoneTheSignatureIsStillChecked)
{
    const QString manifest = releaseManifest(QStringLiteral(MOLVAR_NEWER_FILE));
    QByteArray changed = newer;
    changed[changed.size() / 4] = char(changed[changed.size() / 4] ^ 0x01);
    update->setHashType(THashType::None);
    update->setUpdatePublicKey(publicKey);
    serve(manifest, changed);
    checkAndDownload();
    expectRefused(QStringLiteral("De download is niet betrouwbaar: de handtekening klopt niet."));
    serve(manifest, newer);
    checkAndDownload();
    expectHandOver(newer);
}

TEST_F(SignedDownload, APackagersKeyStaysOnWhateverAnEmptySettingsElementSays)
{
    TUpdateSettings::setPackagerPublicKey(publicKey);
    const auto restore = qScopeGuard([] { TUpdateSettings::setPackagerPublicKey(QString()); });
    QTemporaryDir keyFolder;
    const TDataProtection protection(keyFolder.filePath(QStringLiteral("protection.key")));
    const QString settings = programFolder() + QStringLiteral("MolvarSQLServer.xml");
    const QString unsigned_
        = withValue(releaseManifest(QStringLiteral(MOLVAR_NEWER_FILE)), QStringLiteral("Ed25519Signature"), QString());
    struct Case
    {
        const char *name;
        QByteArray element;
    };
    const Case cases[] = {
        {"empty element, as a build without a key writes it", "<AppUpdate1_UpdatePublicKey/>"},
        {"blanks only", "<AppUpdate1_UpdatePublicKey>  </AppUpdate1_UpdatePublicKey>"},
        {"no element", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QFile file(settings);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write("<?xml version=\"1.0\" encoding=\"iso-8859-1\"?>\r\n<Configuration>\r\n  <Hoofdscherm>\r\n    "
                   + c.element + "\r\n  </Hoofdscherm>\r\n</Configuration>\r\n");
        file.close();
        // Two runs of the tool, each writing its settings back at the end: the key stays on in both, and in the
        // installer's reading of the file.
        for (int run = 0; run < 2; ++run) {
            TSettingsStore store(programFolder(), protection);
            store.read();
            TSettingsFields fields;
            ASSERT_TRUE(store.apply(fields));
            EXPECT_EQ(store.updateSettings().publicKey(), publicKey);
            EXPECT_EQ(TSettingsStore::storedUpdateSettings(programFolder()).publicKey(), publicKey);
            update->setUpdatePublicKey(store.updateSettings().publicKey());
            serve(unsigned_, newer);
            checkAndDownload();
            expectRefused(QStringLiteral("De download is niet betrouwbaar: de handtekening ontbreekt."));
            ASSERT_TRUE(store.collect(fields));
            ASSERT_TRUE(store.write());
            // Nothing pins the packager's key either: a later build with another key brings its own.
            EXPECT_FALSE(fileBytes(settings).contains(publicKey.toLatin1()));
        }
    }
    // A key the administrator names replaces the packager's.
    const QByteArray written = fileBytes(settings);
    QFile file(settings);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(QByteArray(written).replace("<AppUpdate1_UpdatePublicKey/>",
                                           "<AppUpdate1_UpdatePublicKey>" + otherPublicKey.toLatin1()
                                               + "</AppUpdate1_UpdatePublicKey>"));
    file.close();
    EXPECT_EQ(TSettingsStore::storedUpdateSettings(programFolder()).publicKey(), otherPublicKey);
}

} // namespace
