// The sealed SQL password, PIN code and script server password in a settings file that every account of an
// installation shares, when a run cannot use its key: a key missing, damaged, readable by others, a link, a pipe,
// in a folder others can change, another user's, planted by another user, and another account's run. Each run
// reads the values as empty, names the key file (or its folder) in its warning, stores no new password with a key
// it refused, and leaves the settings file byte for byte as it was, so the owner's next run opens every value
// again. Runs are processes of their own (settings_run); those of "another user" run as nobody.
#include "DataProtection.h"
#include "support/OtherUser.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <sys/stat.h>

namespace {

const QString kPaswoord = QStringLiteral("Sql-Geheim-4711");
const QString kPincode = QStringLiteral("0042");
const QString kFtpPaswoord = QStringLiteral("Ftp-Geheim-0815");

struct RunOutput
{
    int exitCode = -1;
    QMap<QString, QString> values;
    QString errors;
    QString operator[](const char *name) const { return values.value(QLatin1String(name)); }
};

mode_t modeOf(const QString &path)
{
    struct stat st
    {
    };
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode & 07777 : mode_t(0);
}

QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// What a key path holds, without ever opening a pipe: a file's bytes, or what a link points to.
QByteArray contentOf(const QString &path)
{
    struct stat st
    {
    };
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return "(none)";
    if (S_ISLNK(st.st_mode))
        return "link to " + QFile::encodeName(QFileInfo(path).symLinkTarget());
    if (!S_ISREG(st.st_mode))
        return "(no file)";
    return fileBytes(path);
}

bool putFile(const QString &path, const QByteArray &bytes, mode_t mode)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        return false;
    file.close();
    return ::chmod(QFile::encodeName(path).constData(), mode) == 0;
}

bool makeFolder(const QString &path, mode_t mode)
{
    return QDir().mkpath(path) && ::chmod(QFile::encodeName(path).constData(), mode) == 0;
}

// Where a case puts the key, and the path its warning must name.
struct KeyLayout
{
    QString key;
    QString named;
};

