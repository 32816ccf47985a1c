// "BEWAAR CONFIGURATIE BESTAND SQL SERVER" and "OPENEN CONFIGURATIE BESTAND SQL SERVER" on the main window: the file
// dialogs they ask for, the file written, the fields loaded, the restart warning and the close that saves the
// settings for the next start, and files that cannot be written or read.
#include "Controls.h"
#include "Hoofdscherm.h"
#include "SettingsFields.h"
#include "TransferFile.h"
#include "WindowTestSupport.h"
#include "support/FilePermissionCheck.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>

#include <sys/stat.h>

namespace {

// Compared as one whole string with the filter of the dialog, so the captions, the patterns and
// their order are all fixed by it.
const QString kFilter = QStringLiteral("Zavik Molvar SQL configuraties|*.zmd|Alle bestanden|*.*");
const QString kRestart = QStringLiteral("Herstart software om de configuratie actief te maken");

// A file that cannot be opened gives an empty array, the same as an empty file. A check that some
// text is absent would pass on it, so the tests pair such a check with one for text that must be
// there.
QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Values that a careless save or load would change: blanks, signs, an empty ZOS ID, text outside Windows-1252.
TSettingsFields awkward(const QString &folder)
{
    // Blanks at both ends and the backslash of an instance name have to survive. The equals sign
    // and semicolon in the password would break a reader that splits at the wrong one, and "0042"
    // would lose its zeros if it were handled as a number. The folder passed in must end with a
    // slash, because the path is appended as it is.
    TSettingsFields f;
    f.sqlServer = QStringLiteral(" 10.0.0.5\\MOLVAR ");
    f.inlognaam = QString::fromUtf8("beheerder Łódź");
    f.paswoord = QStringLiteral("ge=heim;1 ");
    f.database = QStringLiteral("master");
    f.zosId = QString();
    f.pincode = QStringLiteral("0042");
    f.locatieDatabase = folder + QString::fromUtf8("Databases/東京");
    f.btwNummer = QString::fromUtf8("BE0123 Café");
    f.updates = true;
    return f;
}

} // namespace

class TransferWindow : public WindowTest
{
protected:
    // programFolder() ends with a slash; both paths are built by plain appending.
    QString defs() const { return programFolder() + QStringLiteral("Databases/Defs"); }
    QString settingsFile() const { return programFolder() + QStringLiteral("MolvarSQLServer.xml"); }

    // Checks what the save and the open dialog have in common; only kind and title differ. The
    // default extension is compared without its dot.
    void expectFileDialog(const TDialogRequest &request, TDialogRequest::Kind kind, const QString &title)
    {
        EXPECT_EQ(request.kind, kind);
        EXPECT_EQ(request.title, title);
        EXPECT_EQ(request.filter, kFilter);
        EXPECT_EQ(request.defaultExt, QStringLiteral("zmd"));
        EXPECT_EQ(request.initialDir, defs());
    }
};

TEST_F(TransferWindow, SaveWritesTheEightFieldsWithoutAQuestion)
{
    auto w = createWindow();
    showWindow(*w);
    // Kept apart from the window, so the file is compared with what was put in and not with what
    // the edits made of it.
    const TSettingsFields fields = awkward(programFolder());
    w->SetSettingsFields(fields);

    // A name typed without extension gets ".zmd".
    m_dialogs->answerPath(defs() + QStringLiteral("/site"));
    // click() runs the whole save before it returns, dialog included, so the answer must be queued
    // before it and the results can be checked right after it.
    w->Button12->click();
    // Fatal on purpose: at(0) on an empty list would be out of range.
    ASSERT_EQ(m_dialogs->requests().size(), 1);
    expectFileDialog(m_dialogs->requests().at(0), TDialogRequest::Kind::SaveFile,
                     QStringLiteral("Bewaar configuratie als"));
    const QString file = defs() + QStringLiteral("/site.zmd");
    const TTransferSettings saved = LoadTransferFile(file);
    EXPECT_EQ(saved.sqlServer, fields.sqlServer);
    EXPECT_EQ(saved.paswoord, fields.paswoord);
    EXPECT_EQ(saved.zosId, QString());
    EXPECT_EQ(saved.locatieDatabase, fields.locatieDatabase);
    // A null and an empty QString compare equal, so the check on zosId above does not show that
    // the key was written. The raw bytes do: the line is there with nothing after the equals sign,
    // between CR LF pairs.
    EXPECT_TRUE(fileBytes(file).contains("\r\nP_ZOSID=\r\n"));
    EXPECT_FALSE(fileBytes(file).contains("UPDATES")) << "the check box is no part of the file";
    struct stat st
    {
    };
    ASSERT_EQ(::stat(QFile::encodeName(file).constData(), &st), 0);
    // The mask drops the file type bits and keeps the permission and special bits. The file holds
    // the password, so only the owner may read or write it.
    EXPECT_EQ(st.st_mode & 07777, 0600u);

    // Saved again over the same name: replaced without asking, and no message on success.
    m_dialogs->clear();
    // The first save had an empty ZOS ID, so reading back "12" proves that the old content was
    // replaced.
    w->P_ZOSID->setText(QStringLiteral("12"));
    m_dialogs->answerPath(file);
    w->Button12->click();
    // The single request is the file dialog itself; a question about overwriting or a message
    // afterwards would make it two.
    EXPECT_EQ(m_dialogs->requests().size(), 1);
    EXPECT_EQ(LoadTransferFile(file).zosId, QStringLiteral("12"));

    // Cancelled: nothing is written.
    m_dialogs->clear();
    m_dialogs->answerCancel();
    w->Button12->click();
    EXPECT_EQ(m_dialogs->requests().size(), 1);
    // Hidden files are listed as well, so a leftover with a name that begins with a dot would
    // show. One name in the list covers all three rounds.
    EXPECT_EQ(QDir(defs()).entryList(QDir::Files | QDir::Hidden), QStringList({"site.zmd"}));
    EXPECT_TRUE(w->isVisible());
    EXPECT_EQ(w->SettingsFields().zosId, QStringLiteral("12"));
}

