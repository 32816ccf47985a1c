/*
 * Checks how TDataProtection seals and opens texts, using real key files in temporary folders. A
 * test seals with protect and opens with unprotect, often through a second object on the same
 * path, so that the key file is all the two have in common. The first protect creates the key and
 * its folders, while unprotect needs a key that exists. Most tests then change the key's mode,
 * kind, content or folders and expect an empty result, with keyProblem giving the reason and the
 * key file left as it was.
 */
#include "DataProtection.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Gives the permission bits together with the sticky and set-id bits. On failure it returns -1,
// which no masked mode can equal, so a comparison with an expected mode fails. It follows links.
mode_t modeOf(const QString &path)
{
    struct stat st
    {
    };
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return mode_t(-1);
    return st.st_mode & 07777;
}

class DataProtection : public ::testing::Test
{
protected:
    QTemporaryDir dir;
    // Neither folder exists when a test starts, so the first protect has to create them along with
    // the key.
    QString keyPath() const { return dir.filePath(QStringLiteral("data/MolvarSQL/protection.key")); }
};

} // namespace

TEST_F(DataProtection, ProtectedValuesOpenAgainAndHideTheValue)
{
    const TDataProtection protection(keyPath());
    // The samples cover characters with a meaning in XML, SQL and connection strings, characters
    // outside Latin-1 including one that takes two UTF-16 units, and a long text.
    for (const QString &plain : {QStringLiteral("geheim"), QStringLiteral("pa;ss\"wo'rd <&>"),
                                 QStringLiteral("\u20AC\u03A9\U0001F600"), QString(1000, u'x')}) {
        const auto sealed = protection.protect(plain);
        ASSERT_TRUE(sealed.has_value());
        EXPECT_TRUE(sealed->startsWith(QLatin1String(TDataProtection::Marker)));
        EXPECT_TRUE(TDataProtection::looksProtected(*sealed));
        EXPECT_FALSE(sealed->contains(plain));
        EXPECT_NE(protection.protect(plain), sealed) << "every sealing uses a fresh nonce";
        EXPECT_EQ(protection.unprotect(*sealed), plain);
        EXPECT_EQ(TDataProtection(keyPath()).unprotect(*sealed), plain) << "the key is kept for later runs";
    }
    // An empty text gives an empty text, without marker, and not an empty optional: the comparison
    // would fail for nullopt, which stands for failure.
    EXPECT_EQ(protection.protect(QString()), QString());
    EXPECT_EQ(protection.unprotect(QString()), QString());
}

TEST_F(DataProtection, KeyFileIsTheOwnersOnly)
{
    // The sealing is done only for its side effect of creating the key, whose modes and size are
    // checked next.
    ASSERT_TRUE(TDataProtection(keyPath()).protect(QStringLiteral("x")).has_value());
    EXPECT_EQ(modeOf(keyPath()), mode_t(0600));
    EXPECT_EQ(modeOf(QFileInfo(keyPath()).absolutePath()), mode_t(0700));
    EXPECT_EQ(QFileInfo(keyPath()).size(), 32);

    // Sealed while the key is still accepted, so that the failure to open it below can only come
    // from the changed mode.
    const auto sealed = TDataProtection(keyPath()).protect(QStringLiteral("y"));
    ASSERT_TRUE(sealed.has_value());

    // A key that others could read may have been copied: it is refused, and left as it is.
    ASSERT_EQ(::chmod(QFile::encodeName(keyPath()).constData(), 0644), 0);
    const TDataProtection loose(keyPath());
    EXPECT_FALSE(loose.unprotect(*sealed).has_value());
    EXPECT_EQ(loose.keyProblem(),
              "Het sleutelbestand\n" + keyPath()
                  + "\nis ook voor anderen toegankelijk (rechten 0644; alleen de eigenaar mag het lezen en schrijven: "
                    "0600).");
    // Sealing is refused as well, and it neither tightens the mode nor makes a new key.
    EXPECT_FALSE(loose.protect(QStringLiteral("z")).has_value());
    EXPECT_EQ(modeOf(keyPath()), mode_t(0644));

    ASSERT_EQ(::chmod(QFile::encodeName(keyPath()).constData(), 0600), 0);
    // The same object works again once the mode is right, so a refusal does not stick to it; the
    // key is checked anew and the old problem text is cleared.
    EXPECT_EQ(loose.unprotect(*sealed), QStringLiteral("y"));
    EXPECT_EQ(loose.keyProblem(), QString());
}