class SecretsAtRest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        // Others may pass through the test's folder to the folders made for them; nobody else may write in it. The
        // program folder is the installation's, where every account writes its settings.
        ASSERT_EQ(::chmod(QFile::encodeName(m_dir.path()).constData(), 0755), 0);
        ASSERT_TRUE(makeFolder(path("program"), 0777));
        // The owner's first run: secrets typed into the file by hand come back sealed with the owner's key.
        ASSERT_TRUE(putFile(settingsPath(),
                            "<?xml version=\"1.0\" encoding=\"iso-8859-1\"?>\r\n<Configuration>\r\n  <Hoofdscherm>\r\n"
                            "    <P_PASWOORD_Text>"
                                + kPaswoord.toLatin1() + "</P_PASWOORD_Text>\r\n    <P_PINCODE_Text>"
                                + kPincode.toLatin1() + "</P_PINCODE_Text>\r\n    <P_FTPPASWOORD_Text>"
                                + kFtpPaswoord.toLatin1()
                                + "</P_FTPPASWOORD_Text>\r\n  </Hoofdscherm>\r\n</Configuration>\r\n",
                            0666));
        const RunOutput first = run(ownKey());
        ASSERT_EQ(first.exitCode, 0) << first.errors.toStdString();
        m_sealedFile = fileBytes(settingsPath());
        for (const QString &secret : {kPaswoord, kPincode, kFtpPaswoord})
            ASSERT_FALSE(m_sealedFile.contains(secret.toLatin1()));
        ASSERT_EQ(m_sealedFile.count(TDataProtection::Marker), 3);
        expectOwnerOpensEverything();
    }

    QString path(const QString &name) const { return m_dir.filePath(name); }
    QString settingsPath() const { return path(QStringLiteral("program/MolvarSQLServer.xml")); }
    QString ownKey() const { return path(QStringLiteral("own/protection.key")); }

    // One run of the settings store with key file `key`, as this user or as the other one, typing a new SQL
    // password when one is given.
    RunOutput run(const QString &key, bool asOtherUser = false, const QString &newPaswoord = {})
    {
        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("MOLVAR_PROTECTION_KEY"), key);
        process.setProcessEnvironment(env);
        if (asOtherUser)
            OtherUser::RunAs(process);
        QStringList arguments {path(QStringLiteral("program"))};
        if (!newPaswoord.isEmpty())
            arguments << newPaswoord;
        // The other user starts a copy it can reach, wherever the build folder lies.
        process.start(asOtherUser ? OtherUser::Reachable(QStringLiteral(SETTINGS_RUN)) : QStringLiteral(SETTINGS_RUN),
                      arguments);
        RunOutput output;
        if (!process.waitForStarted(30000) || !process.waitForFinished(60000)) {
            process.kill();
            process.waitForFinished(5000);
            output.errors = QStringLiteral("the run did not end");
            return output;
        }
        output.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
        output.errors = QString::fromLocal8Bit(process.readAllStandardError());
        for (const QString &line : QString::fromUtf8(process.readAllStandardOutput()).split(u'\n')) {
            const qsizetype sign = line.indexOf(u'=');
            if (sign > 0)
                output.values.insert(line.left(sign), line.mid(sign + 1));
        }
        return output;
    }

    // The owner's own key opens every stored value, and the run leaves the file as it was.
    void expectOwnerOpensEverything()
    {
        const RunOutput own = run(ownKey());
        ASSERT_EQ(own.exitCode, 0) << own.errors.toStdString();
        EXPECT_EQ(own["paswoord"], kPaswoord);
        EXPECT_EQ(own["pincode"], kPincode);
        EXPECT_EQ(own["ftppaswoord"], kFtpPaswoord);
        EXPECT_EQ(own["secrets-problem"], QString());
        EXPECT_EQ(fileBytes(settingsPath()), m_sealedFile) << "unchanged secrets are written back as they were";
    }

    // A copy of the owner's key at `key` (its folder made with `folderMode`), with the given mode.
    void copyOwnKey(const QString &key, mode_t folderMode, mode_t mode)
    {
        ASSERT_TRUE(makeFolder(QFileInfo(key).absolutePath(), folderMode));
        ASSERT_TRUE(putFile(key, fileBytes(ownKey()), mode));
    }

    // Runs a shell command as the other user.
    void asOtherUser(const QString &command)
    {
        QProcess process;
        OtherUser::RunAs(process);
        process.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), command});
        ASSERT_TRUE(process.waitForFinished(60000));
        ASSERT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
    }

    // Every key that cannot be used, one layout at a time: those of this account alone, or those that give files
    // to another account or run as it.
    void keyThatCannotBeUsed(bool otherUserCases);

    QTemporaryDir m_dir;
    QByteArray m_sealedFile;
};

TEST_F(SecretsAtRest, AKeyThatCannotBeUsedLosesNothing)
{
    keyThatCannotBeUsed(false);
}

TEST_F(SecretsAtRest, AKeyThatCannotBeUsedLosesNothingAcrossAccounts)
{
    if (!OtherUser::Available())
        GTEST_SKIP() << "only root can act as another user";
    keyThatCannotBeUsed(true);
}

