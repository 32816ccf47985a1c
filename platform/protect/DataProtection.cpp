#include "DataProtection.h"

#include "AtomicFile.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QScopeGuard>

#include <sodium.h>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <variant>

namespace {

constexpr qsizetype KeySize = crypto_secretbox_KEYBYTES;

bool sodiumReady()
{
    static const bool ready = sodium_init() >= 0;
    return ready;
}

QString systemMessage(int code)
{
    return QString::fromLocal8Bit(std::generic_category().message(code));
}

QString shown(const QByteArray &path)
{
    return QDir::toNativeSeparators(QFile::decodeName(path));
}

// Why a key could not be had; `missing` when the key file (or its folder) simply is not there yet.
struct TKeyRefusal
{
    QString text;
    bool missing = false;
};

TKeyRefusal keyFileProblem(const QByteArray &path, const QString &what)
{
    return {QStringLiteral("Het sleutelbestand\n%1\n%2").arg(shown(path), what)};
}

// Creates the missing folders of path, each one readable by the owner only.
bool makePrivateFolders(const QString &path)
{
    if (path.isEmpty() || QFileInfo(path).isDir())
        return true;
    const QString parent = QFileInfo(path).absolutePath();
    if (parent != path && !makePrivateFolders(parent))
        return false;
    return ::mkdir(QFile::encodeName(path).constData(), 0700) == 0 || errno == EEXIST;
}

// A folder on the way to the key is safe when nobody but the user and root can swap what it holds: its owner is one
// of them, and others may write to it only when it is sticky (they then cannot rename or remove the user's entries).
// The key's own folder may not be writable by others at all.
std::optional<TKeyRefusal> unsafeFolder(const QByteArray &path, const struct stat &st, bool keyFolder)
{
    const uid_t me = ::geteuid();
    if (st.st_uid != me && st.st_uid != 0)
        return TKeyRefusal {
            QStringLiteral("De map\n%1\nvan het sleutelbestand is van een andere gebruiker.").arg(shown(path))};
    const bool othersWrite = (st.st_mode & (S_IWGRP | S_IWOTH)) != 0;
    if (othersWrite && (keyFolder || !(st.st_mode & S_ISVTX)))
        return TKeyRefusal {QStringLiteral("De map\n%1\nvan het sleutelbestand kan ook door anderen gewijzigd worden "
                                           "(rechten %2).")
                                .arg(shown(path))
                                .arg(st.st_mode & 07777, 4, 8, QLatin1Char('0'))};
    return std::nullopt;
}

// Opens the key's folder by its real path (links in the path resolved once, so nothing can redirect it later) and
// checks it and every folder above it.
std::variant<int, TKeyRefusal> openKeyFolder(const QByteArray &folder)
{
    char *resolved = ::realpath(folder.constData(), nullptr);
    if (!resolved) {
        const int code = errno;
        if (code == ENOENT)
            return TKeyRefusal {{}, true};
        return TKeyRefusal {QStringLiteral("De map\n%1\nvan het sleutelbestand kan niet geopend worden: %2")
                                .arg(shown(folder), systemMessage(code))};
    }
    const QByteArray real(resolved);
    ::free(resolved);
    const int fd = ::open(real.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        const int code = errno;
        return TKeyRefusal {QStringLiteral("De map\n%1\nvan het sleutelbestand kan niet geopend worden: %2")
                                .arg(shown(real), systemMessage(code)),
                            code == ENOENT};
    }
    struct stat st
    {
    };
    if (::fstat(fd, &st) != 0) {
        ::close(fd);
        return TKeyRefusal {
            QStringLiteral("De map\n%1\nvan het sleutelbestand kan niet gelezen worden.").arg(shown(real))};
    }
    std::optional<TKeyRefusal> problem = unsafeFolder(real, st, true);
    for (QByteArray above = real; !problem && above != "/";) {
        const qsizetype slash = above.lastIndexOf('/');
        above = slash > 0 ? above.left(slash) : QByteArray("/");
        if (::stat(above.constData(), &st) != 0)
            break; // a folder above that cannot be looked at was passed through by realpath, so it is there
        problem = unsafeFolder(above, st, false);
    }
    if (problem) {
        ::close(fd);
        return *problem;
    }
    return fd;
}

// Reads the key file `name` in the opened folder. Only a regular file of the user's own, not a link, readable by
// the user alone and holding exactly one key, is taken; nothing is changed about a file that is refused. A pipe
// planted in its place does not block: it is opened without waiting and then refused.
std::variant<QByteArray, TKeyRefusal> readKeyFile(int folder, const QByteArray &name, const QByteArray &path)
{
    const int fd = ::openat(folder, name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        const int code = errno;
        if (code == ENOENT)
            return TKeyRefusal {QStringLiteral("Het sleutelbestand\n%1\nbestaat niet.").arg(shown(path)), true};
        if (code == ELOOP)
            return keyFileProblem(path, QStringLiteral("is een symbolische koppeling en wordt niet gevolgd."));
        return keyFileProblem(path, QStringLiteral("kan niet gelezen worden: %1").arg(systemMessage(code)));
    }
    const auto closeFile = qScopeGuard([fd] { ::close(fd); });
    struct stat st
    {
    };
    if (::fstat(fd, &st) != 0)
        return keyFileProblem(path, QStringLiteral("kan niet gelezen worden: %1").arg(systemMessage(errno)));
    if (!S_ISREG(st.st_mode))
        return keyFileProblem(path, QStringLiteral("is geen gewoon bestand."));
    if (st.st_uid != ::geteuid())
        return keyFileProblem(path, QStringLiteral("is van een andere gebruiker."));
    if ((st.st_mode & 0077) != 0)
        return keyFileProblem(path,
                              QStringLiteral("is ook voor anderen toegankelijk (rechten %1; alleen de eigenaar "
                                             "mag het lezen en schrijven: 0600).")
                                  .arg(st.st_mode & 07777, 4, 8, QLatin1Char('0')));
    if (st.st_size != KeySize)
        return keyFileProblem(path, QStringLiteral("is beschadigd: het is geen sleutel van %1 bytes.").arg(KeySize));
    QByteArray key(KeySize, Qt::Uninitialized);
    qsizetype got = 0;
    while (got < KeySize) {
        const ssize_t n = ::read(fd, key.data() + got, static_cast<size_t>(KeySize - got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += n;
    }
    if (got != KeySize) {
        sodium_memzero(key.data(), static_cast<size_t>(key.size()));
        return keyFileProblem(path, QStringLiteral("is beschadigd: het is geen sleutel van %1 bytes.").arg(KeySize));
    }
    return key;
}

// Makes a new key file in one step: the key is written to a private temporary file beside it, synced, and then
// linked in under its name, so no reader ever sees half a key and a key made meanwhile by another run wins. Returns
// the system's error code, 0 on success.
int createKeyFile(int folder, const QByteArray &name)
{
    QByteArray temp;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temp = '.' + name + '.' + QByteArray::number(randombytes_random(), 36);
        fd = ::openat(folder, temp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0 && errno != EEXIST)
            return errno;
    }
    if (fd < 0)
        return EEXIST;
    unsigned char key[KeySize];
    randombytes_buf(key, sizeof key);
    int result = WriteAll(fd, QByteArrayView(key, sizeof key)) && ::fsync(fd) == 0 ? 0 : errno;
    sodium_memzero(key, sizeof key);
    ::close(fd);
    if (result == 0 && ::linkat(folder, temp.constData(), folder, name.constData(), 0) != 0 && errno != EEXIST)
        result = errno;
    ::unlinkat(folder, temp.constData(), 0);
    if (result == 0)
        ::fsync(folder);
    return result;
}

} // namespace

TDataProtection::TDataProtection(QString keyFilePath)
    : m_keyFilePath(std::move(keyFilePath))
{
    if (m_keyFilePath.isEmpty())
        m_keyFilePath = qEnvironmentVariable("MOLVAR_PROTECTION_KEY");
    if (m_keyFilePath.isEmpty())
        m_keyFilePath = defaultKeyFilePath();
}

QString TDataProtection::defaultKeyFilePath()
{
    QString dataHome = qEnvironmentVariable("XDG_DATA_HOME");
    if (dataHome.isEmpty() || QDir::isRelativePath(dataHome))
        dataHome = QDir::homePath() + QStringLiteral("/.local/share");
    return dataHome + QStringLiteral("/MolvarSQL/protection.key");
}

bool TDataProtection::looksProtected(const QString &text)
{
    static const QRegularExpression marker(QStringLiteral("^MVP[0-9]+:"));
    return marker.match(text).hasMatch();
}

std::optional<QByteArray> TDataProtection::loadKey(bool create) const
{
    m_keyProblem.clear();
    if (!sodiumReady() || m_keyFilePath.isEmpty()) {
        m_keyProblem = QStringLiteral("De beveiliging van wachtwoorden is op deze computer niet beschikbaar.");
        return std::nullopt;
    }
    const QFileInfo info(m_keyFilePath);
    const QByteArray path = QFile::encodeName(info.absoluteFilePath());
    const QByteArray folderPath = QFile::encodeName(info.absolutePath());
    const QByteArray name = QFile::encodeName(info.fileName());
    auto refuse = [this](const TKeyRefusal &refusal) -> std::optional<QByteArray> {
        m_keyProblem = refusal.text;
        return std::nullopt;
    };

    if (create && !makePrivateFolders(info.absolutePath()))
        return refuse(keyFileProblem(path, QStringLiteral("kan niet aangemaakt worden: %1").arg(systemMessage(errno))));
    auto opened = openKeyFolder(folderPath);
    if (auto *refusal = std::get_if<TKeyRefusal>(&opened)) {
        if (refusal->missing)
            return refuse({QStringLiteral("Het sleutelbestand\n%1\nbestaat niet.").arg(shown(path)), true});
        return refuse(*refusal);
    }
    const int folder = std::get<int>(opened);
    const auto closeFolder = qScopeGuard([folder] { ::close(folder); });
    auto key = readKeyFile(folder, name, path);
    if (auto *refusal = std::get_if<TKeyRefusal>(&key)) {
        // Never replace a key file that is there, even a damaged or foreign one: only a missing one is made.
        if (!refusal->missing || !create)
            return refuse(*refusal);
        if (const int code = createKeyFile(folder, name))
            return refuse(
                keyFileProblem(path, QStringLiteral("kan niet aangemaakt worden: %1").arg(systemMessage(code))));
        key = readKeyFile(folder, name, path);
        if (auto *again = std::get_if<TKeyRefusal>(&key))
            return refuse(*again);
    }
    return std::get<QByteArray>(std::move(key));
}

std::optional<QString> TDataProtection::protect(const QString &plain) const
{
    m_keyProblem.clear();
    if (plain.isEmpty())
        return QString();
    auto key = loadKey(true);
    if (!key)
        return std::nullopt;
    QByteArray message = plain.toUtf8();
    QByteArray sealed(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + message.size(), Qt::Uninitialized);
    auto *nonce = reinterpret_cast<unsigned char *>(sealed.data());
    randombytes_buf(nonce, crypto_secretbox_NONCEBYTES);
    crypto_secretbox_easy(nonce + crypto_secretbox_NONCEBYTES,
                          reinterpret_cast<const unsigned char *>(message.constData()),
                          static_cast<unsigned long long>(message.size()), nonce,
                          reinterpret_cast<const unsigned char *>(key->constData()));
    sodium_memzero(message.data(), static_cast<size_t>(message.size()));
    sodium_memzero(key->data(), static_cast<size_t>(key->size()));
    return QLatin1String(Marker) + QString::fromLatin1(sealed.toBase64());
}

std::optional<QString> TDataProtection::unprotect(const QString &text) const
{
    m_keyProblem.clear();
    if (text.isEmpty())
        return QString();
    const QLatin1String marker(Marker);
    if (!text.startsWith(marker))
        return std::nullopt;
    const auto result
        = QByteArray::fromBase64Encoding(text.mid(marker.size()).toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!result)
        return std::nullopt;
    const QByteArray *decoded = &result.decoded;
    if (decoded->size() < qsizetype(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES))
        return std::nullopt;
    auto key = loadKey(false);
    if (!key)
        return std::nullopt;
    const auto *nonce = reinterpret_cast<const unsigned char *>(decoded->constData());
    const qsizetype cipherSize = decoded->size() - crypto_secretbox_NONCEBYTES;
    QByteArray message(cipherSize - crypto_secretbox_MACBYTES, Qt::Uninitialized);
    const bool opened
        = crypto_secretbox_open_easy(reinterpret_cast<unsigned char *>(message.data()),
                                     nonce + crypto_secretbox_NONCEBYTES, static_cast<unsigned long long>(cipherSize),
                                     nonce, reinterpret_cast<const unsigned char *>(key->constData()))
        == 0;
    sodium_memzero(key->data(), static_cast<size_t>(key->size()));
    if (!opened)
        return std::nullopt;
    QString plain = QString::fromUtf8(message);
    sodium_memzero(message.data(), static_cast<size_t>(message.size()));
    return plain;
}
