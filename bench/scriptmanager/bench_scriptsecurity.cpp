// The script manager's protections against the cost they add, side by side in one run:
//
//   FTP over TLS: login plus the listing of a root with 5,000 entries through the window's own path (the setting
//   "Versleutelde verbinding (FTPS) vereisen", the site's authority named by MOLVAR_FTPS_CA_FILE), and login plus
//   five 1 MiB scripts in one "Ophalen" batch, against curl over FTPS (--ssl-reqd --cacert) doing the same
//   requests on the same files (the listing of "/" at the login and after every fetch, as the batch makes them,
//   over one connection). Passive data connections (with libcurl 7.87/7.88 the tool's FTPS is passive
//   always, and curl's active FTPS hangs there).
//
//   Signature check of a 10 MiB script, against libsodium doing the same work alone: the check as "Script
//   uitvoeren" makes it before its question (ScriptSignatureProblem: the signature file read and parsed, the
//   script's bytes hashed with SHA-512, the signed message verified) against crypto_hash_sha512 of the same bytes
//   and crypto_sign_verify_detached of the same message; and the same with the script's reading (ReadScriptBytes,
//   with its checks of owner and folder) against a plain open() and read() of the file.
//
// Usage: bench_scriptsecurity [rounds] (default 7). Prints medians and ratios; every goal is 1.2x the reference.
#include "BenchSupport.h"
#include "FMolvarFTP.h"
#include "FileControls.h"
#include "FtpClient.h"
#include "FtpServer.h"
#include "Goal.h"
#include "Hoofdscherm.h"
#include "MolvarError.h"
#include "ScriptRun.h"
#include "ScriptSignature.h"
#include "ScriptedDialogs.h"
#include "SettingsStore.h"
#include "System.h"
#include "TestCertificates.h"
#include "UpdateSignature.h"

#include <QApplication>
#include <QCheckBox>
#include <QFile>
#include <QListWidget>
#include <QTemporaryDir>

#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sodium.h>
#include <unistd.h>

namespace {

constexpr int kLargeScript = 10 << 20;
const QString kLargeName = QStringLiteral("9-2-0-0.sql");

// The script's signature check as the run makes it, on bytes already read. Not inlined, so that a profiler can
// count it (valgrind --toggle-collect=toolCheck*).
[[gnu::noinline]] bool toolCheck(const QString &publicKey, const QByteArray &bytes, const QString &signaturePath)
{
    return !ScriptSignatureProblem(publicKey, kLargeName, bytes, signaturePath);
}

// The script read as the run reads it, then checked.
[[gnu::noinline]] bool toolReadAndCheck(const QString &publicKey, const QString &path)
{
    try {
        const QByteArray bytes = ReadScriptBytes(path);
        return bytes.size() == kLargeScript && toolCheck(publicKey, bytes, ScriptSignaturePath(path));
    } catch (const EMolvarError &error) {
        std::fprintf(stderr, "%s\n", qPrintable(error.message()));
        return false;
    }
}

// libsodium alone: the SHA-512 of the same bytes and the detached signature of the same message, with the key
// and the signature already in hand.
struct SodiumReference
{
    QByteArray publicKey; // 32 bytes
    QByteArray signature; // 64 bytes
    QByteArray messageHead; // the signed message up to the digest

    [[gnu::noinline]] bool check(const unsigned char *bytes, size_t size) const
    {
        unsigned char message[256];
        const size_t head = size_t(messageHead.size());
        if (head + crypto_hash_sha512_BYTES > sizeof message)
            return false;
        std::memcpy(message, messageHead.constData(), head);
        crypto_hash_sha512(message + head, bytes, size);
        return crypto_sign_verify_detached(reinterpret_cast<const unsigned char *>(signature.constData()), message,
                                           head + crypto_hash_sha512_BYTES,
                                           reinterpret_cast<const unsigned char *>(publicKey.constData()))
            == 0;
    }

