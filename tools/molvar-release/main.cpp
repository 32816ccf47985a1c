// molvar-release: the publisher's command for signed updates.
//
//   molvar-release keygen [--out FILE] [--force]
//       Writes a new Ed25519 key pair: the secret key to FILE (default "molvar-release.key", mode 0600) and the
//       public key to FILE.pub; prints the public key, which installations take as their UpdatePublicKey. An
//       existing key file is never overwritten without --force.
//   molvar-release manifest PROGRAM-FILE --url URL [--readme URL] [--sql-version V] [--page URL] --key SECRET-KEY
//       Prints the program's section of the update manifest (Updates.txt): Version from the file's own version
//       information, the URLs, the CRC-32, MD5 and SHA-1 digests and Ed25519Signature.
//   molvar-release sign-scripts SCRIPT... --key SECRET-KEY
//       Writes SCRIPT.sig beside each upgrade script: its name and its Ed25519Signature, which the tool checks
//       before it runs the script. Refuses (and signs nothing) when a name is not one the script listing offers
//       as itself.
#include "Digest.h"
#include "ListingRule.h"
#include "MolvarError.h"
#include "ScriptSignature.h"
#include "UpdateRules.h"
#include "UpdateSignature.h"
#include "VerInfo.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QTextStream>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QTextStream &out()
{
    static QTextStream stream(stdout);
    return stream;
}

QTextStream &err()
{
    static QTextStream stream(stderr);
    return stream;
}

constexpr int kUsageError = 2;

const char *const kUsage
    = "Usage:\n"
      "  molvar-release keygen [--out FILE] [--force]\n"
      "  molvar-release manifest PROGRAM-FILE --url URL [--readme URL] [--sql-version V] [--page URL] --key "
      "SECRET-KEY\n"
      "  molvar-release sign-scripts SCRIPT... --key SECRET-KEY\n";

int usage(const QString &problem)
{
    if (!problem.isEmpty())
        err() << "molvar-release: " << problem << "\n";
    err() << kUsage;
    err().flush();
    return kUsageError;
}

// Writes `bytes` to a new file with `mode`. With `force` an existing file is replaced; without it an existing
// file is an error. The file is made complete under a temporary name first.
void writeNewFile(const QString &path, const QByteArray &bytes, mode_t mode, bool force)
{
    const QByteArray name = QFile::encodeName(path);
    if (!force && QFileInfo::exists(path))
        throw EMolvarError(QStringLiteral("%1 exists; use --force to replace it").arg(path));
    QByteArray temporary = name + ".XXXXXX";
    const int fd = ::mkstemp(temporary.data());
    if (fd < 0)
        throw EMolvarError(QStringLiteral("%1: %2").arg(path, QString::fromLocal8Bit(strerror(errno))));
    bool ok = ::fchmod(fd, mode) == 0;
    qsizetype done = 0;
    while (ok && done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        ok = n > 0;
        done += ok ? n : 0;
    }
    ok = ok && ::fsync(fd) == 0;
    const int saved = errno;
    ok = (::close(fd) == 0) && ok;
    // Without --force the key file must still not exist: link() refuses to replace, rename() replaces.
    if (ok)
        ok = force ? ::rename(temporary.constData(), name.constData()) == 0
                   : ::link(temporary.constData(), name.constData()) == 0;
    const int error = ok ? 0 : (errno ? errno : saved);
    ::unlink(temporary.constData());
    if (!ok)
        throw EMolvarError(QStringLiteral("%1: %2").arg(path, QString::fromLocal8Bit(strerror(error))));
}

