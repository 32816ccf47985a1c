/*
 * Maps ODBC column types to field kinds, binds fields to the columns of a fetched result and
 * converts cells as they are read. Opening a query checks or creates the fields, gives each one
 * its column index, takes over the rows and only then marks the query active. A field holds no
 * data itself: each read goes back through its query to the cell at the current row, so moving the
 * cursor changes what the fields return. The numeric, boolean and date conversions raise
 * EDatabaseError on text they cannot parse. Closing drops the rows and unbinds the fields, after
 * which reading a value raises.
 */
#include "ADOQuery.h"

#include "OdbcSupport.h"

using namespace molvar::odbc;

namespace {

// Only SQL_INTEGER looks at autoIncrement, so a bigint or smallint identity keeps its plain kind.
// A type without a case, such as SQL_GUID, becomes Unknown; Open() then accepts it only for a
// field declared Unknown or when no fields are declared.
TFieldType kindOf(const Column &column)
{
    switch (column.sqlType) {
    case SQL_CHAR:
    case SQL_VARCHAR:
    case SQL_LONGVARCHAR:
        return TFieldType::String;
    case SQL_WCHAR:
    case SQL_WVARCHAR:
    case SQL_WLONGVARCHAR:
        return TFieldType::WideString;
    case SQL_TINYINT:
    case SQL_SMALLINT:
        return TFieldType::SmallInt;
    case SQL_INTEGER:
        return column.autoIncrement ? TFieldType::AutoInc : TFieldType::Integer;
    case SQL_BIGINT:
        return TFieldType::LargeInt;
    case SQL_BIT:
        return TFieldType::Boolean;
    case SQL_REAL:
    case SQL_FLOAT:
    case SQL_DOUBLE:
        return TFieldType::Float;
    case SQL_DECIMAL:
    case SQL_NUMERIC:
        return TFieldType::Currency;
    case SQL_TYPE_DATE:
    case SQL_TYPE_TIMESTAMP:
    case SQL_TIMESTAMP:
    case SQL_DATETIME:
        return TFieldType::DateTime;
    case SQL_BINARY:
    case SQL_VARBINARY:
    case SQL_LONGVARBINARY:
        return TFieldType::Bytes;
    default:
        return TFieldType::Unknown;
    }
}

// A declared field accepts a column of its own kind; an Integer field also reads an identity column. An AutoInc
// field requires an identity column, and a String field never takes Unicode text.
bool accepts(TFieldType declared, TFieldType actual)
{
    // There is no widening: a smallint column is refused for a declared Integer field, and an int
    // column for a LargeInt one.
    return declared == actual || (declared == TFieldType::Integer && actual == TFieldType::AutoInc);
}

const QDateTime &zeroDateTime()
{
    static const QDateTime zero(QDate(1899, 12, 30), QTime(0, 0));
    return zero;
}

} // namespace

QString fieldTypeName(TFieldType type)
{
    // Without a default label, a compiler that checks switches over enums can point out a new kind
    // that has no name here.
    switch (type) {
    case TFieldType::String:
        return QStringLiteral("String");
    case TFieldType::WideString:
        return QStringLiteral("WideString");
    case TFieldType::SmallInt:
        return QStringLiteral("SmallInt");
    case TFieldType::Integer:
        return QStringLiteral("Integer");
    case TFieldType::LargeInt:
        return QStringLiteral("LargeInt");
    case TFieldType::AutoInc:
        return QStringLiteral("AutoInc");
    case TFieldType::Boolean:
        return QStringLiteral("Boolean");
    case TFieldType::Float:
        return QStringLiteral("Float");
    case TFieldType::Currency:
        return QStringLiteral("Currency");
    case TFieldType::DateTime:
        return QStringLiteral("DateTime");
    case TFieldType::Bytes:
        return QStringLiteral("Bytes");
    case TFieldType::Unknown:
        break;
    }
    return QStringLiteral("Unknown");
}

// ---- TField ----

