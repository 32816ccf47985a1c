// The verinfo command: the lines of each file on stdout, failures on stderr and in the exit code.

#include "VerInfo.h"
#include "verinfo/VerInfoTestSupport.h"

#include <QProcess>

using namespace verinfotest;

namespace {

// Starts the built verinfo command as a separate process and compares its output with what
// TVerInfo gives for the same files inside the test. runVerinfo collects exit code, output lines
// and error text in a TRun, while infosOf supplies the expected lines, so their texts are not
// repeated here. The exit codes checked are 0 for success, 1 when a file could not be read and 2
// without arguments.
struct TRun
{
    int exitCode = -1;
    QStringList out;
    QString err;
};

// Output that ends in a newline leaves an empty last element after the split, so callers add "" to
// the lines they expect. A crash, a failed start or a run over 30 seconds gives exit code -1.
TRun runVerinfo(const QStringList &args)
{
    QProcess process;
    process.start(QStringLiteral(VERINFO_COMMAND), args);
    TRun run;
    if (!process.waitForFinished(30000)) {
        ADD_FAILURE() << "verinfo did not finish: " << process.errorString().toStdString();
        return run;
    }
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = QString::fromUtf8(process.readAllStandardOutput()).split('\n');
    run.err = QString::fromUtf8(process.readAllStandardError());
    return run;
}

QStringList infosOf(const QString &path)
{
    TVerInfo verInfo;
    verInfo.setFileName(path);
    verInfo.ReadInfo();
    EXPECT_EQ(verInfo.LastError(), TVerInfo::NoError) << path.toStdString();
    return verInfo.Infos();
}

TEST(VerinfoCommand, PrintsTheLinesOfOneFile)
{
    const TRun run = runVerinfo({fixture("full.dll")});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.out, infosOf(fixture("full.dll")) << "");
    EXPECT_EQ(run.err, "");
}

TEST(VerinfoCommand, NamesEachOfSeveralFiles)
{
    const QString first = fixture("twotrans.dll");
    const QString second = QStringLiteral(MOLVAR_UPDATER_PATH);
    const TRun run = runVerinfo({first, second});
    EXPECT_EQ(run.exitCode, 0);
    const QStringList expected = QStringList {"==> " + first + " <=="} + infosOf(first)
        + QStringList {"", "==> " + second + " <=="} + infosOf(second) + QStringList {""};
    EXPECT_EQ(run.out, expected);
}

TEST(VerinfoCommand, ReportsFilesItCannotRead)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QByteArray damaged = readFile(fixture("full.dll"));
    // A block header takes 6 bytes, so a stated length of 4 cannot hold even that.
    putWord(damaged, blockOffset(damaged, "VS_VERSION_INFO"), 4);
    const QString damagedPath = writeFile(dir, "damaged.dll", damaged);
    const QString missing = dir.filePath("missing.dll");

    const TRun run = runVerinfo({missing, fixture("font.dll"), damagedPath});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.err,
              "verinfo: " + missing + ": no version information (LastError 1)\n" + "verinfo: " + damagedPath
                  + ": version information is damaged and cannot be read (LastError 3)\n");
    // The readable file in between is still printed.
    const QStringList font = infosOf(fixture("font.dll"));
    // Three lines come first: this fits a heading for the missing file, a blank line and the
    // heading of font.dll.
    EXPECT_EQ(run.out.mid(3, font.size()), font);
}

TEST(VerinfoCommand, WithoutFilesShowsUsage)
{
    const TRun run = runVerinfo({});
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_TRUE(run.err.startsWith("Usage: verinfo FILE..."));
}

} // namespace
