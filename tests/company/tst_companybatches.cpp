// The company query, its declared columns and summary lines, the VAT-number batch and the business-type batches,
// as the server receives them, without a window.
#include "BusinessType.h"
#include "CompanyRecord.h"
#include "StatementBatch.h"

#include <QSet>
#include <gtest/gtest.h>

namespace {

// The group condition sits in an inner join, so company 1 without a portal account of group 500
// yields no row at all, not a row with empty portal columns.
TEST(CompanyQuery, FourLinesOnCompanyOneAndItsPortalAccountsOfGroup500)
{
    EXPECT_EQ(CompanyQueryLines(),
              QStringList({"select * from bedrijven", "INNER JOIN PORTAAL ON por_bedrijf=bdr_id", "and por_groep=500",
                           "where bdr_id=1"}));
}

// Checks the declarations as plain data first, then the fields a query object gets from them.
// Adding or removing a column means changing the table's count here and the sum of 66 below.
TEST(CompanyQuery, DeclaresEveryColumnOfBothTablesOnce)
{
    EXPECT_EQ(CompanyColumns().size(), 36);
    EXPECT_EQ(PortalColumns().size(), 30);

    // The query selects the columns of both tables into one result, so a name may occur only once
    // across the two. Names are compared in lower case: "bdr_id" and "BDR_ID" would count as a
    // duplicate.
    QSet<QString> names;
    QStringList readOnly;
    for (const QList<TColumnDeclaration> *table : {&CompanyColumns(), &PortalColumns()}) {
        for (const TColumnDeclaration &c : *table) {
            EXPECT_FALSE(names.contains(c.name.toLower())) << c.name.toStdString();
            names.insert(c.name.toLower());
            if (c.readOnly)
                readOnly << c.name;
            // Text columns carry their size, the other kinds none.
            EXPECT_EQ(c.kind == TFieldType::String, c.size > 0) << c.name.toStdString();
            // A column of any kind outside these four fails here and is reported by name.
            EXPECT_TRUE(c.kind == TFieldType::String || c.kind == TFieldType::Integer || c.kind == TFieldType::AutoInc
                        || c.kind == TFieldType::DateTime)
                << c.name.toStdString();
        }
    }
    // The comparison includes the order: company columns come before portal columns, each in the
    // order of its declaration.
    EXPECT_EQ(readOnly, QStringList({"bdr_id", "bdr_xmltag", "bdr_pincode", "por_id"}));

    // The four columns the summary shows, and the identities.
    const auto find = [](const QString &name) -> TColumnDeclaration {
        for (const QList<TColumnDeclaration> *table : {&CompanyColumns(), &PortalColumns()})
            for (const TColumnDeclaration &c : *table)
                if (c.name == name)
                    return c;
        // An unknown name gives a default declaration, so the name check in the loop below reports
        // the missing column instead of the test reading past a list.
        return {};
    };
    // Twelve of the 66 columns are pinned to an exact kind and size. The size is 0 for the kinds
    // that have no length.
    const std::tuple<const char *, TFieldType, int> used[] = {
        {"bdr_id", TFieldType::AutoInc, 0},        {"por_id", TFieldType::AutoInc, 0},
        {"bdr_btwnummer", TFieldType::String, 20}, {"bdr_pincode", TFieldType::String, 55},
        {"por_inlogcode", TFieldType::String, 20}, {"por_paswoord", TFieldType::String, 10},
        {"bdr_start", TFieldType::DateTime, 0},    {"bdr_verval", TFieldType::DateTime, 0},
        {"bdr_logo", TFieldType::String, 254},     {"bdr_bank_houder", TFieldType::String, 35},
        {"por_groep", TFieldType::Integer, 0},     {"por_koppelingen", TFieldType::Integer, 0},
    };
    for (const auto &[name, kind, size] : used) {
        const TColumnDeclaration c = find(QString::fromLatin1(name));
        EXPECT_EQ(c.name, QString::fromLatin1(name));
        EXPECT_EQ(c.kind, kind) << name;
        EXPECT_EQ(c.size, size) << name;
    }

    // No connection is set: the fields exist from their declarations alone, before the query is
    // ever opened. 36 company and 30 portal columns make 66.
    TADOQuery query;
    DeclareCompanyFields(query);
    EXPECT_EQ(query.FieldNames().size(), 66);
    EXPECT_TRUE(query.FieldByName("bdr_pincode").ReadOnly());
    EXPECT_EQ(query.FieldByName("por_paswoord").Size(), 10);
}

TEST(CompanySummary, LinesWithTheFourValuesAndTheFixedCompanyNumber)
{
    // The values go in by position: login, password, pincode, VAT number. The company number is
    // not among them, since the query reads company 1 only.
    EXPECT_EQ(CompanySummaryLines({"beheer", "Xr7-pq2", "4711", "NL001"}),
              QStringList({"Zavik Molvar administratie is actief met volgende gegevens",
                           "noteer de gegevens goed voor later gebruik in de software", "", "Inlognaam: beheer",
                           "Paswoord: Xr7-pq2", "Bedrijfsnummer: 1", "Pincode: 4711", "BTW nummer: NL001"}));
    // Without values the labels stay, each with the space after its colon. mid(3) skips the two
    // fixed sentences and the blank line, which do not depend on the values.
    const QStringList empty = CompanySummaryLines({});
    EXPECT_EQ(empty.mid(3),
              QStringList({"Inlognaam: ", "Paswoord: ", "Bedrijfsnummer: 1", "Pincode: ", "BTW nummer: "}));
}

TEST(VatNumberBatch, ValueAsTypedInsideItsLiteralAndTheDatabaseBracketQuoted)
{
    // One input pair with the two lines expected from it. The lone ";" between them is the same in
    // each case, so it is added in the loop.
    struct Case
    {
        QString zosId;
        QString vat;
        QString use;
        QString update;
    };
    // The closing quote ends the literal, so "where" may follow it without a space. A single quote
    // as the number becomes two inside the literal, which with the delimiters makes the four
    // quotes of the fifth case.
    const Case cases[] = {
        {"12", "NL001", "USE [MOLVAR_12]", "UPDATE dbo.Bedrijven set bdr_btwnummer='NL001'where bdr_id=1"},
        // Trimmed ZOS ID; the VAT number is not trimmed.
        {" 12\t", " NL 001 ", "USE [MOLVAR_12]", "UPDATE dbo.Bedrijven set bdr_btwnummer=' NL 001 'where bdr_id=1"},
        // Empty: an empty text, not NULL.
        {"12", "", "USE [MOLVAR_12]", "UPDATE dbo.Bedrijven set bdr_btwnummer=''where bdr_id=1"},
        // Quotes are doubled, so nothing ends the literal early.
        {"12", "a';DROP TABLE x;--", "USE [MOLVAR_12]",
         "UPDATE dbo.Bedrijven set bdr_btwnummer='a'';DROP TABLE x;--'where bdr_id=1"},
        {"12", "'", "USE [MOLVAR_12]", "UPDATE dbo.Bedrijven set bdr_btwnummer=''''where bdr_id=1"},
        // "]" in the name is doubled, so nothing ends the identifier early.
        {"12];DROP DATABASE x;--", "NL001", "USE [MOLVAR_12]];DROP DATABASE x;--]",
         "UPDATE dbo.Bedrijven set bdr_btwnummer='NL001'where bdr_id=1"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(VatNumberBatch(c.zosId, c.vat), QStringList({c.use, ";", c.update})) << c.vat.toStdString();

    // Each line is closed with CR LF, the last one too, so the text ends in a line break.
    EXPECT_EQ(BatchText(VatNumberBatch("12", "NL001")),
              "USE [MOLVAR_12]\r\n;\r\nUPDATE dbo.Bedrijven set bdr_btwnummer='NL001'where bdr_id=1\r\n");
    EXPECT_EQ(VatNumberConfirmation(), "Wenst u het BTW nummer te wijzigen in de database?");
    EXPECT_EQ(VatNumberSuccess(), "Het BTW nummer werd met succes gewijzigd.");
}

// SQL Server cannot alter the formula of a computed column, so each of the six columns is dropped
// and added again. The drop has to come first, because a table cannot hold two columns of the same
// name.
TEST(BusinessTypeBatch, TwelveStatementsOfEachKind)
{
    // A computed column may not refer to another one, which is why reg_btw and reg_netto repeat
    // the product instead of reading reg_totaal. For a price of 10.90, quantity 2 and 9 % the
    // total is 21.80, the net amount 21.80 / 1.09 = 20 and the VAT 1.80.
    EXPECT_EQ(BusinessTypeBatch(TBusinessKind::Taxi),
              QStringList({
                  "Alter Table Opdrachtregels Drop Column reg_totaal;",
                  "Alter Table Opdrachtregels Add reg_totaal As ([reg_eenheidsprijs]*[reg_aantal]);",
                  "Alter Table Opdrachtregels Drop Column reg_btw;",
                  "Alter Table Opdrachtregels Add reg_btw As "
                  "([reg_eenheidsprijs]*[reg_aantal]-([reg_eenheidsprijs]*[reg_aantal])/((1)+[reg_btw_perc]/(100)));",
                  "Alter Table Opdrachtregels Drop Column reg_netto;",
                  "Alter Table Opdrachtregels Add reg_netto As "
                  "(([reg_eenheidsprijs]*[reg_aantal])/((1)+[reg_btw_perc]/(100)));",
                  "Alter Table Planning Drop Column pla_totaal;",
                  "Alter Table Planning Add pla_totaal As ([pla_bedrag]);",
                  "Alter Table Planning Drop Column pla_btw;",
                  "Alter Table Planning Add pla_btw As ([pla_bedrag]-[pla_bedrag]/((1)+[pla_btw_perc]/(100)));",
                  "Alter Table Planning Drop Column pla_netto;",
                  "Alter Table Planning Add pla_netto As ([pla_bedrag]/((1)+[pla_btw_perc]/(100)));",
              }));
    // The quantity enters reg_netto only. For a price of 50, quantity 3 and 21 % the total is 0.5
    // x 121 = 60.50, the VAT 0.5 x 21 = 10.50 and the net amount 150. A planning amount of 50
    // gives 60.50, 10.50 and 50.
    EXPECT_EQ(BusinessTypeBatch(TBusinessKind::Courier),
              QStringList({
                  "Alter Table Opdrachtregels Drop Column reg_totaal;",
                  "Alter Table Opdrachtregels Add reg_totaal As (([reg_eenheidsprijs]/100)*(100+[reg_btw_perc]));",
                  "Alter Table Opdrachtregels Drop Column reg_btw;",
                  "Alter Table Opdrachtregels Add reg_btw As (([reg_eenheidsprijs]/100)*([reg_btw_perc]));",
                  "Alter Table Opdrachtregels Drop Column reg_netto;",
                  "Alter Table Opdrachtregels Add reg_netto As ([reg_eenheidsprijs]*[reg_aantal]);",
                  "Alter Table Planning Drop Column pla_totaal;",
                  "Alter Table Planning Add pla_totaal As (([pla_bedrag]/100)*(100+[pla_btw_perc]));",
                  "Alter Table Planning Drop Column pla_btw;",
                  "Alter Table Planning Add pla_btw As (([pla_bedrag]/100)*([pla_btw_perc]));",
                  "Alter Table Planning Drop Column pla_netto;",
                  "Alter Table Planning Add pla_netto As ([pla_bedrag]);",
              }));
}

// The two questions differ only in the kind's name, but the courier's success text also has the
// extra word "werd", so one pattern with the name filled in would not give both. The caption is
// shared.
TEST(BusinessTypeBatch, Texts)
{
    EXPECT_EQ(BusinessTypeConfirmation(TBusinessKind::Taxi), "Instellingen database aanpassen naar taxibedrijf?");
    EXPECT_EQ(BusinessTypeConfirmation(TBusinessKind::Courier), "Instellingen database aanpassen naar koerierbedrijf?");
    EXPECT_EQ(BusinessTypeSuccessCaption(), "Controle gegevens");
    EXPECT_EQ(BusinessTypeSuccess(TBusinessKind::Taxi), "Database met succes aangepast naar taxibedrijf");
    EXPECT_EQ(BusinessTypeSuccess(TBusinessKind::Courier), "Database werd met succes aangepast naar koerierbedrijf");
}

} // namespace
