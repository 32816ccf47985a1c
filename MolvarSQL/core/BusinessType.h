#pragma once

#include <QList>
#include <QString>
#include <QStringList>

// Setting the site database up for a taxi or a courier company: the six computed amount columns of the order
// lines (Opdrachtregels) and the planning (Planning) are dropped and added again with the formulas of that kind.
// For a taxi company the stored unit price and amount include VAT, for a courier company they exclude it.
enum class TBusinessKind { Taxi, Courier };

// One computed column with its expression for each kind (the text after "As").
struct TComputedColumn
{
    QString table;
    QString column;
    QString taxi;
    QString courier;

    const QString &expression(TBusinessKind kind) const { return kind == TBusinessKind::Taxi ? taxi : courier; }
};

// The six columns in the order the batch redefines them.
const QList<TComputedColumn> &ComputedColumns();

// The twelve statements: for each column a drop, then an add with the kind's expression. They name no database,
// so they run in the current database of the connection.
QStringList BusinessTypeBatch(TBusinessKind kind);

// The confirmation's text, and the success box's caption and text.
QString BusinessTypeConfirmation(TBusinessKind kind);
QString BusinessTypeSuccessCaption();
QString BusinessTypeSuccess(TBusinessKind kind);
