// The settings save and the transfer-file save are killed (SIGKILL) at random moments while a real process saves
// over and over: the file is never missing, empty or half-written; it always holds one whole content.

#include "SaveVariants.h"
#include "SettingsStore.h"
#include "TransferFile.h"
#include "support/KillRounds.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>

namespace {

constexpr int kRounds = 40;
constexpr qint64 kBudgetMs = 90'000; // rounds stop early on a slow machine; at least kMinRounds always run
constexpr int kMinRounds = 10;

struct Outcome
{
    int rounds = 0;
    int strayFiles = 0;
};

// Runs the writer, kills it after a random delay, and hands the folder to `check` after every kill.
template<typename Check> Outcome killWhileSaving(const QString &kind, const QString &folder, const Check &check)
{
    const quint32 seed = QRandomGenerator::system()->generate();
    SCOPED_TRACE(testing::Message() << "random seed " << seed);
    QRandomGenerator random(seed);
    Outcome outcome;
    QElapsedTimer clock;
    clock.start();
    const TKillRounds plan = TKillRounds::fromEnvironment(kRounds);
    for (int round = 0; round < plan.rounds && (plan.longRun || round < kMinRounds || clock.elapsed() < kBudgetMs);
         ++round) {
        QProcess writer;
        writer.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        writer.start(QStringLiteral(CRASHSAVE_WRITER), {kind, folder});
        EXPECT_TRUE(writer.waitForStarted(10'000));
        EXPECT_TRUE(writer.waitForReadyRead(30'000)) << "the writer did not finish its first save";
        // Up to ~60 ms: from the middle of the first save after "ready" to several saves later.
        QThread::usleep(random.bounded(60'000));
        ::kill(pid_t(writer.processId()), SIGKILL);
        EXPECT_TRUE(writer.waitForFinished(10'000));
        EXPECT_EQ(writer.exitStatus(), QProcess::CrashExit);
        check(round);
        if (testing::Test::HasFailure())
            break;
        ++outcome.rounds;
    }
    outcome.strayFiles = int(QDir(folder).entryList(QDir::Files).size());
    return outcome;
}

} // namespace

TEST(CrashSafeSave, SettingsFileIsAlwaysOneWholeContent)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    qputenv("MOLVAR_PROTECTION_KEY", QDir(folder.path()).filePath(QStringLiteral("keys/protection.key")).toLocal8Bit());
    const QString program = QDir(folder.path()).filePath(QStringLiteral("program"));
    ASSERT_TRUE(QDir().mkpath(program));
    const QString file = QDir(program).filePath(QString::fromLatin1(TSettingsStore::FileName));

    const Outcome outcome = killWhileSaving(QStringLiteral("settings"), program, [&](int round) {
        ASSERT_TRUE(QFileInfo::exists(file)) << "round " << round;
        ASSERT_GT(QFileInfo(file).size(), 0) << "round " << round;
        TSettingsStore store(program);
        store.read();
        ASSERT_FALSE(store.readProblem().has_value()) << "round " << round << ": the file does not read";
        TSettingsFields fields;
        ASSERT_TRUE(store.apply(fields));
        EXPECT_TRUE(fields == SaveVariants::settings(0) || fields == SaveVariants::settings(1))
            << "round " << round << ": the file holds neither content whole";
    });
    EXPECT_GE(outcome.rounds, kMinRounds);
    RecordProperty("rounds", outcome.rounds);
    std::printf("settings save: %d rounds killed, all whole\n", outcome.rounds);
    // The settings file, and a temporary file beside it at most for each killed save (never read as settings).
    EXPECT_LE(outcome.strayFiles, outcome.rounds + 1);
}

TEST(CrashSafeSave, TransferFileIsAlwaysOneWholeContent)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString file = QDir(folder.path()).filePath(QStringLiteral("site.zmd"));

    const Outcome outcome = killWhileSaving(QStringLiteral("transfer"), folder.path(), [&](int round) {
        ASSERT_TRUE(QFileInfo::exists(file)) << "round " << round;
        ASSERT_GT(QFileInfo(file).size(), 0) << "round " << round;
        const TTransferSettings read = LoadTransferFile(file);
        EXPECT_TRUE(read == SaveVariants::transfer(0) || read == SaveVariants::transfer(1))
            << "round " << round << ": the file holds neither content whole";
        EXPECT_EQ(QFileInfo(file).permissions() & (QFile::ReadGroup | QFile::ReadOther), QFile::Permissions())
            << "the transfer file holds a password and is the owner's only";
    });
    EXPECT_GE(outcome.rounds, kMinRounds);
    EXPECT_LE(outcome.strayFiles, outcome.rounds + 1);
    std::printf("transfer-file save: %d rounds killed, all whole\n", outcome.rounds);
}
