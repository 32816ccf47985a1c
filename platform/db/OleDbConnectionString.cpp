/*
 * Parses an OLE DB connection string into key and value pairs and writes the settings it knows as
 * an ODBC connection string. The constructor fills m_pairs and the lookups only read it. toOdbc()
 * takes the address from dataSource() and the encryption from encryption(), writes the items, then
 * reads its own text back the way the driver and the driver manager would and returns it only when
 * both readings pass. Certificate wishes don't enter the ODBC text; encryption() hands them to its
 * caller. Malformed text, encryption wishes that can't be honoured and values that can't be kept
 * whole raise EDatabaseError.
 */
#include "OleDbConnectionString.h"

#include "DatabaseError.h"

#include <cctype>

namespace {

// Covers the space and every control character below it, such as tabs and line breaks, but not the
// no-break space.
bool isBlank(QChar c)
{
    return c.unicode() <= ' ';
}

[[noreturn]] void malformed(const QString &why)
{
    throw EDatabaseError(QStringLiteral("Invalid connection string: %1").arg(why));
}

using Pairs = QList<QPair<QString, QString>>;

// How the ODBC rule reads a connection string (unixODBC's driver manager and current drivers): a braced value
// ends at the first "}" that no second "}" follows, "}}" standing for one "}"; text after it up to ";" is ignored.
Pairs readDoubled(const QString &text)
{
    // "UID={a}}b};PWD=x" gives UID "a}b" and PWD "x". Repeated keys stay in the list, because
    // toOdbc() must notice a pair that broke out of a value.
    Pairs pairs;
    const qsizetype n = text.size();
    qsizetype pos = 0;
    while (pos < n) {
        while (pos < n && (text[pos] == QLatin1Char(';') || text[pos] == QLatin1Char(' ')))
            ++pos;
        const qsizetype equals = text.indexOf(QLatin1Char('='), pos);
        // A rest without "=" is no pair and is left out.
        if (equals < 0)
            break;
        const QString key = text.mid(pos, equals - pos).trimmed();
        pos = equals + 1;
        QString value;
        if (pos < n && text[pos] == QLatin1Char('{')) {
            ++pos;
            // A value whose brace never closes runs to the end of the text and swallows the pairs
            // after it.
            while (pos < n) {
                if (text[pos] == QLatin1Char('}')) {
                    if (pos + 1 < n && text[pos + 1] == QLatin1Char('}')) {
                        value += QLatin1Char('}');
                        pos += 2;
                        continue;
                    }
                    ++pos;
                    break;
                }
                value += text[pos++];
            }
            const qsizetype end = text.indexOf(QLatin1Char(';'), pos);
            pos = end < 0 ? n : end;
        } else {
            // An unbraced value is taken as it stands, with its spaces and any "}" in it.
            const qsizetype end = text.indexOf(QLatin1Char(';'), pos);
            value = text.mid(pos, end < 0 ? -1 : end - pos);
            pos = end < 0 ? n : end;
        }
        pairs.append({key, value});
    }
    return pairs;
}

// How FreeTDS before 1.4 reads it: a braced value runs to the first "}" that a ";" or the end follows, and every
// other "}" stays as it is.
Pairs readUndoubled(const QString &text)
{
    // The text "UID={a}}b};PWD=x" gives UID "a}}b" here, where readDoubled() gives "a}b": the
    // first two braces are followed by neither ";" nor the end.
    Pairs pairs;
    const qsizetype n = text.size();
    qsizetype pos = 0;
    while (pos < n) {
        while (pos < n && text[pos] == QLatin1Char(';'))
            ++pos;
        const qsizetype equals = text.indexOf(QLatin1Char('='), pos);
        if (equals < 0)
            break;
        // Only spaces before the key are dropped; those after it stay part of the key, unlike in
        // readDoubled().
        while (pos < equals && text[pos] == QLatin1Char(' '))
            ++pos;
        const QString key = text.mid(pos, equals - pos);
        pos = equals + 1;
        qsizetype end = -1;
        if (pos < n && text[pos] == QLatin1Char('{')) {
            ++pos;
            for (qsizetype i = pos; i < n; ++i) {
                if (text[i] == QLatin1Char('}') && (i + 1 == n || text[i + 1] == QLatin1Char(';'))) {
                    end = i;
                    break;
                }
            }
        } else {
            end = text.indexOf(QLatin1Char(';'), pos);
        }
        // Without an end mark the value takes the rest of the text.
        if (end < 0)
            end = n;
        pairs.append({key, text.mid(pos, end - pos)});
        pos = end;
        if (pos >= n)
            break;
        // end points at the closing brace of a braced value and at the ";" of an unbraced one, so
        // the first kind needs one step more to get past the ";".
        if (text[pos] == QLatin1Char('}'))
            ++pos;
        ++pos;
    }
    return pairs;
}

bool sameKey(const QString &a, const char *b)
{
    return a.compare(QLatin1String(b), Qt::CaseInsensitive) == 0;
}

// The driver manager picks the driver from DRIVER (the last one), DSN, FILEDSN or SAVEFILE: it must see only ours.
bool driverManagerReadsOnly(const Pairs &pairs, const QString &driver)
{
    // Catches a value that breaks open into keys of its own: an undoubled password "x};DSN=y" is
    // written "{x};DSN=y}", which yields a DSN pair and so false. Without any DRIVER, chosen stays
    // empty and doesn't match a named driver.
    QString chosen;
    for (const auto &pair : pairs) {
        if (sameKey(pair.first, "DSN") || sameKey(pair.first, "FILEDSN") || sameKey(pair.first, "SAVEFILE"))
            return false;
        if (sameKey(pair.first, "DRIVER"))
            chosen = pair.second;
    }
    return chosen == driver;
}

} // namespace

