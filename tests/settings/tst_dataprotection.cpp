#include "DataProtection.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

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
    QString keyPath() const { return dir.filePath(QStringLiteral("data/MolvarSQL/protection.key")); }
};

} // namespace

TEST_F(DataProtection, ProtectedValuesOpenAgainAndHideTheValue)
{
    const TDataProtection protection(keyPath());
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
    EXPECT_EQ(protection.protect(QString()), QString());
    EXPECT_EQ(protection.unprotect(QString()), QString());
}

TEST_F(DataProtection, KeyFileIsTheOwnersOnly)
{
    ASSERT_TRUE(TDataProtection(keyPath()).protect(QStringLiteral("x")).has_value());
    EXPECT_EQ(modeOf(keyPath()), mode_t(0600));
    EXPECT_EQ(modeOf(QFileInfo(keyPath()).absolutePath()), mode_t(0700));
    EXPECT_EQ(QFileInfo(keyPath()).size(), 32);

    ASSERT_EQ(::chmod(QFile::encodeName(keyPath()).constData(), 0644), 0);
    const auto sealed = TDataProtection(keyPath()).protect(QStringLiteral("y"));
    ASSERT_TRUE(sealed.has_value());
    EXPECT_EQ(modeOf(keyPath()), mode_t(0600)) << "loose permissions are tightened on use";
    EXPECT_EQ(TDataProtection(keyPath()).unprotect(*sealed), QStringLiteral("y"));
}

TEST_F(DataProtection, OpeningDoesNotMakeAKey)
{
    const QString other = dir.filePath(QStringLiteral("other.key"));
    const auto sealed = TDataProtection(keyPath()).protect(QStringLiteral("geheim"));
    ASSERT_TRUE(sealed.has_value());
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
    bytes[bytes.size() - 1] = char(bytes[bytes.size() - 1] ^ 0x01);
    const QString flipped = QString::fromLatin1(TDataProtection::Marker) + QString::fromLatin1(bytes.toBase64());

    const TDataProtection otherKey(dir.filePath(QStringLiteral("other.key")));
    ASSERT_TRUE(otherKey.protect(QStringLiteral("make the other key")).has_value());

    struct Case
    {
        const char *what;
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
    EXPECT_EQ(protection.unprotect(sealed), QStringLiteral("geheim"));
}

TEST_F(DataProtection, DamagedKeyFileIsNeitherUsedNorReplaced)
{
    QDir().mkpath(QFileInfo(keyPath()).absolutePath());
    QFile file(keyPath());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("too short");
    file.close();
    EXPECT_FALSE(TDataProtection(keyPath()).protect(QStringLiteral("geheim")).has_value());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), QByteArray("too short"));
}

TEST_F(DataProtection, KeyPathFromEnvironmentOrDataFolder)
{
    const QByteArray savedKey = qgetenv("MOLVAR_PROTECTION_KEY");
    const QByteArray savedData = qgetenv("XDG_DATA_HOME");
    const QString fromEnv = dir.filePath(QStringLiteral("env.key"));
    qputenv("MOLVAR_PROTECTION_KEY", QFile::encodeName(fromEnv));
    EXPECT_EQ(TDataProtection().keyFilePath(), fromEnv);
    qunsetenv("MOLVAR_PROTECTION_KEY");
    qputenv("XDG_DATA_HOME", QFile::encodeName(dir.path()));
    EXPECT_EQ(TDataProtection().keyFilePath(), dir.path() + QStringLiteral("/MolvarSQL/protection.key"));
    EXPECT_EQ(TDataProtection(keyPath()).keyFilePath(), keyPath());
    qputenv("MOLVAR_PROTECTION_KEY", savedKey);
    qputenv("XDG_DATA_HOME", savedData);
}
