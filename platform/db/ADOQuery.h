#pragma once

#include "ADOConnection.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <memory>
#include <vector>

// Kinds of data a field holds; the names are those shown in type-mismatch errors.
enum class TFieldType {
    Unknown,
    String, // non-Unicode text (char, varchar, text)
    WideString, // Unicode text (nchar, nvarchar, ntext)
    SmallInt, // smallint, tinyint
    Integer, // int
    LargeInt, // bigint
    AutoInc, // int identity
    Boolean, // bit
    Float, // float, real
    Currency, // money, smallmoney, decimal, numeric
    DateTime, // datetime, smalldatetime, datetime2, date
    Bytes, // binary, varbinary, image
};

QString fieldTypeName(TFieldType type);

class TADOQuery;

// One column of a query's result, read at the query's current row. A row that does not exist (an empty result)
// reads as null.
class TField final
{
public:
    TField(const TField &) = delete;
    TField &operator=(const TField &) = delete;

    QString FieldName() const { return m_name; }
    TFieldType DataType() const { return m_type; }
    int Size() const { return m_size; } // characters of a String/WideString field; 0 for the other kinds
    bool ReadOnly() const { return m_readOnly; }

    bool IsNull() const;
    QVariant Value() const; // null QVariant for null
    QString AsString() const; // "" for null; date-times as "yyyy-MM-dd HH:mm:ss"
    int AsInteger() const; // 0 for null; raises EDatabaseError when the value is no whole number
    qint64 AsLargeInt() const;
    double AsFloat() const;
    bool AsBoolean() const;
    // Null reads as the zero date-time 30-12-1899 00:00:00, as the platform's date-time fields do.
    QDateTime AsDateTime() const;

private:
    friend class TADOQuery;
    TField(const TADOQuery *query, QString name, TFieldType type, int size, bool readOnly, bool declared);

    const TADOQuery *m_query;
    QString m_name;
    TFieldType m_type;
    int m_size;
    bool m_readOnly;
    bool m_declared;
    int m_column = -1; // index into the rows while the query is open
};

// A query in the shape of the platform's ADO query component with a static cursor: Open() runs SQL on the
// connection and reads the whole first result set into memory; the cursor then moves over it without the server.
//
// Fields: when fields are declared with addField(), the result must supply each of them with a matching kind, or
// Open() fails naming the field ("<Name>: Field 'x' not found", "<Name>: Type mismatch for field 'x', expecting:
// String actual: WideString"), and only the declared fields are reachable. Without declared fields every column of
// the result becomes a field of its own kind for as long as the query is open. <Name> is the objectName().
class TADOQuery final : public QObject
{
    Q_OBJECT

public:
    explicit TADOQuery(QObject *parent = nullptr);
    ~TADOQuery() override;

    TADOConnection *Connection() const { return m_connection; }
    void setConnection(TADOConnection *connection) { m_connection = connection; }

    // Statement lines; the text sent is every line followed by CR LF.
    QStringList &SQL() { return m_sql; }
    const QStringList &SQL() const { return m_sql; }
    void setSQL(const QStringList &lines) { m_sql = lines; }

    int CommandTimeout() const { return m_commandTimeout; }
    void setCommandTimeout(int seconds) { m_commandTimeout = seconds; }

    // Declares a field. size: characters for String and WideString fields (longer values are cut to it).
    // Only while the query is closed.
    TField &addField(const QString &name, TFieldType type, int size = 0, bool readOnly = false);
    void clearFields();

    // Opens the connection if needed (through its Open()), runs the text and reads the result. A text that
    // returns no result set raises EDatabaseError. Opening an open query does nothing.
    void Open();
    void Close();
    bool Active() const { return m_active; }

    void First();
    void Next();
    bool Eof() const;
    bool Bof() const;
    int RecordCount() const;
    int RecNo() const; // 1-based; 0 when empty

    // Field names compare without regard to case. A field made for an undeclared column lives until Close().
    TField &FieldByName(const QString &name) const; // raises EDatabaseError "<Name>: Field 'x' not found"
    TField *FindField(const QString &name) const; // nullptr when there is no such field
    QStringList FieldNames() const;

private:
    friend class TField;
    QString errorPrefix() const;
    void checkActive() const;
    const QVariant &cell(int column) const;

    QPointer<TADOConnection> m_connection;
    QStringList m_sql;
    int m_commandTimeout = 30;
    std::vector<std::unique_ptr<TField>> m_fields;
    std::vector<std::vector<QVariant>> m_rows;
    int m_row = 0;
    bool m_eof = true;
    bool m_bof = true;
    bool m_active = false;
};
