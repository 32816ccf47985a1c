// The window's part in keeping the settings: read before the defaults, applied at the first show so stored
// values win, collected at close (or when the window is freed without one), written when the window goes.
#include "Controls.h"
#include "Hoofdscherm.h"
#include "SettingsStore.h"
#include "WindowTestSupport.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <sys/stat.h>

namespace {

TSettingsFields sample(const QString &folder)
{
    TSettingsFields f;
    f.sqlServer = "127.0.0.1,14330";
    f.inlognaam = "beheer";
    f.paswoord = "ge;heim\"1";
    f.database = "MOLVAR_12";
    f.zosId = " 12 ";
    f.pincode = "0042";
    f.locatieDatabase = folder + "Databases";
    f.btwNummer = "NL001234567B01";
    f.updates = true;
    return f;
}

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

class SettingsWiring : public WindowTest
{
protected:
    QString settingsFile() const { return programFolder() + "MolvarSQLServer.xml"; }
};

TEST_F(SettingsWiring, SecondStartShowsTheStoredValues)
{
    const TSettingsFields stored = sample(programFolder());
    {
        auto w = createWindow();
        showWindow(*w);
        w->SetSettingsFields(stored);
        w->Button1->click(); // AFSLUITEN
        EXPECT_FALSE(w->isVisible());
    }
    ASSERT_TRUE(QFile::exists(settingsFile()));
    // The secrets are not in the file in plain text.
    const QByteArray file = readAll(settingsFile());
    EXPECT_FALSE(file.contains("ge;heim"));
    EXPECT_FALSE(file.contains("0042"));

    auto w = createWindow();
    // Before the first show the start-up defaults stand ...
    EXPECT_EQ(w->P_SQLSERVER->text(), QString::fromLatin1(kComputerName) + "\\SQLEXPRESS");
    EXPECT_EQ(w->P_DATABASE->text(), "master");
    // ... and once shown the stored values win.
    showWindow(*w);
    EXPECT_EQ(w->SettingsFields(), stored);
    EXPECT_EQ(w->P_ZOSID->text(), " 12 ");
    EXPECT_TRUE(w->P_UPDATES->isChecked());
}

TEST_F(SettingsWiring, ValuesAreCollectedAtTheCloseNotLater)
{
    {
        auto w = createWindow();
        showWindow(*w);
        w->P_ZOSID->setText("7");
        w->close();
        // A change after the granted close does not reach the file.
        w->P_ZOSID->setText("8");
    }
    auto w = createWindow();
    showWindow(*w);
    EXPECT_EQ(w->P_ZOSID->text(), "7");
}

TEST_F(SettingsWiring, WindowFreedWithoutCloseStillKeepsTheValues)
{
    {
        auto w = createWindow();
        showWindow(*w);
        w->P_SQLSERVER->setText("db.example.lan\\MOLVAR");
        w->P_UPDATES->setChecked(true);
        // Freed directly, as when the program is ended without a close request.
    }
    auto w = createWindow();
    showWindow(*w);
    EXPECT_EQ(w->P_SQLSERVER->text(), "db.example.lan\\MOLVAR");
    EXPECT_TRUE(w->P_UPDATES->isChecked());
}

TEST_F(SettingsWiring, FileWithOnlyTheServerKeepsTheOtherDefaults)
{
    QFile file(settingsFile());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("<?xml version=\"1.0\" encoding=\"iso-8859-1\"?>\r\n<Configuration>\r\n  <Hoofdscherm>\r\n"
               "    <P_SQLSERVER_Text>SERVER2\\SQLEXPRESS</P_SQLSERVER_Text>\r\n  </Hoofdscherm>\r\n"
               "</Configuration>\r\n");
    file.close();

    auto w = createWindow();
    showWindow(*w);
    EXPECT_EQ(w->P_SQLSERVER->text(), "SERVER2\\SQLEXPRESS");
    EXPECT_EQ(w->P_DATABASE->text(), "master");
    EXPECT_EQ(w->P_INLOGNAAM->text(), "sa");
    EXPECT_EQ(w->LocatieDatabase->text(), programFolder() + "Databases");
    EXPECT_TRUE(m_dialogs->requests().isEmpty());
}

TEST_F(SettingsWiring, UnreadableFileIsKeptAsideWithOneWarning)
{
    const QByteArray damaged = "<?xml version=\"1.0\"?>\r\n<Configuration><Hoofdscherm><P_ZOSID_Text>12</P_";
    QFile file(settingsFile());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(damaged);
    file.close();

    m_dialogs->answer(TMsgDlgBtn::OK);
    {
        auto w = createWindow();
        showWindow(*w);
        QTRY_COMPARE(m_dialogs->requests().size(), 1);
        const TDialogRequest &r = m_dialogs->requests().constFirst();
        EXPECT_EQ(r.kind, TDialogRequest::Kind::Message);
        EXPECT_EQ(r.type, TMsgDlgType::Warning);
        const QString kept = *w->SettingsStore().readProblem();
        EXPECT_EQ(r.text,
                  "Het instellingenbestand kon niet gelezen worden en is bewaard als\n" + kept
                      + "\nDe standaardinstellingen worden gebruikt.");
        EXPECT_EQ(readAll(kept), damaged);
        // The start-up defaults stand.
        EXPECT_EQ(w->P_ZOSID->text(), QString());
        EXPECT_EQ(w->P_DATABASE->text(), "master");
        w->P_ZOSID->setText("12");
        w->close();
    }
    // The next start reads the new file without a warning.
    auto w = createWindow();
    showWindow(*w);
    QCoreApplication::processEvents();
    EXPECT_EQ(w->P_ZOSID->text(), "12");
    EXPECT_EQ(m_dialogs->requests().size(), 1);
}

TEST_F(SettingsWiring, SecretsThatCannotBeOpenedAreKeptWithAWarning)
{
    const QString key = qEnvironmentVariable("MOLVAR_PROTECTION_KEY");
    const QByteArray keyName = QFile::encodeName(key);
    {
        auto w = createWindow();
        showWindow(*w);
        w->P_PASWOORD->setText("Sql-Geheim-1");
        w->P_PINCODE->setText("0042");
        w->close();
    }
    const QByteArray sealed = readAll(settingsFile());
    ASSERT_TRUE(sealed.contains("<P_PASWOORD_Text>MVP1:"));

    // The key made readable by others: refused. The start says so, naming the key; the fields stay empty.
    ASSERT_EQ(::chmod(keyName.constData(), 0644), 0);
    m_dialogs->answer(TMsgDlgBtn::OK);
    m_dialogs->answer(TMsgDlgBtn::OK);
    {
        auto w = createWindow();
        showWindow(*w);
        QTRY_COMPARE(m_dialogs->requests().size(), 1);
        const TDialogRequest &atStart = m_dialogs->requests().constFirst();
        EXPECT_EQ(atStart.type, TMsgDlgType::Warning);
        EXPECT_TRUE(atStart.text.startsWith("De bewaarde wachtwoorden en pincode kunnen niet geopend worden"))
            << atStart.text.toStdString();
        EXPECT_TRUE(atStart.text.contains("\n" + key + "\nis ook voor anderen toegankelijk"))
            << atStart.text.toStdString();
        EXPECT_EQ(w->P_PASWOORD->text(), QString());
        EXPECT_EQ(w->P_PINCODE->text(), QString());

        // A password typed now cannot be sealed with that key: the close says so, and stores none.
        w->P_PASWOORD->setText("Nieuw-Geheim-2");
        w->close();
        ASSERT_EQ(m_dialogs->requests().size(), 2);
        const TDialogRequest &atExit = m_dialogs->requests().at(1);
        EXPECT_EQ(atExit.type, TMsgDlgType::Warning);
        EXPECT_TRUE(atExit.text.startsWith("Een wachtwoord of pincode kon niet beveiligd worden en is niet bewaard"))
            << atExit.text.toStdString();
        EXPECT_TRUE(atExit.text.contains("\n" + key + "\n")) << atExit.text.toStdString();
    }
    EXPECT_EQ(readAll(settingsFile()), sealed) << "the sealed values are kept byte for byte";
    EXPECT_FALSE(readAll(settingsFile()).contains("Nieuw-Geheim-2"));

    // With the key the owner's only again, the next start opens both, without a word.
    ASSERT_EQ(::chmod(keyName.constData(), 0600), 0);
    auto w = createWindow();
    showWindow(*w);
    QCoreApplication::processEvents();
    EXPECT_EQ(w->P_PASWOORD->text(), "Sql-Geheim-1");
    EXPECT_EQ(w->P_PINCODE->text(), "0042");
    EXPECT_EQ(m_dialogs->requests().size(), 2);
}
