// The rule that turns the lines of a remote listing into the scripts on offer.
#include "ListingRule.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

QString line(const QString &name)
{
    return QStringLiteral("-rw-r--r--   1 ftp      ftp          1204 Mar 01 10:00 ") + name;
}

struct Case
{
    const char *label;
    QStringList lines;
    QString key;
    QStringList local;
    QStringList offered;
};

} // namespace

TEST(ListingRule, OffersWhatTheTableSays)
{
    const QString ctrl = QStringLiteral("4-2-9") + QChar(0x07) + QStringLiteral(".sql");
    const QString c1 = QStringLiteral("4-3-") + QChar(0x85) + QStringLiteral(".sql");
    const Case cases[] = {
        {"the name stands behind the last blank", {line("4-2-8.sql")}, "4-2-7", {}, {"4-2-8.sql"}},
        {"newer versions only, textual comparison",
         {line("4-2-6.sql"), line("4-2-7.sql"), line("4-2-8.sql"), line("4-3-0.sql"), line("4-2-7a.sql")},
         "4-2-7",
         {},
         {"4-2-8.sql", "4-3-0.sql", "4-2-7a.sql"}},
        {"not numeric: 100 sorts before 20, 10 before 9",
         {line("9-0-1-100.sql"), line("10-0-0-1.sql"), line("9-0-1-21.sql"), line("9-0-2.sql")},
         "9-0-1-20",
         {},
         {"9-0-1-21.sql", "9-0-2.sql"}},
        {"case-sensitive code units: letters after digits, lower after upper",
         {line("A.sql"), line("a.sql"), line("9.sql")},
         "Z",
         {},
         {"a.sql"}},
        {"a name with blanks is cut to its last word", {line("script 4-2-8.sql")}, "4-2-7", {}, {"4-2-8.sql"}},
        {"a line without blanks is taken whole", {"4-2-8.sql"}, "4-2-7", {}, {"4-2-8.sql"}},
        {"a line ending in a blank gives an empty name", {line("4-2-8.sql "), "4-2-9.sql "}, "", {}, {}},
        {"an empty key offers every name",
         {line("patch.sql"), line("0.sql"), line("readme")},
         "",
         {},
         {"patch.sql", "0.sql", "readme"}},
        {"directories are offered like files",
         {"drwxr-xr-x   2 ftp ftp 4096 Mar 01 10:00 5-0-0"},
         "4-2-7",
         {},
         {"5-0-0"}},
        {"the extension is only the part after the last dot",
         {line("4-2-7.sql.bak"), line("4-2-7.")},
         "4-2-7",
         {},
         {"4-2-7.sql.bak"}},
        {"a local file hides its remote twin, whatever the case",
         {line("4-2-8.sql"), line("4-2-9.sql"), line("4-3-0.SQL"), line("4-3-1.sql")},
         "4-2-7",
         {"4-2-8.sql", "4-3-0.sql", "4-3-1.SQL"},
         {"4-2-9.sql"}},
        {"header lines are never offered",
         {"total 96", "Total 0", "  total 12  ", line("4-2-8.sql"), line("total")},
         "",
         {},
         {"4-2-8.sql", "total"}},
        {"hostile names are never offered",
         {line("."), line(".."), line("../4-9-9.sql"), line("sub/4-9-9.sql"), line("..\\4-9-9.sql"),
          line("C:\\4-9-9.sql"), line(ctrl), line(c1), line("4-2-8.sql")},
         "",
         {},
         {"4-2-8.sql"}},
        {"nothing newer gives an empty list", {line("4-2-6.sql"), line("4-2-7.sql")}, "4-2-7", {}, {}},
    };
    for (const Case &c : cases) {
        const ListingRule::LocalNames local(c.local);
        const QStringList offered
            = ListingRule::ScriptsOnOffer(c.lines, c.key, [&](const QString &name) { return local.contains(name); });
        EXPECT_EQ(offered, c.offered) << c.label;
    }
}