    // The file read with open() and read() into one buffer of its size, then checked.
    [[gnu::noinline]] bool readAndCheck(const QString &path) const
    {
        const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return false;
        // Uninitialised, as the tool's buffer is: nothing is written before the file's bytes.
        const std::unique_ptr<unsigned char[]> buffer(new unsigned char[kLargeScript]);
        size_t got = 0;
        while (got < size_t(kLargeScript)) {
            const ssize_t n = ::read(fd, buffer.get() + got, size_t(kLargeScript) - got);
            if (n <= 0)
                break;
            got += size_t(n);
        }
        ::close(fd);
        return got == size_t(kLargeScript) && check(buffer.get(), got);
    }
};

} // namespace

int main(int argc, char *argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : 7;

    BenchProgram program;

    TestCertificates certificates;
    if (!certificates.make()) {
        std::fprintf(stderr, "%s\n", qPrintable(certificates.errorString()));
        return 1;
    }
    const QString ca = certificates.certificate(QStringLiteral("ca"));
    qputenv("MOLVAR_FTPS_CA_FILE", ca.toLocal8Bit());
    FtpServer::Options tls;
    tls.tlsCertificate = certificates.certificate(QStringLiteral("server"));
    tls.tlsKey = certificates.key(QStringLiteral("server"));

    FtpServer listing(tls);
    putListingRoot(listing);
    FtpServer fetching(tls);
    putFetchRoot(fetching);
    QByteArray large(kLargeScript, Qt::Uninitialized);
    for (qsizetype i = 0; i < large.size(); ++i)
        large[i] = char('A' + (i * 7) % 26);
    if (!listing.start() || !fetching.start()) {
        std::fprintf(stderr, "cannot start the FTP servers: %s%s\n", qPrintable(listing.errorString()),
                     qPrintable(fetching.errorString()));
        return 1;
    }

    THoofdscherm main;
    main.show();
    QApplication::processEvents();
    main.SettingsStore().setFtpTls(true);
    const QString scriptFolder = TSystem::ProgramFolder() + QStringLiteral("SQLOnlineScripts");
    QTemporaryDir work;
    const QStringList curlTls {QStringLiteral("--ssl-reqd"), QStringLiteral("--cacert"), ca};

    // The signed 10 MiB script in a folder of the user's own, as the run requires, and libsodium's reference with
    // the same key, signature and message.
    const TSigningKeys keys = GenerateSigningKeys();
    const QString publicKey = QString::fromLatin1(keys.publicKey.toBase64());
    QDir(work.path()).mkpath(QStringLiteral("scripts"));
    QFile::setPermissions(QDir(work.path()).filePath(QStringLiteral("scripts")),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    const QString signedScript = QDir(work.path()).filePath(QStringLiteral("scripts/") + kLargeName);
    {
        QFile file(signedScript);
        file.open(QIODevice::WriteOnly);
        file.write(large);
    }
    const QString signature = SignScriptFile(keys.secretKey, kLargeName, signedScript);
    TScriptSignatureFile {kLargeName, signature}.write(ScriptSignaturePath(signedScript));
    const SodiumReference sodium {keys.publicKey, QByteArray::fromBase64(signature.toLatin1()),
                                  ScriptSignatureMessage(kLargeName, QByteArray())};

    std::vector<double> oursList, curlList, oursFetch, curlFetch, check, sodiumCheck, readCheck, sodiumReadCheck;
    bool ok = true;
    for (int round = 0; round < rounds && ok; ++round) {
        main.SettingsStore().setFtpSettings(listing.server(), listing.user(), listing.password());
        {
            TFMolvarFTP window(main);
            window.show();
            window.Passive->setChecked(true);
            oursList.push_back(timeMs([&] { window.VerbindenClick(); }));
            ok = ok && window.SQLBestandenFTP->count() == kListingEntries;
            window.VerbrekenClick();
        }
        curlList.push_back(timeMs([&] {
            ok = ok
                && runCurl(listing,
                           curlTls
                               + QStringList {QStringLiteral("-o"), QStringLiteral("/dev/null"),
                                              QStringLiteral("ftp://%1/%2F/").arg(listing.server())});
        }));

        main.SettingsStore().setFtpSettings(fetching.server(), fetching.user(), fetching.password());
        clearFolder(scriptFolder);
        {
            TFMolvarFTP window(main);
            window.show();
            window.Passive->setChecked(true);
            oursFetch.push_back(timeMs([&] {
                window.VerbindenClick();
                window.OphalenBestandClick();
            }));
            ok = ok && window.OverzichtBestanden->count() == kScripts;
            window.close();
        }
        clearFolder(QDir(work.path()).filePath(QStringLiteral("curl")));
        QDir(work.path()).mkpath(QStringLiteral("curl"));
        // The window's requests: list "/" at the login, then each script and the listing of "/" after it.
        const QString fetchRoot = QStringLiteral("ftp://%1/%2F/").arg(fetching.server());
        const QStringList listRoot {fetchRoot, QStringLiteral("-o"), QStringLiteral("/dev/null")};
        QStringList args = curlTls + listRoot;
        for (int i = 1; i <= kScripts; ++i) {
            args << fetchRoot + QStringLiteral("9-1-0-%1.sql").arg(i) << QStringLiteral("-o")
                 << QDir(work.path()).filePath(QStringLiteral("curl/%1.sql").arg(i));
            args += listRoot;
        }
        curlFetch.push_back(timeMs([&] { ok = ok && runCurl(fetching, args); }));

        // The 10 MiB script's check against libsodium alone, in turns so that neither always runs second.
        const auto measureCheck = [&] {
            check.push_back(timeMs([&] { ok = ok && toolCheck(publicKey, large, ScriptSignaturePath(signedScript)); }));
        };
        const auto measureSodium = [&] {
            sodiumCheck.push_back(timeMs([&] {
                ok = ok
                    && sodium.check(reinterpret_cast<const unsigned char *>(large.constData()), size_t(large.size()));
            }));
        };
        const auto measureReadCheck = [&] {
            readCheck.push_back(timeMs([&] { ok = ok && toolReadAndCheck(publicKey, signedScript); }));
        };
        const auto measureSodiumRead = [&] {
            sodiumReadCheck.push_back(timeMs([&] { ok = ok && sodium.readAndCheck(signedScript); }));
        };
        if (round % 2 == 0) {
            measureCheck();
            measureSodium();
            measureReadCheck();
            measureSodiumRead();
        } else {
            measureSodium();
            measureCheck();
            measureSodiumRead();
            measureReadCheck();
        }
    }
    if (!ok) {
        std::fprintf(stderr, "a round did not do the full work; no figures\n");
        return 1;
    }

    std::printf("Script manager's protections on loopback (pyftpdlib), %d rounds, medians\n\n", rounds);
    std::printf("| %-56s | %10s | %10s | %7s | %-18s |\n", "measure", "tool (ms)", "ref. (ms)", "ratio", "goal");
    std::printf("|%s|%s|%s|%s|%s|\n", "----------------------------------------------------------", "------------",
                "------------", "---------", "--------------------");
    GoalBoard goals;
    auto row = [&goals](const char *what, double ours, double theirs, const Goal &goal) {
        std::printf("| %-56s | %10.1f | %10.1f | %6.2fx | %-18s |\n", what, ours, theirs, ours / theirs,
                    goals.Judge(what, ours, theirs, goal).c_str());
    };
    const Goal curlGoal = Goal::RatioAtMost(1.2);
    row("FTPS: login + listing of 5,000 entries vs curl", median(oursList), median(curlList), curlGoal);
    row("FTPS: login + fetching 5 scripts of 1 MiB vs curl", median(oursFetch), median(curlFetch), curlGoal);
    row("check of a 10 MiB script vs libsodium hash + verify", median(check), median(sodiumCheck), curlGoal);
    row("read + check of it vs read() + libsodium", median(readCheck), median(sodiumReadCheck), curlGoal);
    return goals.Finish();
}