// Three windows follow each other: one saves the file, one loads it and closes, and one starts
// from the settings which that close wrote. The inner blocks destroy each window before the next
// is made.
TEST_F(TransferWindow, OpenLoadsTheFileAndTheNextStartShowsIt)
{
    const TSettingsFields carried = awkward(programFolder());
    const QString file = defs() + QStringLiteral("/andere-locatie.zmd");
    {
        // Saved on one run ...
        auto w = createWindow();
        showWindow(*w);
        w->SetSettingsFields(carried);
        m_dialogs->answerPath(file);
        w->Button12->click();
        w->Button1->click();
    }
    {
        // ... and opened on another whose fields hold other values.
        auto w = createWindow();
        showWindow(*w);
        TSettingsFields other;
        other.sqlServer = QStringLiteral("oude-server");
        other.inlognaam = QStringLiteral("sa");
        other.paswoord = QStringLiteral("oud");
        // The saved ZOS ID is empty. A load that skipped empty values would leave this "7" in the
        // field and fail the comparison below.
        other.zosId = QStringLiteral("7");
        other.updates = true;
        w->SetSettingsFields(other);
        m_dialogs->clear();
        // Answers are queued in the order of the dialogs: the path for the file dialog first, then
        // OK for the warning.
        m_dialogs->answerPath(file);
        m_dialogs->answer(TMsgDlgBtn::OK);
        w->Button9->click();

        ASSERT_EQ(m_dialogs->requests().size(), 2);
        expectFileDialog(m_dialogs->requests().at(0), TDialogRequest::Kind::OpenFile,
                         QStringLiteral("Open configuratie "));
        const TDialogRequest &warning = m_dialogs->requests().at(1);
        EXPECT_EQ(warning.kind, TDialogRequest::Kind::Message);
        EXPECT_EQ(warning.type, TMsgDlgType::Warning);
        EXPECT_EQ(warning.title, QStringLiteral("Molvar® waarschuwing"));
        EXPECT_EQ(warning.text, kRestart);
        EXPECT_EQ(warning.buttons, TMsgDlgButtons(TMsgDlgBtn::OK));

        TSettingsFields expected = carried;
        expected.updates = true; // not carried by the file
        // The window is closed by now, but w still owns it, so its fields can be read.
        EXPECT_EQ(w->SettingsFields(), expected);
        EXPECT_FALSE(w->isVisible()) << "the tool closes after loading";
    }

    // The settings written at that close hold the loaded values, the password protected.
    const QByteArray settings = fileBytes(settingsFile());
    // An equals sign needs no escaping in XML, so a password written in plain text would be found
    // in this form.
    EXPECT_FALSE(settings.contains("ge=heim")) << settings.toStdString();
    EXPECT_FALSE(settings.contains("0042"));
    EXPECT_TRUE(settings.contains("<P_PASWOORD_Text>MVP1:"));

    m_dialogs->clear();
    auto next = createWindow();
    showWindow(*next);
    TSettingsFields expected = carried;
    // No field was set on this window, so the values can only come from the settings file. The
    // check box matches too, since it was on in both earlier windows.
    EXPECT_EQ(next->SettingsFields(), expected);
    EXPECT_EQ(next->P_SQLSERVER->text(), QStringLiteral(" 10.0.0.5\\MOLVAR "));
    EXPECT_EQ(next->P_PASWOORD->text(), QStringLiteral("ge=heim;1 "));
    EXPECT_TRUE(m_dialogs->requests().isEmpty());
}