void SecretsAtRest::keyThatCannotBeUsed(bool otherUserCases)
{
    struct Case
    {
        const char *name;
        bool needsOtherUser; // the case gives files to the other user or runs as it
        bool runAsOtherUser;
        bool warns; // a key that works but is another one: no warning, the values simply do not open
        bool typesPassword; // the run types a new SQL password, which must not be sealed with a refused key
        std::function<KeyLayout()> layOut;
    };
    const QString gone = path("own/gone/protection.key");
    const Case cases[] = {
        {"no key file", false, false, true, false,
         [&] {
             return KeyLayout {gone, gone};
         }},
        {"a damaged key (31 bytes)", false, false, true, true,
         [&] {
             const QString key = path("damaged/protection.key");
             makeFolder(QFileInfo(key).absolutePath(), 0700);
             putFile(key, fileBytes(ownKey()).left(31), 0600);
             return KeyLayout {key, key};
         }},
        {"a key that others can read", false, false, true, true,
         [&] {
             const QString key = path("loose/protection.key");
             copyOwnKey(key, 0700, 0644);
             return KeyLayout {key, key};
         }},
        {"a symbolic link at the key path", false, false, true, true,
         [&] {
             const QString key = path("linked/protection.key");
             makeFolder(QFileInfo(key).absolutePath(), 0700);
             QFile::link(ownKey(), key);
             return KeyLayout {key, key};
         }},
        {"a pipe at the key path", false, false, true, true,
         [&] {
             const QString key = path("pipe/protection.key");
             makeFolder(QFileInfo(key).absolutePath(), 0700);
             ::mkfifo(QFile::encodeName(key).constData(), 0600);
             return KeyLayout {key, key};
         }},
        {"a key folder that its group can write to", false, false, true, true,
         [&] {
             const QString key = path("group/protection.key");
             copyOwnKey(key, 0770, 0600);
             return KeyLayout {key, path("group")};
         }},
        {"a key of another user", true, false, true, true,
         [&] {
             const QString key = path("foreign/protection.key");
             copyOwnKey(key, 0700, 0600);
             OtherUser::Give(key);
             return KeyLayout {key, key};
         }},
        {"a key planted by another user in a shared folder", true, false, true, true,
         [&] {
             const QString key = path("shared/protection.key");
             makeFolder(path("shared"), 01777);
             asOtherUser(QStringLiteral("head -c 32 /dev/urandom > '%1'; chmod 600 '%1'").arg(key));
             return KeyLayout {key, path("shared")};
         }},
        {"another account's run, without a key of its own", true, true, true, false,
         [&] {
             const QString key = path("other/protection.key");
             makeFolder(path("other"), 0700);
             OtherUser::Give(path("other"));
             return KeyLayout {key, key};
         }},
        {"another account's run, pointed at the owner's key", true, true, true, true,
         [&] {
             const QString key = path("handed/protection.key");
             copyOwnKey(key, 0700, 0644); // readable for the other user, but the owner's
             OtherUser::Give(path("handed"));
             return KeyLayout {key, key};
         }},
        {"another account's run with a key of its own", true, true, false, false,
         [&] {
             // The other user's key, made by a run of its own in an installation of its own.
             const QString key = path("other-own/protection.key");
             makeFolder(path("other-own"), 0700);
             OtherUser::Give(path("other-own"));
             QProcess process;
             OtherUser::RunAs(process);
             QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
             env.insert(QStringLiteral("MOLVAR_PROTECTION_KEY"), key);
             process.setProcessEnvironment(env);
             makeFolder(path("other-program"), 0777);
             process.start(OtherUser::Reachable(QStringLiteral(SETTINGS_RUN)),
                           {path("other-program"), QStringLiteral("eigen")});
             process.waitForFinished(60000);
             return KeyLayout {key, QString()};
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needsOtherUser != otherUserCases)
            continue;
        ASSERT_TRUE(putFile(settingsPath(), m_sealedFile, 0666)); // a failed case does not carry over
        const KeyLayout layout = c.layOut();
        const QByteArray keyBefore = contentOf(layout.key);
        const mode_t keyModeBefore = modeOf(layout.key);
        const long keyOwnerBefore = OtherUser::OwnerOf(layout.key);

        const RunOutput out
            = run(layout.key, c.runAsOtherUser, c.typesPassword ? QStringLiteral("Nieuw-99") : QString());
        ASSERT_EQ(out.exitCode, 0) << out.errors.toStdString();
        EXPECT_EQ(out["uid"], QString::number(c.runAsOtherUser ? OtherUser::Uid : ::geteuid()));
        EXPECT_EQ(out["paswoord"], QString());
        EXPECT_EQ(out["pincode"], QString());
        EXPECT_EQ(out["ftppaswoord"], QString());
        if (c.warns) {
            EXPECT_TRUE(out["secrets-problem"].contains(u'|' + layout.named + u'|'))
                << out["secrets-problem"].toStdString();
        } else {
            EXPECT_EQ(out["secrets-problem"], QString());
            EXPECT_TRUE(QFileInfo::exists(layout.key)) << "the other user's own key was made";
        }
        if (c.typesPassword) {
            EXPECT_TRUE(out["unsealed-problem"].contains(u'|' + layout.named + u'|'))
                << out["unsealed-problem"].toStdString();
        } else {
            EXPECT_EQ(out["unsealed-problem"], QString());
        }
        EXPECT_EQ(out["written"], QStringLiteral("1"));
        EXPECT_EQ(fileBytes(settingsPath()), m_sealedFile) << "every sealed value is kept byte for byte";

        // The refused key file is left as it was; none is made in its place.
        EXPECT_EQ(contentOf(layout.key), keyBefore);
        EXPECT_EQ(modeOf(layout.key), keyModeBefore);
        EXPECT_EQ(OtherUser::OwnerOf(layout.key), keyOwnerBefore);
        EXPECT_FALSE(QFileInfo::exists(gone));

        expectOwnerOpensEverything();
    }
}

} // namespace