TEST_F(DataProtection, FoldersOnTheWayToTheKey)
{
    // A folder others can write to may lie on the way only when it is sticky, as /tmp is: then nobody can rename
    // or remove what the user made in it. The key's own folder is never writable by others.
    struct Case
    {
        const char *what;
        mode_t parentMode;
        mode_t keyFolderMode;
        bool usable;
        const char *named; // the folder the refusal names
    };
    const Case cases[] = {
        {"private folders", 0700, 0700, true, ""},
        {"a sticky shared folder above", 01777, 0700, true, ""},
        {"a shared folder above that is not sticky", 0777, 0700, false, "shared"},
        {"a key folder its group can write to", 0755, 0770, false, "shared/MolvarSQL"},
        {"a sticky shared key folder", 0755, 01777, false, "shared/MolvarSQL"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Each case has a base folder of its own, so a key made in one case cannot be found by the
        // next.
        QTemporaryDir base;
        const QString parent = base.filePath(QStringLiteral("shared"));
        const QString folder = parent + QStringLiteral("/MolvarSQL");
        const QString key = folder + QStringLiteral("/protection.key");
        ASSERT_TRUE(QDir().mkpath(folder));
        // The modes are set after the folders are made, because the umask limits what mkpath gives
        // them, while chmod sets exactly these bits.
        ASSERT_EQ(::chmod(QFile::encodeName(parent).constData(), c.parentMode), 0);
        ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), c.keyFolderMode), 0);
        const TDataProtection protection(key);
        EXPECT_EQ(protection.protect(QStringLiteral("geheim")).has_value(), c.usable);
        EXPECT_EQ(QFileInfo::exists(key), c.usable) << "no key is made in a folder that is refused";
        if (!c.usable) {
            // The line break after the path makes the match exact: a message about
            // shared/MolvarSQL does not pass where shared is expected.
            EXPECT_TRUE(protection.keyProblem().startsWith("De map\n" + base.filePath(QLatin1String(c.named)) + "\n"))
                << protection.keyProblem().toStdString();
        }
    }

    // A link on the way is resolved once, and the folders it leads to are the ones checked.
    const QString real = dir.filePath(QStringLiteral("real"));
    ASSERT_TRUE(QDir().mkpath(real));
    ASSERT_TRUE(QFile::link(real, dir.filePath(QStringLiteral("via"))));
    // Sealed through the link and opened through the real folder, which works only if the key was
    // created in the folder the link leads to.
    const auto sealed = TDataProtection(dir.filePath(QStringLiteral("via/protection.key"))).protect("x");
    ASSERT_TRUE(sealed.has_value());
    EXPECT_EQ(TDataProtection(real + QStringLiteral("/protection.key")).unprotect(*sealed), QStringLiteral("x"));
}

TEST_F(DataProtection, OpeningDoesNotMakeAKey)
{
    const QString other = dir.filePath(QStringLiteral("other.key"));
    const auto sealed = TDataProtection(keyPath()).protect(QStringLiteral("geheim"));
    ASSERT_TRUE(sealed.has_value());
    // The value was sealed with the key at keyPath(), so a newly made key could not open it; the
    // attempt must fail without leaving a file behind.
    EXPECT_FALSE(TDataProtection(other).unprotect(*sealed).has_value());
    EXPECT_FALSE(QFileInfo::exists(other));
}

TEST_F(DataProtection, TextsThatDoNotOpen)
{
    const TDataProtection protection(keyPath());
    const QString sealed = protection.protect(QStringLiteral("geheim")).value();
    const QString body = sealed.mid(int(strlen(TDataProtection::Marker)));
    // One bit changed in the sealed bytes themselves (a changed base64 padding bit would decode the same).
    QByteArray bytes = QByteArray::fromBase64(body.toLatin1());
    // Flips the lowest bit of the last sealed byte. The length stays the same and the text is
    // encoded again properly, so neither the marker nor the base64 gives the damage away.
    bytes[bytes.size() - 1] = char(bytes[bytes.size() - 1] ^ 0x01);
    const QString flipped = QString::fromLatin1(TDataProtection::Marker) + QString::fromLatin1(bytes.toBase64());

    const TDataProtection otherKey(dir.filePath(QStringLiteral("other.key")));
    // Creates the second key file. Without it the first case would fail for a missing key instead
    // of a wrong one.
    ASSERT_TRUE(otherKey.protect(QStringLiteral("make the other key")).has_value());

    struct Case
    {
        const char *what;
        // A reference, so both protection objects must outlive the table. Only the first case uses
        // the wrong key; the others use the right one on a changed text.
        const TDataProtection &by;
        QString text;
    };
    const Case cases[] = {
        {"another user's key", otherKey, sealed},
        {"damaged", protection, flipped},
        {"cut short", protection, sealed.left(sealed.size() - 8)},
        {"another marker version", protection, QStringLiteral("MVP2:") + body},
        {"not base64", protection, QStringLiteral("MVP1:@@@@")},
        {"marker only", protection, QStringLiteral("MVP1:")},
        {"plain value", protection, QStringLiteral("geheim")},
    };
    for (const auto &c : cases)
        EXPECT_FALSE(c.by.unprotect(c.text).has_value()) << c.what;
    // The unchanged text still opens afterwards, so the failures above came from the texts and not
    // from the key.
    EXPECT_EQ(protection.unprotect(sealed), QStringLiteral("geheim"));
}

