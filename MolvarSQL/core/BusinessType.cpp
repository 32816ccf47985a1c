/*
 * Switches a database between taxi and courier use by redefining computed amount columns, so the
 * stored prices and percentages stay untouched. One table of columns holds two formulas per
 * column; the batch builder picks one by business kind and returns SQL text, executing nothing
 * itself. The remaining functions supply the matching Dutch dialog texts.
 */
#include "BusinessType.h"

const QList<TComputedColumn> &ComputedColumns()
{
    // The first formula treats the entered amount as including VAT, the second as excluding it.
    // For Planning at 21 percent in decimal arithmetic, 121 gives total 121, VAT 21, net 100 by
    // the first; 100 gives the same three results by the second.
    static const QList<TComputedColumn> columns {
        {QStringLiteral("Opdrachtregels"), QStringLiteral("reg_totaal"),
         QStringLiteral("([reg_eenheidsprijs]*[reg_aantal])"),
         QStringLiteral("(([reg_eenheidsprijs]/100)*(100+[reg_btw_perc]))")},
        {QStringLiteral("Opdrachtregels"), QStringLiteral("reg_btw"),
         QStringLiteral(
             "([reg_eenheidsprijs]*[reg_aantal]-([reg_eenheidsprijs]*[reg_aantal])/((1)+[reg_btw_perc]/(100)))"),
         QStringLiteral("(([reg_eenheidsprijs]/100)*([reg_btw_perc]))")},
        {QStringLiteral("Opdrachtregels"), QStringLiteral("reg_netto"),
         QStringLiteral("(([reg_eenheidsprijs]*[reg_aantal])/((1)+[reg_btw_perc]/(100)))"),
         QStringLiteral("([reg_eenheidsprijs]*[reg_aantal])")},
        {QStringLiteral("Planning"), QStringLiteral("pla_totaal"), QStringLiteral("([pla_bedrag])"),
         QStringLiteral("(([pla_bedrag]/100)*(100+[pla_btw_perc]))")},
        {QStringLiteral("Planning"), QStringLiteral("pla_btw"),
         QStringLiteral("([pla_bedrag]-[pla_bedrag]/((1)+[pla_btw_perc]/(100)))"),
         QStringLiteral("(([pla_bedrag]/100)*([pla_btw_perc]))")},
        {QStringLiteral("Planning"), QStringLiteral("pla_netto"),
         QStringLiteral("([pla_bedrag]/((1)+[pla_btw_perc]/(100)))"), QStringLiteral("([pla_bedrag])")},
    };
    return columns;
}

QStringList BusinessTypeBatch(TBusinessKind kind)
{
    QStringList lines;
    for (const TComputedColumn &c : ComputedColumns()) {
        // SQL Server cannot alter a computed column's formula in place, so each is dropped and
        // added again under its name. The drop must come first, and it fails if the column is
        // absent.
        lines << QStringLiteral("Alter Table %1 Drop Column %2;").arg(c.table, c.column)
              << QStringLiteral("Alter Table %1 Add %2 As %3;").arg(c.table, c.column, c.expression(kind));
    }
    return lines;
}

QString BusinessTypeConfirmation(TBusinessKind kind)
{
    // Any kind other than Taxi gets the courier wording.
    return kind == TBusinessKind::Taxi ? QStringLiteral("Instellingen database aanpassen naar taxibedrijf?")
                                       : QStringLiteral("Instellingen database aanpassen naar koerierbedrijf?");
}

QString BusinessTypeSuccessCaption()
{
    return QStringLiteral("Controle gegevens");
}

QString BusinessTypeSuccess(TBusinessKind kind)
{
    return kind == TBusinessKind::Taxi ? QStringLiteral("Database met succes aangepast naar taxibedrijf")
                                       : QStringLiteral("Database werd met succes aangepast naar koerierbedrijf");
}
