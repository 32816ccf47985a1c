// The dialog service's real windows, as a person meets them: what the open dialog lists under "Alle bestanden"
// (every file, also names without a dot) and under the transfer files' filter, and the title bar of a message box
// whose caption is empty (empty, not the program's name; read from the window system under an X server).
#include "Dialogs.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QListView>
#include <QMessageBox>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <functional>
#include <gtest/gtest.h>

namespace {

// Runs `act` on the modal dialog of type T once it is shown, while `show` keeps it open; a dialog still open after
// act is closed, so that no test can hang on it.
template<typename T> void whileShown(const std::function<void(T *)> &act, const std::function<void()> &show)
{
    bool acted = false;
    QTimer poll;
    poll.setInterval(20);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto *dialog = qobject_cast<T *>(QApplication::activeModalWidget());
        if (!dialog || !dialog->isVisible() || acted)
            return;
        acted = true;
        act(dialog);
        if (dialog->isVisible())
            dialog->reject();
    });
    poll.start();
    show();
    EXPECT_TRUE(acted) << "the dialog was never shown";
}

// The files (not folders) the dialog's list shows, once its folder has been read.
QStringList listedFiles(QFileDialog *dialog, int atLeast)
{
    auto *view = dialog->findChild<QListView *>(QStringLiteral("listView"));
    if (!view)
        return {QStringLiteral("<no list>")};
    const QDir folder = dialog->directory();
    auto collect = [&] {
        QStringList files;
        const QAbstractItemModel *model = view->model();
        for (int row = 0; row < model->rowCount(view->rootIndex()); ++row) {
            const QString name = model->index(row, 0, view->rootIndex()).data().toString();
            if (!QFileInfo(folder.filePath(name)).isDir())
                files << name;
        }
        files.sort();
        return files;
    };
    if (!QTest::qWaitFor([&] { return collect().size() >= atLeast; }, 5000))
        return collect();
    QTest::qWait(200); // anything more that arrives late would show too
    return collect();
}

TEST(RealDialogs, AlleBestandenListsEveryFile)
{
    ASSERT_FALSE(TDialogs::hasResponder());
    QTemporaryDir folder;
    for (const char *name : {"site.zmd", "README", "notities.txt", "Makefile"})
        QFile(folder.filePath(QLatin1String(name))).open(QIODevice::WriteOnly);
    ASSERT_TRUE(QDir(folder.path()).mkdir(QStringLiteral("Defs")));

    QStringList filters;
    QStringList transferFiles;
    QStringList allFiles;
    whileShown<QFileDialog>(
        [&](QFileDialog *dialog) {
            if (auto *combo = dialog->findChild<QComboBox *>(QStringLiteral("fileTypeCombo")))
                for (int i = 0; i < combo->count(); ++i)
                    filters << combo->itemText(i);
            transferFiles = listedFiles(dialog, 1);
            dialog->selectNameFilter(dialog->nameFilters().value(1));
            allFiles = listedFiles(dialog, 4);
        },
        [&] {
            TDialogs::OpenFileName(QStringLiteral("Open configuratie "), folder.path(),
                                   QStringLiteral("Zavik Molvar SQL configuraties|*.zmd|Alle bestanden|*.*"),
                                   QStringLiteral("zmd"));
        });
    EXPECT_EQ(filters, QStringList({"Zavik Molvar SQL configuraties (*.zmd)", "Alle bestanden (*)"}));
    EXPECT_EQ(transferFiles, QStringList({"site.zmd"}));
    EXPECT_EQ(allFiles, QStringList({"Makefile", "README", "notities.txt", "site.zmd"}));
}

// The title bar as the window system holds it (_NET_WM_NAME, else WM_NAME), read by xdotool.
QString titleBarOf(QWidget *window)
{
    QProcess xdotool;
    xdotool.start(QStringLiteral("xdotool"),
                  {QStringLiteral("getwindowname"), QString::number(quintptr(window->winId()))});
    if (!xdotool.waitForFinished(10000) || xdotool.exitCode() != 0)
        return QStringLiteral("<xdotool failed: %1>").arg(QString::fromLocal8Bit(xdotool.readAllStandardError()));
    QString title = QString::fromUtf8(xdotool.readAllStandardOutput());
    if (title.endsWith(u'\n'))
        title.chop(1);
    return title;
}

TEST(RealDialogs, AnEmptyCaptionGivesAnEmptyTitleBar)
{
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        GTEST_SKIP() << "the title bar is the X server's; this runs in the Xvfb variant of the test";
    ASSERT_FALSE(QCoreApplication::applicationName().isEmpty());
    const QString name = QCoreApplication::applicationName();
    struct Case
    {
        QString caption;
        QString titleBar;
    };
    const Case cases[]
        = {{QString(), QString()}, {QStringLiteral("Controle gegevens"), QStringLiteral("Controle gegevens")}};
    for (const Case &c : cases) {
        QString seen = QStringLiteral("<not read>");
        whileShown<QMessageBox>([&](QMessageBox *box) { seen = titleBarOf(box); },
                                [&] {
                                    TDialogs::MessageBox(
                                        QStringLiteral("Instellingen database aanpassen naar taxibedrijf?"), c.caption,
                                        TMsgBoxIcon::Question, TMsgDlgBtn::Yes | TMsgDlgBtn::No, true, TMsgDlgBtn::No);
                                });
        EXPECT_EQ(seen, c.titleBar) << c.caption.toStdString();
    }
    // The program keeps its name for everything else.
    EXPECT_EQ(QCoreApplication::applicationName(), name);
}

} // namespace
