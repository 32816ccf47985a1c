// Connection strings of the two connections, the trimming rule and the site database name.
#include "ConnectionString.h"

#include <gtest/gtest.h>

// The parts are given as password, login, database and server, which is not the order they have in
// the result. A null password leaves "Password=" with nothing after it, not even quotes.
TEST(ConnectionString, DefaultSettingsGiveThePlainForm)
{
    EXPECT_EQ(BuildConnectionString({QString(), "sa", "master", "localhost"}),
              "Provider=SQLOLEDB.1;Password=;Persist Security Info=True;User ID=sa;Initial Catalog=master;"
              "Data Source=localhost");
}

TEST(ConnectionString, ValuesThatNeedItAreQuoted)
{
    struct Case
    {
        QString value;
        QString expected;
    };
    // A semicolon, either kind of quote, or a blank or tab at an end calls for double quotes
    // around the value, and double quotes inside are doubled: the two characters "; become """;".
    // A blank in the middle, "=", a backslash or a comma changes nothing.
    const Case cases[] = {
        {"geheim", "geheim"},
        {"", ""},
        {"a;b", "\"a;b\""},
        {"x;Server=evil", "\"x;Server=evil\""},
        {"it's", "\"it's\""},
        {"zeg \"hoi\"", "\"zeg \"\"hoi\"\"\""},
        {"\";", "\"\"\";\""},
        {" voor", "\" voor\""},
        {"achter ", "\"achter \""},
        {"\ttab", "\"\ttab\""},
        {"mid den", "mid den"},
        {"a=b", "a=b"},
        {"HOST\\SQLEXPRESS", "HOST\\SQLEXPRESS"},
        {"127.0.0.1,1433", "127.0.0.1,1433"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ConnectionStringValue(c.value), c.expected) << c.value.toStdString();
}

TEST(ConnectionString, EveryPartIsQuotedByTheSameRule)
{
    EXPECT_EQ(BuildConnectionString({"p;w", "o'neil", " db", "srv"}),
              "Provider=SQLOLEDB.1;Password=\"p;w\";Persist Security Info=True;User ID=\"o'neil\";"
              "Initial Catalog=\" db\";Data Source=srv");
}

TEST(ConnectionString, TrimRemovesBlanksAndControlCharacters)
{
    // Characters up to the blank (U+0020) go from both ends only: U+001F is removed, while U+007F,
    // the no-break space U+00A0 and the blank inside "1 2" stay.
    const std::pair<QString, QString> cases[] = {
        {" 12 ", "12"},
        {"\t12\r\n", "12"},
        {"   ", ""},
        {"", ""},
        {"1 2", "1 2"},
        {QString(QChar(0x1F)) + "x" + QChar(0x7F), QStringLiteral("x") + QChar(0x7F)},
        {QStringLiteral("\u00A0x"), QStringLiteral("\u00A0x")},
    };
    for (const auto &[text, expected] : cases)
        EXPECT_EQ(Trim(text), expected) << text.toStdString();
}

// The id is trimmed before it is appended, so an id of blanks or tabs gives the bare prefix and no
// error.
TEST(ConnectionString, SiteDatabaseName)
{
    EXPECT_EQ(SiteDatabaseName(" 12 "), "MOLVAR_12");
    EXPECT_EQ(SiteDatabaseName("  12 "), "MOLVAR_12");
    EXPECT_EQ(SiteDatabaseName(""), "MOLVAR_");
    EXPECT_EQ(SiteDatabaseName("\t"), "MOLVAR_");
}
