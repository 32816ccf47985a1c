// Configuration transfer files without a window: the bytes written, the reading rules, and saving and loading
// through real files (owner-only, replaced in one step, the system's message on failure).
#include "MolvarError.h"
#include "TransferFile.h"
#include "support/FilePermissionCheck.h"
#include "support/OtherUser.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>

// Readable failure messages: the eight values by key.
void PrintTo(const TTransferSettings &s, std::ostream *out)
{
    // GoogleTest finds this function through the namespace of its argument, so it has to stay
    // outside the unnamed namespace below. Each key carries a pointer to its member, so the loop
    // needs no member names.
    for (const TTransferKey &key : TransferKeys())
        *out << key.key << "=[" << (s.*key.value).toStdString() << "] ";
}

namespace {

QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    // The marker makes a file that cannot be opened differ from an empty one in a comparison.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

// Returns void because the ASSERT macros need it. They leave only this helper: the calling test
// goes on after a failure.
void putFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

mode_t modeOf(const QString &path)
{
    struct stat st
    {
    };
    // The mask keeps the sticky and set-id bits beside the permissions. A missing file gives 0,
    // which matches none of the modes expected here.
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// Writes the byte-order mark and then two bytes per QChar: Ł (U+0141) becomes 41 01 little-endian
// and 01 41 big-endian.
QByteArray utf16(const QString &text, bool bigEndian)
{
    QByteArray out = bigEndian ? QByteArray("\xFE\xFF") : QByteArray("\xFF\xFE");
    for (const QChar c : text) {
        const char hi = char(c.unicode() >> 8), lo = char(c.unicode() & 0xFF);
        out.append(bigEndian ? hi : lo).append(bigEndian ? lo : hi);
    }
    return out;
}

// What the file of ordinary.zmd (written by hand) carries.
TTransferSettings ordinary()
{
    // The values carry what could go wrong while staying within Windows-1252: a euro sign, an
    // accent, "=" and ";" inside the password, and a PIN whose leading zeros must survive.
    return {.sqlServer = "srv01\\SQLEXPRESS",
            .inlognaam = "beheerder",
            .paswoord = QString::fromUtf8("Ge€h=eim;1"),
            .database = "master",
            .zosId = "12",
            .pincode = "0042",
            .locatieDatabase = QString::fromUtf8("D:\\Données\\Molvar"),
            .btwNummer = "BE0123.456.789"};
}

// Values by key; the keys not named stay empty.
TTransferSettings values(std::initializer_list<std::pair<const char *, QString>> pairs)
{
    TTransferSettings s;
    for (const auto &[name, value] : pairs) {
        const auto &keys = TransferKeys();
        // The comparison is exact in case, so names are written here as TransferKeys() spells
        // them. A misspelt name fails the test instead of quietly leaving its value empty.
        const auto key
            = std::find_if(keys.begin(), keys.end(), [&](const TTransferKey &k) { return qstrcmp(k.key, name) == 0; });
        if (key == keys.end())
            ADD_FAILURE() << "no key " << name;
        else
            s.*key->value = value;
    }
    return s;
}

class TransferFile : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(m_dir.isValid()); }
    QString path(const QString &name) const { return m_dir.filePath(name); }
    QStringList entries() const
    {
        // Hidden entries are listed too, so a temporary file left under a dot name would show.
        return QDir(m_dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    }

    QTemporaryDir m_dir;
};

TEST_F(TransferFile, OrdinaryValuesGiveTheBytesOfTheHandWrittenFile)
{
    const QByteArray expected = fileBytes(QStringLiteral(MOLVAR_TRANSFER_FIXTURES "/ordinary.zmd"));
    // Guards against a missing or converted fixture. The total is one byte per character plus CR
    // LF after each of the eight lines: the first takes 12 for key and sign, 16 for the value and
    // 2 for the break, 30 of the 184.
    ASSERT_EQ(expected.size(), 184);
    EXPECT_EQ(TransferFileBytes(ordinary()), expected);

    SaveTransferFile(path("ordinary.zmd"), ordinary());
    EXPECT_EQ(fileBytes(path("ordinary.zmd")), expected);
    EXPECT_EQ(modeOf(path("ordinary.zmd")), 0600u);
    // Loads the fixture, not the file just saved, so the reader is tested apart from the writer.
    EXPECT_EQ(LoadTransferFile(QStringLiteral(MOLVAR_TRANSFER_FIXTURES "/ordinary.zmd")), ordinary());
}

TEST_F(TransferFile, SaveThenLoadRestoresEveryValueExactly)
{
    // Puts the same text under each key, so that no single key can be treated differently
    // unnoticed.
    const auto withAll = [](const QString &v) {
        TTransferSettings s;
        for (const TTransferKey &key : TransferKeys())
            s.*key.value = v;
        return s;
    };
    struct Case
    {
        const char *name;
        TTransferSettings values;
        bool utf8; // written in UTF-8 with a byte-order mark
    };
    // Blanks belong to the value, even when it is nothing else: neither saving nor loading may
    // trim them.
    TTransferSettings blanks = ordinary();
    blanks.sqlServer = "  srv01 ";
    blanks.paswoord = " geheim\t";
    blanks.btwNummer = " ";
    TTransferSettings signs = ordinary();
    // Begins with "=", so the line holds two signs in a row; only the first one separates key from
    // value.
    signs.paswoord = "=a=b;;c=;\"'";
    TTransferSettings noZos = ordinary();
    noZos.zosId.clear();
    TTransferSettings outside = ordinary();
    // Ł and the Japanese characters have no place in Windows-1252, and the taxi below takes two
    // UTF-16 units. These values force the file into UTF-8.
    outside.locatieDatabase = QString::fromUtf8("D:\\Łódź\\東京");
    outside.paswoord = QString::fromUtf8("taxi🚕");
    const Case cases[] = {
        {"ordinary", ordinary(), false},
        {"leading and trailing blanks", blanks, false},
        {"= and ; in the password", signs, false},
        {"empty ZOS ID", noZos, false},
        {"accented Windows-1252 text", withAll(QString::fromUtf8("Ærø Café ‰ Š €")), false},
        {"text outside Windows-1252", outside, true},
        {"everything empty", TTransferSettings(), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString file = path(QString::fromLatin1(c.name) + ".zmd");
        SaveTransferFile(file, c.values);
        const QByteArray bytes = fileBytes(file);
        EXPECT_EQ(bytes.startsWith("\xEF\xBB\xBF"), c.utf8);
        // No case has a question mark in its values, so one in the file would be the usual
        // substitute for a character the encoding could not hold.
        EXPECT_FALSE(bytes.contains('?'));
        // Eight line breaks even when all values are empty: a key without a value still gets its
        // line.
        EXPECT_EQ(bytes.count("\r\n"), 8);
        EXPECT_EQ(modeOf(file), 0600u);
        const TTransferSettings back = LoadTransferFile(file);
        EXPECT_EQ(back, c.values);
    }
    // An empty value is written as the key, the sign and nothing more, in its usual place between
    // its neighbours.
    EXPECT_TRUE(fileBytes(path("empty ZOS ID.zmd")).contains("\r\nP_ZOSID=\r\nP_PINCODE=0042\r\n"));
    EXPECT_TRUE(fileBytes(path("everything empty.zmd")).startsWith("P_SQLSERVER=\r\nP_INLOGNAAM=\r\n"));
}

TEST_F(TransferFile, ReadingRules)
{
    struct Case
    {
        const char *name;
        QByteArray bytes;
        TTransferSettings expected;
    };
    // With repeated keys the first line wins even when it is empty: P_PINCODE= keeps the later 9
    // out. Some literals are split after a hex escape because the next letter, e or d, would
    // otherwise be read as a further hex digit. The last one needs its length of 12 spelled out,
    // since it holds a zero byte at which a plain literal would be cut off.
    const Case cases[] = {
        {"lower-case keys", "p_sqlserver=host\r\np_paswoord=pw\r\nbtwNUMMER=BE1\r\nlocatiedatabase=D:\\db\r\n",
         values({{"P_SQLSERVER", "host"}, {"P_PASWOORD", "pw"}, {"LocatieDatabase", "D:\\db"}, {"BTWnummer", "BE1"}})},
        {"blanks around the sign: the key does not match",
         "P_SQLSERVER = host\r\n P_INLOGNAAM=sa\r\nP_DATABASE= master \r\n", values({{"P_DATABASE", " master "}})},
        {"a key given twice: the first wins", "P_ZOSID=12\r\np_zosid=13\r\nP_ZOSID=\r\nP_PINCODE=\r\nP_PINCODE=9\r\n",
         values({{"P_ZOSID", "12"}})},
        {"lines without a sign", "P_SQLSERVER\r\n[algemeen]\r\n\r\nP_INLOGNAAM=sa\r\n",
         values({{"P_INLOGNAAM", "sa"}})},
        {"everything after the first sign", "P_PASWOORD= a=b ; \r\nP_PINCODE==\r\n",
         values({{"P_PASWOORD", " a=b ; "}, {"P_PINCODE", "="}})},
        {"Windows-1252 bytes",
         "LocatieDatabase=D:\\Donn\xE9"
         "es\r\nP_PINCODE=\x80\x9F\r\n",
         values({{"P_PINCODE", QString::fromUtf8("€Ÿ")}, {"LocatieDatabase", QString::fromUtf8("D:\\Données")}})},
        {"UTF-8 with a byte-order mark",
         "\xEF\xBB\xBFP_SQLSERVER=\xC5\x81\xC3\xB3"
         "d\xC5\xBA\r\nBTWnummer=\xE6\x9D\xB1\xE4\xBA\xAC\r\n",
         values({{"P_SQLSERVER", QString::fromUtf8("Łódź")}, {"BTWnummer", QString::fromUtf8("東京")}})},
        {"UTF-8 without a byte-order mark reads as Windows-1252", "P_SQLSERVER=Caf\xC3\xA9\r\n",
         values({{"P_SQLSERVER", QString::fromUtf8("CafÃ©")}})},
        {"UTF-16 little-endian", utf16(QString::fromUtf8("P_SQLSERVER=Łódź\r\np_zosid=東京\r\n"), false),
         values({{"P_SQLSERVER", QString::fromUtf8("Łódź")}, {"P_ZOSID", QString::fromUtf8("東京")}})},
        {"UTF-16 big-endian", utf16(QString::fromUtf8("P_SQLSERVER=Łódź\r\np_zosid=東京\r\n"), true),
         values({{"P_SQLSERVER", QString::fromUtf8("Łódź")}, {"P_ZOSID", QString::fromUtf8("東京")}})},
        {"CR, LF and CR LF mixed, no end after the last line",
         "P_SQLSERVER=a\rP_INLOGNAAM=b\nP_PASWOORD=c\r\n\n\rP_DATABASE=d\r\rP_ZOSID=e",
         values(
             {{"P_SQLSERVER", "a"}, {"P_INLOGNAAM", "b"}, {"P_PASWOORD", "c"}, {"P_DATABASE", "d"}, {"P_ZOSID", "e"}})},
        {"an empty file", "", values({})},
        {"only a byte-order mark", "\xFF\xFE", values({})},
        {"a file of another kind",
         QByteArray("<?xml version=\"1.0\" encoding=\"iso-8859-1\"?>\r\n<Configuration>\r\n"
                    "  <P_SQLSERVER_Text>x</P_SQLSERVER_Text>\r\n")
             + QByteArray("\x89PNG\r\n\x1A\n\x00\x01=\xFF", 12),
         values({})},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The bytes are first read straight from memory, so a failure here lies in the reading
        // rules and not in the file handling.
        const TTransferSettings read = ReadTransferFile(c.bytes);
        EXPECT_EQ(read, c.expected);
        // The same through a real file.
        const QString file = path("read.zmd");
        // The same name serves all cases; putFile() truncates it, so nothing of a longer earlier
        // case remains.
        putFile(file, c.bytes);
        EXPECT_EQ(LoadTransferFile(file), c.expected);
    }
}

TEST_F(TransferFile, ReplacingAFileMakesItOwnerOnly)
{
    const QString file = path("bestaand.zmd");
    putFile(file, "P_SQLSERVER=oud\r\n");
    // Starts from 0644, so the 0600 checked below can only come from the save.
    ASSERT_TRUE(
        QFile::setPermissions(file, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther));
    SaveTransferFile(file, ordinary());
    EXPECT_EQ(modeOf(file), 0600u);
    EXPECT_EQ(LoadTransferFile(file), ordinary());
    // The only entry is the file itself: replacing it leaves no temporary file in the folder.
    EXPECT_EQ(entries(), QStringList({"bestaand.zmd"}));
}

TEST_F(TransferFile, FailedSaveLeavesTheOldFileWhole)
{
    const QString file = path("bestaand.zmd");
    putFile(file, "P_SQLSERVER=oud\r\n");
    const QByteArray before = fileBytes(file);

    // The file system lets no file grow past a few bytes, as a full disk would.
    struct rlimit saved
    {
    };
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    // Writing past the limit raises SIGXFSZ, which ends the process by default. Ignored, it lets
    // the write fail with EFBIG, the "File too large" of the expected message.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    // Well under the 184 bytes that ordinary() takes. Only the soft limit is lowered, because a
    // process without privileges may raise that again but not the hard one.
    small.rlim_cur = 32;
    ::setrlimit(RLIMIT_FSIZE, &small);
    // Stays empty when nothing is thrown, so a save that wrongly succeeds fails the comparison
    // below.
    QString message;
    try {
        SaveTransferFile(file, ordinary());
    } catch (const EMolvarError &e) {
        message = e.message();
    }
    ::setrlimit(RLIMIT_FSIZE, &saved);
    // Limit and handler are put back before the checks, so that they and the test's own output run
    // under normal conditions.
    std::signal(SIGXFSZ, oldHandler);

    EXPECT_EQ(message, QStringLiteral("Kan bestand \"%1\" niet bewaren: File too large").arg(file));
    EXPECT_EQ(fileBytes(file), before);
    EXPECT_EQ(entries(), QStringList({"bestaand.zmd"})) << "no partial file is left behind";
}

TEST_F(TransferFile, FailuresCarryTheSystemsMessage)
{
    // Gives the message of the error an action throws, or a marker when it throws none, so that an
    // unexpected success shows in the comparison.
    const auto messageOf = [](const std::function<void()> &action) {
        try {
            action();
        } catch (const EMolvarError &e) {
            return e.message();
        }
        return QStringLiteral("<no error>");
    };

    // Saving into a folder without write permission.
    const QString locked = path("alleen-lezen");
    ASSERT_TRUE(QDir().mkdir(locked));
    // Listing and entering the folder stay allowed; only creating a file in it is refused.
    ASSERT_TRUE(QFile::setPermissions(locked, QFile::ReadOwner | QFile::ExeOwner));
    {
        TFilePermissionCheck check;
        EXPECT_EQ(messageOf([&] { SaveTransferFile(locked + "/site.zmd", ordinary()); }),
                  QStringLiteral("Kan bestand \"%1/site.zmd\" niet bewaren: Permission denied").arg(locked));
    }
    // Write permission comes back so that whatever is in the folder can be removed with m_dir. The
    // check after it shows that the refused save left nothing there.
    ASSERT_TRUE(QFile::setPermissions(locked, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    EXPECT_TRUE(QDir(locked).isEmpty());

    // A file that cannot be read.
    const QString secret = path("geheim.zmd");
    putFile(secret, "P_SQLSERVER=x\r\n");
    ASSERT_TRUE(QFile::setPermissions(secret, QFile::WriteOwner));
    {
        TFilePermissionCheck check;
        EXPECT_EQ(messageOf([&] { LoadTransferFile(secret); }),
                  QStringLiteral("Kan bestand \"%1\" niet openen: Permission denied").arg(secret));
    }

    EXPECT_EQ(
        messageOf([&] { LoadTransferFile(path("bestaat-niet.zmd")); }),
        QStringLiteral("Kan bestand \"%1\" niet openen: No such file or directory").arg(path("bestaat-niet.zmd")));
    // A folder instead of a file must fail too; only the start of its message is fixed here.
    EXPECT_TRUE(messageOf([&] { LoadTransferFile(m_dir.path()); }).startsWith("Kan bestand"));
    EXPECT_EQ(
        messageOf([&] { SaveTransferFile(path("geen-map/site.zmd"), ordinary()); }),
        QStringLiteral("Kan bestand \"%1\" niet bewaren: No such file or directory").arg(path("geen-map/site.zmd")));

    // A pipe would keep the tool waiting for ever: refused without opening it.
    const QString fifo = path("pijp.zmd");
    // Nobody has the other end open, so an ordinary open for reading would block, and the test
    // would hang rather than fail.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    EXPECT_EQ(messageOf([&] { LoadTransferFile(fifo); }),
              QStringLiteral("Kan bestand \"%1\" niet openen: geen gewoon bestand").arg(fifo));
}

TEST_F(TransferFile, ALinkOfAnotherUserInASharedFolderIsNotFollowed)
{
    // A shared sticky folder (as /tmp), and the user's own notes elsewhere; others may pass through the test's
    // folder, not write in it.
    ASSERT_EQ(::chmod(QFile::encodeName(m_dir.path()).constData(), 0755), 0);
    const QString shared = path("gedeeld");
    ASSERT_TRUE(QDir().mkdir(shared));
    // Anyone may create entries here, which lets the other user place a link below. The sticky bit
    // keeps ordinary users from removing or renaming what belongs to someone else.
    ASSERT_EQ(::chmod(QFile::encodeName(shared).constData(), 01777), 0);
    const QString notes = path("notities.txt");
    putFile(notes, "mijn eigen notities\n");

    // The user's own link is followed, as always: the file it names is replaced.
    const QString own = shared + "/eigen.zmd";
    // The target does not exist yet, so the save has to create it through a dangling link.
    ASSERT_TRUE(QFile::link(path("echt.zmd"), own));
    SaveTransferFile(own, ordinary());
    EXPECT_EQ(LoadTransferFile(path("echt.zmd")), ordinary());
    // The link itself must survive: replacing it by an ordinary file would also pass a check that
    // only reads through it.
    EXPECT_TRUE(QFileInfo(own).isSymLink());

    // The user's own link is tested for everyone; only the part from here on needs root.
    if (!OtherUser::Available())
        GTEST_SKIP() << "only root can act as another user";
    // Another user's link by the name the user saves under would make the save overwrite the user's notes.
    const QString planted = shared + "/site.zmd";
    const QByteArray target = QFile::encodeName(notes), link = QFile::encodeName(planted);
    ASSERT_TRUE(OtherUser::Do([&] { return ::symlink(target.constData(), link.constData()) == 0; }));
    // The refusal depends on who owns the link, so the setup is confirmed before the save is
    // tried.
    ASSERT_EQ(OtherUser::OwnerOf(planted), long(OtherUser::Uid));
    try {
        SaveTransferFile(planted, ordinary());
        ADD_FAILURE() << "saved through another user's link";
    } catch (const EMolvarError &e) {
        EXPECT_EQ(e.message(),
                  QStringLiteral("Kan bestand \"%1\" niet bewaren: het is een symbolische koppeling van "
                                 "een andere gebruiker, die niet gevolgd wordt")
                      .arg(planted));
    }
    EXPECT_EQ(fileBytes(notes), "mijn eigen notities\n");
    // The refused link is left as it was, neither removed nor redirected.
    EXPECT_EQ(QFileInfo(planted).symLinkTarget(), notes);
    // QDir::System adds broken links and special files, which entries() does not list.
    EXPECT_EQ(QDir(shared).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
              QStringList({"eigen.zmd", "site.zmd"}))
        << "no file is left beside them";
}

TEST_F(TransferFile, AValueWithALineBreakIsNotSaved)
{
    // Its line would end early, and the rest could read as another key ("P_PASWOORD" here).
    for (const QString &value :
         {QStringLiteral("host\r\nP_PASWOORD=anders"), QStringLiteral("a\nb"), QStringLiteral("a\rb")}) {
        // With the first value the file would read P_SQLSERVER=host and then P_PASWOORD=anders; as
        // the first of two equal keys wins, the real password line after it would be ignored. The
        // other two values cover a lone LF and a lone CR, which the reader also takes as line
        // ends.
        TTransferSettings s = ordinary();
        s.sqlServer = value;
        const QString file = path("regeleinde.zmd");
        try {
            SaveTransferFile(file, s);
            ADD_FAILURE() << "saved";
        } catch (const EMolvarError &e) {
            EXPECT_EQ(e.message(),
                      QStringLiteral("De waarde van P_SQLSERVER bevat een regeleinde en kan niet in een "
                                     "configuratiebestand bewaard worden"));
        }
        // The value has to be refused before anything is created under the name, so not even an
        // empty file may exist.
        EXPECT_FALSE(QFile::exists(file));
    }
}

} // namespace
