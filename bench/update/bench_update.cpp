// bench_update [--rounds N] [--dir FOLDER] [--digests-only]
//
// Side by side, several rounds, medians:
//   - the download of a 512 MiB file through the tool's own download path (the notification window's download
//     button, without the digest) against `curl -o` of the same file from the same local HTTP server;
//   - the tool's peak resident memory for that download of 512 MiB against one of 1 MiB;
//   - SHA-1, MD5 and CRC-32 of a 1 GiB file against sha1sum, md5sum and a plain zlib loop.
// Each download runs in a process of its own so its peak memory can be read.
#include "AppUpdateNotify.h"
#include "Dialogs.h"
#include "Digest.h"
#include "Goal.h"
#include "HttpTestServer.h"
#include "Shell.h"
#include "System.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <memory>
#include <optional>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>
#include <zlib.h>

// A parent process makes random files, then in each round collects one figure per program under
// test, and at the end prints the medians as table rows and judges them against goals. Digests of
// the tool and the zlib loop run inside the parent; sha1sum, md5sum, curl and the tool's downloads
// go through runChild. For its own downloads the program starts itself again with
// --download-child, and that child hands its transfer time back as text on stdout. The files must
// exist before the first round, and every vector must be filled before its median is taken.
extern char **environ;

namespace {

constexpr qint64 MiB = 1024 * 1024;

struct Run
{
    // Stays false when the program cannot be started, exits with a code other than 0 or is ended
    // by a signal.
    bool ok = false;
    double seconds = 0; // wall time of the child process
    long maxRssKiB = 0;
    QByteArray output;
};

// Runs a program with its output in a file; returns wall time, peak resident memory and output.
Run runChild(const QStringList &command, const QString &outputFile)
{
    // Owns the bytes that argv points into, so it has to stay alive and unchanged until the
    // process has been spawned.
    std::vector<QByteArray> storage;
    for (const QString &part : command)
        storage.push_back(part.toLocal8Bit());
    std::vector<char *> argv;
    for (QByteArray &part : storage)
        argv.push_back(part.data());
    // The argument list must end with a null pointer, as posix_spawnp finds its end that way.
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const QByteArray out = outputFile.toLocal8Bit();
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    Run run;
    QElapsedTimer clock;
    clock.start();
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
        posix_spawn_file_actions_destroy(&actions);
        return run;
    }
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    struct rusage usage = {};
    // wait4 gives the resource usage of this one child. A figure over all children so far would
    // keep the highest peak, and a 1 MiB download after a 512 MiB one would seem to need just as
    // much memory.
    wait4(pid, &status, 0, &usage);
    // Read after the child has ended, so the time includes starting the program and its exit as
    // well as its work.
    run.seconds = clock.nsecsElapsed() / 1e9;
    run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    run.maxRssKiB = usage.ru_maxrss;
    // Read only now that the child has ended and its output is complete. Each run truncates the
    // file, so the text has to be taken before the next run with the same file.
    QFile file(outputFile);
    if (file.open(QIODevice::ReadOnly))
        run.output = file.readAll().trimmed();
    return run;
}

// Sorts its own copy, so the caller keeps the order of the rounds. For 3, 1, 2 the result is 2;
// for 4, 1, 2, 3 it is (2 + 3) / 2 = 2.5; for no values it is 0.
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n == 0 ? 0 : (n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2);
}

// Fills the file with pseudo-random numbers from a fixed start value, so each run gets the same
// bytes. The state carries on from block to block, so the blocks are not copies of each other.
bool makeFile(const QString &path, qint64 size)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    QByteArray block(MiB, Qt::Uninitialized);
    // Must not be 0: shifts and exclusive-ors of 0 give 0 again, and the file would hold only
    // zeros.
    quint32 x = 2463534242u;
    for (qint64 written = 0; written < size; written += block.size()) {
        // Steps of 4 bytes fit because the block size, 1 MiB, is a multiple of 4.
        for (qsizetype i = 0; i < block.size(); i += 4) {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            memcpy(block.data() + i, &x, 4);
        }
        // The last block is cut to what is left: for 1.5 MiB the second write is 0.5 MiB.
        const qint64 n = qMin<qint64>(block.size(), size - written);
        if (file.write(block.constData(), n) != n)
            return false;
    }
    return true;
}