// Brings the usual spellings to one form, so that two fingerprints can be compared as text:
// colons, spaces and hyphens are dropped, letters become capitals and a colon is put between the
// pairs. Any other character gives an empty result, which encryption() takes as a refusal.
QString TServerEncryption::normalisedFingerprint(const QString &text)
{
    QString hex;
    for (const QChar c : text) {
        if (c == u':' || c == u' ' || c == u'-')
            continue;
        if (!isxdigit(c.toLatin1()) || c.unicode() > 0x7f)
            return {};
        hex += c.toUpper();
    }
    // SHA-256 has 32 bytes, so 64 digits; with the 31 colons the result has 95 characters.
    if (hex.size() != 64)
        return {};
    QStringList pairs;
    for (int i = 0; i < 64; i += 2)
        pairs += hex.mid(i, 2);
    return pairs.join(u':');
}

QString TOdbcSettings::defaultDriver()
{
    // A variable that holds only blanks counts as not set.
    const QString fromEnvironment = qEnvironmentVariable("MOLVAR_ODBC_DRIVER").trimmed();
    return fromEnvironment.isEmpty() ? QStringLiteral("FreeTDS") : fromEnvironment;
}

// Each round reads one pair and leaves pos at the ";" after it or at the end. As an example,
// PWD="a;""b";Server=x gives PWD the value a;"b, because a quoted value may hold ";" and a doubled
// quote stands for one.
TOleDbConnectionString::TOleDbConnectionString(const QString &text)
{
    const qsizetype n = text.size();
    qsizetype pos = 0;
    while (pos < n) {
        // Empty parts are allowed, so ";;" and a ";" at the end do no harm.
        while (pos < n && (isBlank(text[pos]) || text[pos] == QLatin1Char(';')))
            ++pos;
        if (pos >= n)
            break;

        // Key up to "=", where "==" stands for a literal "=".
        QString key;
        for (;;) {
            // A key without "=" is refused instead of getting an empty value: "Server;Port=1"
            // raises and names "Server".
            if (pos >= n || text[pos] == QLatin1Char(';'))
                malformed(QStringLiteral("\"=\" is missing after \"%1\"").arg(key.trimmed()));
            if (text[pos] == QLatin1Char('=')) {
                // "a==b=c" becomes the key "a=b" with the value "c".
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
        // Blanks around the key go, those inside stay, as in "User ID".
        key = key.trimmed();
        if (key.isEmpty())
            malformed(QStringLiteral("a value has no key"));

        // Done before the quote is looked for, so that a blank after "=" doesn't turn a quoted
        // value into a plain one.
        while (pos < n && isBlank(text[pos]))
            ++pos;

        QString value;
        // Either quote character may open a value, and the same one must close it; the other is
        // ordinary text inside.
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
            // A quote further inside an unquoted value is ordinary text. "PWD=" stores an empty
            // value, so contains() is true for it.
            value = text.mid(pos, end < 0 ? -1 : end - pos).trimmed();
            pos = end < 0 ? n : end;
        }

        // The last occurrence of a key wins.
        for (qsizetype i = 0; i < m_pairs.size(); ++i) {
            // At most one earlier pair can match, since every round removes the pair it replaces;
            // the search may stop there. The new pair goes to the end, so keys() follows the order
            // of the last occurrences.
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

// A missing key and an empty value both give an empty text; contains() tells them apart.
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

// "a}b" becomes "{a}}b}" when doubled and "{a}b}" when not. The undoubled form has no way to
// escape a brace, so whether the value survives is for toOdbc() to check.
QString odbcBraced(const QString &value, TOdbcSettings::Braces braces)
{
    if (braces == TOdbcSettings::Braces::Undoubled) {
        return QLatin1Char('{') + value + QLatin1Char('}');
    }
    QString escaped = value;
    escaped.replace(QLatin1Char('}'), QLatin1String("}}"));
    return QLatin1Char('{') + escaped + QLatin1Char('}');
}

// "tcp:db1\inst,1500" gives host "db1" and port 1500 with no instance, "db1\inst" gives host and
// instance with port 0, and an empty source gives "localhost".
TOleDbConnectionString::DataSource TOleDbConnectionString::dataSource() const
{
    QString text;
    // The order of this list decides between synonyms, not their order in the string, and the
    // first one present wins even when its value is empty.
    for (const char *name : {"Data Source", "Server", "Address", "Addr", "Network Address"}) {
        if (contains(QLatin1String(name))) {
            text = value(QLatin1String(name));
            break;
        }
    }
    text = text.trimmed();
    if (text.startsWith(QLatin1String("tcp:"), Qt::CaseInsensitive))
        text = text.mid(4).trimmed();

    DataSource result;
    result.host = text;
    if (const qsizetype comma = text.indexOf(QLatin1Char(',')); comma >= 0) {
        result.host = text.left(comma);
        const QString port = text.mid(comma + 1).trimmed();
        bool ok = false;
        const int number = port.toInt(&ok);
        // toInt() accepts a leading "+", so that is refused separately. Port 0 is refused as well,
        // because 0 in the result means that no port was given.
        if (!ok || number < 1 || number > 65535 || port.startsWith(QLatin1Char('+')))
            malformed(QStringLiteral("\"%1\" is no valid port number in the data source").arg(port));
        result.port = number;
        // A given port already says where to connect, so the instance name is dropped.
        if (const qsizetype slash = result.host.indexOf(QLatin1Char('\\')); slash >= 0)
            result.host = result.host.left(slash);
    } else if (const qsizetype slash = text.indexOf(QLatin1Char('\\')); slash >= 0) {
        result.host = text.left(slash);
        result.instance = text.mid(slash + 1).trimmed();
    }
    result.host = result.host.trimmed();
    if (result.host.isEmpty() || result.host == QLatin1String(".")
        || result.host.compare(QLatin1String("(local)"), Qt::CaseInsensitive) == 0)
        result.host = QStringLiteral("localhost");
    return result;
}

// Port 0 passed on to the other overload means that no Port item is written, which leaves finding
// the port to the driver. Without an instance, a missing port becomes 1433, SQL Server's usual
// one.
QString TOleDbConnectionString::toOdbc(const TOdbcSettings &settings) const
{
    const DataSource source = dataSource();
    if (!source.instance.isEmpty() && source.port == 0) {
        // FreeTDS asks the server's browser service for the instance's port when the server reads host\instance.
        return toOdbc(settings, source.host + QLatin1Char('\\') + source.instance, 0);
    }
    return toOdbc(settings, source.host, source.port == 0 ? 1433 : source.port);
}

// Gathers the items first and turns them into text only at the end, because the same items may
// have to be written in two orders. brace marks the values that come from outside and may hold any
// character; the fixed words and the number need none.
QString TOleDbConnectionString::toOdbc(const TOdbcSettings &settings, const QString &address, int port) const
{
    const auto braced = [&settings](const QString &value) {
        return odbcBraced(value, settings.braces);
    };

    auto firstOf = [this](std::initializer_list<const char *> names, QString *out) {
        for (const char *name : names) {
            if (contains(QLatin1String(name))) {
                *out = value(QLatin1String(name));
                return true;
            }
        }
        return false;
    };

    struct Item
    {
        QString key;
        QString value;
        bool brace;
    };
    QList<Item> items;
    items.append({QStringLiteral("Server"), address, true});
    if (port > 0)
        items.append({QStringLiteral("Port"), QString::number(port), false});

    QString text;
    // A user or password given as empty is still passed on, whereas an empty database name is left
    // out.
    if (firstOf({"User ID", "UID", "User"}, &text))
        items.append({QStringLiteral("UID"), text, true});
    if (firstOf({"Password", "PWD"}, &text))
        items.append({QStringLiteral("PWD"), text, true});
    if (firstOf({"Initial Catalog", "Database"}, &text) && !text.isEmpty())
        items.append({QStringLiteral("Database"), text, true});

    // Raises for wishes that can't be honoured, before any text is built.
    const TServerEncryption asked = encryption();
    // When the string says nothing about encryption, no item is written and the driver's own
    // default holds.
    if (asked.mode == TServerEncryption::Mode::Mandatory)
        items.append({QStringLiteral("Encryption"), QStringLiteral("require"), false});
    else if (asked.explicitOptional)
        items.append({QStringLiteral("Encryption"), QStringLiteral("request"), false});

    // Without a fixed protocol version FreeTDS retries with an old one after a failed login, which can hang.
    items.append({QStringLiteral("TDS_Version"), QStringLiteral("7.4"), false});
    items.append({QStringLiteral("ClientCharset"), QStringLiteral("UTF-8"), false});

    // A value must never be read as anything but itself: neither by the driver nor by the driver manager, which
    // reads the string by the ODBC rule even where the driver reads it the older way. The driver manager takes
    // the last DRIVER it reads, so ours comes last; where a value would then hide it (an undoubled value ending
    // in "}"), it comes first instead. A string that neither order keeps whole is refused.
    const bool undoubled = settings.braces == TOdbcSettings::Braces::Undoubled;
    const Item driverItem {QStringLiteral("DRIVER"), settings.driver, true};
    for (const bool driverFirst : {false, true}) {
        QList<Item> ordered = items;
        if (driverFirst)
            ordered.prepend(driverItem);
        else
            ordered.append(driverItem);
        // The pairs a reader should find, kept beside the text so that the two can be compared in
        // names, values and order.
        Pairs intended;
        QStringList parts;
        for (const Item &item : std::as_const(ordered)) {
            intended.append({item.key, item.value});
            parts += item.key + QLatin1Char('=') + (item.brace ? braced(item.value) : item.value);
        }
        const QString result = parts.join(QLatin1Char(';'));
        // With doubled braces one reading serves both sides and must match completely. With
        // undoubled ones the driver's reading must match, while the driver manager need only find
        // our DRIVER and no DSN. Take a password "x}" with no braced item but DRIVER after it:
        // "PWD={x}};" looks unfinished to the driver manager, which reads on past DRIVER, so the
        // first order fails; with DRIVER in front both checks pass.
        const Pairs doubledReading = readDoubled(result);
        if ((undoubled ? readUndoubled(result) : doubledReading) == intended
            && driverManagerReadsOnly(doubledReading, settings.driver))
            return result;
    }
    throw EDatabaseError(
        QStringLiteral("The connection settings cannot be passed safely to the ODBC driver: a value holds \"}\" where "
                       "the driver and the driver manager would read it differently"));
}

// Reads the encryption wishes and refuses contradictory ones, so that a check asked for is not
// silently skipped. The mode comes first, because the later keys are judged by it.
TServerEncryption TOleDbConnectionString::encryption() const
{
    const auto given = [this](std::initializer_list<const char *> names, QString *key, QString *out) {
        for (const char *name : names) {
            if (contains(QLatin1String(name))) {
                *key = QLatin1String(name);
                *out = value(QLatin1String(name)).trimmed();
                return true;
            }
        }
        return false;
    };
    // Throws, so nothing after a call to it runs and the branches need no return.
    const auto refuse = [](const QString &why) {
        throw EDatabaseError(QStringLiteral("The encryption of the connection cannot be honoured: %1").arg(why));
    };
    const auto isWord = [](const QString &text, std::initializer_list<const char *> words) {
        for (const char *word : words) {
            if (text.compare(QLatin1String(word), Qt::CaseInsensitive) == 0)
                return true;
        }
        return false;
    };

    TServerEncryption result;
    QString key;
    QString text;
    // Not given leaves both mode and explicitOptional at their defaults, which toOdbc() tells
    // apart from a spoken "no". An empty value is no known word and is refused.
    if (given({"Use Encryption for Data", "Encrypt"}, &key, &text)) {
        if (isWord(text, {"yes", "true", "mandatory"}))
            result.mode = TServerEncryption::Mode::Mandatory;
        else if (isWord(text, {"no", "false", "optional"}))
            result.explicitOptional = true;
        else if (isWord(text, {"strict"}))
            refuse(QStringLiteral("\"%1=%2\" needs TDS 8.0, which this ODBC driver cannot speak").arg(key, text));
        else
            refuse(QStringLiteral("\"%1\" is no known value of \"%2\"").arg(text, key));
    }
    const bool mandatory = result.mode == TServerEncryption::Mode::Mandatory;
    // "False" asks for a check, which can't take place without mandatory encryption, so it is
    // refused then; "True" asks for none and is accepted in either mode.
    if (given({"Trust Server Certificate", "TrustServerCertificate"}, &key, &text)) {
        if (isWord(text, {"yes", "true"}))
            result.trustServerCertificate = true;
        else if (!isWord(text, {"no", "false"}))
            refuse(QStringLiteral("\"%1\" is no known value of \"%2\"").arg(text, key));
        else if (!mandatory)
            refuse(QStringLiteral("the certificate is checked only with \"Use Encryption for Data=Mandatory\""));
    }
    const bool checked = mandatory && !result.trustServerCertificate;
    // The lookup stores the value before the test, so an accepted name is already in the result.
    // An empty one counts as not asked for and never raises.
    if (given({"Host Name In Certificate", "HostNameInCertificate"}, &key, &result.hostName) && !checked
        && !result.hostName.isEmpty())
        refuse(QStringLiteral("\"%1\" is checked only with \"Use Encryption for Data=Mandatory\" and "
                              "\"Trust Server Certificate=False\"")
                   .arg(key));
    if (given({"Certificate Authority File"}, &key, &result.authorityFile) && !checked
        && !result.authorityFile.isEmpty())
        refuse(QStringLiteral("\"%1\" is used only with \"Use Encryption for Data=Mandatory\" and "
                              "\"Trust Server Certificate=False\"")
                   .arg(key));
    // Needs mandatory encryption but, unlike the two keys above, may stand together with a trusted
    // server certificate.
    if (given({"Server Certificate SHA256"}, &key, &text)) {
        if (!mandatory)
            refuse(QStringLiteral("\"%1\" is used only with \"Use Encryption for Data=Mandatory\"").arg(key));
        // Set even when the value is empty, so the caller can tell a key without a fingerprint
        // from a missing key.
        result.pinned = true;
        if (!text.isEmpty()) {
            result.fingerprint = TServerEncryption::normalisedFingerprint(text);
            if (result.fingerprint.isEmpty())
                refuse(QStringLiteral("\"%1\" is no SHA-256 fingerprint").arg(text));
        }
    }
    // An empty value passes as not given; anything else is refused instead of being ignored.
    if (given({"Server Certificate", "ServerCertificate"}, &key, &text) && !text.isEmpty())
        refuse(QStringLiteral("\"%1\" is not supported; give \"Server Certificate SHA256\" instead").arg(key));
    return result;
}

QString odbcConnectionString(const QString &oleDb, const TOdbcSettings &settings)
{
    return TOleDbConnectionString(oleDb).toOdbc(settings);
}
