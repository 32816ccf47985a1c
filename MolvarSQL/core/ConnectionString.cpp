/*
 * Builds the OLE DB connection string from the settings, passing each value through one quoting
 * function so that its content is not read as a further key. Trimming and the site database's name
 * live here too; trimming and quoting share one definition of a blank.
 */
#include "ConnectionString.h"

namespace {

bool isBlank(QChar c)
{
    // Covers codes 0 to 32, so tabs and line breaks count, but a non-breaking space (160) does
    // not.
    return c.unicode() <= u' ';
}

} // namespace

QString Trim(const QString &text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    // On an all-blank text begin reaches end here, the second loop does nothing and the result is
    // empty.
    while (begin < end && isBlank(text.at(begin)))
        ++begin;
    while (end > begin && isBlank(text.at(end - 1)))
        --end;
    return text.mid(begin, end - begin);
}

QString SiteDatabaseName(const QString &zosId)
{
    return QStringLiteral("MOLVAR_") + Trim(zosId);
}

QString ConnectionStringValue(const QString &value)
{
    const bool needsQuotes = value.contains(QLatin1Char(';')) || value.contains(QLatin1Char('"'))
        || value.contains(QLatin1Char('\'')) || (!value.isEmpty() && (isBlank(value.front()) || isBlank(value.back())));
    if (!needsQuotes)
        return value;
    // For example, a;b"c becomes "a;b""c".
    QString quoted = value;
    quoted.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

// Declared ahead because BuildConnectionString uses it before its definition. The result is empty
// or starts with a semicolon, so it can be appended directly.
QString EncryptionKeys(const TConnectionEncryption &settings);

QString BuildConnectionString(const TConnectionSettings &settings, const TConnectionEncryption &encryption)
{
    return QStringLiteral("Provider=SQLOLEDB.1;Password=") + ConnectionStringValue(settings.password)
        + QStringLiteral(";Persist Security Info=True;User ID=") + ConnectionStringValue(settings.userId)
        + QStringLiteral(";Initial Catalog=") + ConnectionStringValue(settings.initialCatalog)
        + QStringLiteral(";Data Source=") + ConnectionStringValue(settings.dataSource) + EncryptionKeys(encryption);
}

QString EncryptionKeys(const TConnectionEncryption &settings)
{
    switch (settings.mode) {
    case TSqlEncryption::Verplicht: {
        QString keys = QStringLiteral(";Use Encryption for Data=Mandatory;Trust Server Certificate=False");
        if (!Trim(settings.authorityFile).isEmpty())
            keys += QStringLiteral(";Certificate Authority File=") + ConnectionStringValue(settings.authorityFile);
        return keys;
    }
    case TSqlEncryption::Vastgezet:
        return QStringLiteral(";Use Encryption for Data=Mandatory;Trust Server Certificate=True;Server Certificate "
                              "SHA256=")
            + ConnectionStringValue(settings.fingerprint);
    case TSqlEncryption::Standaard:
        break;
    }
    return {};
}
