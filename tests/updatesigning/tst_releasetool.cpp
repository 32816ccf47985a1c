// molvar-release as the publisher runs it: keygen writes a private secret key and never replaces one unasked;
// manifest prints the program's section with its own version, the digests and a signature that verifies over
// the message as documented (checked here with libsodium and an independent SHA-512).
#include "SigningTestSupport.h"

#include "Digest.h"
#include "UpdateSignature.h"

#include <QCryptographicHash>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sodium.h>
#include <sys/stat.h>

namespace {

// Masks off the file type, leaving the permission bits along with setuid, setgid and sticky. A
// file that cannot be read by stat gives 0, which differs from 0600, so a missing key file fails
// the comparison instead of passing it.
mode_t modeOf(const QString &path)
{
    struct stat st
    {
    };
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? (st.st_mode & 07777) : mode_t(0);
}

// Gives each test its own folder with a key pair freshly made by the tool itself, so a test may
// delete or replace the keys without touching another. A failed assertion in SetUp keeps the test
// body from running with an empty key.
class ReleaseTool : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        key = dir.filePath(QStringLiteral("publisher.key"));
        const TReleaseRun run = runRelease({QStringLiteral("keygen"), QStringLiteral("--out"), key});
        ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
        // keygen prints the public key on standard output; without its line end it can be decoded
        // and compared with the .pub file.
        publicKey = run.out.trimmed();
    }
    // Removes the folder and all it holds when the fixture is destroyed, so scripts, copied keys
    // and .sig files written under it need no cleanup.
    QTemporaryDir dir;
    QString key;
    QString publicKey;
};

TEST_F(ReleaseTool, KeygenWritesAPrivateSecretKeyAndNeverReplacesOneUnasked)
{
    EXPECT_EQ(modeOf(key), mode_t(0600));
    EXPECT_EQ(QString::fromLatin1(fileBytes(key + ".pub")).trimmed(), publicKey);
    EXPECT_TRUE(DecodeBase64Exact(publicKey, crypto_sign_PUBLICKEYBYTES).has_value());
    // The file goes in untrimmed: the decoder has to accept it just as keygen wrote it. The exact
    // length, 64 bytes, also matters for the derivation below, which takes a bare pointer and no
    // size.
    const auto secret = DecodeBase64Exact(QString::fromLatin1(fileBytes(key)), crypto_sign_SECRETKEYBYTES);
    ASSERT_TRUE(secret.has_value());
    // The public key is the one that belongs to the secret key.
    unsigned char derived[crypto_sign_PUBLICKEYBYTES];
    crypto_sign_ed25519_sk_to_pk(derived, reinterpret_cast<const unsigned char *>(secret->constData()));
    EXPECT_EQ(QByteArray(reinterpret_cast<const char *>(derived), sizeof derived).toBase64(), publicKey.toLatin1());

    // Kept to show that the refused run leaves the secret key byte for byte as it was, which the
    // exit code alone would not prove.
    const QByteArray before = fileBytes(key);
    const TReleaseRun again = runRelease({QStringLiteral("keygen"), QStringLiteral("--out"), key});
    EXPECT_EQ(again.exitCode, 1);
    EXPECT_TRUE(again.err.contains(QStringLiteral("--force"))) << again.err.toStdString();
    EXPECT_EQ(fileBytes(key), before);
    EXPECT_EQ(QString::fromLatin1(fileBytes(key + ".pub")).trimmed(), publicKey);

    // A public key file alone in the way also stops it.
    QFile::remove(key);
    // Only the .pub file is left now. Writing a new secret key here would leave it beside a public
    // key that does not belong to it.
    EXPECT_EQ(runRelease({QStringLiteral("keygen"), QStringLiteral("--out"), key}).exitCode, 1);
    EXPECT_FALSE(QFileInfo::exists(key));

    // --force gets past the .pub file that stopped the run above. The output has to be a new key,
    // the .pub file has to follow it, and the new secret key has to be private again.
    const TReleaseRun forced
        = runRelease({QStringLiteral("keygen"), QStringLiteral("--out"), key, QStringLiteral("--force")});
    EXPECT_EQ(forced.exitCode, 0) << forced.err.toStdString();
    EXPECT_NE(forced.out.trimmed(), publicKey);
    EXPECT_EQ(modeOf(key), mode_t(0600));
    EXPECT_EQ(QString::fromLatin1(fileBytes(key + ".pub")).trimmed(), forced.out.trimmed());
}

