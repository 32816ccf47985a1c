#include "ScriptRun.h"

#include "ADOConnection.h"
#include "ADOQuery.h"
#include "MolvarError.h"
#include "Windows1252.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>
#include <QStringList>

namespace {

QString decode(QByteArrayView bytes)
{
    struct Mark
    {
        QByteArrayView bom;
        QStringConverter::Encoding encoding;
    };
    static const Mark marks[] = {
        {QByteArrayView("\xEF\xBB\xBF", 3), QStringConverter::Utf8},
        {QByteArrayView("\xFF\xFE", 2), QStringConverter::Utf16LE},
        {QByteArrayView("\xFE\xFF", 2), QStringConverter::Utf16BE},
    };
    for (const Mark &mark : marks) {
        if (bytes.startsWith(mark.bom)) {
            QStringDecoder decoder(mark.encoding, QStringConverter::Flag::Stateless);
            return decoder.decode(bytes.sliced(mark.bom.size()));
        }
    }
    return fromWindows1252(bytes);
}

} // namespace

QString ScriptText(QByteArrayView bytes)
{
    const QString text = decode(bytes);
    QString result;
    result.reserve(text.size() + text.size() / 16 + 2);
    qsizetype i = 0;
    const qsizetype n = text.size();
    while (i < n) {
        const QChar c = text.at(i);
        if (c == u'\r' || c == u'\n') {
            result += QLatin1String("\r\n");
            i += (c == u'\r' && i + 1 < n && text.at(i + 1) == u'\n') ? 2 : 1;
        } else {
            result += c;
            ++i;
        }
    }
    // A last line without its break gets one.
    if (!result.isEmpty() && !result.endsWith(QLatin1String("\r\n")))
        result += QLatin1String("\r\n");
    return result;
}

QString ReadScriptFile(const QString &path)
{
    const QString shown = QDir::toNativeSeparators(path);
    // A pipe or device would never end (or never start) reading.
    const QFileInfo info(path);
    if (info.exists() && !info.isFile())
        throw EMolvarError(QStringLiteral("Kan bestand \"%1\" niet openen: geen gewoon bestand").arg(shown));
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw EMolvarError(QStringLiteral("Kan bestand \"%1\" niet openen: %2").arg(shown, file.errorString()));
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        throw EMolvarError(QStringLiteral("Kan bestand \"%1\" niet lezen: %2").arg(shown, file.errorString()));
    return ScriptText(bytes);
}

QString ScriptVersion(const QString &path)
{
    // The file's name: what follows the last folder separator of either form.
    QString name = path;
    const qsizetype slash = std::max(name.lastIndexOf(u'/'), name.lastIndexOf(u'\\'));
    if (slash >= 0)
        name = name.sliced(slash + 1);
    const qsizetype dot = name.lastIndexOf(u'.');
    if (dot >= 0)
        name.truncate(dot);
    return name.replace(u'-', u'.');
}

QString VersionKey(const QString &versie)
{
    return QString(versie).replace(u'.', u'-');
}

QString StampStatement(const QString &version)
{
    return QStringLiteral("update DatabaseInstellingen set dat_datum=getdate(), dat_versie='")
        + QString(version).replace(u'\'', QLatin1String("''")) + QStringLiteral("' where dat_id=1");
}

QString ScriptManagerCaption(const QString &versie, const QDateTime &datum)
{
    return QStringLiteral("Zavik Molvar SQL script beheerder - v") + versie + QStringLiteral(" - ")
        + datum.toString(QStringLiteral("dd-MM-yyyy"));
}

QString RunQuestion(const QString &fileName)
{
    return QStringLiteral("Wenst u het script ") + fileName + QStringLiteral(" uit te voeren?");
}

QString RunQuestionTitle()
{
    return QStringLiteral("Uitvoeren van een SQL script");
}

QStringList LogLines(const QString &text)
{
    QString normal = text;
    normal.replace(QLatin1String("\r\n"), QLatin1String("\n")).replace(u'\r', u'\n');
    if (normal.endsWith(u'\n'))
        normal.chop(1);
    return normal.split(u'\n');
}

void DeclareVersionQuery(TADOQuery &query)
{
    query.setSQL({QStringLiteral("select * from DatabaseInstellingen"), QStringLiteral("where dat_id=1")});
    query.clearFields();
    query.addField(QStringLiteral("dat_id"), TFieldType::AutoInc, 0, true);
    query.addField(QStringLiteral("dat_versie"), TFieldType::String, 10);
    query.addField(QStringLiteral("dat_datum"), TFieldType::DateTime);
}

TVersionRecord VersionRecordOf(const TADOQuery &query)
{
    return {query.FieldByName(QStringLiteral("dat_versie")).AsString(),
            query.FieldByName(QStringLiteral("dat_datum")).AsDateTime()};
}

QString ReadDatabaseVersion(const QString &connectionString, int connectionTimeout)
{
    TADOConnection connection;
    connection.setConnectionString(connectionString);
    connection.setConnectionTimeout(connectionTimeout);
    connection.setLoginPrompt(false);
    TADOQuery query;
    query.setObjectName(QStringLiteral("ADOQ"));
    query.setConnection(&connection);
    DeclareVersionQuery(query);
    query.Open();
    const QString versie = VersionRecordOf(query).versie;
    query.Close();
    connection.Close();
    return versie;
}
