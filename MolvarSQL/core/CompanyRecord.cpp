/*
 * Supplies what is needed to read the default company and to change its VAT number, as plain data
 * and text; nothing here opens a connection. The column tables and the four query lines prepare a
 * closed query; once it is open, its current row becomes a summary and the summary becomes display
 * lines. Writing goes another way: statement lines are built from the ZOS ID and the number for
 * the caller to join and execute.
 */
#include "CompanyRecord.h"

#include "ConnectionString.h"
#include "LifecycleCommands.h"

namespace {

TColumnDeclaration text(const char *name, int size, bool readOnly = false)
{
    return {QString::fromLatin1(name), TFieldType::String, size, readOnly};
}

TColumnDeclaration integer(const char *name, bool readOnly = false)
{
    return {QString::fromLatin1(name), TFieldType::Integer, 0, readOnly};
}

// The server numbers an identity column itself, so the field is declared read-only.
TColumnDeclaration identity(const char *name)
{
    return {QString::fromLatin1(name), TFieldType::AutoInc, 0, true};
}

TColumnDeclaration dateTime(const char *name)
{
    return {QString::fromLatin1(name), TFieldType::DateTime, 0, false};
}

} // namespace

const QList<TColumnDeclaration> &CompanyColumns()
{
    // Built at the first call and kept until the program ends, so the returned reference stays
    // valid and later calls share one list.
    static const QList<TColumnDeclaration> columns {
        identity("bdr_id"),
        text("bdr_bedrijfsnaam", 50),
        text("bdr_straat", 50),
        text("bdr_huisnummer", 10),
        text("bdr_stad", 50),
        text("bdr_postcode", 10),
        text("bdr_btwnummer", 20),
        text("bdr_email", 150),
        text("bdr_telefoon", 50),
        integer("bdr_actief"),
        text("bdr_zosid", 10),
        text("bdr_postmaster", 150),
        text("bdr_temp", 40),
        dateTime("bdr_start"),
        dateTime("bdr_verval"),
        integer("bdr_demo"),
        integer("bdr_xmltag", true),
        text("bdr_bankrelatie", 50),
        text("bdr_kvk", 50),
        integer("bdr_vervaldagen"),
        integer("bdr_factuurmail"),
        text("bdr_logo", 254),
        text("bdr_pincode", 55, true),
        text("bdr_bank_incas", 10),
        text("bdr_bank_houder", 35),
        integer("bdr_basis"),
        integer("bdr_vektis"),
        integer("bdr_clieop"),
        integer("bdr_school"),
        integer("bdr_datacom"),
        integer("bdr_extra"),
        integer("bdr_online_rit"),
        integer("bdr_sms"),
        integer("bdr_teller"),
        text("bdr_factuur_layout", 254),
        text("bdr_order_layout", 254),
    };
    return columns;
}

const QList<TColumnDeclaration> &PortalColumns()
{
    static const QList<TColumnDeclaration> columns {
        identity("por_id"),           text("por_inlogcode", 20),     text("por_paswoord", 10),
        integer("por_groep"),         integer("por_leerling"),       integer("por_bedrijf"),
        integer("por_opdrachtgever"), text("por_email", 150),        integer("por_actief"),
        text("por_naam", 50),         integer("por_chauffeur"),      integer("por_xmltag"),
        integer("por_ritaanvraag"),   integer("por_rittenscherm"),   integer("por_uurroosters"),
        integer("por_stambestanden"), integer("por_tabellen"),       integer("por_tijdsverantwoording"),
        integer("por_ritstaten"),     integer("por_facturatie"),     integer("por_declaraties"),
        integer("por_webservices"),   integer("por_beheersoftware"), integer("por_parameters"),
        integer("por_noteerritten"),  integer("por_incasso"),        integer("por_exporteren"),
        integer("por_macros"),        integer("por_groepsvervoer"),  integer("por_koppelingen"),
    };
    return columns;
}

QStringList CompanyQueryLines()
{
    // The lines form one statement only in this order: the group test belongs to the join
    // condition and must stand before the where line. As the join is an inner one, a company
    // without a portal account in group 500 yields no row at all.
    return {QStringLiteral("select * from bedrijven"), QStringLiteral("INNER JOIN PORTAAL ON por_bedrijf=bdr_id"),
            QStringLiteral("and por_groep=500"), QStringLiteral("where bdr_id=1")};
}

void DeclareCompanyFields(TADOQuery &query)
{
    // Both tables end up in one field list; the bdr_ and por_ prefixes keep their names apart.
    for (const QList<TColumnDeclaration> *table : {&CompanyColumns(), &PortalColumns()}) {
        for (const TColumnDeclaration &column : *table)
            query.addField(column.name, column.kind, column.size, column.readOnly);
    }
}

TCompanySummary ReadCompanySummary(const TADOQuery &query)
{
    const auto value = [&query](const char *name) {
        return query.FieldByName(QLatin1String(name)).AsString();
    };
    // The values are matched to the members of TCompanySummary by position. All four are texts, so
    // a swapped pair would still compile.
    return {value("por_inlogcode"), value("por_paswoord"), value("bdr_pincode"), value("bdr_btwnummer")};
}

QStringList CompanySummaryLines(const TCompanySummary &summary)
{
    // The company number is fixed text because the query selects only bdr_id=1.
    return {QStringLiteral("Zavik Molvar administratie is actief met volgende gegevens"),
            QStringLiteral("noteer de gegevens goed voor later gebruik in de software"),
            QString(),
            QStringLiteral("Inlognaam: ") + summary.inlogcode,
            QStringLiteral("Paswoord: ") + summary.paswoord,
            QStringLiteral("Bedrijfsnummer: 1"),
            QStringLiteral("Pincode: ") + summary.pincode,
            QStringLiteral("BTW nummer: ") + summary.btwnummer};
}

QStringList VatNumberBatch(const QString &zosId, const QString &vatNumber)
{
    // For ZOS ID 12 and number BE'1 the lines are USE [MOLVAR_12], a lone semicolon, and an UPDATE
    // that sets 'BE''1'. USE must come first, since the UPDATE names no database. The closing
    // quote ends the literal, so where may follow it without a space.
    return {QStringLiteral("USE ") + QuoteIdentifier(SiteDatabaseName(zosId)), QStringLiteral(";"),
            QStringLiteral("UPDATE dbo.Bedrijven set bdr_btwnummer='") + EscapeLiteral(vatNumber)
                + QStringLiteral("'where bdr_id=1")};
}

QString VatNumberMissing()
{
    return QStringLiteral("Voer een geldig BTW nummer in en probeer opnieuw");
}

QString VatNumberConfirmation()
{
    return QStringLiteral("Wenst u het BTW nummer te wijzigen in de database?");
}

QString VatNumberSuccess()
{
    return QStringLiteral("Het BTW nummer werd met succes gewijzigd.");
}