TEST_F(ReleaseTool, ManifestPrintsTheSignedSection)
{
    const QString program = QStringLiteral(MOLVAR_NEWER_FILE);
    const QString version = QStringLiteral(MOLVAR_NEWER_FILE_VERSION);
    // The last part of this URL, MolvarSQL, is the name under which the signature has to verify
    // further down.
    const QString url = QStringLiteral("http://127.0.0.1:8080/ridurezizu/MolvarSQL/MolvarSQL");
    const TReleaseRun run
        = runRelease({QStringLiteral("manifest"), program, QStringLiteral("--url"), url, QStringLiteral("--readme"),
                      QStringLiteral("http://h/readme.txt"), QStringLiteral("--sql-version"), QStringLiteral("9.0.0.5"),
                      QStringLiteral("--page"), QStringLiteral("http://h/"), QStringLiteral("--key"), key});
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    const QString text = run.out;
    EXPECT_TRUE(text.startsWith(QStringLiteral("[MolvarSQL]\n"))) << text.toStdString();
    // No program version is passed on the command line, so this value has to come out of the
    // program file. The --sql-version value is a separate line and must not end up here.
    EXPECT_EQ(lineValue(text, QStringLiteral("Version")), version);
    EXPECT_EQ(lineValue(text, QStringLiteral("DownloadFileURL")), url);
    EXPECT_EQ(lineValue(text, QStringLiteral("ReadmeFileURL")), QStringLiteral("http://h/readme.txt"));
    EXPECT_EQ(lineValue(text, QStringLiteral("SQLVersion")), QStringLiteral("9.0.0.5"));
    EXPECT_EQ(lineValue(text, QStringLiteral("UpdatePageURL")), QStringLiteral("http://h/"));
    EXPECT_EQ(lineValue(text, QStringLiteral("CRC32Hash")), FileDigest(program, TDigestKind::CRC32));
    EXPECT_EQ(lineValue(text, QStringLiteral("MD5Hash")), FileDigest(program, TDigestKind::MD5));
    EXPECT_EQ(lineValue(text, QStringLiteral("SHA1Hash")), FileDigest(program, TDigestKind::SHA1));
    // The fixed lengths catch what the comparisons above cannot: both sides agreeing on an empty
    // or shortened digest. SHA-1 is 20 bytes, so 40 hex digits; CRC32 is 4 bytes, so 8.
    EXPECT_EQ(lineValue(text, QStringLiteral("SHA1Hash")).size(), 40);
    EXPECT_EQ(lineValue(text, QStringLiteral("CRC32Hash")).size(), 8);

    // The signature covers: prefix NUL name NUL version NUL SHA-512 of the file.
    const auto signature = DecodeBase64Exact(lineValue(text, QStringLiteral("Ed25519Signature")), crypto_sign_BYTES);
    // The lambda below dereferences both values, and libsodium reads 64 signature bytes and 32 key
    // bytes without being told a length, so both must have decoded to their exact size first.
    ASSERT_TRUE(signature.has_value());
    const auto pk = DecodeBase64Exact(publicKey, crypto_sign_PUBLICKEYBYTES);
    ASSERT_TRUE(pk.has_value());
    auto verifies = [&](const QByteArray &name, const QByteArray &ver, const QByteArray &bytes) {
        QByteArray message("MolvarSQL update signature v1");
        // The NUL is added as a char, since a string literal would end at it. The separators keep
        // the fields apart: without them, moving a character from the end of the name to the start
        // of the version would give the same message.
        message += '\0' + name + '\0' + ver + '\0' + QCryptographicHash::hash(bytes, QCryptographicHash::Sha512);
        return crypto_sign_verify_detached(reinterpret_cast<const unsigned char *>(signature->constData()),
                                           reinterpret_cast<const unsigned char *>(message.constData()), message.size(),
                                           reinterpret_cast<const unsigned char *>(pk->constData()))
            == 0;
    };
    const QByteArray bytes = fileBytes(program);
    EXPECT_TRUE(verifies("MolvarSQL", version.toUtf8(), bytes));
    // This check and the two after it each change one field, the name, the version or the content,
    // and leave the others right, so each failure shows that this field is covered.
    EXPECT_FALSE(verifies("MolvarSQL.exe", version.toUtf8(), bytes));
    EXPECT_FALSE(verifies("MolvarSQL", QByteArray(MOLVAR_CURRENT_VERSION), bytes));
    QByteArray changed = bytes;
    // Flips the lowest bit of the middle byte, 0x40 becoming 0x41 for instance, so the size stays
    // the same and only the hash can tell.
    changed[changed.size() / 2] = char(changed[changed.size() / 2] ^ 0x01);
    EXPECT_FALSE(verifies("MolvarSQL", version.toUtf8(), changed));
    // The library's own check agrees.
    EXPECT_FALSE(UpdateSignatureProblem(publicKey, lineValue(text, QStringLiteral("Ed25519Signature")),
                                        QStringLiteral("MolvarSQL"), version, program)
                     .has_value());
}

