/*
 * Turns a command line into an exit code by choosing one subcommand and running it on each
 * settings file named. RunAdmin separates command words from options, matches them against
 * AdminCommands(), parses the rest with the command's own options plus the common ones, and makes
 * its usage checks ahead of the first site. runOnSite then prepares a single site (settings,
 * ownership, lock, certificate trust) and calls RunSite. The TSiteOutcome it returns feeds the
 * JSON object or the summary line, and the exit code. One TConsole is shared by the sites of a
 * run, so its record and prefix are set afresh for each of them.
 */
#include "AdminCommand.h"

#include "ADOConnection.h"
#include "AdminSite.h"
#include "Console.h"
#include "Interrupt.h"
#include "MolvarError.h"
#include "PeerText.h"
#include "SettingsStore.h"
#include "SiteLock.h"
#include "System.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QJsonObject>
#include <QRegularExpression>

#include <algorithm>

#include <cstdio>
#include <memory>
#include <optional>

namespace {

const QString kProgram = QStringLiteral("molvar-admin");

// Carries no default value in Qt's sense: when the option is absent its list of values is empty,
// and RunAdmin then fills in the file in the data folder.
QCommandLineOption settingsOption()
{
    return {QStringLiteral("settings"),
            QStringLiteral("Het instellingenbestand van een site (standaard %1 in de programmamap, of in "
                           "~/.local/share/MolvarSQL wanneer die map niet beschrijfbaar is of bij het pakket hoort). "
                           "Meer dan eens te geven: de opdracht loopt dan voor elke site.")
                .arg(QLatin1String(TSettingsStore::FileName)),
            QStringLiteral("BESTAND")};
}

// Kept apart from the other options so that commonOptions can leave it out. The parser then
// rejects --yes, and RunAdmin explains that the command asks nothing.
QCommandLineOption yesOption()
{
    return {QStringLiteral("yes"),
            QStringLiteral("Beantwoordt de vragen van de opdracht met ja (nodig waar geen "
                           "terminal is voor een opdracht die gegevens verwijdert of "
                           "wijzigt).")};
}

// The options of every command; --yes only where the command asks.
QList<QCommandLineOption> commonOptions(bool asks = true)
{
    QList<QCommandLineOption> options {settingsOption()};
    if (asks)
        options << yesOption();
    options << QCommandLineOption {QStringLiteral("no-input"),
                                   QStringLiteral("Stelt geen enkele vraag, ook niet op een terminal: een vraag wordt "
                                                  "een weigering die --yes nodig heeft (afsluitcode 2). Zo ook "
                                                  "MOLVAR_NO_INPUT=1.")};
    // Help is an ordinary option here, since parse() does not act on it: RunAdmin looks for it and
    // prints the Dutch text itself. An option added to this list that takes a value must also be
    // named in RunAdmin's scan for command words.
    options << QCommandLineOption {QStringLiteral("json"),
                                   QStringLiteral("Elk resultaat als één JSON-object per regel.")}
            << QCommandLineOption {QStringLiteral("sql-fingerprint"),
                                   QStringLiteral("Vertrouwt voor de SQL Server alleen het certificaat met deze "
                                                  "SHA-256-vingerafdruk (versleuteling \"Vastgezet\"), zonder vraag."),
                                   QStringLiteral("SHA256")}
            << QCommandLineOption {{QStringLiteral("h"), QStringLiteral("help")}, QStringLiteral("Toont deze hulp.")};
    return options;
}

// Qt's own parse errors, in the words of the rest of the program.
QString dutchParseError(const QString &error)
{
    // The patterns match Qt's English wording, and the quoted name is carried over: "Unknown
    // option 'foo'." becomes "onbekende optie: foo". They are static so that the expressions are
    // built once.
    static const std::pair<QRegularExpression, QString> patterns[] = {
        {QRegularExpression(QStringLiteral("^Unknown options?:? '(.*)'\\.$")), QStringLiteral("onbekende optie: %1")},
        {QRegularExpression(QStringLiteral("^Missing value after '(.*)'\\.$")),
         QStringLiteral("de optie %1 heeft een waarde nodig")},
        {QRegularExpression(QStringLiteral("^Unexpected value after '(.*)'\\.$")),
         QStringLiteral("de optie %1 neemt geen waarde")},
    };
    for (const auto &[pattern, text] : patterns)
        if (const QRegularExpressionMatch match = pattern.match(error); match.hasMatch())
            return text.arg(match.captured(1));
    // A message that fits no pattern is passed on as Qt wrote it, so the user still gets a reason.
    return error;
}

// How far apart two words are (Levenshtein), for "did you mean".
int distance(const QString &a, const QString &b)
{
    // One row is enough: before each pass of the outer loop, row[j] is the distance between the
    // part of a handled so far and the first j characters of b. It starts with an empty a, where
    // reaching j characters takes j insertions.
    QList<int> row(b.size() + 1);
    for (qsizetype j = 0; j <= b.size(); ++j)
        row[j] = int(j);
    for (qsizetype i = 1; i <= a.size(); ++i) {
        // Holds the previous row's value one column to the left, which the row itself loses as
        // soon as that column is overwritten.
        int diagonal = row[0];
        row[0] = int(i);
        for (qsizetype j = 1; j <= b.size(); ++j) {
            const int above = row[j];
            // The cheapest of dropping a character of a, adding one of b, or replacing one by the
            // other, which is free when they are equal. Swapped letters cost two: "tset" to "test"
            // gives 2, while "scripts rn" to "scripts run" gives 1.
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[b.size()];
}

void print(FILE *stream, const QString &text)
{
    const QByteArray bytes = VisibleText(text).toUtf8(); // an argument typed is shown, never obeyed
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
    // Flushed on each call, so that text sent to stdout and stderr in turn appears in the order it
    // was printed.
    std::fflush(stream);
}

// Each option takes two lines, its names with the value's placeholder and then its description: "
// -h, --help" or "  --settings BESTAND". A name of one letter gets a single dash, a longer one
// two.
QString optionLines(const QList<QCommandLineOption> &options)
{
    QString text;
    for (const QCommandLineOption &option : options) {
        QStringList names;
        for (const QString &name : option.names())
            names << (name.size() == 1 ? QStringLiteral("-") : QStringLiteral("--")) + name;
        QString head = names.join(QStringLiteral(", "));
        if (!option.valueName().isEmpty())
            head += QLatin1Char(' ') + option.valueName();
        text += QStringLiteral("  ") + head + QLatin1Char('\n') + QStringLiteral("      ") + option.description()
            + QLatin1Char('\n');
    }
    return text;
}

// The keys of each kind of JSON object, as the manual page lists them under JSON-SLEUTELS: without "?" present in
// every such object whose result is "done", with "?" only where they apply.
struct TJsonKeys
{
    const char *entry; // the command, with " (per script)" for its objects per script, " --dry-run" for a dry run
    const char *keys;
};
// The entries are tied to the commands by text alone: jsonKeysHelp compares them with Name(). A
// command that is renamed must be renamed here too, or its rows drop out of its --help.
constexpr TJsonKeys kJsonKeys[] = {
    {"alle opdrachten", "site, command, result, changed, error?"},
    {"status",
     "server.reachable, server.encryption.session, server.encryption.certificate, database.name, database.present, "
     "database.files_at_location, database.data_file, database.log_file, version, vat_number, business_type, "
     "scripts.pending, scripts.pending[].name, scripts.pending[].version, scripts.pending[].signature, "
     "scripts.pending[].signature_error?, scripts.skipped, scripts.skipped[].name, scripts.skipped[].reason, "
     "scripts.error?, server.error?, database.error?, remote.scripts?, remote.scripts[].name?, "
     "remote.scripts[].local?, remote.error?, update.check?, update.installed_version?, update.offered_version?, "
     "update.error?"},
    {"test",
     "encryption.session, encryption.certificate, encryption.fingerprint_sha256?, encryption.host_name?, "
     "encryption.authority_file?"},
    {"create", "before.database_present, before.files_at_location, after.database_present, after.files_at_location"},
    {"attach", "before.database_present, before.files_at_location, after.database_present, after.files_at_location"},
    {"detach", "before.database_present, before.files_at_location, after.database_present, after.files_at_location"},
    {"drop", "before.database_present, before.files_at_location, after.database_present, after.files_at_location"},
    {"company", "vat_number, portal_login, portal_password?, pin_code?"},
    {"vat", "vat_number, portal_login, before.vat_number, after.vat_number, portal_password?, pin_code?"},
    {"business-type", "before.business_type, after.business_type"},
    {"transfer save", "changed"},
    {"transfer open", "changed_fields, before, after"},
    {"scripts pending (per script)", "site, script, result"},
    {"scripts fetch", "fetched"},
    {"scripts fetch (per script)", "site, script, result"},
    {"scripts run", "version_before, version_after, before.version, after.version"},
    {"scripts run (per script)", "site, script, result, version?, reason?, error?, statement?"},
    {"scripts run --dry-run",
     "dry_run, would_change, scripts, version_before, version_after, before.version, after.version"},
    {"scripts run --dry-run (per script)",
     "site, script, result, signature?, version_before?, version_after?, reason?, error?"},
    {"update check",
     "check, installed_version, offered_version?, required_sql_version?, database_version?, refused_because?, "
     "message?"},
    {"update download", "check, installed_version, path, verified"},
    {"update install", "installed_version, program, backup"},
};

// The key lists that belong to a command, for its --help.
QString jsonKeysHelp(const TAdminCommand &command)
{
    QString text = QStringLiteral("JSON-sleutels (met --json; met ? alleen waar van toepassing; geneste met een punt; "
                                  "zie man molvar-admin):\n");
    for (const TJsonKeys &keys : kJsonKeys) {
        const QString entry = QString::fromLatin1(keys.entry);
        // The first row applies to every command. The suffixes " (" and " --" bring in the
        // variants of a command without catching another whose name merely starts the same:
        // "scripts run" collects its own row, the one per script and both dry-run rows.
        if (entry == QLatin1String("alle opdrachten") || entry == command.Name()
            || entry.startsWith(command.Name() + QLatin1String(" ("))
            || entry.startsWith(command.Name() + QLatin1String(" --")))
            text += QStringLiteral("  %1: %2\n").arg(entry, QString::fromLatin1(keys.keys));
    }
    return text;
}

QString commandHelp(const TAdminCommand &command)
{
    QString text = QStringLiteral("Gebruik: %1 %2 [opties]").arg(kProgram, command.Name());
    if (!command.Syntax().isEmpty())
        text += QLatin1Char(' ') + command.Syntax();
    text += QStringLiteral("\n\n") + command.Description() + QLatin1Char('\n');
    if (!command.Details().isEmpty())
        text += QLatin1Char('\n') + command.Details() + QLatin1Char('\n');
    // Asks() is passed here just as it is when RunAdmin sets up the parser, so the help lists
    // --yes exactly where the parser accepts it.
    text += QStringLiteral("\nOpties:\n") + optionLines(command.Options() + commonOptions(command.Asks()));
    text += QLatin1Char('\n') + jsonKeysHelp(command);
    return text;
}

// The help of a group of commands ("scripts"): its commands, each with its line.
QString groupHelp(const QString &group, const QList<TAdminCommand *> &commands)
{
    QString text = QStringLiteral("Gebruik: %1 %2 <opdracht> [opties]\n\nOpdrachten:\n").arg(kProgram, group);
    for (const TAdminCommand *command : commands) {
        // The space belongs to the test: "scripts" takes in "scripts run", but not a single-word
        // command that happens to begin with the same letters.
        if (!command->Name().startsWith(group + QLatin1Char(' ')))
            continue;
        QString name = command->Name();
        if (!command->Syntax().isEmpty())
            name += QLatin1Char(' ') + command->Syntax();
        text += QStringLiteral("  %1\n      %2\n").arg(name, command->Description());
    }
    text += QStringLiteral("\n%1 %2 <opdracht> --help toont de hulp van een opdracht.\n").arg(kProgram, group);
    return text;
}

QString generalHelp(const QList<TAdminCommand *> &commands)
{
    QString text = QStringLiteral("Gebruik: %1 <opdracht> [opties] [argumenten]\n\n"
                                  "Beheer van de SQL Server database van een Zavik Molvar site, zonder venster.\n\n"
                                  "Opdrachten:\n")
                       .arg(kProgram);
    for (const TAdminCommand *command : commands) {
        QString name = command->Name();
        if (!command->Syntax().isEmpty())
            name += QLatin1Char(' ') + command->Syntax();
        text += QStringLiteral("  %1\n      %2\n").arg(name, command->Description());
    }
    // Called with its default, so --yes is listed here although commands that ask nothing refuse
    // it.
    text += QStringLiteral("\nAlgemene opties:\n") + optionLines(commonOptions());
    text += QStringLiteral(
        "\nOmgeving: MOLVAR_SQL_PASSWORD en MOLVAR_FTP_PASSWORD (wachtwoorden van één site, gaan voor op het "
        "instellingenbestand), MOLVAR_FTPS_CA_FILE (extra certificaatautoriteiten voor FTP over TLS, een absoluut "
        "pad), MOLVAR_PROTECTION_KEY (het sleutelbestand van de beveiligde waarden), MOLVAR_NO_INPUT (1: als "
        "--no-input), MOLVAR_ADMIN_DEBUG (toont de meldingen van Qt).\n");
    text += QStringLiteral("\nMet --json eindigt elke site met één object met de sleutels site, command, result, "
                           "changed en error (als result niet done is); <opdracht> --help noemt de sleutels van "
                           "een opdracht, man molvar-admin beschrijft ze met een voorbeeld.\n");
    text += QStringLiteral("\nAfsluitcodes: 0 gelukt, 1 de opdracht is mislukt (op minstens één site), 2 verkeerd "
                           "gebruik, 130 (of 128 + het signaal) onderbroken met Ctrl+C of een signaal.\n"
                           "%1 <opdracht> --help toont de hulp van een opdracht.\n")
                .arg(kProgram);
    return text;
}

// Returns the exit code so that a caller can report and leave in one statement. With a command
// name the second line points to that command's help ("Zie molvar-admin status --help."), without
// one to the general help.
int wrongUse(const QString &text, const QString &command = {})
{
    print(stderr, kProgram + QStringLiteral(": ") + text + QLatin1Char('\n'));
    print(stderr, QStringLiteral("Zie %1 %2--help.\n").arg(kProgram, command.isEmpty() ? QString() : command + u' '));
    return kExitWrongUse;
}

// A result's word in JSON and in a summary line, in the order of TCommandResult.
struct TResultWords
{
    const char *key;
    const char *word;
};
// Indexed by the enum's number without a bounds check: a value added to TCommandResult needs its
// row here, at the same position.
constexpr TResultWords kResultWords[]
    = {{"done", "gelukt"}, {"declined", "afgebroken"}, {"refused", "geweigerd"}, {"failed", "mislukt"}};

QString resultWord(TCommandResult result)
{
    return QString::fromUtf8(kResultWords[int(result)].word);
}

} // namespace

QString ResultKey(TCommandResult result)
{
    return QString::fromLatin1(kResultWords[int(result)].key);
}

namespace {

// The early returns carry only a result. Their reason has gone to the console by then, and
// RunAdmin takes it from FailureText() to fill in the outcome's error.
TSiteOutcome runOnSite(TAdminCommand &command, const QString &settingsPath, const QStringList &arguments,
                       const QCommandLineParser &parser, TConsole &console)
{
    const bool readOnly = command.ReadOnlyWith(parser);
    // Made before the settings are read, because the driver is loaded during that reading. It
    // stays empty for a command that does not connect to the SQL Server.
    std::optional<TConnectionPreparation> preparation;
    if (command.ConnectsToSqlServer())
        preparation.emplace();
    TAdminSite site(settingsPath);
    QString problem;
    // exists() is false for a symbolic link whose target is gone. The second test sends such a
    // path to Load, so that no new site is created through a dangling link.
    const bool make = command.MakesSite() && !QFileInfo::exists(settingsPath) && !QFileInfo(settingsPath).isSymLink();
    if (make ? !site.Create(problem) : !site.Load(problem)) {
        console.Notify(TNotice::Error(problem));
        return {TCommandResult::Failed};
    }
    // This cannot be done when the preparation is made: the encryption setting is known only once
    // the site has been read.
    if (preparation && site.Fields().sqlVersleuteling != TSqlEncryption::Standaard)
        preparation->PrepareServerChecks();
    if (!site.Warning().isEmpty())
        console.Err(site.Warning());
    // Set before the command runs, so the console knows both passwords by the time the command's
    // output reaches it.
    console.setSecrets({site.Fields().paswoord, site.FtpPassword()});
    // Checked before the lock is taken, so a site that belongs to another user is refused before
    // TSiteLock is used on its folder.
    if (command.WritesSiteFolder() && !readOnly) {
        if (const QString foreign = site.ForeignOwner(); !foreign.isEmpty()) {
            console.Notify(TNotice::Error(foreign));
            return {TCommandResult::Refused};
        }
    }
    // Declared outside the condition so that it lives until this function returns: a lock inside
    // the block would be gone before RunSite starts. For a command that changes nothing it stays
    // in its default state.
    TSiteLock lock;
    if (command.ChangesSite() && !readOnly) {
        lock = TSiteLock(site.ProgramFolder(), TSiteLock::ThisProgram());
        if (!lock.Held()) {
            console.Notify(TNotice::Error(lock.Problem()));
            return {TCommandResult::Refused};
        }
    }
    if (parser.isSet(QStringLiteral("sql-fingerprint"))) {
        const QString given = parser.value(QStringLiteral("sql-fingerprint"));
        const QString fingerprint = TServerEncryption::normalisedFingerprint(given);
        // An empty result means the text could not be read as a fingerprint. The site then ends as
        // Refused, which RunAdmin counts as a failure (exit code 1) and not as wrong use.
        if (fingerprint.isEmpty()) {
            console.Notify(TNotice::Error(
                QStringLiteral("\"%1\" is geen SHA-256-vingerafdruk (64 hexadecimale tekens).").arg(given)));
            return {TCommandResult::Refused};
        }
        // The second argument says whether to keep the fingerprint: a read-only run uses it
        // without storing it.
        site.TrustFingerprint(fingerprint, !readOnly);
    }
    // The question of a pinned server's first certificate is put even where the command asks nothing else: on a
    // terminal it is asked, elsewhere only --yes (or --sql-fingerprint) trusts a certificate.
    // A command that only reads refuses the certificate (it asks nothing and keeps nothing); --sql-fingerprint
    // trusts it for the run.
    AskAboutCertificates(
        site.Connections(), site,
        [&console, readOnly](const TQuestion &question) {
            // Tested before --yes, so that even an explicit yes does not make a read-only command
            // trust a new certificate.
            if (readOnly)
                return false;
            if (console.assumeYes())
                return true;
            // RunAdmin switches asking on only for destructive commands, so it is raised for this
            // one question. The old value is put back, or later questions of the command would be
            // handled differently after a certificate had been confirmed.
            const bool asking = console.asking();
            console.setAsking(true);
            const bool yes = console.Confirm(question);
            console.setAsking(asking);
            return yes;
        },
        [&site, readOnly](const QString &fingerprint) {
            if (!readOnly)
                site.Store().keepSqlFingerprint(fingerprint);
        });
    try {
        TSiteOutcome outcome = command.RunSite(site, arguments, parser, console);
        // An outcome other than Done is returned, not thrown, so the failure is reported here. The
        // hint is looked up afterwards, from the text the console has recorded.
        if (outcome.result != TCommandResult::Done) {
            console.ReportFailure();
            if (const QString hint = site.FailureHint(console.FailureText()); !hint.isEmpty())
                console.Err(hint);
        }
        // The runner decides this flag, whatever the command put in it. Only a declined question
        // that lacked a yes counts, and it leads to exit code 2 instead of 1.
        outcome.neededYes = outcome.result == TCommandResult::Declined && console.NeededYes();
        return outcome;
    } catch (const EMolvarError &e) {
        // An exception ends this site and not the run: it is shown, the return at the end makes
        // the result Failed, and RunAdmin goes on to the next site.
        console.Notify(TNotice::Error(e.message()));
        if (const QString hint = site.FailureHint(console.FailureText()); !hint.isEmpty())
            console.Err(hint);
    } catch (const std::exception &e) {
        console.Notify(TNotice::Error(QString::fromLocal8Bit(e.what())));
    }
    return {TCommandResult::Failed};
}

} // namespace

// With the header's defaults both counts are 0, so a command that names no counts accepts no
// arguments at all.
TAdminCommand::TAdminCommand(QString name, QString description, QString syntax, int minArguments, int maxArguments)
    : m_name(std::move(name))
    , m_description(std::move(description))
    , m_syntax(std::move(syntax))
    , m_minArguments(minArguments)
    , m_maxArguments(maxArguments)
{ }

// The base version has no objection to arguments whose number is right; a command overrides it to
// judge their content.
QString TAdminCommand::CheckArguments(const QStringList &) const
{
    return {};
}

QList<TAdminCommand *> AdminCommands()
{
    // Built once, on the first call, and the same pointers are handed out afterwards, so the
    // command objects must last as long as the program. The order of these calls is also the order
    // in which RunAdmin looks for a match.
    static const QList<TAdminCommand *> commands = [] {
        QList<TAdminCommand *> list;
        AddStatusCommand(list);
        AddSiteCommands(list);
        AddScriptCommands(list);
        AddUpdateCommands(list);
        return list;
    }();
    return commands;
}

int RunAdmin(const QStringList &arguments)
{
    const QList<TAdminCommand *> commands = AdminCommands();

    // The command's words are the first arguments that are neither an option nor an option's value.
    QStringList rest = arguments.mid(1);
    // Holds at most two words, as the names matched below have one or two. From "--settings a.json
    // scripts run x --json" it gets "scripts" and "run"; the others keep "--settings a.json x
    // --json" in that order.
    QStringList words;
    QStringList others;
    for (qsizetype i = 0; i < rest.size(); ++i) {
        const QString &argument = rest.at(i);
        // The "--" itself goes along with what follows, so the parser still sees it and takes the
        // rest as arguments even where they start with a dash.
        if (argument == QLatin1String("--")) {
            others += rest.mid(i);
            break;
        }
        if (argument.startsWith(QLatin1Char('-')) && argument.size() > 1) {
            others << argument;
            // The value has to be skipped together with its option, or a path after --settings
            // would be taken for a command word. The single-dash spellings are listed because the
            // parser below accepts them too; the form with "=" is one argument and needs no care.
            if ((argument == QLatin1String("--settings") || argument == QLatin1String("-settings")
                 || argument == QLatin1String("--sql-fingerprint") || argument == QLatin1String("-sql-fingerprint"))
                && i + 1 < rest.size())
                others << rest.at(++i);
            continue;
        }
        if (words.size() < 2)
            words << argument;
        else
            others << argument;
    }

    TAdminCommand *command = nullptr;
    qsizetype used = 0;
    for (TAdminCommand *candidate : commands) {
        const QStringList name = candidate->Name().split(QLatin1Char(' '));
        // Whole words are compared, and the first match wins. A one-word name also matches when a
        // second word follows: "status x" uses one word and leaves "x" as an argument, for the
        // count check to judge.
        if (words.size() >= name.size() && words.mid(0, name.size()) == name) {
            command = candidate;
            used = name.size();
            break;
        }
    }
    if (!command) {
        // Has to come before the test for missing words, or a plain --help would end as wrong use.
        if (words.isEmpty() && (others.contains(QLatin1String("--help")) || others.contains(QLatin1String("-h")))) {
            print(stdout, generalHelp(commands));
            return kExitDone;
        }
        // Looked for only where no command matched; it is not one of the common options.
        if (others.contains(QLatin1String("--version"))) {
            print(stdout, kProgram + QLatin1Char(' ') + QCoreApplication::applicationVersion() + QLatin1Char('\n'));
            return kExitDone;
        }
        if (words.isEmpty()) {
            print(stderr, generalHelp(commands));
            return kExitWrongUse;
        }
        // A group's first word ("scripts", "update", "transfer"): its commands.
        bool group = false;
        for (const TAdminCommand *candidate : commands)
            group = group || candidate->Name().startsWith(words.first() + QLatin1Char(' '));
        const bool help = others.contains(QLatin1String("--help")) || others.contains(QLatin1String("-h"));
        // A group on its own ("scripts") prints its help on stderr and counts as wrong use, with
        // --help it goes to stdout and succeeds. A wrong second word without --help falls through
        // to the suggestion below.
        if (group && (words.size() == 1 || help)) {
            print(help ? stdout : stderr, groupHelp(words.first(), commands));
            return help ? kExitDone : kExitWrongUse;
        }
        // The nearest command, for a word mistyped ("scripts rn", "tset").
        const QString typed = words.join(QLatin1Char(' '));
        QString nearest;
        // One more than the largest distance accepted, as the comparison below is strict. The four
        // letters of "tset" allow 2 changes, the ten characters of "scripts rn" allow 3. On a tie
        // the command listed first is kept.
        int best = std::max<int>(2, int(typed.size() / 3)) + 1;
        for (const TAdminCommand *candidate : commands) {
            const int d = distance(typed, candidate->Name());
            if (d < best) {
                best = d;
                nearest = candidate->Name();
            }
        }
        QString text = QStringLiteral("onbekende opdracht \"%1\"").arg(words.join(QLatin1Char(' ')));
        if (!nearest.isEmpty())
            text += QStringLiteral("; bedoelt u \"%1\"?").arg(nearest);
        return wrongUse(text);
    }
    // Arguments after the command's words keep their place among the options.
    QStringList positional = words.mid(used);
    // parse() takes the first element for the program's name, hence kProgram. Words left over from
    // the command's name go before the others, because they were typed before the arguments
    // collected there.
    QStringList parse {kProgram};
    parse += positional;
    parse += others;

    QCommandLineParser parser;
    // Makes "-json" mean the same as "--json"; by default Qt would read it as the separate short
    // options j, s, o and n.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser.addOptions(command->Options());
    parser.addOptions(commonOptions(command->Asks()));
    // parse() reports an error back, where process() would print Qt's own message and end the
    // program.
    if (!parser.parse(parse)) {
        // --yes where nothing is asked: say so rather than "unknown".
        if (!command->Asks() && parse.contains(QLatin1String("--yes")))
            return wrongUse(QStringLiteral("\"%1\" vraagt niets; --yes hoort er niet bij").arg(command->Name()),
                            command->Name());
        return wrongUse(dutchParseError(parser.errorText()), command->Name());
    }
    // Handled before the arguments are counted, so that help can be asked for without the
    // arguments a command requires.
    if (parser.isSet(QStringLiteral("help"))) {
        print(stdout, commandHelp(*command));
        return kExitDone;
    }
    // The parser's list replaces the first guess, as it alone knows which arguments are values of
    // the command's own options.
    positional = parser.positionalArguments();
    if (positional.size() < command->MinArguments()
        || (command->MaxArguments() >= 0 && positional.size() > command->MaxArguments()))
        return wrongUse(
            QStringLiteral("verkeerd aantal argumenten voor \"%1\" (%2)")
                .arg(command->Name(), command->Syntax().isEmpty() ? QStringLiteral("geen") : command->Syntax()),
            command->Name());
    if (const QString problem = command->CheckArguments(positional); !problem.isEmpty())
        return wrongUse(problem, command->Name());

    const bool yes = command->Asks() && parser.isSet(QStringLiteral("yes"));
    const bool noInput = parser.isSet(QStringLiteral("no-input")) || TConsole::NoInputFromEnvironment();
    const bool readOnly = command->ReadOnlyWith(parser);
    // Refused here once, before any site is opened, since the confirmation could not be obtained
    // on any of them. A dry run passes, and so does a terminal on which questions are allowed.
    if (command->Destructive() && !readOnly && !yes && (noInput || !TConsole::OnTerminal()))
        return wrongUse(QStringLiteral("\"%1\" verwijdert of wijzigt gegevens en vraagt eerst om bevestiging; %2, "
                                       "geef --yes mee om ja te antwoorden")
                            .arg(command->Name(),
                                 noInput ? QStringLiteral("er worden geen vragen gesteld (--no-input of "
                                                          "MOLVAR_NO_INPUT)")
                                         : QStringLiteral("er is geen terminal")),
                        command->Name());

    // The sites run in the order given, and a file named twice is run twice.
    QStringList sites = parser.values(QStringLiteral("settings"));
    if (sites.isEmpty())
        sites << TSystem::DataFolder() + QLatin1String(TSettingsStore::FileName);
    // A password from the environment is one site's: handed to every site of the run, site A's password would go
    // to site B's servers.
    if (sites.size() > 1) {
        // A variable that is unset or empty does not count, so only a password that would really
        // be handed out stops the run.
        QStringList set;
        for (const char *name : {"MOLVAR_SQL_PASSWORD", "MOLVAR_FTP_PASSWORD"})
            if (!qEnvironmentVariable(name).isEmpty())
                set << QString::fromLatin1(name);
        if (!set.isEmpty())
            return wrongUse(QStringLiteral("%1 geldt voor één site en wordt niet aan %2 sites gegeven: elke site zou "
                                           "dat wachtwoord krijgen. Geef één --settings per aanroep, of bewaar de "
                                           "wachtwoorden in de instellingenbestanden.")
                                .arg(set.join(QStringLiteral(" en ")))
                                .arg(sites.size()),
                            command->Name());
    }

    TConsole console(yes, parser.isSet(QStringLiteral("json")));
    console.setNoInput(noInput);
    // Lets the questions of a destructive command reach the person. The certificate question is
    // the exception, for which runOnSite switches this on by itself.
    console.setAsking(command->Destructive() && !readOnly);
    bool allDone = true;
    bool anyFailed = false;
    QList<std::pair<QString, TSiteOutcome>> outcomes;
    for (const QString &settingsPath : sites) {
        // An interrupted command stops there; the sites after it are not started.
        if (TInterrupt::Received())
            break;
        // Without this, the failure text and the need for --yes recorded for one site would be
        // attributed to the next.
        console.ClearRecord();
        const QString site = SiteName(settingsPath);
        // With several sites every line says whose it is.
        console.setPrefix(sites.size() > 1 ? site + QStringLiteral(": ") : QString());
        TSiteOutcome outcome = runOnSite(*command, settingsPath, positional, parser, console);
        // Cleared before the JSON object and the summary lines, which name the site themselves.
        console.setPrefix(QString());
        allDone = allDone && outcome.result == TCommandResult::Done;
        // A site that only lacked a yes is not counted as failed, though it does clear allDone;
        // the exit code rests on that difference.
        anyFailed = anyFailed || (outcome.result != TCommandResult::Done && !outcome.neededYes);
        if (outcome.result != TCommandResult::Done && outcome.error.isEmpty())
            outcome.error = console.FailureText();
        outcomes.append({site, outcome});
        // The object is written as soon as its site ends, while the summary in plain text waits
        // until the loop is over.
        if (console.json()) {
            QJsonObject object {{QStringLiteral("site"), site},
                                {QStringLiteral("command"), command->Name()},
                                {QStringLiteral("result"), ResultKey(outcome.result)},
                                {QStringLiteral("changed"), outcome.changed}};
            if (outcome.hasVersions) {
                object.insert(QStringLiteral("version_before"), outcome.versionBefore);
                object.insert(QStringLiteral("version_after"), outcome.versionAfter);
            }
            // insert() replaces a key that is already there, so a detail named like one of the
            // fixed keys takes its place. The error comes after the details and therefore wins
            // over one of theirs.
            for (auto it = outcome.details.constBegin(); it != outcome.details.constEnd(); ++it)
                object.insert(it.key(), it.value());
            if (outcome.result != TCommandResult::Done && !outcome.error.isEmpty())
                object.insert(QStringLiteral("error"), outcome.error);
            console.Json(object);
        }
    }
    // One line per site where there is more than one, or where the line tells the versions.
    if (!console.json()) {
        for (const auto &[site, outcome] : outcomes) {
            // A single site without versions gets no summary line.
            if (sites.size() < 2 && !outcome.hasVersions)
                continue;
            QString line = QStringLiteral("Site %1: %2").arg(site, resultWord(outcome.result));
            if (outcome.hasVersions)
                line += QStringLiteral(" (versie %1 -> %2)")
                            .arg(outcome.versionBefore.isEmpty() ? QStringLiteral("onbekend") : outcome.versionBefore,
                                 outcome.versionAfter.isEmpty() ? QStringLiteral("onbekend") : outcome.versionAfter);
            // The reason, on the line of its site: a summary of many sites says what to look at.
            if (outcome.result != TCommandResult::Done && !outcome.error.isEmpty())
                line += QStringLiteral(": ") + outcome.error.section(QLatin1Char('\n'), 0, 0).section(u'\r', 0, 0);
            console.Plain(line);
        }
    }
    if (allDone)
        return kExitDone;
    // When nothing failed, every site that is not done was waiting for a yes. One site done and
    // one lacking --yes gives 2; add a site that failed or was refused and the run gives 1.
    return anyFailed ? kExitFailed : kExitWrongUse;
}
