/*
 * Sets up and undoes the surroundings of an update test, and gives it the means to serve a
 * manifest, act on a modal window and read what an updater was started with. SetUp changes state
 * of the whole process: TMPDIR, the program folder in TSystem and the recorders in TShell. Those
 * recorders point into the fixture, so TearDown must clear them before its members are destroyed.
 */
#include "UpdateTestSupport.h"

#include "Shell.h"
#include "System.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QTest>
#include <QTimer>

void UpdateTest::SetUp()
{
    ASSERT_TRUE(m_root.isValid());
    ASSERT_TRUE(m_temp.isValid());
    ASSERT_TRUE(server.start()) << server.errorString().toStdString();
    m_oldTmpdir = qgetenv("TMPDIR");
    qputenv("TMPDIR", m_temp.path().toLocal8Bit());
    useProgramFolder(QStringLiteral("Molvar"));
    dialogs = std::make_unique<TScriptedDialogs>();
    dialogs->setUnansweredHandler([](const TDialogRequest &request) {
        ADD_FAILURE() << "unexpected dialog: " << TScriptedDialogs::describe(request).toStdString();
        // Answering as cancelled lets the code under test run on, so the test ends with a failure
        // and does not hang.
        return TDialogAnswer::Cancelled();
    });
    TShell::setOpenRecorder([this](const QString &url) { openedPages.append(url); });
    TShell::setEndRecorder([this] { ++endRequests; });
}

void UpdateTest::TearDown()
{
    m_poll.reset();
    dialogs.reset();
    TShell::clearRecorders();
    TSystem::reset();
    if (m_oldTmpdir.isEmpty())
        qunsetenv("TMPDIR");
    else
        qputenv("TMPDIR", m_oldTmpdir);
}

void UpdateTest::useProgramFolder(const QString &relative)
{
    m_programFolder = m_root.filePath(relative) + QLatin1Char('/');
    ASSERT_TRUE(QDir().mkpath(m_programFolder));
    TSystem::setProgramFolder(m_programFolder);
    TSystem::setProgramFile(m_programFolder + QStringLiteral("MolvarSQL"));
}

QString UpdateTest::serveManifest(const QStringList &lines)
{
    // The foreign section comes first, so a reader that ignores section names would pick up
    // version 99.
    QByteArray text = "[Other]\r\nVersion=99\r\n[MolvarSQL]\r\n";
    for (const QString &line : lines)
        text += line.toUtf8() + "\r\n";
    server.addFile(QStringLiteral("ridurezizu/MolvarSQL/Updates.txt"), text);
    return server.url(QStringLiteral("ridurezizu/MolvarSQL/Updates.txt"));
}

QStringList UpdateTest::leftTemporaryFiles() const
{
    return QDir(m_temp.path()).entryList({QStringLiteral("AU*")}, QDir::Files);
}

// Call this before the code that shows the box: a modal box blocks its caller, and only a timer
// can still act from within its event loop.
void UpdateTest::whenNotifyBoxShown(std::function<void(TAppUpdateNotifyBox &)> action)
{
    m_notifyShown = false;
    m_poll = std::make_unique<QTimer>();
    QTimer *poll = m_poll.get();
    poll->setInterval(10);
    QObject::connect(poll, &QTimer::timeout, poll, [this, poll, action] {
        TAppUpdateNotifyBox *box = AppUpdateNotifyBox;
        if (!box || !box->isVisible())
            return;
        // Stopped before the action, which may run events itself and would otherwise be entered
        // again.
        poll->stop();
        m_notifyShown = true;
        action(*box);
        // The action may have destroyed the box, so the global pointer is compared before box is
        // used.
        if (AppUpdateNotifyBox == box && box->isVisible())
            box->close();
    });
    poll->start();
}

void UpdateTest::installUpdaterStandIn()
{
    const QString path = m_programFolder + QStringLiteral("MolvarUpdater");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // The list is completed under a temporary name and then renamed, so updaterArguments() cannot
    // read half of it.
    file.write("#!/bin/sh\n"
               "out=\"$(dirname \"$0\")/updater-args.txt\"\n"
               "printf '%s\\n' \"$#\" > \"$out.tmp\"\n"
               "for a in \"$@\"; do printf '%s\\n' \"$a\" >> \"$out.tmp\"; done\n"
               "mv \"$out.tmp\" \"$out\"\n");
    file.close();
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

QStringList UpdateTest::updaterArguments(int waitMs) const
{
    const QString path = m_programFolder + QStringLiteral("updater-args.txt");
    QDeadlineTimer deadline(waitMs);
    while (!QFile::exists(path) && !deadline.hasExpired())
        QTest::qWait(20);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // Empty arguments are dropped here, but the count still includes them: "a" and "" give {"2",
    // "a"}.
    return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

QByteArray testContent(qsizetype size, int seed)
{
    QByteArray data(size, Qt::Uninitialized);
    // Without i / 251 the bytes would repeat every 256; with seed 1, byte 0 is 17 and byte 256 is
    // 18.
    for (qsizetype i = 0; i < size; ++i)
        data[i] = char((i * 131 + seed * 17 + i / 251) & 0xFF);
    return data;
}

QString sha1Of(const QByteArray &data)
{
    return QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Sha1).toHex().toUpper());
}
