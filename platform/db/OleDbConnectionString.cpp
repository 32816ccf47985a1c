#include "OleDbConnectionString.h"

#include "DatabaseError.h"

namespace {

bool isBlank(QChar c)
{
    return c.unicode() <= ' ';
}

[[noreturn]] void malformed(const QString &why)
{
    throw EDatabaseError(QStringLiteral("Invalid connection string: %1").arg(why));
}

} // namespace

QString TOdbcSettings::defaultDriver()
{
    const QString fromEnvironment = qEnvironmentVariable("MOLVAR_ODBC_DRIVER").trimmed();
    return fromEnvironment.isEmpty() ? QStringLiteral("FreeTDS") : fromEnvironment;
}

TOleDbConnectionString::TOleDbConnectionString(const QString &text)
{
    const qsizetype n = text.size();
    qsizetype pos = 0;
    while (pos < n) {
        while (pos < n && (isBlank(text[pos]) || text[pos] == QLatin1Char(';')))
            ++pos;
        if (pos >= n)
            break;

        // Key up to "=", where "==" stands for a literal "=".
        QString key;
        for (;;) {
            if (pos >= n || text[pos] == QLatin1Char(';'))
                malformed(QStringLiteral("\"=\" is missing after \"%1\"").arg(key.trimmed()));
            if (text[pos] == QLatin1Char('=')) {
                if (pos + 1 < n && text[pos + 1] == QLatin1Char('=')) {
                    key += QLatin1Char('=');
                    pos += 2;
                    continue;
                }
                ++pos;
                break;
            }
            key += text[pos++];
        }
        key = key.trimmed();
        if (key.isEmpty())
            malformed(QStringLiteral("a value has no key"));

        while (pos < n && isBlank(text[pos]))
            ++pos;

        QString value;
        if (pos < n && (text[pos] == QLatin1Char('"') || text[pos] == QLatin1Char('\''))) {
            const QChar quote = text[pos++];
            for (;;) {
                if (pos >= n)
                    malformed(QStringLiteral("the value of \"%1\" has no closing quote").arg(key));
                if (text[pos] == quote) {
                    if (pos + 1 < n && text[pos + 1] == quote) {
                        value += quote;
                        pos += 2;
                        continue;
                    }
                    ++pos;
                    break;
                }
                value += text[pos++];
            }
            while (pos < n && isBlank(text[pos]))
                ++pos;
            if (pos < n && text[pos] != QLatin1Char(';'))
                malformed(QStringLiteral("unexpected text after the quoted value of \"%1\"").arg(key));
        } else {
            const qsizetype end = text.indexOf(QLatin1Char(';'), pos);
            value = text.mid(pos, end < 0 ? -1 : end - pos).trimmed();
            pos = end < 0 ? n : end;
        }

        // The last occurrence of a key wins.
        for (qsizetype i = 0; i < m_pairs.size(); ++i) {
            if (m_pairs[i].first.compare(key, Qt::CaseInsensitive) == 0) {
                m_pairs.removeAt(i);
                break;
            }
        }
        m_pairs.append({key, value});
    }
}

bool TOleDbConnectionString::contains(const QString &key) const
{
    for (const auto &pair : m_pairs) {
        if (pair.first.compare(key, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

QString TOleDbConnectionString::value(const QString &key) const
{
    for (const auto &pair : m_pairs) {
        if (pair.first.compare(key, Qt::CaseInsensitive) == 0)
            return pair.second;
    }
    return {};
}

QStringList TOleDbConnectionString::keys() const
{
    QStringList result;
    for (const auto &pair : m_pairs)
        result += pair.first;
    return result;
}

QString odbcBraced(const QString &value)
{
    QString escaped = value;
    escaped.replace(QLatin1Char('}'), QLatin1String("}}"));
    return QLatin1Char('{') + escaped + QLatin1Char('}');
}

QString TOleDbConnectionString::toOdbc(const TOdbcSettings &settings) const
{
    auto firstOf = [this](std::initializer_list<const char *> names, QString *out) {
        for (const char *name : names) {
            if (contains(QLatin1String(name))) {
                *out = value(QLatin1String(name));
                return true;
            }
        }
        return false;
    };

    // Data Source: host, host\instance or host,port (a port wins over an instance, as with SQL Server's clients).
    QString dataSource;
    firstOf({"Data Source", "Server", "Address", "Addr", "Network Address"}, &dataSource);
    dataSource = dataSource.trimmed();
    if (dataSource.startsWith(QLatin1String("tcp:"), Qt::CaseInsensitive))
        dataSource = dataSource.mid(4).trimmed();

    QString host = dataSource;
    QString instance;
    QString port;
    if (const qsizetype comma = dataSource.indexOf(QLatin1Char(',')); comma >= 0) {
        host = dataSource.left(comma);
        port = dataSource.mid(comma + 1).trimmed();
        bool ok = false;
        const int number = port.toInt(&ok);
        if (!ok || number < 1 || number > 65535 || port.startsWith(QLatin1Char('+')))
            malformed(QStringLiteral("\"%1\" is no valid port number in the data source").arg(port));
        port = QString::number(number);
        if (const qsizetype slash = host.indexOf(QLatin1Char('\\')); slash >= 0)
            host = host.left(slash);
    } else if (const qsizetype slash = dataSource.indexOf(QLatin1Char('\\')); slash >= 0) {
        host = dataSource.left(slash);
        instance = dataSource.mid(slash + 1).trimmed();
    }
    host = host.trimmed();
    if (host.isEmpty() || host == QLatin1String(".")
        || host.compare(QLatin1String("(local)"), Qt::CaseInsensitive) == 0)
        host = QStringLiteral("localhost");

    QStringList parts;
    parts += QStringLiteral("DRIVER=") + odbcBraced(settings.driver);
    if (!instance.isEmpty()) {
        // FreeTDS asks the server's browser service for the instance's port when the server reads host\instance.
        parts += QStringLiteral("Server=") + odbcBraced(host + QLatin1Char('\\') + instance);
    } else {
        parts += QStringLiteral("Server=") + odbcBraced(host);
        parts += QStringLiteral("Port=") + (port.isEmpty() ? QStringLiteral("1433") : port);
    }

    QString text;
    if (firstOf({"User ID", "UID", "User"}, &text))
        parts += QStringLiteral("UID=") + odbcBraced(text);
    if (firstOf({"Password", "PWD"}, &text))
        parts += QStringLiteral("PWD=") + odbcBraced(text);
    if (firstOf({"Initial Catalog", "Database"}, &text) && !text.isEmpty())
        parts += QStringLiteral("Database=") + odbcBraced(text);

    // Without a fixed protocol version FreeTDS retries with an old one after a failed login, which can hang.
    parts += QStringLiteral("TDS_Version=7.4");
    parts += QStringLiteral("ClientCharset=UTF-8");
    return parts.join(QLatin1Char(';'));
}

QString odbcConnectionString(const QString &oleDb, const TOdbcSettings &settings)
{
    return TOleDbConnectionString(oleDb).toOdbc(settings);
}
