// The installer is killed (SIGKILL) at random moments of its backup and install steps while a real process runs
// them over and over: the program file is always whole, the old build or the new one byte for byte with its mode,
// and the backup is whole or absent.
#include "InstallerTestSupport.h"
#include "support/KillRounds.h"

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QRandomGenerator>
#include <QThread>

#include <csignal>
#include <cstdio>

namespace {

constexpr int kRounds = 30;
constexpr qint64 kBudgetMs = 120'000; // a normal run stops early on a slow machine; at least kMinRounds always run
constexpr int kMinRounds = 10;

} // namespace

TEST(InstallerKill, TheProgramFileIsAlwaysOneWholeBuild)
{
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const QString folder = root.path() + QStringLiteral("/Zavik Molvar/");
    const QString target = folder + QStringLiteral("MolvarSQL");
    const QString backup = folder + QStringLiteral("Backups/MolvarSQL");
    ASSERT_TRUE(QDir().mkpath(folder + QStringLiteral("TempDownloads")));
    ASSERT_TRUE(QDir().mkpath(folder + QStringLiteral("Vorige")));
    const QByteArray older = readFile(builtMolvarSql());
    const QByteArray newer = readFile(newerMolvarSql());
    ASSERT_FALSE(older.isEmpty());
    ASSERT_NE(older, newer);
    writeFile(target, older, 0750);
    writeFile(folder + QStringLiteral("TempDownloads/MolvarSQL"), newer, 0644);
    writeFile(folder + QStringLiteral("Vorige/MolvarSQL"), older, 0644);

    const quint32 seed = QRandomGenerator::system()->generate();
    SCOPED_TRACE(testing::Message() << "random seed " << seed);
    QRandomGenerator random(seed);
    const TKillRounds plan = TKillRounds::fromEnvironment(kRounds);
    QElapsedTimer clock;
    clock.start();
    int rounds = 0;
    int sawNewer = 0;
    int sawBackup = 0;
    for (int round = 0; round < plan.rounds && (plan.longRun || round < kMinRounds || clock.elapsed() < kBudgetMs);
         ++round) {
        QProcess runner;
        runner.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        runner.start(QStringLiteral(INSTALLER_KILL_RUNNER), {folder});
        ASSERT_TRUE(runner.waitForStarted(60'000));
        ASSERT_TRUE(runner.waitForReadyRead(180'000)) << "the runner did not start its steps";
        // Up to ~400 ms: from the first backup to an installation or two later.
        QThread::usleep(random.bounded(400'000));
        ::kill(pid_t(runner.processId()), SIGKILL);
        ASSERT_TRUE(runner.waitForFinished(60'000));
        ASSERT_EQ(runner.exitStatus(), QProcess::CrashExit) << "round " << round << ": the runner ended by itself";

        const QByteArray installed = readFile(target);
        ASSERT_TRUE(installed == older || installed == newer)
            << "round " << round << ": the program file is neither build whole (" << installed.size() << " bytes)";
        ASSERT_EQ(permissionsOf(target), mode_t(0750)) << "round " << round;
        if (QFile::exists(backup)) {
            const QByteArray kept = readFile(backup);
            ASSERT_TRUE(kept == older || kept == newer)
                << "round " << round << ": the backup is not whole (" << kept.size() << " bytes)";
            ASSERT_EQ(permissionsOf(backup), mode_t(0750)) << "round " << round;
            ++sawBackup;
        }
        sawNewer += installed == newer;
        ++rounds;
    }
    EXPECT_GE(rounds, qMin(kMinRounds, plan.rounds));
    RecordProperty("rounds", rounds);
    std::printf("installer: %d rounds killed, all whole (%d with the newer build in place, %d with a backup)\n", rounds,
                sawNewer, sawBackup);
}