TField::TField(const TADOQuery *query, QString name, TFieldType type, int size, bool readOnly, bool declared)
    : m_query(query)
    , m_name(std::move(name))
    , m_type(type)
    , m_size(size)
    , m_readOnly(readOnly)
    , m_declared(declared)
{ }

bool TField::IsNull() const
{
    // An invalid QVariant stands for null throughout, so an empty string or a zero is not null. On
    // a closed query cell() raises instead of answering.
    return !m_query->cell(m_column).isValid();
}

QVariant TField::Value() const
{
    const QVariant &value = m_query->cell(m_column);
    // A size of 0 means no limit. With size 3 the cell "abcdef" reads as "abc"; the stored cell
    // keeps its full text, because only the returned copy is cut.
    if ((m_type == TFieldType::String || m_type == TFieldType::WideString) && m_size > 0 && value.isValid()) {
        const QString text = value.toString();
        if (text.size() > m_size)
            return QVariant(text.left(m_size));
    }
    return value;
}

QString TField::AsString() const
{
    const QVariant value = Value();
    switch (value.typeId()) {
    case QMetaType::UnknownType:
        return {};
    case QMetaType::Bool:
        return value.toBool() ? QStringLiteral("True") : QStringLiteral("False");
    case QMetaType::Double:
        // Fifteen significant digits hide binary rounding noise: 0.1 + 0.2 gives "0.3", not
        // "0.30000000000000004".
        return QString::number(value.toDouble(), 'g', 15);
    case QMetaType::QDateTime:
        return value.toDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    case QMetaType::QByteArray:
        // Latin-1 maps every byte to the character of the same code, so no byte value is rejected
        // or merged with its neighbours as a UTF-8 reading could do.
        return QString::fromLatin1(value.toByteArray());
    default:
        return value.toString();
    }
}

qint64 TField::AsLargeInt() const
{
    const QVariant value = Value();
    switch (value.typeId()) {
    case QMetaType::UnknownType:
        return 0;
    case QMetaType::LongLong:
        return value.toLongLong();
    case QMetaType::Bool:
        return value.toBool() ? 1 : 0;
    case QMetaType::Double:
        // A fraction is rounded, not refused: 2.6 becomes 3. Text takes the stricter path below,
        // where "2.6" raises.
        return qRound64(value.toDouble());
    default: {
        bool ok = false;
        // An empty or blank text leaves ok false and raises; only a null cell reads as 0.
        const qint64 number = value.toString().trimmed().toLongLong(&ok);
        if (!ok)
            throw EDatabaseError(QStringLiteral("'%1' is not a valid integer value").arg(value.toString()));
        return number;
    }
    }
}

int TField::AsInteger() const
{
    const qint64 number = AsLargeInt();
    // The range is checked before the cast, so 2147483648 raises instead of wrapping to a negative
    // int.
    if (number < std::numeric_limits<int>::min() || number > std::numeric_limits<int>::max())
        throw EDatabaseError(QStringLiteral("'%1' is not a valid integer value").arg(number));
    return int(number);
}

double TField::AsFloat() const
{
    const QVariant value = Value();
    switch (value.typeId()) {
    case QMetaType::UnknownType:
        return 0;
    case QMetaType::LongLong:
    case QMetaType::Double:
    case QMetaType::Bool:
        return value.toDouble();
    default: {
        bool ok = false;
        const double number = value.toString().trimmed().toDouble(&ok);
        if (!ok)
            throw EDatabaseError(QStringLiteral("'%1' is not a valid floating point value").arg(value.toString()));
        return number;
    }
    }
}

bool TField::AsBoolean() const
{
    const QVariant value = Value();
    switch (value.typeId()) {
    case QMetaType::UnknownType:
        return false;
    case QMetaType::Bool:
        return value.toBool();
    case QMetaType::LongLong:
        return value.toLongLong() != 0;
    // A Double has no case of its own and is judged by its text, so 1.0 reads as true through "1",
    // while 2.0 raises. An integer 2 is true by the case above.
    default: {
        const QString text = value.toString().trimmed();
        if (text.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0 || text == QLatin1String("1"))
            return true;
        if (text.compare(QLatin1String("false"), Qt::CaseInsensitive) == 0 || text == QLatin1String("0"))
            return false;
        throw EDatabaseError(QStringLiteral("'%1' is not a valid boolean value").arg(text));
    }
    }
}