// Older is the listing's comparison the other way round: neither holds for the same version.
TEST(ListingRule, OlderComparesAsTheListingDoes)
{
    const struct
    {
        const char *name;
        const char *key;
        bool older;
    } cases[] = {
        {"4-2-9.sql", "4-3-0", true},  {"4-3-0.sql", "4-3-0", false},
        {"4-3-1.sql", "4-3-0", false}, {"4-10-0.sql", "4-9-0", true}, // as text, not as numbers
        {"4-2-9.sql", "patch", true},  {"patch.sql", "4-2-9", false},
        {"4-2-9.sql", "", false},      {"4-2-9", "4-3-0", true}, // without an extension
    };
    for (const auto &c : cases) {
        EXPECT_EQ(ListingRule::IsOlder(c.name, c.key), c.older) << c.name << " / " << c.key;
        if (c.older) {
            EXPECT_FALSE(ListingRule::IsNewer(c.name, c.key)) << c.name << " / " << c.key;
        }
    }
}

TEST(ListingRule, ListOrderIgnoresCaseThenUsesCodeUnits)
{
    QStringList names {"b.sql", "A.sql", "a.sql", "4-10-0.sql", "4-2-8.sql", "B.sql"};
    std::sort(names.begin(), names.end(), ListingRule::ListOrderLess);
    EXPECT_EQ(names, QStringList({"4-10-0.sql", "4-2-8.sql", "A.sql", "a.sql", "B.sql", "b.sql"}));
}

// The sort of a whole listing folds each name once; its order must be ListOrderLess's for every pair, names of
// ASCII alone and names with other characters mixed.
TEST(ListingRule, SortInListOrderGivesListOrderLessOrder)
{
    // Names of ASCII alone and names with other characters (folding, combining marks, surrogate pairs), and an
    // empty one.
    QStringList names
        = QString::fromUtf8("b.sql A.sql a.sql 4-10-0.sql 4-2-8.sql B.sql _x.sql [x].sql Z.sql z.sql ^.sql `.sql "
                            "{.sql ~.sql \u00c4.sql \u00e4.sql a\u0308.sql \u00df.sql ss.sql SS.sql \u0130.sql i.sql "
                            "I.sql \u0131.sql \u00e9.sql e.sql E.sql \u03a3.sql \u03c3.sql \u03c2.sql \U0001F600.sql "
                            "\U00010400.sql \U00010428.sql a A aa aA Aa AA a.SQL a.Sql")
              .split(u' ');
    names << QString();
    // Whatever order the server sends them in.
    for (int shift = 0; shift < names.size(); shift += 7) {
        QStringList given = names.mid(shift) + names.mid(0, shift);
        std::reverse(given.begin() + given.size() / 3, given.end());
        QStringList expected = given;
        std::sort(expected.begin(), expected.end(), ListingRule::ListOrderLess);
        ListingRule::SortInListOrder(given);
        EXPECT_EQ(given, expected) << "shift " << shift;
    }
}

// The order in which local scripts run: by the part before the extension as IsNewer compares it, so a version
// comes before its own sub-versions ("4-2-8" before "4-2-8-1", which the list's order puts the other way round).
TEST(ListingRule, VersionOrderComparesAsIsNewerDoes)
{
    QStringList names {"4-2-9.sql", "4-2-8-1.sql", "4-2-8.sql", "4-2-10.SQL", "4-2-8.Sql"};
    std::sort(names.begin(), names.end(), ListingRule::VersionOrderLess);
    EXPECT_EQ(names, QStringList({"4-2-10.SQL", "4-2-8.Sql", "4-2-8.sql", "4-2-8-1.sql", "4-2-9.sql"}));
}