// A file without the expected keys is not refused: the load ends as usual, with empty fields, the
// restart warning and the close.
TEST_F(TransferWindow, AFileOfAnotherKindEmptiesTheFieldsAndCloses)
{
    auto w = createWindow();
    showWindow(*w);
    const QString file = defs() + QStringLiteral("/logo.png");
    {
        // The picture is a Qt resource and has to be linked into the test program. If it is not,
        // fileBytes() gives an empty array and the next line stops the test.
        const QByteArray picture = fileBytes(QStringLiteral(":/images/molvar.png"));
        ASSERT_FALSE(picture.isEmpty());
        QFile png(file);
        ASSERT_TRUE(png.open(QIODevice::WriteOnly));
        png.write(picture);
    }
    // Switched on first, so that a load which also reset the check box would be noticed.
    w->P_UPDATES->setChecked(true);
    m_dialogs->answerPath(file);
    m_dialogs->answer(TMsgDlgBtn::OK);
    w->Button9->click();

    ASSERT_EQ(m_dialogs->requests().size(), 2);
    EXPECT_EQ(m_dialogs->requests().at(1).text, kRestart);
    TSettingsFields empty;
    empty.updates = true;
    EXPECT_EQ(w->SettingsFields(), empty);
    EXPECT_FALSE(w->isVisible());
}

TEST_F(TransferWindow, OpenCancelledChangesNothing)
{
    auto w = createWindow();
    showWindow(*w);
    const TSettingsFields before = w->SettingsFields();
    m_dialogs->answerCancel();
    w->Button9->click();
    // Just the file dialog: after a cancel no restart warning follows.
    EXPECT_EQ(m_dialogs->requests().size(), 1);
    EXPECT_EQ(w->SettingsFields(), before);
    EXPECT_TRUE(w->isVisible());
}

TEST_F(TransferWindow, FilesThatCannotBeWrittenOrReadReachTheErrorBox)
{
    THoofdscherm::InitialiseApplication(); // the application's title on its error box
    auto w = createWindow();
    showWindow(*w);
    w->SetSettingsFields(awkward(programFolder()));
    const TSettingsFields before = w->SettingsFields();

    // Expects exactly two requests, the file dialog and the error box, so the list must be cleared
    // between the two cases. A fatal check in here leaves only the lambda; the test itself goes
    // on.
    const auto expectError = [&](const QString &text) {
        ASSERT_EQ(m_dialogs->requests().size(), 2);
        const TDialogRequest &box = m_dialogs->requests().at(1);
        EXPECT_EQ(box.kind, TDialogRequest::Kind::ApplicationError);
        EXPECT_EQ(box.title, QStringLiteral("Zavik Molvar® SQL Server Configuratie"));
        EXPECT_EQ(box.text, text);
        EXPECT_EQ(w->SettingsFields(), before) << "no field changes";
        EXPECT_TRUE(w->isVisible()) << "the tool stays open";
    };

    // Opening a name that does not exist.
    const QString missing = defs() + QStringLiteral("/bestaat-niet.zmd");
    m_dialogs->answerPath(missing);
    m_dialogs->answer(TMsgDlgBtn::OK);
    w->Button9->click();
    // The message joins the full path with the operating system's own wording of the reason.
    expectError(QStringLiteral("Kan bestand \"%1\" niet openen: No such file or directory.").arg(missing));

    // Saving into a folder without write permission.
    const QString locked = programFolder() + QStringLiteral("alleen-lezen");
    ASSERT_TRUE(QDir().mkdir(locked));
    // The owner can still enter and list the folder but not create a file in it, so the save fails
    // when it tries to create one.
    ASSERT_TRUE(QFile::setPermissions(locked, QFile::ReadOwner | QFile::ExeOwner));
    m_dialogs->clear();
    m_dialogs->answerPath(locked + QStringLiteral("/site.zmd"));
    m_dialogs->answer(TMsgDlgBtn::OK);
    {
        // Lives only for the click, so the permission changes before and after it fall outside its
        // scope.
        TFilePermissionCheck check;
        w->Button12->click();
    }
    expectError(QStringLiteral("Kan bestand \"%1/site.zmd\" niet bewaren: Permission denied.").arg(locked));
    // Without write permission on the folder, a file left in it could not be deleted afterwards.
    ASSERT_TRUE(QFile::setPermissions(locked, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    EXPECT_TRUE(QDir(locked).isEmpty()) << "no partial file is left";
}
