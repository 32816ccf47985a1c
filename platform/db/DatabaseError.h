#pragma once

#include "MolvarError.h"

#include <QList>
#include <QString>

// A failure reported by the database layer. message() is the provider's own text (the server's message, without
// the ODBC driver's "[FreeTDS][SQL Server]" prefixes); when the driver returned several records, their texts are
// joined by a line break in the order received. Every record stays available with its SQLSTATE and native error.
class EDatabaseError : public EMolvarError
{
public:
    struct Record
    {
        QString sqlState; // five-character ODBC state, e.g. "42000", "HYT00"; empty for errors of this layer
        int nativeError = 0; // the server's error number (18456 for a failed login), 0 when there is none
        QString message; // text without driver prefixes

        bool operator==(const Record &) const = default;
    };

    explicit EDatabaseError(QString message, QList<Record> records = {})
        : EMolvarError(std::move(message))
        , m_records(std::move(records))
    { }

    const QList<Record> &records() const noexcept { return m_records; }

    // State and number of the first record that caused the failure (empty and 0 when the layer raised it).
    QString sqlState() const { return m_records.isEmpty() ? QString() : m_records.first().sqlState; }
    int nativeError() const { return m_records.isEmpty() ? 0 : m_records.first().nativeError; }

private:
    QList<Record> m_records;
};
