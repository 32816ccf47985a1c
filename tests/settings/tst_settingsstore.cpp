#include "SettingsStore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <sys/resource.h>
#include <sys/stat.h>

namespace {

QByteArray crlf(std::initializer_list<const char *> lines)
{
    QByteArray out;
    for (const char *line : lines)
        out += QByteArray(line) + "\r\n";
    return out;
}

// The lines of a file's Hoofdscherm as a new file has them, with the values the fields of the tests start from.
QByteArray defaultFormLines(const QByteArray &locatie)
{
    return crlf({"    <FormVersion>0</FormVersion>", "    <P_UPDATES_Checked>FALSE</P_UPDATES_Checked>",
                 "    <P_DATABASE_Text>master</P_DATABASE_Text>", "    <P_INLOGNAAM_Text>sa</P_INLOGNAAM_Text>",
                 "    <P_PASWOORD_Text/>", "    <P_PINCODE_Text/>",
                 "    <P_SQLSERVER_Text>PC01\\SQLEXPRESS</P_SQLSERVER_Text>", "    <P_ZOSID_Text/>"})
        + "    <LocatieDatabase_Text>" + locatie + "</LocatieDatabase_Text>\r\n"
        + crlf({"    <BTWnummer_Text/>", "    <P_FTPSERVER_Text/>", "    <P_FTPINLOGNAAM_Text/>",
                "    <P_FTPPASWOORD_Text/>", "    <AppUpdate1_UpdateFileURL/>", "    <AppUpdate1_UpdatePageURL/>",
                "    <AppUpdate1_ProxyAddress/>", "    <AppUpdate1_ProxyPort>80</AppUpdate1_ProxyPort>",
                "    <AppUpdate1_UpdatePublicKey/>"});
}

struct RunResult
{
    TSettingsFields applied; // the fields after apply, as the window shows them
    bool written = false;
    std::optional<QString> readProblem;
    QString ftpServer, ftpInlognaam, ftpPaswoord;
    QString secretsProblem, unsealedProblem;
};

class SettingsStore : public ::testing::Test
{
protected:
    QTemporaryDir dir;
    TDataProtection protection {dir.filePath(QStringLiteral("key/protection.key"))};

    QString folder() const { return dir.path() + QStringLiteral("/program/"); }
    QString settingsPath() const { return folder() + QStringLiteral("MolvarSQLServer.xml"); }

    // The start-up defaults that the main window's creation handler sets.
    TSettingsFields defaults() const
    {
        TSettingsFields f;
        f.sqlServer = QStringLiteral("PC01\\SQLEXPRESS");
        f.inlognaam = QStringLiteral("sa");
        f.database = QStringLiteral("master");
        f.locatieDatabase = folder() + QStringLiteral("DATABASES");
        return f;
    }

    // One run of the program: read, start-up defaults, apply at first show, the operator's edits, collect at
    // close, write at the end.
    RunResult run(const std::function<void(TSettingsFields &)> &edit = {}, const TDataProtection *key = nullptr,
                  const std::function<void()> &beforeWrite = {})
    {
        TSettingsStore store(folder(), key ? *key : protection);
        store.read();
        RunResult result;
        result.readProblem = store.readProblem();
        TSettingsFields fields = defaults();
        EXPECT_TRUE(store.apply(fields));
        result.applied = fields;
        result.secretsProblem = store.secretsProblem();
        if (edit)
            edit(fields);
        EXPECT_TRUE(store.collect(fields));
        result.unsealedProblem = store.unsealedProblem();
        if (beforeWrite)
            beforeWrite();
        result.written = store.write();
        result.ftpServer = store.ftpServer();
        result.ftpInlognaam = store.ftpInlognaam();
        result.ftpPaswoord = store.ftpPaswoord();
        return result;
    }