// The child: one download through the notification window's download button into <folder>/TempDownloads.
// Prints the seconds from the click to its end.
int downloadChild(const QString &url, const QString &folder)
{
    TSystem::setProgramFolder(folder);
    TShell::setEndRecorder([] {});
    // Answers OK to dialogs in code, since nobody is there to click in the child.
    TDialogs::setResponder([](const TDialogRequest &) { return TDialogAnswer::Button(TMsgDlgBtn::OK); });
    TAppUpdateNotifyBox box;
    AppUpdateNotifyBox = &box;
    box.Offer.downloadFileURL = url;
    box.Config.hashType = THashType::None;
    QElapsedTimer clock;
    clock.start();
    try {
        // An exception becomes exit code 1, which runChild reports to the parent as a run that is
        // not ok.
        box.DownloadButtonClick();
    } catch (const std::exception &e) {
        std::fprintf(stderr, "download failed: %s\n", e.what());
        return 1;
    }
    // The parent turns the whole output into a number, so nothing else may be written to stdout
    // here.
    std::printf("%.6f\n", clock.nsecsElapsed() / 1e9);
    return 0;
}

// Carries the checksum on from one block of at most 1 MiB to the next, so memory use does not grow
// with the file. A double holds any 32-bit value exactly.
double zlibLoop(const QString &path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY);
    if (fd < 0)
        return 0;
    std::vector<unsigned char> buffer(MiB);
    uLong crc = crc32(0L, Z_NULL, 0);
    ssize_t n;
    while ((n = ::read(fd, buffer.data(), buffer.size())) > 0)
        crc = crc32(crc, buffer.data(), uInt(n));
    ::close(fd);
    return double(crc);
}

// Runs the callable once and drops its result; only the seconds count.
template<typename F> double timed(F &&f)
{
    QElapsedTimer clock;
    clock.start();
    f();
    return clock.nsecsElapsed() / 1e9;
}

} // namespace

