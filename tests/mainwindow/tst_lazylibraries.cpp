// Libraries that a start does not need are opened when first used: libcurl (the FTP and HTTP clients), Qt
// Multimedia with the audio libraries under it (the sound player module) and libcrypto (the check of a SQL Server's
// certificate, whose tests are those of the connection's encryption). None is a dependency of the programs, none is
// in the process before its first use, and each is there once it has been used.
#include "CurlLibrary.h"
#include "Sound.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

bool loaded(const char *library)
{
    QFile maps(QStringLiteral("/proc/self/maps"));
    if (!maps.open(QIODevice::ReadOnly))
        return false;
    return maps.readAll().contains(library);
}

// The shared libraries a program needs to start, as the dynamic loader finds them.
QByteArray startLibraries(const char *program)
{
    QProcess ldd;
    ldd.start(QStringLiteral("ldd"), {QString::fromLocal8Bit(program)});
    EXPECT_TRUE(ldd.waitForFinished(30000));
    EXPECT_EQ(ldd.exitCode(), 0);
    return ldd.readAllStandardOutput();
}

// An event loop that waits for events as the programs' own does (processEvents alone never waits).
void runEventLoop(int milliseconds)
{
    QEventLoop loop;
    QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
    loop.exec();
}

} // namespace

TEST(LazyLibraries, TheProgramsStartWithoutCurlMultimediaAndCrypto)
{
    for (const char *program : {MOLVAR_SQL_PROGRAM, MOLVAR_UPDATER_PROGRAM}) {
        const QByteArray libraries = startLibraries(program);
        ASSERT_TRUE(libraries.contains("libQt6Widgets")) << program << "\n" << libraries.constData();
        EXPECT_FALSE(libraries.contains("libcurl")) << program;
        EXPECT_FALSE(libraries.contains("libQt6Multimedia")) << program;
        EXPECT_FALSE(libraries.contains("libpulse")) << program;
        EXPECT_FALSE(libraries.contains("libcrypto")) << program;
    }
}

TEST(LazyLibraries, CurlIsOpenedAtItsFirstUse)
{
    ASSERT_FALSE(loaded("libcurl"));
    Curl::ensureLoaded();
    EXPECT_TRUE(loaded("libcurl"));
    CURL *easy = Curl::easy_init();
    ASSERT_NE(easy, nullptr);
    EXPECT_EQ(Curl::easy_setopt(easy, CURLOPT_URL, "http://127.0.0.1/"), CURLE_OK);
    EXPECT_EQ(Curl::easy_setopt(easy, CURLOPT_TIMEOUT, 5L), CURLE_OK);
    Curl::easy_cleanup(easy);
}

TEST(LazyLibraries, TheSoundPlayerIsOpenedWhenTheFirstClipPlays)
{
    ASSERT_FALSE(loaded("libQt6Multimedia"));
    ASSERT_FALSE(loaded("molvar-sound.so"));
    TSound::Play(QStringLiteral("SIGNOFF"));
    EXPECT_FALSE(loaded("libQt6Multimedia")) << "Play returns before anything is opened";
    // Opened on a worker thread once the event loop is about to wait; the clip plays (or, without a device, stays
    // silent) once it is open.
    const QDeadlineTimer deadline(20000);
    while (!loaded("molvar-sound.so") && !deadline.hasExpired())
        runEventLoop(20);
    EXPECT_TRUE(loaded("molvar-sound.so"));
    EXPECT_TRUE(loaded("libQt6Multimedia"));
    runEventLoop(200);
    TSound::Play(QStringLiteral("ERROR")); // the player is open now: straight to it
    runEventLoop(50);
}