TEST_F(ReleaseTool, ManifestRefusesWhatItCannotSign)
{
    // Named like the file in the URL, so the missing version information is the only thing wrong
    // in its case.
    QFile plain(dir.filePath(QStringLiteral("MolvarSQL")));
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    plain.write("no version information here");
    plain.close();
    // A file that is private but holds no secret key (the public one), and the secret key made readable by others.
    const QString notAKey = dir.filePath(QStringLiteral("not-a-key"));
    ASSERT_TRUE(QFile::copy(key + ".pub", notAKey));
    // With a private mode the file gets past the permission check and is refused for its content:
    // it holds a 32-byte public key where 64 bytes are needed.
    ASSERT_EQ(::chmod(QFile::encodeName(notAKey).constData(), 0600), 0);
    const QString shared = dir.filePath(QStringLiteral("shared.key"));
    ASSERT_TRUE(QFile::copy(key, shared));
    // The reverse case: the content is a valid secret key and only the mode is wrong. It is set
    // explicitly because the copy takes over the 0600 of the original.
    ASSERT_EQ(::chmod(QFile::encodeName(shared).constData(), 0644), 0);
    const QString url = QStringLiteral("http://h/MolvarSQL");
    struct Case
    {
        const char *name;
        QStringList arguments;
        int exitCode;
        QString errorPart;
    };
    // Each case spoils one thing and keeps the other arguments usable. A missing --key and a
    // control character end with 2, the other four with 1. The line break matters because the
    // manifest is made of lines: the value given for --page would add a Version=99 line of its
    // own.
    const Case cases[] = {
        {"no version information",
         {QStringLiteral("manifest"), plain.fileName(), QStringLiteral("--url"), url, QStringLiteral("--key"), key},
         1,
         QStringLiteral("no version information")},
        {"no key",
         {QStringLiteral("manifest"), QStringLiteral(MOLVAR_NEWER_FILE), QStringLiteral("--url"), url},
         2,
         QStringLiteral("--key")},
        {"not a key file",
         {QStringLiteral("manifest"), QStringLiteral(MOLVAR_NEWER_FILE), QStringLiteral("--url"), url,
          QStringLiteral("--key"), notAKey},
         1,
         QStringLiteral("not a secret key")},
        {"a secret key others can read",
         {QStringLiteral("manifest"), QStringLiteral(MOLVAR_NEWER_FILE), QStringLiteral("--url"), url,
          QStringLiteral("--key"), shared},
         1,
         QStringLiteral("permissions 0644 are too open")},
        {"a line break in a value",
         {QStringLiteral("manifest"), QStringLiteral(MOLVAR_NEWER_FILE), QStringLiteral("--url"), url,
          QStringLiteral("--page"), QStringLiteral("http://h/\nVersion=99"), QStringLiteral("--key"), key},
         2,
         QStringLiteral("control character")},
        {"no file name in the URL",
         {QStringLiteral("manifest"), QStringLiteral(MOLVAR_NEWER_FILE), QStringLiteral("--url"),
          QStringLiteral("http://h/"), QStringLiteral("--key"), key},
         1,
         QStringLiteral("cannot be used")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const TReleaseRun run = runRelease(c.arguments);
        EXPECT_EQ(run.exitCode, c.exitCode);
        // A refused run prints nothing on standard output, so output redirected to a manifest
        // never holds part of a section.
        EXPECT_TRUE(run.out.isEmpty()) << run.out.toStdString();
        EXPECT_TRUE(run.err.contains(c.errorPart)) << run.err.toStdString();
    }
}

// With a key, versions are compared as numbers, part by part: the rule that keeps an older release out.
TEST(VersionNumbers, CompareAsNumbersPartByPart)
{
    struct Case
    {
        const char *a;
        const char *b;
        // 1, 0 or -1 when both versions can be read, nullopt when one cannot. An unreadable
        // version is thus never mistaken for an equal one.
        std::optional<int> order;
    };
    const Case cases[] = {
        {"9.0.1.20", "9.0.1.3", 1},
        {"9.0.1.3", "9.0.1.20", -1},
        {"9.0.1.20", "9.0.1.20", 0},
        {"9.0.1.020", "9.0.1.20", 0},
        {"9.0.1", "9.0.1.0", 0},
        {"9.0.2", "9.0.1.99", 1},
        {"10", "9.99.99.99", 1},
        {"99999999999999999999.1", "99999999999999999998.9", 1},
        {"", "9.0.1.20", std::nullopt},
        {"9.0.1.", "9.0.1.20", std::nullopt},
        {"9.0.1.2a", "9.0.1.20", std::nullopt},
        {"9.0.-1.2", "9.0.1.20", std::nullopt},
        {"9,0,1,21", "9.0.1.20", std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
        EXPECT_EQ(CompareVersionNumbers(QString::fromLatin1(c.a), QString::fromLatin1(c.b)), c.order);
    }
    // An empty result means the version may be installed; otherwise it holds the reason. The lines
    // below show that an equal version and an unreadable one both give a reason, so only a version
    // known to be higher passes.
    EXPECT_FALSE(NotNewerProblem(QStringLiteral("9.0.1.21"), QStringLiteral("9.0.1.20")).has_value());
    EXPECT_FALSE(NotNewerProblem(QStringLiteral("9.0.1.21"), QString()).has_value()); // nothing installed
    EXPECT_EQ(NotNewerProblem(QStringLiteral("9.0.1.3"), QStringLiteral("9.0.1.20")),
              QStringLiteral("versie 9.0.1.3 is niet nieuwer dan de geïnstalleerde versie 9.0.1.20"));
    EXPECT_TRUE(NotNewerProblem(QStringLiteral("9.0.1.20"), QStringLiteral("9.0.1.20")).has_value());
    EXPECT_TRUE(NotNewerProblem(QStringLiteral("onbekend"), QStringLiteral("9.0.1.20")).has_value());
}

} // namespace

TEST_F(ReleaseTool, SignScriptsWritesASignatureBesideEachScriptOverTheDocumentedMessage)
{
    // Both scripts get these same bytes, so their signatures can differ only through the name. The
    // files are opened without text mode, which keeps the line end as written and the hash below
    // equal to that of the file.
    const QByteArray bytes = "INSERT INTO Uitgevoerd (naam) VALUES ('4-2-8');\r\n";
    const QString script = dir.filePath(QStringLiteral("4-2-8.sql"));
    const QString other = dir.filePath(QStringLiteral("4-2-9.sql"));
    for (const QString &path : {script, other}) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
    const TReleaseRun run = runRelease({QStringLiteral("sign-scripts"), script, other, QStringLiteral("--key"), key});
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    // One path per script, in the order of the arguments.
    EXPECT_EQ(run.out, script + ".sig\n" + other + ".sig\n");

    const QString text = QString::fromUtf8(fileBytes(script + ".sig"));
    EXPECT_TRUE(text.startsWith(QStringLiteral("[MolvarScriptSignature]\n"))) << text.toStdString();
    EXPECT_EQ(lineValue(text, QStringLiteral("Name")), QStringLiteral("4-2-8.sql"));
    const auto signature = DecodeBase64Exact(lineValue(text, QStringLiteral("Ed25519Signature")), crypto_sign_BYTES);
    ASSERT_TRUE(signature.has_value());
    const auto pk = DecodeBase64Exact(publicKey, crypto_sign_PUBLICKEYBYTES);
    ASSERT_TRUE(pk.has_value());
    // A script has no version, so the message is prefix, NUL, name, NUL and hash: 29 + 1 + 9 + 1 +
    // 64 = 104 bytes for 4-2-8.sql.
    auto verifies = [&](const QByteArray &prefix, const QByteArray &name) {
        QByteArray message = prefix + '\0' + name + '\0' + QCryptographicHash::hash(bytes, QCryptographicHash::Sha512);
        return crypto_sign_verify_detached(reinterpret_cast<const unsigned char *>(signature->constData()),
                                           reinterpret_cast<const unsigned char *>(message.constData()), message.size(),
                                           reinterpret_cast<const unsigned char *>(pk->constData()))
            == 0;
    };
    EXPECT_TRUE(verifies("MolvarSQL script signature v1", "4-2-8.sql"));
    // The prefix keeps the two kinds of signature apart: one made for a script cannot be presented
    // as one for a program update.
    EXPECT_FALSE(verifies("MolvarSQL update signature v1", "4-2-8.sql"));
    EXPECT_FALSE(verifies("MolvarSQL script signature v1", "4-2-9.sql"));
    // The same bytes under another name carry a signature of their own.
    EXPECT_NE(lineValue(QString::fromUtf8(fileBytes(other + ".sig")), QStringLiteral("Ed25519Signature")),
              lineValue(text, QStringLiteral("Ed25519Signature")));

    // A name the listing would not offer as itself is refused, and nothing of the run is signed.
    for (const char *name : {"script 4-2-9.sql", "4-3-0.sql.sig"}) {
        SCOPED_TRACE(name);
        const QString bad = dir.filePath(QLatin1String(name));
        QFile file(bad);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        file.close();
        // A correctly named script, passed ahead of the bad one. Signing file by file would leave
        // its .sig behind, so the names have to be checked before anything is written.
        const QString third = dir.filePath(QStringLiteral("4-3-1.sql"));
        // In the second round the file already exists and copy leaves it alone, which does no harm
        // as the content is the same.
        QFile::copy(script, third);
        const TReleaseRun refused
            = runRelease({QStringLiteral("sign-scripts"), third, bad, QStringLiteral("--key"), key});
        EXPECT_EQ(refused.exitCode, 1);
        EXPECT_TRUE(refused.err.contains(QStringLiteral("is not a script name"))) << refused.err.toStdString();
        EXPECT_FALSE(QFileInfo::exists(bad + ".sig"));
        EXPECT_FALSE(QFileInfo::exists(third + ".sig"));
    }
}