TEST_F(DataProtection, DamagedKeyFileIsNeitherUsedNorReplaced)
{
    QDir().mkpath(QFileInfo(keyPath()).absolutePath());
    QFile file(keyPath());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("too short");
    file.close();
    // With mode 0600 the permissions are in order, which leaves the length of 9 bytes instead of
    // 32 as the reason for the refusal.
    ASSERT_TRUE(file.setPermissions(QFile::ReadOwner | QFile::WriteOwner));
    const TDataProtection damaged(keyPath());
    EXPECT_FALSE(damaged.protect(QStringLiteral("geheim")).has_value());
    EXPECT_EQ(damaged.keyProblem(),
              "Het sleutelbestand\n" + keyPath() + "\nis beschadigd: het is geen sleutel van 32 bytes.");
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), QByteArray("too short"));
}

TEST_F(DataProtection, OnlyARegularFileOfTheUsersOwnIsAKey)
{
    const QString own = dir.filePath(QStringLiteral("own/protection.key"));
    const auto sealed = TDataProtection(own).protect(QStringLiteral("geheim"));
    ASSERT_TRUE(sealed.has_value());
    QFile ownKey(own);
    ASSERT_TRUE(ownKey.open(QIODevice::ReadOnly));
    // Kept for the end of the test, where the same bytes in a regular file must open the value
    // that the cases could not.
    const QByteArray keyBytes = ownKey.readAll();

    QDir().mkpath(QFileInfo(keyPath()).absolutePath());
    const QByteArray path = QFile::encodeName(keyPath());
    struct Case
    {
        const char *what;
        // Called inside the loop and not while the table is built, because all cases put something
        // different at the same path.
        std::function<bool()> layOut;
        const char *problem;
    };
    const Case cases[] = {
        {"a symbolic link to the user's key", [&] { return QFile::link(own, keyPath()); },
         "is een symbolische koppeling en wordt niet gevolgd."},
        {"a pipe (opened without waiting for a writer)", [&] { return ::mkfifo(path.constData(), 0600) == 0; },
         "is geen gewoon bestand."},
        {"a folder", [&] { return QDir().mkdir(keyPath()); }, "is geen gewoon bestand."},
        {"no file", [] { return true; }, "bestaat niet."},
    };
    // After each case the path is cleared for the next: unlink removes a link or a pipe, rmdir a
    // folder, and the call that does not fit simply fails. Unlinking the link leaves the key it
    // points to in place.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(c.layOut());
        const TDataProtection protection(keyPath());
        EXPECT_FALSE(protection.unprotect(*sealed).has_value());
        EXPECT_EQ(protection.keyProblem(), "Het sleutelbestand\n" + keyPath() + "\n" + QLatin1String(c.problem));
        ::unlink(path.constData());
        ::rmdir(path.constData());
    }
    // The same bytes as a file of the user's own open the value.
    QFile copy(keyPath());
    ASSERT_TRUE(copy.open(QIODevice::WriteOnly));
    copy.write(keyBytes);
    copy.close();
    // A newly written file usually gets a mode that others can read, and the key would then be
    // refused for that reason.
    ASSERT_EQ(::chmod(path.constData(), 0600), 0);
    EXPECT_EQ(TDataProtection(keyPath()).unprotect(*sealed), QStringLiteral("geheim"));
}

TEST_F(DataProtection, KeyPathFromEnvironmentOrDataFolder)
{
    // Both variables hold for the whole process, so their values are put back at the end for the
    // tests that follow.
    const QByteArray savedKey = qgetenv("MOLVAR_PROTECTION_KEY");
    const QByteArray savedData = qgetenv("XDG_DATA_HOME");
    const QString fromEnv = dir.filePath(QStringLiteral("env.key"));
    qputenv("MOLVAR_PROTECTION_KEY", QFile::encodeName(fromEnv));
    EXPECT_EQ(TDataProtection().keyFilePath(), fromEnv);
    qunsetenv("MOLVAR_PROTECTION_KEY");
    // With the key variable gone, the path is built from the data folder. A path given to the
    // constructor, as in the last check, is used instead of that default.
    qputenv("XDG_DATA_HOME", QFile::encodeName(dir.path()));
    EXPECT_EQ(TDataProtection().keyFilePath(), dir.path() + QStringLiteral("/MolvarSQL/protection.key"));
    EXPECT_EQ(TDataProtection(keyPath()).keyFilePath(), keyPath());
    qputenv("MOLVAR_PROTECTION_KEY", savedKey);
    qputenv("XDG_DATA_HOME", savedData);
}