int keygen(const QStringList &args)
{
    QString file = QStringLiteral("molvar-release.key");
    bool force = false;
    for (qsizetype i = 0; i < args.size(); ++i) {
        if (args[i] == u"--force")
            force = true;
        else if (args[i] == u"--out" && i + 1 < args.size())
            file = args[++i];
        else
            return usage(QStringLiteral("unknown argument: %1").arg(args[i]));
    }
    const QString publicFile = file + QStringLiteral(".pub");
    if (!force) {
        for (const QString &path : {file, publicFile}) {
            if (QFileInfo::exists(path))
                throw EMolvarError(QStringLiteral("%1 exists; use --force to replace it").arg(path));
        }
    }
    const TSigningKeys keys = GenerateSigningKeys();
    const QByteArray publicKey = keys.publicKey.toBase64();
    writeNewFile(file, keys.secretKey.toBase64() + '\n', 0600, force);
    writeNewFile(publicFile, publicKey + '\n', 0644, force);
    err() << "Secret key: " << file << " (keep it private; it never ships)\n"
          << "Public key: " << publicFile << " (UpdatePublicKey / -DMOLVAR_UPDATE_PUBLIC_KEY=...)\n";
    err().flush();
    out() << publicKey << "\n";
    return 0;
}

// Reads the publisher's secret key. Like ssh with a private key, a key file that others may read is refused: it
// may already have been copied, and signing with it would hide that.
QByteArray readSecretKey(const QString &path)
{
    // Opened without waiting, so a pipe planted under the name is refused instead of blocking.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        throw EMolvarError(QStringLiteral("%1: %2").arg(path, QString::fromLocal8Bit(strerror(errno))));
    QFile file;
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        throw EMolvarError(QStringLiteral("%1: %2").arg(path, file.errorString()));
    }
    struct stat st
    {
    };
    if (::fstat(file.handle(), &st) != 0)
        throw EMolvarError(QStringLiteral("%1: %2").arg(path, QString::fromLocal8Bit(strerror(errno))));
    if (!S_ISREG(st.st_mode))
        throw EMolvarError(QStringLiteral("%1 is not a regular file").arg(path));
    if ((st.st_mode & 0077) != 0)
        throw EMolvarError(QStringLiteral("%1: permissions %2 are too open; a secret key must be readable by its owner "
                                          "only (chmod 600 %1)")
                               .arg(path)
                               .arg(st.st_mode & 07777, 4, 8, QLatin1Char('0')));
    const auto key = DecodeBase64Exact(QString::fromLatin1(file.read(4096)), 64);
    if (!key)
        throw EMolvarError(QStringLiteral("%1 is not a secret key written by molvar-release keygen").arg(path));
    return *key;
}