    void putFile(const QByteArray &bytes, const QString &path = {})
    {
        QDir().mkpath(folder());
        QFile file(path.isEmpty() ? settingsPath() : path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
    }

    // A settings file holding only the given lines under Hoofdscherm.
    void putForm(const QByteArray &formLines)
    {
        putFile(crlf({R"(<?xml version="1.0" encoding="iso-8859-1"?>)", "<Configuration>", "  <Hoofdscherm>"})
                + formLines + crlf({"  </Hoofdscherm>", "</Configuration>"}));
    }

    QByteArray fileBytes(const QString &path = {}) const
    {
        QFile file(path.isEmpty() ? settingsPath() : path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // The text of an element under Hoofdscherm in the written file, nothing when it is missing.
    std::optional<QString> stored(const char *name) const
    {
        const auto doc = TSettingsDocument::parse(fileBytes());
        if (!doc)
            return std::nullopt;
        const TXmlNode *form = doc->root()->firstChildElement(QStringLiteral("Hoofdscherm"));
        const TXmlNode *element = form ? form->firstChildElement(QLatin1String(name)) : nullptr;
        if (!element)
            return std::nullopt;
        return element->text();
    }
};

TEST_F(SettingsStore, FirstStartWritesTheNewFileLayout)
{
    const auto first = run();
    EXPECT_FALSE(first.readProblem.has_value());
    EXPECT_EQ(first.applied, defaults()) << "without a file the start-up defaults stand";
    ASSERT_TRUE(first.written) << "the missing program folder is created";
    const QByteArray expected
        = crlf({R"(<?xml version="1.0" encoding="iso-8859-1"?>)", "<Configuration>", "  <Hoofdscherm>"})
        + defaultFormLines(QFile::encodeName(folder() + QStringLiteral("DATABASES")))
        + crlf({"  </Hoofdscherm>", "</Configuration>"});
    EXPECT_EQ(fileBytes(), expected);
}

TEST_F(SettingsStore, StoredValuesWinOverTheDefaultsOnTheNextStart)
{
    TSettingsFields edited;
    run([&](TSettingsFields &f) {
        f.sqlServer = QStringLiteral("db.example\\PROD");
        f.inlognaam = QStringLiteral("beheer");
        f.paswoord = QStringLiteral("ge;heim \"1\"");
        f.database = QStringLiteral("MOLVAR_12");
        f.zosId = QStringLiteral(" 12 ");
        f.pincode = QStringLiteral("4711");
        f.locatieDatabase = QStringLiteral("/srv/data");
        f.btwNummer = QStringLiteral("NL001234567B01");
        f.updates = true;
        edited = f;
    });
    EXPECT_EQ(run().applied, edited);
    EXPECT_EQ(stored("P_UPDATES_Checked"), QStringLiteral("TRUE"));
    const QByteArray bytes = fileBytes();
    EXPECT_FALSE(bytes.contains("ge;heim")) << "the password is never stored in plain text";
    EXPECT_FALSE(bytes.contains("4711")) << "nor the PIN code";
    for (const char *secret : {"P_PASWOORD_Text", "P_PINCODE_Text"}) {
        const QString text = stored(secret).value_or(QString());
        EXPECT_TRUE(TDataProtection::looksProtected(text)) << secret;
    }
}

TEST_F(SettingsStore, FileWithOnlyTheServerKeepsTheOtherDefaults)
{
    putForm(crlf({"    <P_SQLSERVER_Text>10.0.0.5\\SQL2019</P_SQLSERVER_Text>"}));
    const auto result = run();
    TSettingsFields expected = defaults();
    expected.sqlServer = QStringLiteral("10.0.0.5\\SQL2019");
    EXPECT_EQ(result.applied, expected);

    // The element that was there keeps its place; the others follow it in the order of a new file.
    const auto doc = TSettingsDocument::parse(fileBytes());
    ASSERT_TRUE(doc.has_value());
    QStringList names;
    for (const auto &child : doc->root()->firstChildElement(QStringLiteral("Hoofdscherm"))->children()) {
        if (child->kind() == TXmlNode::Kind::Element)
            names << child->name();
    }
    EXPECT_EQ(names,
              QStringList({"P_SQLSERVER_Text", "FormVersion", "P_UPDATES_Checked", "P_DATABASE_Text",
                           "P_INLOGNAAM_Text", "P_PASWOORD_Text", "P_PINCODE_Text", "P_ZOSID_Text",
                           "LocatieDatabase_Text", "BTWnummer_Text", "P_FTPSERVER_Text", "P_FTPINLOGNAAM_Text",
                           "P_FTPPASWOORD_Text", "AppUpdate1_UpdateFileURL", "AppUpdate1_UpdatePageURL",
                           "AppUpdate1_ProxyAddress", "AppUpdate1_ProxyPort", "AppUpdate1_UpdatePublicKey"}));
}

TEST_F(SettingsStore, CheckBoxWords)
{
    const struct
    {
        const char *stored;
        bool checked;
    } cases[] = {
        {"TRUE", true}, {"true", true}, {"Yes", true},    {"y", true},    {"1", true},
        {"-1", true},   {"42", true},   {"FALSE", false}, {"no", false},  {"N", false},
        {"0", false},   {"abc", false}, {"", false},      {"1.5", false}, {"99999999999999999999", true},
    };
    for (const auto &c : cases) {
        putForm("    <P_UPDATES_Checked>" + QByteArray(c.stored) + "</P_UPDATES_Checked>\r\n");
        TSettingsStore store(folder(), protection);
        store.read();
        TSettingsFields fields = defaults();
        fields.updates = !c.checked; // the stored word must decide, whatever the default
        store.apply(fields);
        EXPECT_EQ(fields.updates, c.checked) << '"' << c.stored << '"';
    }
}

TEST_F(SettingsStore, FormVersionDecidesWhetherValuesApply)
{
    const struct
    {
        const char *formVersion; // null: no element
        bool applies;
    } cases[] = {
        {nullptr, true}, {"0", true}, {"3", true}, {"abc", true}, {"-1", false}, {"-99999999999999", false},
    };
    for (const auto &c : cases) {
        const QByteArray version
            = c.formVersion ? "    <FormVersion>" + QByteArray(c.formVersion) + "</FormVersion>\r\n" : QByteArray();
        putForm(version
                + crlf({"    <P_DATABASE_Text>opgeslagen</P_DATABASE_Text>",
                        "    <P_FTPSERVER_Text>ftp.example</P_FTPSERVER_Text>"}));
        const auto result = run([](TSettingsFields &f) { f.zosId = QStringLiteral("7"); });
        const char *label = c.formVersion ? c.formVersion : "(none)";
        EXPECT_EQ(result.applied.database, c.applies ? QStringLiteral("opgeslagen") : QStringLiteral("master"))
            << label;
        EXPECT_EQ(result.ftpServer, c.applies ? QStringLiteral("ftp.example") : QString()) << label;
        // The close writes "0" back with the values of this run.
        EXPECT_EQ(stored("FormVersion"), QStringLiteral("0")) << label;
        EXPECT_EQ(stored("P_DATABASE_Text"), result.applied.database) << label;
        EXPECT_EQ(stored("P_ZOSID_Text"), QStringLiteral("7")) << label;
    }
}

TEST_F(SettingsStore, ReadOnlyFileIsAppliedButNotWritten)
{
    putForm(crlf({"    <P_DATABASE_Text>alleen-lezen</P_DATABASE_Text>"}));
    ASSERT_EQ(::chmod(QFile::encodeName(settingsPath()).constData(), 0444), 0);
    const QByteArray before = fileBytes();
    const auto result = run([](TSettingsFields &f) { f.database = QStringLiteral("gewijzigd"); });
    EXPECT_EQ(result.applied.database, QStringLiteral("alleen-lezen"));
    EXPECT_FALSE(result.written);
    EXPECT_EQ(fileBytes(), before);
}

TEST_F(SettingsStore, HandTypedSecretsAreAcceptedAndStoredProtected)
{
    putForm(crlf({"    <P_PASWOORD_Text>met de hand</P_PASWOORD_Text>", "    <P_PINCODE_Text>0042</P_PINCODE_Text>",
                  "    <P_FTPSERVER_Text>127.0.0.1</P_FTPSERVER_Text>",
                  "    <P_FTPINLOGNAAM_Text>scripts</P_FTPINLOGNAAM_Text>",
                  "    <P_FTPPASWOORD_Text>ftp-geheim</P_FTPPASWOORD_Text>"}));
    const auto result = run();
    EXPECT_EQ(result.applied.paswoord, QStringLiteral("met de hand"));
    EXPECT_EQ(result.applied.pincode, QStringLiteral("0042"));
    EXPECT_EQ(result.ftpServer, QStringLiteral("127.0.0.1"));
    EXPECT_EQ(result.ftpInlognaam, QStringLiteral("scripts"));
    EXPECT_EQ(result.ftpPaswoord, QStringLiteral("ftp-geheim"));

    const struct
    {
        const char *element;
        QString plain;
    } secrets[] = {{"P_PASWOORD_Text", QStringLiteral("met de hand")},
                   {"P_PINCODE_Text", QStringLiteral("0042")},
                   {"P_FTPPASWOORD_Text", QStringLiteral("ftp-geheim")}};
    for (const auto &s : secrets) {
        const QString text = stored(s.element).value_or(QString());
        EXPECT_TRUE(TDataProtection::looksProtected(text)) << s.element;
        EXPECT_EQ(protection.unprotect(text), s.plain) << s.element;
    }
    EXPECT_EQ(stored("P_FTPSERVER_Text"), QStringLiteral("127.0.0.1"));
    EXPECT_EQ(stored("P_FTPINLOGNAAM_Text"), QStringLiteral("scripts"));

    const auto second = run();
    EXPECT_EQ(second.applied.paswoord, QStringLiteral("met de hand"));
    EXPECT_EQ(second.ftpPaswoord, QStringLiteral("ftp-geheim"));
}

TEST_F(SettingsStore, WithoutAKeyNoSecretIsWrittenInPlainText)
{
    const QString sealedPin = protection.protect(QStringLiteral("0042")).value();
    putForm(crlf({"    <P_PASWOORD_Text>met de hand</P_PASWOORD_Text>"}) + "    <P_PINCODE_Text>" + sealedPin.toLatin1()
            + "</P_PINCODE_Text>\r\n");

    // A key file that cannot be made: its folder would have to be a regular file.
    putFile("geen map", dir.filePath(QStringLiteral("blocked")));
    const TDataProtection noKey(dir.filePath(QStringLiteral("blocked/protection.key")));
    ASSERT_FALSE(noKey.protect(QStringLiteral("x")).has_value());

    const auto result = run(
        [](TSettingsFields &f) {
            f.paswoord = QStringLiteral("nieuw geheim");
            f.pincode = QStringLiteral("9999");
        },
        &noKey);
    EXPECT_TRUE(result.written);
    // The pincode could not be opened, and the new values could not be sealed: both are said, naming the key's
    // folder that is none.
    const QString blocked = dir.filePath(QStringLiteral("blocked"));
    EXPECT_TRUE(result.secretsProblem.contains(blocked)) << result.secretsProblem.toStdString();
    EXPECT_TRUE(result.unsealedProblem.contains(blocked)) << result.unsealedProblem.toStdString();
    const QByteArray bytes = fileBytes();
    EXPECT_FALSE(bytes.contains("met de hand"));
    EXPECT_FALSE(bytes.contains("nieuw geheim"));
    EXPECT_FALSE(bytes.contains("9999"));
    EXPECT_EQ(stored("P_PASWOORD_Text"), QString());
    // A value already in protected form is kept, so the stored secret is not lost while the key cannot be had.
    EXPECT_EQ(stored("P_PINCODE_Text"), sealedPin);
    EXPECT_EQ(protection.unprotect(stored("P_PINCODE_Text").value()), QStringLiteral("0042"));
}

TEST_F(SettingsStore, SecretsOfAnotherUserReadEmpty)
{
    run([](TSettingsFields &f) {
        f.paswoord = QStringLiteral("geheim");
        f.pincode = QStringLiteral("1234");
        f.inlognaam = QStringLiteral("beheer");
    });
    putFile(fileBytes().replace("<P_FTPPASWOORD_Text/>",
                                "<P_FTPPASWOORD_Text>" + protection.protect(QStringLiteral("ftp")).value().toLatin1()
                                    + "</P_FTPPASWOORD_Text>"));
    const QByteArray sealedFile = fileBytes();

    // Another user with a key of its own: the values do not open with it, and no warning is due.
    const TDataProtection otherUser(dir.filePath(QStringLiteral("other/protection.key")));
    ASSERT_TRUE(otherUser.protect(QStringLiteral("eigen sleutel")).has_value());
    const auto result = run({}, &otherUser);
    EXPECT_EQ(result.applied.paswoord, QString());
    EXPECT_EQ(result.applied.pincode, QString());
    EXPECT_EQ(result.ftpPaswoord, QString());
    EXPECT_EQ(result.applied.inlognaam, QStringLiteral("beheer")) << "the other settings carry over";
    EXPECT_EQ(result.secretsProblem, QString());
    // What the file held is kept, so the owner's next run still has every secret.
    EXPECT_EQ(fileBytes(), sealedFile);
    const auto owner = run();
    EXPECT_EQ(owner.applied.paswoord, QStringLiteral("geheim"));
    EXPECT_EQ(owner.applied.pincode, QStringLiteral("1234"));
    EXPECT_EQ(owner.ftpPaswoord, QStringLiteral("ftp"));

    // A value typed anew by the other user replaces the one it cannot open.
    run([](TSettingsFields &f) { f.paswoord = QStringLiteral("van de ander"); }, &otherUser);
    EXPECT_EQ(otherUser.unprotect(stored("P_PASWOORD_Text").value()), QStringLiteral("van de ander"));
    EXPECT_EQ(run().applied.pincode, QStringLiteral("1234"));
}

TEST_F(SettingsStore, UnknownContentStaysInPlace)
{
    putFile(crlf({R"(<?xml version="1.0" encoding="windows-1252" standalone="yes"?>)", "<!-- bewaard -->",
                  R"(<Configuration versie="3">)", R"(  <Ander a="1" b="x &amp; y">tekst</Ander>)", "  <Hoofdscherm>",
                  "    <!-- met de hand -->", "    <P_SQLSERVER_Text>srv</P_SQLSERVER_Text>",
                  "    <Extra><Binnen>y</Binnen><Leeg/></Extra>", "    <Gemengd>a<b>c</b>d</Gemengd>",
                  "    <P_DATABASE_Text>db</P_DATABASE_Text>", "  </Hoofdscherm>", "  <?verwerk data?>",
                  "</Configuration>"}));
    const auto result = run();
    EXPECT_EQ(result.applied.sqlServer, QStringLiteral("srv"));
    EXPECT_EQ(result.applied.database, QStringLiteral("db"));
    const QByteArray expected
        = crlf({R"(<?xml version="1.0" encoding="windows-1252" standalone="yes"?>)", "<!-- bewaard -->",
                R"(<Configuration versie="3">)", R"(  <Ander a="1" b="x &amp; y">tekst</Ander>)", "  <Hoofdscherm>",
                "    <!-- met de hand -->", "    <P_SQLSERVER_Text>srv</P_SQLSERVER_Text>", "    <Extra>",
                "      <Binnen>y</Binnen>", "      <Leeg/>", "    </Extra>", "    <Gemengd>a<b>c</b>d</Gemengd>",
                "    <P_DATABASE_Text>db</P_DATABASE_Text>", "    <FormVersion>0</FormVersion>",
                "    <P_UPDATES_Checked>FALSE</P_UPDATES_Checked>", "    <P_INLOGNAAM_Text>sa</P_INLOGNAAM_Text>",
                "    <P_PASWOORD_Text/>", "    <P_PINCODE_Text/>", "    <P_ZOSID_Text/>"})
        + "    <LocatieDatabase_Text>" + QFile::encodeName(folder()) + "DATABASES</LocatieDatabase_Text>\r\n"
        + crlf({"    <BTWnummer_Text/>", "    <P_FTPSERVER_Text/>", "    <P_FTPINLOGNAAM_Text/>",
                "    <P_FTPPASWOORD_Text/>", "    <AppUpdate1_UpdateFileURL/>", "    <AppUpdate1_UpdatePageURL/>",
                "    <AppUpdate1_ProxyAddress/>", "    <AppUpdate1_ProxyPort>80</AppUpdate1_ProxyPort>",
                "    <AppUpdate1_UpdatePublicKey/>", "  </Hoofdscherm>", "  <?verwerk data?>", "</Configuration>"});
    EXPECT_EQ(fileBytes(), expected);
}

TEST_F(SettingsStore, EntitiesAndCharacterReferencesAreRead)
{
    putForm(crlf({"    <P_ZOSID_Text>a&amp;b&lt;c&gt;d&quot;e&apos;f&#233;&#x20AC;</P_ZOSID_Text>",
                  "    <BTWnummer_Text>\xE9\x80</BTWnummer_Text>", "    <P_PINCODE_Text>  </P_PINCODE_Text>",
                  "    <P_DATABASE_Text/>"}));
    const auto result = run();
    EXPECT_EQ(result.applied.zosId, QString::fromUtf16(u"a&b<c>d\"e'f\u00E9\u20AC"));
    EXPECT_EQ(result.applied.btwNummer, QString::fromUtf16(u"\u00E9\u20AC"));
    EXPECT_EQ(result.applied.pincode, QStringLiteral("  ")) << "text is taken exactly";
    EXPECT_EQ(result.applied.database, QString()) << "an empty element gives an empty text";
    EXPECT_TRUE(fileBytes().contains("<P_ZOSID_Text>a&amp;b&lt;c&gt;d&quot;e&apos;f\xE9\x80</P_ZOSID_Text>\r\n"));
}

TEST_F(SettingsStore, CharactersOutsideTheCodePageSurvive)
{
    const struct
    {
        const char *declaration;
        QString value;
        QByteArray written;
    } cases[] = {
        {R"(<?xml version="1.0" encoding="iso-8859-1"?>)", QString::fromUtf16(u"\u20AC 5"), "\x80 5"},
        {R"(<?xml version="1.0" encoding="iso-8859-1"?>)", QString::fromUtf16(u"\u03A9\U0001F600"), "&#937;&#128512;"},
        {R"(<?xml version="1.0" encoding="iso-8859-1"?>)", QStringLiteral("regel1\r\nregel2\t"),
         "regel1&#13;&#10;regel2\t"},
        {R"(<?xml version="1.0" encoding="UTF-8"?>)", QString::fromUtf16(u"\u03A9\u20AC"), "\xCE\xA9\xE2\x82\xAC"},
    };
    for (const auto &c : cases) {
        putFile(crlf({c.declaration, "<Configuration/>"}));
        run([&](TSettingsFields &f) { f.btwNummer = c.value; });
        const QByteArray bytes = fileBytes();
        EXPECT_TRUE(bytes.startsWith(QByteArray(c.declaration) + "\r\n")) << c.declaration;
        EXPECT_TRUE(bytes.contains("<BTWnummer_Text>" + c.written + "</BTWnummer_Text>\r\n")) << bytes.toStdString();
        EXPECT_EQ(run().applied.btwNummer, c.value) << c.written.toStdString();
    }
}

TEST_F(SettingsStore, NameOutsideTheCodePageTurnsTheFileIntoUtf8)
{
    // A file without a declaration is read as UTF-8 and written in the tool's code page; a name cannot use a
    // character reference, so "?" in its place would leave a file that no longer reads.
    putFile(crlf({"<Configuration>", "  <\xCE\xA9mega \xCE\xB1\xCE\xB2=\"1\">x</\xCE\xA9mega>", "  <?\xCF\x80i data?>",
                  "</Configuration>"}));
    run([](TSettingsFields &f) { f.btwNummer = QString::fromUtf16(u"\u20AC 5"); });
    const QByteArray bytes = fileBytes();
    EXPECT_TRUE(bytes.startsWith("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n")) << bytes.toStdString();
    EXPECT_TRUE(bytes.contains("<\xCE\xA9mega \xCE\xB1\xCE\xB2=\"1\">x</\xCE\xA9mega>\r\n"));
    EXPECT_TRUE(bytes.contains("<?\xCF\x80i data?>\r\n"));
    EXPECT_TRUE(bytes.contains("<BTWnummer_Text>\xE2\x82\xAC 5</BTWnummer_Text>\r\n"));
    const auto again = run();
    EXPECT_FALSE(again.readProblem.has_value());
    EXPECT_EQ(again.applied.btwNummer, QString::fromUtf16(u"\u20AC 5"));
    EXPECT_EQ(fileBytes(), bytes) << "the next save writes the same file";
}

TEST_F(SettingsStore, UnreadableFileIsKeptAsideAndDefaultsStand)
{
    const QByteArray unreadable[] = {
        crlf({"<Configuration>", "  <Hoofdscherm>", "    <P_DATABASE_Text>x</Hoofdscherm>"}),
        crlf({R"(<?xml version="1.0" encoding="utf-8"?>)", "<Configuration><Hoofdscherm>\xE9</Hoofdscherm>",
              "</Configuration>"}),
        crlf({R"(<?xml version="1.0" encoding="shift_jis"?>)", "<Configuration/>"}),
        crlf({"<Instellingen><P_DATABASE_Text>x</P_DATABASE_Text></Instellingen>"}),
        QByteArray(),
    };
    QStringList keptAs;
    for (const QByteArray &bytes : unreadable) {
        putFile(bytes);
        ASSERT_EQ(::chmod(QFile::encodeName(settingsPath()).constData(), 0644), 0);
        const auto result = run();
        ASSERT_TRUE(result.readProblem.has_value()) << bytes.toStdString();
        EXPECT_EQ(result.applied, defaults());
        EXPECT_EQ(fileBytes(*result.readProblem), bytes) << "the unreadable file is kept whole";
        struct stat st
        {
        };
        ASSERT_EQ(::stat(QFile::encodeName(*result.readProblem).constData(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0600u) << "it may hold a password typed by hand: the copy is the owner's only";
        EXPECT_TRUE(result.written);
        EXPECT_EQ(stored("P_DATABASE_Text"), QStringLiteral("master")) << "a sound file replaces it";
        keptAs << *result.readProblem;
    }
    EXPECT_EQ(keptAs.first(), settingsPath() + QStringLiteral(".onleesbaar"));
    EXPECT_EQ(keptAs.at(1), settingsPath() + QStringLiteral(".onleesbaar.2"));
    EXPECT_EQ(keptAs.removeDuplicates(), 0) << "no kept file is overwritten";
}

TEST_F(SettingsStore, FailedSaveLeavesTheOldFileWhole)
{
    putForm(crlf({"    <P_DATABASE_Text>oud</P_DATABASE_Text>"}));
    const QByteArray before = fileBytes();

    // The file system refuses to let the new file grow past a few bytes, as a full disk would.
    struct rlimit saved
    {
    };
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    auto restore = [&] {
        ::setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, oldHandler);
    };
    const auto result = run([](TSettingsFields &f) { f.btwNummer = QString(4000, u'9'); }, nullptr,
                            [&] {
                                struct rlimit small = saved;
                                small.rlim_cur = 64;
                                ::setrlimit(RLIMIT_FSIZE, &small);
                            });
    restore();

    EXPECT_FALSE(result.written);
    EXPECT_EQ(fileBytes(), before);
    EXPECT_EQ(QDir(folder()).entryList(QDir::Files | QDir::Hidden), QStringList({"MolvarSQLServer.xml"}))
        << "no half-written file is left behind";
}

TEST_F(SettingsStore, EachStepRunsOnceAndInOrder)
{
    putForm(crlf({"    <P_DATABASE_Text>opgeslagen</P_DATABASE_Text>"}));
    TSettingsStore store(folder(), protection);
    store.read();
    TSettingsFields fields = defaults();
    EXPECT_FALSE(store.collect(fields)) << "nothing is collected before the values were applied";
    EXPECT_TRUE(store.apply(fields));
    EXPECT_EQ(fields.database, QStringLiteral("opgeslagen"));
    fields.database = QStringLiteral("gewijzigd");
    EXPECT_FALSE(store.apply(fields));
    EXPECT_EQ(fields.database, QStringLiteral("gewijzigd")) << "a second apply changes nothing";
    EXPECT_TRUE(store.collect(fields));
    fields.database = QStringLiteral("te laat");
    EXPECT_FALSE(store.collect(fields));
    EXPECT_TRUE(store.write());
    EXPECT_EQ(stored("P_DATABASE_Text"), QStringLiteral("gewijzigd"));
}

} // namespace

TEST_F(SettingsStore, TheScriptServerOverTlsIsKeptOnceSet)
{
    // Missing: off, and a file that never had it keeps its layout.
    run();
    EXPECT_FALSE(stored("P_FTPTLS_Checked").has_value());
    {
        TSettingsStore store(folder(), protection);
        store.read();
        TSettingsFields fields = defaults();
        store.apply(fields);
        EXPECT_FALSE(store.ftpTls());
        store.setFtpTls(true);
        store.collect(fields);
        ASSERT_TRUE(store.write());
    }
    EXPECT_EQ(stored("P_FTPTLS_Checked"), QStringLiteral("TRUE"));
    // Read back on the next start, and turned off again it stays as FALSE.
    TSettingsStore store(folder(), protection);
    store.read();
    TSettingsFields fields = defaults();
    store.apply(fields);
    EXPECT_TRUE(store.ftpTls());
    store.setFtpTls(false);
    store.collect(fields);
    ASSERT_TRUE(store.write());
    EXPECT_EQ(stored("P_FTPTLS_Checked"), QStringLiteral("FALSE"));
}

TEST_F(SettingsStore, TheSqlServerEncryptionIsKeptOnceSet)
{
    const char *elements[] = {"P_SQLVERSLEUTELING_Text", "P_SQLCABESTAND_Text", "P_SQLVINGERAFDRUK_Text"};
    // Missing: the default, and a file that never had them keeps its layout.
    EXPECT_EQ(run().applied.sqlVersleuteling, TSqlEncryption::Standaard);
    for (const char *name : elements)
        EXPECT_FALSE(stored(name).has_value()) << name;

    run([](TSettingsFields &fields) {
        fields.sqlVersleuteling = TSqlEncryption::Vastgezet;
        fields.sqlVingerafdruk = QStringLiteral("AB:CD");
    });
    EXPECT_EQ(stored("P_SQLVERSLEUTELING_Text"), QStringLiteral("Vastgezet"));
    EXPECT_EQ(stored("P_SQLVINGERAFDRUK_Text"), QStringLiteral("AB:CD"));
    EXPECT_FALSE(stored("P_SQLCABESTAND_Text").has_value());

    // Read back on the next start; set back to the default the elements stay, with the default's values.
    const RunResult back = run([](TSettingsFields &fields) {
        fields.sqlVersleuteling = TSqlEncryption::Standaard;
        fields.sqlVingerafdruk.clear();
    });
    EXPECT_EQ(back.applied.sqlVersleuteling, TSqlEncryption::Vastgezet);
    EXPECT_EQ(back.applied.sqlVingerafdruk, QStringLiteral("AB:CD"));
    EXPECT_EQ(stored("P_SQLVERSLEUTELING_Text"), QStringLiteral("Standaard"));
    EXPECT_EQ(stored("P_SQLVINGERAFDRUK_Text"), QString());
}

TEST_F(SettingsStore, SqlServerEncryptionWords)
{
    // Any case; a word this build does not know asks for the strict mode rather than less protection.
    const std::pair<const char *, TSqlEncryption> rows[] = {{"Standaard", TSqlEncryption::Standaard},
                                                            {"VERPLICHT", TSqlEncryption::Verplicht},
                                                            {" vastgezet ", TSqlEncryption::Vastgezet},
                                                            {"Streng", TSqlEncryption::Verplicht}};
    for (const auto &[word, mode] : rows) {
        putForm("    <FormVersion>0</FormVersion>\r\n    <P_SQLVERSLEUTELING_Text>" + QByteArray(word)
                + "</P_SQLVERSLEUTELING_Text>\r\n");
        EXPECT_EQ(run().applied.sqlVersleuteling, mode) << word;
    }
}

TEST_F(SettingsStore, ATrustedFingerprintIsWrittenAtOnceAndNothingElseChanges)
{
    putForm("    <FormVersion>0</FormVersion>\r\n    <P_DATABASE_Text>eigen</P_DATABASE_Text>\r\n    "
            "<P_SQLVERSLEUTELING_Text>Vastgezet</P_SQLVERSLEUTELING_Text>\r\n");
    TSettingsStore store(folder(), protection);
    store.read();
    TSettingsFields fields = defaults();
    store.apply(fields);
    fields.database = QStringLiteral("getypt");
    ASSERT_TRUE(store.keepSqlFingerprint(QStringLiteral("01:02")));
    EXPECT_EQ(stored("P_SQLVINGERAFDRUK_Text"), QStringLiteral("01:02"));
    EXPECT_EQ(stored("P_DATABASE_Text"), QStringLiteral("eigen"));
}
