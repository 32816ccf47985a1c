#pragma once

#include "ADOQuery.h"

#include <QList>
#include <QString>
#include <QStringList>

// The site database's default company (number 1) with its portal account of group 500: the query that reads
// them, the columns it declares, the summary written on the "Logboek" page, and the batch that sets the
// company's VAT number. "STANDAARD BEDRIJF" and "BTW NUMMER" on the "Acties" page use them.

// One column the company query declares as a field: the result must supply it with this kind. Text columns
// are read up to their size.
struct TColumnDeclaration
{
    QString name;
    TFieldType kind;
    int size = 0; // characters of a text column; 0 for the other kinds
    bool readOnly = false;
};

// The columns of table Bedrijven and of table PORTAAL, in their tables' order.
const QList<TColumnDeclaration> &CompanyColumns();
const QList<TColumnDeclaration> &PortalColumns();

// The query's four statement lines: company 1 joined with its portal accounts of group 500.
QStringList CompanyQueryLines();

// Declares every column of both tables as a field of the (closed) query.
void DeclareCompanyFields(TADOQuery &query);

// The four values the summary shows, as text.
struct TCompanySummary
{
    QString inlogcode; // por_inlogcode
    QString paswoord; // por_paswoord
    QString pincode; // bdr_pincode
    QString btwnummer; // bdr_btwnummer
};

// The values of the open query's current row; an empty result gives empty texts.
TCompanySummary ReadCompanySummary(const TADOQuery &query);

// The summary's lines, in the order they are added to "Logboek".
QStringList CompanySummaryLines(const TCompanySummary &summary);

// The batch that writes the VAT number into company 1 of the site database named by the ZOS ID (trimmed here).
// The database name is bracket-quoted and the VAT number's single quotes are doubled, so whatever the field
// holds is stored exactly as typed and runs nothing else; an empty field stores an empty text.
QStringList VatNumberBatch(const QString &zosId, const QString &vatNumber);

// The texts of "BTW NUMMER": the warning for an empty (or blank) field, the question and the success.
QString VatNumberMissing();
QString VatNumberConfirmation();
QString VatNumberSuccess();