int manifest(const QStringList &args)
{
    QString program, url, readme, sqlVersion, page, keyFile;
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString &a = args[i];
        auto value = [&](QString &target) {
            if (i + 1 >= args.size())
                return false;
            target = args[++i];
            return true;
        };
        bool ok = true;
        if (a == u"--url")
            ok = value(url);
        else if (a == u"--readme")
            ok = value(readme);
        else if (a == u"--sql-version")
            ok = value(sqlVersion);
        else if (a == u"--page")
            ok = value(page);
        else if (a == u"--key")
            ok = value(keyFile);
        else if (a.startsWith(u"--") || !program.isEmpty())
            return usage(QStringLiteral("unknown argument: %1").arg(a));
        else
            program = a;
        if (!ok)
            return usage(QStringLiteral("%1 needs a value").arg(a));
    }
    if (program.isEmpty() || url.isEmpty() || keyFile.isEmpty())
        return usage(QStringLiteral("manifest needs PROGRAM-FILE, --url and --key"));
    for (const QString &v : {url, readme, sqlVersion, page}) {
        for (const QChar c : v) {
            if (c.unicode() < 0x20 || c.unicode() == 0x7f)
                return usage(QStringLiteral("a value holds a control character: %1").arg(v.toHtmlEscaped()));
        }
    }

    const QString name = FileNameFromURL(url);
    if (const QString unsafe = UnsafeFileNameReason(name); !unsafe.isEmpty())
        throw EMolvarError(QStringLiteral("the file name of %1 cannot be used: %2").arg(url, unsafe));
    if (!QFileInfo(program).isFile())
        throw EMolvarError(QStringLiteral("%1 is no file").arg(program));
    if (QFileInfo(program).fileName() != name)
        err() << "molvar-release: note: " << program << " is installed as " << name << " (the name in --url)\n";

    TVerInfo info;
    info.setFileName(program);
    info.ReadInfo();
    const QString version = info.Values(QStringLiteral("InternalFileVersion"));
    if (version.isEmpty())
        throw EMolvarError(
            QStringLiteral("%1 has no version information (%2)").arg(program, TVerInfo::ErrorText(info.LastError())));

    const QByteArray secretKey = readSecretKey(keyFile);
    const QString signature = SignUpdateFile(secretKey, name, version, program);

    QString text;
    QTextStream s(&text);
    s << "[" << UpdateSectionFor(name) << "]\n";
    s << "Version=" << version << "\n";
    if (!sqlVersion.isEmpty())
        s << "SQLVersion=" << sqlVersion << "\n";
    s << "DownloadFileURL=" << url << "\n";
    if (!readme.isEmpty())
        s << "ReadmeFileURL=" << readme << "\n";
    if (!page.isEmpty())
        s << "UpdatePageURL=" << page << "\n";
    s << "CRC32Hash=" << FileDigest(program, TDigestKind::CRC32) << "\n";
    s << "MD5Hash=" << FileDigest(program, TDigestKind::MD5) << "\n";
    s << "SHA1Hash=" << FileDigest(program, TDigestKind::SHA1) << "\n";
    s << kSignatureKey << "=" << signature << "\n";
    s.flush();
    out() << text;
    return 0;
}

int signScripts(const QStringList &args)
{
    QStringList scripts;
    QString keyFile;
    for (qsizetype i = 0; i < args.size(); ++i) {
        if (args[i] == u"--key") {
            if (i + 1 >= args.size())
                return usage(QStringLiteral("--key needs a value"));
            keyFile = args[++i];
        } else if (args[i].startsWith(u"--")) {
            return usage(QStringLiteral("unknown argument: %1").arg(args[i]));
        } else {
            scripts << args[i];
        }
    }
    if (scripts.isEmpty() || keyFile.isEmpty())
        return usage(QStringLiteral("sign-scripts needs at least one SCRIPT and --key"));

    // Every name is checked before anything is signed: a release is signed whole or not at all.
    for (const QString &script : scripts) {
        const QString name = QFileInfo(script).fileName();
        if (!ListingRule::IsScriptName(name) || IsScriptSignatureName(name))
            throw EMolvarError(QStringLiteral("%1: \"%2\" is not a script name (no blanks, slashes or control "
                                              "characters, not \".\" or \"..\", not ending in \".sig\")")
                                   .arg(script, name));
        if (!QFileInfo(script).isFile())
            throw EMolvarError(QStringLiteral("%1 is no file").arg(script));
    }
    const QByteArray secretKey = readSecretKey(keyFile);
    for (const QString &script : scripts) {
        const QString name = QFileInfo(script).fileName();
        const TScriptSignatureFile signature {name, SignScriptFile(secretKey, name, script)};
        const QString path = ScriptSignaturePath(script);
        signature.write(path);
        out() << path << "\n";
    }
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QStringList args = QCoreApplication::arguments().mid(1);
    if (args.isEmpty() || args.first() == u"--help" || args.first() == u"-h") {
        out() << kUsage;
        return args.isEmpty() ? kUsageError : 0;
    }
    const QString command = args.takeFirst();
    try {
        if (command == u"keygen")
            return keygen(args);
        if (command == u"manifest")
            return manifest(args);
        if (command == u"sign-scripts")
            return signScripts(args);
        return usage(QStringLiteral("unknown command: %1").arg(command));
    } catch (const EMolvarError &e) {
        err() << "molvar-release: " << e.message() << "\n";
        return 1;
    }
}
