// Where the window keeps the settings file and the working folders: beside the program when the user may write
// there, in the user's own data folder (owner-only) when the program folder belongs to the package manager or
// cannot be written, leaving the program folder untouched.
#include "Controls.h"
#include "FileDialogs.h"
#include "Hoofdscherm.h"
#include "ReadOnlyFolder.h"
#include "WindowTestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QPushButton>

#include <optional>
#include <sys/stat.h>

class DataFolder : public WindowTest
{
protected:
    void SetUp() override
    {
        WindowTest::SetUp();
        m_oldDataHome = qgetenv("XDG_DATA_HOME");
        m_dataHome = m_folder.path() + QStringLiteral("/data home");
        qputenv("XDG_DATA_HOME", QFile::encodeName(m_dataHome));
        // The program folder of these tests is a folder of its own, so the user's data folder is not inside it.
        m_programFolder = m_folder.path() + QStringLiteral("/programs/");
        ASSERT_TRUE(QDir().mkpath(m_programFolder));
        TSystem::setProgramFolder(m_programFolder);
    }
    void TearDown() override
    {
        if (m_oldDataHome.isNull())
            qunsetenv("XDG_DATA_HOME");
        else
            qputenv("XDG_DATA_HOME", m_oldDataHome);
        WindowTest::TearDown();
    }
    QString userFolder() const { return m_dataHome + QStringLiteral("/MolvarSQL/"); }

    QByteArray m_oldDataHome;
    QString m_dataHome;
};

TEST_F(DataFolder, SettingsAndWorkingFoldersGoWhereTheUserMayKeepThem)
{
    enum class Kind { Plain, Package, ReadOnly };
    struct Case
    {
        const char *name;
        Kind kind;
        bool inUserFolder;
    };
    for (const Case c :
         {Case {"folder the user owns", Kind::Plain, false}, Case {"package install", Kind::Package, true},
          Case {"read-only program folder", Kind::ReadOnly, true}}) {
        SCOPED_TRACE(c.name);
        QDir(m_dataHome).removeRecursively();
        QDir(m_programFolder).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(m_programFolder));
        if (c.kind == Kind::Package) {
            QFile marker(m_programFolder + QLatin1String(TSystem::PackageMarker));
            ASSERT_TRUE(marker.open(QIODevice::WriteOnly));
            marker.write("molvar-kit\n");
        }
        const QStringList before = QDir(m_programFolder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
        const QString data = c.inUserFolder ? userFolder() : m_programFolder;
        std::optional<TReadOnlyFolder> readOnly;
        if (c.kind == Kind::ReadOnly)
            readOnly.emplace(m_programFolder);
        {
            auto w = createWindow();
            showWindow(*w);
            EXPECT_EQ(w->LocatieDatabase->text(), data + "Databases");
            EXPECT_EQ(w->OpenDialog1->InitialDir(), data + "Databases/Defs");
            w->P_ZOSID->setText("12");
            w->Button1->click(); // AFSLUITEN writes the settings
        }
        for (const char *name : {"MolvarSQLServer.xml", "Databases/Defs", "Scripts", "Backups", "SQLOnlineScripts"})
            EXPECT_TRUE(QFileInfo::exists(data + QLatin1String(name))) << name;
        if (c.inUserFolder) {
            EXPECT_EQ(QDir(m_programFolder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), before);
            struct stat info
            {
            };
            ASSERT_EQ(::stat(QFile::encodeName(userFolder()).constData(), &info), 0);
            EXPECT_EQ(info.st_mode & 0777, 0700u);
        } else {
            EXPECT_FALSE(QFileInfo::exists(userFolder()));
        }
        // The next start reads what this one wrote.
        auto w = createWindow();
        showWindow(*w);
        EXPECT_EQ(w->P_ZOSID->text(), "12");
    }
}