QDateTime TField::AsDateTime() const
{
    const QVariant value = Value();
    switch (value.typeId()) {
    case QMetaType::UnknownType:
        return zeroDateTime();
    case QMetaType::QDateTime:
        return value.toDateTime();
    default: {
        const QDateTime parsed = QDateTime::fromString(value.toString().trimmed(), Qt::ISODateWithMs);
        if (!parsed.isValid())
            throw EDatabaseError(QStringLiteral("'%1' is not a valid date and time").arg(value.toString()));
        return parsed;
    }
    }
}

// ---- TADOQuery ----

TADOQuery::TADOQuery(QObject *parent)
    : QObject(parent)
{ }

TADOQuery::~TADOQuery() = default;

QString TADOQuery::errorPrefix() const
{
    // Gives for example "Orders: " for a query with that object name, and nothing for an unnamed
    // one, so messages never start with a bare colon.
    return objectName().isEmpty() ? QString() : objectName() + QStringLiteral(": ");
}

void TADOQuery::checkActive() const
{
    if (!m_active)
        throw EDatabaseError(errorPrefix() + QStringLiteral("Cannot perform this operation on a closed dataset"));
}

// The reference points into m_rows, or to the shared null, and must not be kept past Close().
// Indexing is unchecked and relies on two rules: m_row stays below the row count whenever there
// are rows, and a bound column index comes from the same result as the rows.
const QVariant &TADOQuery::cell(int column) const
{
    checkActive();
    static const QVariant null;
    if (column < 0 || m_rows.empty())
        return null;
    return m_rows[size_t(m_row)][size_t(column)];
}

TField &TADOQuery::addField(const QString &name, TFieldType type, int size, bool readOnly)
{
    if (m_active)
        throw EDatabaseError(errorPrefix() + QStringLiteral("Cannot perform this operation on an open dataset"));
    // FindField() ignores case, so "ID" after "id" is a duplicate. Without this check the later
    // field could never be reached by name.
    if (FindField(name))
        throw EDatabaseError(errorPrefix() + QStringLiteral("Duplicate field name '%1'").arg(name));
    // Each field has its own allocation, so the returned reference stays valid when the vector
    // grows; it ends with clearFields() or the query.
    m_fields.push_back(std::unique_ptr<TField>(new TField(this, name, type, size, readOnly, true)));
    return *m_fields.back();
}

void TADOQuery::clearFields()
{
    if (m_active)
        throw EDatabaseError(errorPrefix() + QStringLiteral("Cannot perform this operation on an open dataset"));
    m_fields.clear();
}

