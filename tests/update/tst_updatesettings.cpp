// The update settings of an installation in the settings file: defaults when absent, read when present
// (whatever FormVersion says), written back unchanged.
#include "SettingsStore.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// Gives each test its own temporary folder, so a settings file left by one test cannot reach
// another.
class UpdateSettings : public ::testing::Test
{
protected:
    QTemporaryDir dir;
    // Declared after dir because its initializer uses the folder's path; members are built in the
    // order of declaration.
    TDataProtection protection {dir.filePath(QStringLiteral("key/protection.key"))};

    QString settingsPath() const { return dir.filePath(QStringLiteral("MolvarSQLServer.xml")); }
    // Replaces the whole settings file with one form holding the given lines, which must bring
    // their own indentation and line ends.
    void putForm(const QByteArray &lines)
    {
        QFile file(settingsPath());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("<?xml version=\"1.0\" encoding=\"iso-8859-1\"?>\r\n<Configuration>\r\n  <Hoofdscherm>\r\n" + lines
                   + "  </Hoofdscherm>\r\n</Configuration>\r\n");
    }
    QByteArray fileBytes() const
    {
        QFile file(settingsPath());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    // One run: read, apply, collect, write; returns the update settings the run used.
    TUpdateSettings run()
    {
        // A new store for each run means that values can pass from one run to the next only
        // through the file.
        TSettingsStore store(dir.path(), protection);
        store.read();
        TSettingsFields fields;
        EXPECT_TRUE(store.apply(fields));
        // Taken before collect and write, so it shows what was read and not what the writing made
        // of it.
        const TUpdateSettings settings = store.updateSettings();
        EXPECT_TRUE(store.collect(fields));
        EXPECT_TRUE(store.write());
        return settings;
    }
};

TEST_F(UpdateSettings, DefaultsWhenTheFileNamesNone)
{
    // The five values are, in order, update file URL, update page URL, proxy address, proxy port
    // and public key; only the port has a default that is not empty.
    EXPECT_EQ(TUpdateSettings::Defaults(), (TUpdateSettings {{}, {}, {}, QStringLiteral("80"), {}}));
    EXPECT_EQ(run(), TUpdateSettings::Defaults());
    const QByteArray written = fileBytes();
    EXPECT_TRUE(
        written.contains("    <AppUpdate1_UpdateFileURL/>\r\n    <AppUpdate1_UpdatePageURL/>\r\n"
                         "    <AppUpdate1_ProxyAddress/>\r\n    <AppUpdate1_ProxyPort>80</AppUpdate1_ProxyPort>\r\n"))
        << written.toStdString();
}

TEST_F(UpdateSettings, StoredValuesAreReadAndKeptWhateverTheFormVersion)
{
    for (const char *formVersion : {"0", "-1"}) {
        SCOPED_TRACE(formVersion);
        // Opening the file for writing empties it, so the second round does not see what the first
        // one's runs wrote.
        putForm(QByteArray("    <FormVersion>") + formVersion
                + "</FormVersion>\r\n"
                  "    <AppUpdate1_ProxyPort>3128</AppUpdate1_ProxyPort>\r\n"
                  "    <AppUpdate1_UpdateFileURL> https://updates.example.invalid/ridurezizu/MolvarSQL/Updates.txt "
                  "</AppUpdate1_UpdateFileURL>\r\n"
                  "    <AppUpdate1_UpdatePageURL>https://www.example.invalid/</AppUpdate1_UpdatePageURL>\r\n"
                  "    <AppUpdate1_ProxyAddress>proxy.lan</AppUpdate1_ProxyAddress>\r\n"
                  "    <AppUpdate1_UpdatePublicKey> cHVibGlj </AppUpdate1_UpdatePublicKey>\r\n");
        // The stored file URL and public key have blanks around them; the values read must be
        // without them.
        const TUpdateSettings expected {
            QStringLiteral("https://updates.example.invalid/ridurezizu/MolvarSQL/Updates.txt"),
            QStringLiteral("https://www.example.invalid/"), QStringLiteral("proxy.lan"), QStringLiteral("3128"),
            QStringLiteral("cHVibGlj")};
        // The installer reads the same without changing the file.
        const QByteArray before = fileBytes();
        EXPECT_EQ(TSettingsStore::storedUpdateSettings(dir.path()), expected);
        EXPECT_EQ(fileBytes(), before);
        EXPECT_EQ(run(), expected);
        // The next run finds the same values in their places.
        EXPECT_EQ(run(), expected);
        const QByteArray written = fileBytes();
        // The stored form has the port before the file URL, while a newly written one has it after
        // the proxy address. Keeping the port first shows that existing elements stay where they
        // are.
        EXPECT_LT(written.indexOf("<AppUpdate1_ProxyPort>3128<"), written.indexOf("<AppUpdate1_UpdateFileURL>"));
    }
}

} // namespace