int main(int argc, char **argv)
{
    // Has to come before QApplication, which picks its platform when it is made. A value set by
    // the caller is kept, and children inherit the setting through environ.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    // Handled before the normal options, so a child neither starts a server nor makes files.
    if (args.size() == 4 && args.at(1) == u"--download-child")
        return downloadChild(args.at(2), args.at(3));

    int rounds = 3;
    QString base = QDir::tempPath();
    bool downloads = true;
    for (int i = 1; i < args.size(); ++i) {
        // A value that is not a number reads as 0 and becomes 1 round. The value is skipped with
        // ++i so it is not taken for an option.
        if (args.at(i) == u"--rounds" && i + 1 < args.size())
            rounds = qMax(1, args.at(++i).toInt());
        else if (args.at(i) == u"--dir" && i + 1 < args.size())
            base = args.at(++i);
        else if (args.at(i) == u"--digests-only")
            downloads = false;
    }
    QTemporaryDir work(base + QStringLiteral("/bench_update-XXXXXX"));
    HttpTestServer server;
    if (!work.isValid() || !server.start()) {
        std::fprintf(stderr, "cannot start: %s\n", qPrintable(server.errorString()));
        return 1;
    }
    std::fprintf(stderr, "making the files ...\n");
    const QString big = QDir(server.root()).filePath(QStringLiteral("big.bin"));
    const QString small = QDir(server.root()).filePath(QStringLiteral("small.bin"));
    const QString gig = work.filePath(QStringLiteral("gig.bin"));
    // With --digests-only the short-circuit skips the two download files and makes just the 1 GiB
    // one.
    if ((downloads && (!makeFile(big, 512 * MiB) || !makeFile(small, MiB))) || !makeFile(gig, 1024 * MiB)) {
        std::fprintf(stderr, "cannot write the files\n");
        return 1;
    }
    const QString self = QCoreApplication::applicationFilePath();
    const QString out = work.filePath(QStringLiteral("out.txt"));
    const QString program = work.filePath(QStringLiteral("program"));
    QDir().mkpath(program);

    // All but the two rss vectors hold speeds in MiB/s, so higher is better there; the rss vectors
    // hold MiB.
    std::vector<double> product, curl, productWall, curlWall, rssBig, rssSmall;
    std::vector<double> sha1, sha1sum, md5, md5sum, crc, zlib;
    for (int round = 1; round <= rounds; ++round) {
        std::fprintf(stderr, "round %d of %d ...\n", round, rounds);
        // Odd rounds run the product first, even rounds the reference, so neither always finds the caches warmer.
        const bool productFirst = round % 2 == 1;
        const auto pair
            = [&](std::vector<double> &a, const auto &measureA, std::vector<double> &b, const auto &measureB) {
                  if (productFirst) {
                      a.push_back(measureA());
                      b.push_back(measureB());
                  } else {
                      b.push_back(measureB());
                      a.push_back(measureA());
                  }
              };
        // The size of the file in MiB, so dividing by seconds gives MiB/s: 2 seconds is 512.
        const double gib = 1024.0;
        pair(
            sha1, [&] { return gib / timed([&] { FileDigest(gig, TDigestKind::SHA1); }); }, sha1sum,
            [&] {
                return gib / runChild({QStringLiteral("sha1sum"), gig}, out).seconds;
            });
        pair(
            md5, [&] { return gib / timed([&] { FileDigest(gig, TDigestKind::MD5); }); }, md5sum,
            [&] {
                return gib / runChild({QStringLiteral("md5sum"), gig}, out).seconds;
            });
        pair(
            crc, [&] { return gib / timed([&] { FileDigest(gig, TDigestKind::CRC32); }); }, zlib,
            [&] { return gib / timed([&] { zlibLoop(gig); }); });
        // The download vectors stay empty then, which is why their rows are left out below as
        // well.
        if (!downloads)
            continue;
        // Each download starts without an earlier copy of its file and without dirty pages of the one before.
        const auto fresh = [&] {
            QFile::remove(program + QStringLiteral("/TempDownloads/big.bin"));
            QFile::remove(program + QStringLiteral("/TempDownloads/small.bin"));
            QFile::remove(work.filePath(QStringLiteral("curl.bin")));
            ::sync();
        };
        const auto productRun = [&](const QString &file) {
            fresh();
            return runChild({self, QStringLiteral("--download-child"), server.url(file), program}, out);
        };
        // The body goes to a file, so stdout carries only the transfer time that -w prints. The
        // doubled backslash passes \n on to curl, which turns it into the line end itself.
        const auto curlRun = [&] {
            fresh();
            return runChild({QStringLiteral("curl"), QStringLiteral("-s"), QStringLiteral("-o"),
                             work.filePath(QStringLiteral("curl.bin")), QStringLiteral("-w"),
                             QStringLiteral("%{time_total}\\n"), server.url(QStringLiteral("big.bin"))},
                            out);
        };
        Run p, c;
        if (productFirst) {
            p = productRun(QStringLiteral("big.bin"));
            c = curlRun();
        } else {
            c = curlRun();
            p = productRun(QStringLiteral("big.bin"));
        }
        // Serves only for its peak memory, so its place in the order does not matter.
        const Run s = productRun(QStringLiteral("small.bin"));
        // Checked before the divisions below, which need the times of completed downloads.
        if (!p.ok || !c.ok || !s.ok) {
            std::fprintf(stderr, "a download failed\n");
            return 1;
        }
        // The transfer time as the downloader measured it; the wall figures below also hold
        // process start and end. A transfer of 0.5 seconds gives 1024 MiB/s.
        product.push_back(512.0 / p.output.toDouble());
        curl.push_back(512.0 / c.output.toDouble());
        productWall.push_back(512.0 / p.seconds);
        curlWall.push_back(512.0 / c.seconds);
        rssBig.push_back(p.maxRssKiB / 1024.0);
        rssSmall.push_back(s.maxRssKiB / 1024.0);
        // Also clears up after the last download, so the next round's digests do not compete with
        // its data still being written to disk.
        fresh();
    }

    std::printf("\n%d rounds, medians\n\n", rounds);
    std::printf("| measure | product | reference | ratio | goal |\n|---|---|---|---|---|\n");
    GoalBoard goals;
    // The ratio is product over reference: 950 against 1000 MiB/s prints 0.95x. A row without a
    // goal is printed with an empty last cell and is not judged.
    auto row = [&goals](const char *name, double a, double b, const char *unit, const std::optional<Goal> &goal) {
        std::printf("| %s | %.1f %s | %.1f %s | %.2fx | %s |\n", name, a, unit, b, unit, a / b,
                    goal ? goals.Judge(name, a, b, *goal).c_str() : "");
    };
    const Goal level = Goal::RatioAtLeast(0.95);
    if (downloads) {
        row("download 512 MiB vs curl -o (transfer)", median(product), median(curl), "MiB/s", level);
        row("download 512 MiB vs curl -o (whole process)", median(productWall), median(curlWall), "MiB/s", {});
        const char *rss = "peak RSS 512 MiB vs 1 MiB download";
        // Judged by difference instead of ratio, as the question is how much memory the larger
        // file adds: 60 MiB against 50 MiB prints +10.0 MiB.
        std::printf("| %s | %.1f MiB | %.1f MiB | %+.1f MiB | %s |\n", rss, median(rssBig), median(rssSmall),
                    median(rssBig) - median(rssSmall),
                    goals.Judge(rss, median(rssBig), median(rssSmall), Goal::DifferenceAtMost(16, "MiB")).c_str());
    }
    row("SHA-1 1 GiB vs sha1sum", median(sha1), median(sha1sum), "MiB/s", level);
    row("MD5 1 GiB vs md5sum", median(md5), median(md5sum), "MiB/s", level);
    row("CRC-32 1 GiB vs zlib loop", median(crc), median(zlib), "MiB/s", level);
    return goals.Finish();
}
