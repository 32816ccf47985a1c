#include "DataProtection.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#include <sodium.h>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr qsizetype KeySize = crypto_secretbox_KEYBYTES;

bool sodiumReady()
{
    static const bool ready = sodium_init() >= 0;
    return ready;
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

bool writeAll(int fd, const unsigned char *data, size_t size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// Reads an existing key file, tightening loose permissions first. Nothing when it is missing or not a key.
std::optional<QByteArray> readKeyFile(const QByteArray &path)
{
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    struct stat st
    {
    };
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size != KeySize) {
        ::close(fd);
        return std::nullopt;
    }
    if ((st.st_mode & 0077) != 0)
        ::fchmod(fd, 0600);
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
    ::close(fd);
    if (got != KeySize) {
        sodium_memzero(key.data(), static_cast<size_t>(key.size()));
        return std::nullopt;
    }
    return key;
}

// Makes a new key file in one step: the key is written to a private temporary file beside it, synced, and then
// linked in under its name, so no reader ever sees half a key and a key made meanwhile by another run wins.
bool createKeyFile(const QString &path)
{
    const QString folder = QFileInfo(path).absolutePath();
    if (!makePrivateFolders(folder))
        return false;
    const QByteArray target = QFile::encodeName(path);
    QByteArray temp = target + ".XXXXXX";
    const int fd = ::mkstemp(temp.data()); // mode 0600
    if (fd < 0)
        return false;
    unsigned char key[KeySize];
    randombytes_buf(key, sizeof key);
    const bool written = writeAll(fd, key, sizeof key) && ::fsync(fd) == 0;
    sodium_memzero(key, sizeof key);
    ::close(fd);
    bool linked = false;
    if (written) {
        linked = ::link(temp.constData(), target.constData()) == 0 || errno == EEXIST;
    }
    ::unlink(temp.constData());
    if (linked) {
        const int dirFd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dirFd >= 0) {
            ::fsync(dirFd);
            ::close(dirFd);
        }
    }
    return linked;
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
    if (!sodiumReady() || m_keyFilePath.isEmpty())
        return std::nullopt;
    const QByteArray path = QFile::encodeName(m_keyFilePath);
    if (auto key = readKeyFile(path))
        return key;
    if (!create || QFileInfo::exists(m_keyFilePath)) // never replace a key file, even a damaged one
        return std::nullopt;
    if (!createKeyFile(m_keyFilePath))
        return std::nullopt;
    return readKeyFile(path);
}

std::optional<QString> TDataProtection::protect(const QString &plain) const
{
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