void TADOQuery::Open()
{
    if (m_active)
        return;
    // The pointer is a QPointer, so it is also null after the connection object has been
    // destroyed.
    if (!m_connection)
        throw EDatabaseError(errorPrefix() + QStringLiteral("Missing Connection or ConnectionString"));
    m_connection->Open();

    QString text;
    for (const QString &line : std::as_const(m_sql))
        text += line + QStringLiteral("\r\n");

    // The result stays local until every check has passed. An error from the server or a field
    // mismatch therefore leaves the query closed and its rows untouched.
    ResultSet result;
    m_connection->run(text, m_commandTimeout, &result);
    if (!result.present)
        throw EDatabaseError(errorPrefix() + QStringLiteral("CommandText does not return a result set"));

    // The first match wins: with columns "id", "name", "ID", a declared field "id" binds to index
    // 0 and the third column cannot be reached.
    auto findColumn = [&result](const QString &name) -> int {
        for (size_t i = 0; i < result.columns.size(); ++i) {
            if (result.columns[i].name.compare(name, Qt::CaseInsensitive) == 0)
                return int(i);
        }
        return -1;
    };

    if (!m_fields.empty()) {
        // All declared fields are checked before the next loop binds any of them, so a failure at
        // the last one does not leave the earlier ones bound to a result that is thrown away.
        for (const auto &field : m_fields) {
            const int column = findColumn(field->m_name);
            if (column < 0)
                throw EDatabaseError(errorPrefix() + QStringLiteral("Field '%1' not found").arg(field->m_name));
            const TFieldType actual = kindOf(result.columns[size_t(column)]);
            if (!accepts(field->m_type, actual))
                throw EDatabaseError(errorPrefix()
                                     + QStringLiteral("Type mismatch for field '%1', expecting: %2 actual: %3")
                                           .arg(field->m_name, fieldTypeName(field->m_type), fieldTypeName(actual)));
        }
        for (const auto &field : m_fields)
            field->m_column = findColumn(field->m_name);
    } else {
        for (size_t i = 0; i < result.columns.size(); ++i) {
            const Column &column = result.columns[i];
            QString name = column.name;
            // Makes repeated column names unique against the fields already added: "id", "id",
            // "id" become "id", "id_1", "id_2". If a real column "id_1" follows "id", "id", it
            // becomes "id_1_1".
            for (int n = 1; FindField(name); ++n)
                name = column.name + QStringLiteral("_%1").arg(n);
            const TFieldType kind = kindOf(column);
            const int size = (kind == TFieldType::String || kind == TFieldType::WideString) ? int(column.size) : 0;
            // The last two arguments make an identity column read-only and mark the field as
            // undeclared, which is what Close() goes by when it removes fields.
            m_fields.push_back(
                std::unique_ptr<TField>(new TField(this, name, kind, size, column.autoIncrement, false)));
            m_fields.back()->m_column = int(i);
        }
    }

    m_rows = std::move(result.rows);
    m_row = 0;
    m_bof = true;
    // An empty result is at its beginning and its end at once, so a loop on Eof() does not run.
    m_eof = m_rows.empty();
    m_active = true;
}

void TADOQuery::Close()
{
    if (!m_active)
        return;
    m_active = false;
    m_rows.clear();
    m_row = 0;
    m_eof = true;
    m_bof = true;
    // Pointers and references to undeclared fields dangle from here on. Declared fields survive
    // for the next Open(), with their index reset because the next result may order its columns
    // differently.
    std::erase_if(m_fields, [](const std::unique_ptr<TField> &field) { return !field->m_declared; });
    for (const auto &field : m_fields)
        field->m_column = -1;
}

void TADOQuery::First()
{
    checkActive();
    m_row = 0;
    m_bof = true;
    m_eof = m_rows.empty();
}

void TADOQuery::Next()
{
    checkActive();
    // Adding on the left avoids subtracting from an unsigned size, which would wrap for an empty
    // result. With three rows, two calls reach index 2; the third only sets m_eof, so fields keep
    // reading the last row after the end.
    if (size_t(m_row) + 1 < m_rows.size()) {
        ++m_row;
        m_bof = false;
    } else {
        m_eof = true;
    }
}

bool TADOQuery::Eof() const
{
    // A closed query counts as being at its end and does not raise, unlike RecordCount() and
    // RecNo().
    return !m_active || m_eof;
}

bool TADOQuery::Bof() const
{
    return !m_active || m_bof;
}

int TADOQuery::RecordCount() const
{
    checkActive();
    return int(m_rows.size());
}

int TADOQuery::RecNo() const
{
    checkActive();
    return m_rows.empty() ? 0 : m_row + 1;
}

// Works on a closed query too, but then finds only declared fields. The query keeps ownership of
// the field returned.
TField *TADOQuery::FindField(const QString &name) const
{
    for (const auto &field : m_fields) {
        if (field->m_name.compare(name, Qt::CaseInsensitive) == 0)
            return field.get();
    }
    return nullptr;
}

TField &TADOQuery::FieldByName(const QString &name) const
{
    if (TField *field = FindField(name))
        return *field;
    throw EDatabaseError(errorPrefix() + QStringLiteral("Field '%1' not found").arg(name));
}

QStringList TADOQuery::FieldNames() const
{
    QStringList names;
    for (const auto &field : m_fields)
        names += field->m_name;
    return names;
}