// The automatic run's rule: a name is a version when its part before ".sql" is digit groups joined by "-", and
// versions compare number by number.
TEST(ListingRule, VersionNamesAndTheirOrder)
{
    struct Name
    {
        const char *name;
        bool version;
    };
    for (const Name &n : {Name {"4-2-8.sql", true}, Name {"4-2-8-1.SQL", true}, Name {"10.Sql", true},
                          Name {"notes.sql", false}, Name {"4-2-8 (kopie).sql", false}, Name {"4--2.sql", false},
                          Name {"-4-2.sql", false}, Name {"4-2-8.sql.sig", false}, Name {"4-2-8.txt", false},
                          Name {"4.2.8.sql", false}, Name {"1234567890-1.sql", false}, Name {".sql", false}})
        EXPECT_EQ(ListingRule::IsVersionScriptName(QString::fromLatin1(n.name)), n.version) << n.name;

    const auto compare = [](const char *a, const char *b) {
        return ListingRule::CompareVersionNumbers(ListingRule::VersionNumbers(QString::fromLatin1(a), u'.'),
                                                  ListingRule::VersionNumbers(QString::fromLatin1(b), u'.'));
    };
    EXPECT_GT(compare("4.2.10", "4.2.9"), 0);
    EXPECT_LT(compare("4.2.8", "4.2.8.1"), 0);
    EXPECT_EQ(compare("4.2.08", "4.2.8"), 0);
    EXPECT_GT(compare("9.0.1.100", "9.0.1.20"), 0);
    EXPECT_TRUE(ListingRule::VersionNumbers(QStringLiteral("notes"), u'.').isEmpty());
}

// Lines as real servers send them (vsftpd, proftpd, a Samba share with domain groups, IIS in its DOS style): the
// name the rule takes from each, and whether it is offered for the key 4-2-7 with nothing in the local folder.
TEST(ListingRule, RealServersLines)
{
    struct Line
    {
        const char *line;
        const char *name;
        bool offered;
    };
    const Line lines[] = {
        {"total 24", "24", false}, // a header, never an entry
        {"-rw-r--r--    1 1000     1000         1204 Mar 01 10:00 4-2-8.sql", "4-2-8.sql", true},
        {"-rw-r--r--   1 scripts  scripts      1204 Mar  1 10:00 4-2-9.sql", "4-2-9.sql", true},
        {"-rw-r--r--   1 ftp      ftp          1204 Dec 31  2025 4-1-0.sql", "4-1-0.sql", false},
        // A symbolic link: the last word is its target, which is fetched by that name.
        {"lrwxrwxrwx    1 0        0               9 Mar 01 10:00 laatste.sql -> 4-3-0.sql", "4-3-0.sql", true},
        // A target outside the folder is no name to fetch.
        {"lrwxrwxrwx   1 root     root           22 Mar 01 10:00 huidig -> /srv/scripts/4-3-1.sql",
         "/srv/scripts/4-3-1.sql", false},
        // Group names with blanks push the columns along; the name still stands last.
        {"-rw-r--r--   1 beheer   Domain Users   1204 Mar 01 10:00 4-3-2.sql", "4-3-2.sql", true},
        {"-rw-rw-r--   1 DOMEIN\\beheer DOMEIN\\Domain Admins 1204 Mar 01 10:00 4-3-3.sql", "4-3-3.sql", true},
        {"drwxr-xr-x    2 0        0            4096 Mar 01 10:00 archief", "archief", true},
        {"03-01-26  10:00AM                 1204 4-3-4.sql", "4-3-4.sql", true},
        {"03-01-2026  10:00                 1204 4-3-5.sql", "4-3-5.sql", true},
        {"03-01-26  10:00AM       <DIR>          oud", "oud", true},
        {"12-31-25  11:59PM                 1204 4-2-7.sql", "4-2-7.sql", false},
        {"03-01-26  10:00AM                 1204 versie 4-3-6.sql", "4-3-6.sql", true},
    };
    QStringList all;
    QStringList expected;
    for (const Line &l : lines) {
        const QString text = QString::fromUtf8(l.line);
        EXPECT_EQ(ListingRule::NameOf(text), QString::fromUtf8(l.name)) << l.line;
        all << text;
        if (l.offered)
            expected << QString::fromUtf8(l.name);
    }
    EXPECT_EQ(ListingRule::ScriptsOnOffer(all, QStringLiteral("4-2-7"), [](const QString &) { return false; }),
              expected);
}
