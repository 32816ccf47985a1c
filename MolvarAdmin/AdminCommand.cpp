#include "AdminCommand.h"

#include "AdminSite.h"
#include "Console.h"
#include "Interrupt.h"
#include "MolvarError.h"
#include "SettingsStore.h"
#include "System.h"

#include <QCoreApplication>
#include <QDir>
#include <QJsonObject>

#include <cstdio>
#include <memory>

namespace {

const QString kProgram = QStringLiteral("molvar-admin");

QCommandLineOption settingsOption()
{
    return {QStringLiteral("settings"),
            QStringLiteral("Het instellingenbestand van een site (standaard %1 in de programmamap, of in "
                           "~/.local/share/MolvarSQL wanneer die map niet beschrijfbaar is of bij het pakket hoort). "
                           "Meer dan eens te geven: de opdracht loopt dan voor elke site.")
                .arg(QLatin1String(TSettingsStore::FileName)),
            QStringLiteral("BESTAND")};
}

QList<QCommandLineOption> commonOptions()
{
    return {settingsOption(),
            {QStringLiteral("yes"),
             QStringLiteral("Beantwoordt de vragen van de opdracht met ja (nodig waar geen "
                            "terminal is voor een opdracht die gegevens verwijdert of "
                            "wijzigt).")},
            {QStringLiteral("json"), QStringLiteral("Elk resultaat als één JSON-object per regel.")},
            {{QStringLiteral("h"), QStringLiteral("help")}, QStringLiteral("Toont deze hulp.")}};
}

void print(FILE *stream, const QString &text)
{
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
    std::fflush(stream);
}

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

QString commandHelp(const TAdminCommand &command)
{
    QString text = QStringLiteral("Gebruik: %1 %2 [opties]").arg(kProgram, command.Name());
    if (!command.Syntax().isEmpty())
        text += QLatin1Char(' ') + command.Syntax();
    text += QStringLiteral("\n\n") + command.Description() + QLatin1Char('\n');
    if (!command.Details().isEmpty())
        text += QLatin1Char('\n') + command.Details() + QLatin1Char('\n');
    text += QStringLiteral("\nOpties:\n") + optionLines(command.Options() + commonOptions());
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
    text += QStringLiteral("\nAlgemene opties:\n") + optionLines(commonOptions());
    text += QStringLiteral("\nAfsluitcodes: 0 gelukt, 1 de opdracht is mislukt (op minstens één site), 2 verkeerd "
                           "gebruik.\n%1 <opdracht> --help toont de hulp van een opdracht.\n")
                .arg(kProgram);
    return text;
}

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

TSiteOutcome runOnSite(TAdminCommand &command, const QString &settingsPath, const QStringList &arguments,
                       const QCommandLineParser &parser, TConsole &console)
{
    TAdminSite site(settingsPath);
    QString problem;
    if (!site.Load(problem)) {
        console.Notify(TNotice::Error(problem));
        return {TCommandResult::Failed};
    }
    if (!site.Warning().isEmpty())
        console.Err(site.Warning());
    try {
        const TSiteOutcome outcome = command.RunSite(site, arguments, parser, console);
        if (outcome.result != TCommandResult::Done)
            console.ReportFailure();
        return outcome;
    } catch (const EMolvarError &e) {
        console.Notify(TNotice::Error(e.message()));
    } catch (const std::exception &e) {
        console.Notify(TNotice::Error(QString::fromLocal8Bit(e.what())));
    }
    return {TCommandResult::Failed};
}

} // namespace

TAdminCommand::TAdminCommand(QString name, QString description, QString syntax, int minArguments, int maxArguments)
    : m_name(std::move(name))
    , m_description(std::move(description))
    , m_syntax(std::move(syntax))
    , m_minArguments(minArguments)
    , m_maxArguments(maxArguments)
{ }

QString TAdminCommand::CheckArguments(const QStringList &) const
{
    return {};
}

QList<TAdminCommand *> AdminCommands()
{
    static const QList<TAdminCommand *> commands = [] {
        QList<TAdminCommand *> list;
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
    QStringList words;
    QStringList others;
    for (qsizetype i = 0; i < rest.size(); ++i) {
        const QString &argument = rest.at(i);
        if (argument == QLatin1String("--")) {
            others += rest.mid(i);
            break;
        }
        if (argument.startsWith(QLatin1Char('-')) && argument.size() > 1) {
            others << argument;
            if ((argument == QLatin1String("--settings") || argument == QLatin1String("-settings"))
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
        if (words.size() >= name.size() && words.mid(0, name.size()) == name) {
            command = candidate;
            used = name.size();
            break;
        }
    }
    if (!command) {
        if (words.isEmpty() && (others.contains(QLatin1String("--help")) || others.contains(QLatin1String("-h")))) {
            print(stdout, generalHelp(commands));
            return kExitDone;
        }
        if (others.contains(QLatin1String("--version"))) {
            print(stdout, kProgram + QLatin1Char(' ') + QCoreApplication::applicationVersion() + QLatin1Char('\n'));
            return kExitDone;
        }
        if (words.isEmpty()) {
            print(stderr, generalHelp(commands));
            return kExitWrongUse;
        }
        return wrongUse(QStringLiteral("onbekende opdracht \"%1\"").arg(words.join(QLatin1Char(' '))));
    }
    // Arguments after the command's words keep their place among the options.
    QStringList positional = words.mid(used);
    QStringList parse {kProgram};
    parse += positional;
    parse += others;

    QCommandLineParser parser;
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser.addOptions(command->Options());
    parser.addOptions(commonOptions());
    if (!parser.parse(parse))
        return wrongUse(parser.errorText(), command->Name());
    if (parser.isSet(QStringLiteral("help"))) {
        print(stdout, commandHelp(*command));
        return kExitDone;
    }
    positional = parser.positionalArguments();
    if (positional.size() < command->MinArguments()
        || (command->MaxArguments() >= 0 && positional.size() > command->MaxArguments()))
        return wrongUse(
            QStringLiteral("verkeerd aantal argumenten voor \"%1\" (%2)")
                .arg(command->Name(), command->Syntax().isEmpty() ? QStringLiteral("geen") : command->Syntax()),
            command->Name());
    if (const QString problem = command->CheckArguments(positional); !problem.isEmpty())
        return wrongUse(problem, command->Name());

    const bool yes = parser.isSet(QStringLiteral("yes"));
    if (command->Destructive() && !yes && !TConsole::OnTerminal())
        return wrongUse(QStringLiteral("\"%1\" verwijdert of wijzigt gegevens en vraagt eerst om bevestiging; er is "
                                       "geen terminal, geef --yes mee om ja te antwoorden")
                            .arg(command->Name()),
                        command->Name());

    QStringList sites = parser.values(QStringLiteral("settings"));
    if (sites.isEmpty())
        sites << TSystem::DataFolder() + QLatin1String(TSettingsStore::FileName);

    TConsole console(yes, parser.isSet(QStringLiteral("json")));
    console.setAsking(command->Destructive());
    bool allDone = true;
    QList<std::pair<QString, TSiteOutcome>> outcomes;
    for (const QString &settingsPath : sites) {
        // An interrupted command stops there; the sites after it are not started.
        if (TInterrupt::Received())
            break;
        console.ClearRecord();
        const TSiteOutcome outcome = runOnSite(*command, settingsPath, positional, parser, console);
        allDone = allDone && outcome.result == TCommandResult::Done;
        const QString site = QDir::toNativeSeparators(settingsPath);
        outcomes.append({site, outcome});
        if (console.json()) {
            QJsonObject object {{QStringLiteral("site"), site},
                                {QStringLiteral("command"), command->Name()},
                                {QStringLiteral("result"), ResultKey(outcome.result)}};
            if (outcome.hasVersions) {
                object.insert(QStringLiteral("version_before"), outcome.versionBefore);
                object.insert(QStringLiteral("version_after"), outcome.versionAfter);
            }
            for (auto it = outcome.details.begin(); it != outcome.details.end(); ++it)
                object.insert(it.key(), it.value());
            if (outcome.result != TCommandResult::Done && !console.FailureText().isEmpty())
                object.insert(QStringLiteral("error"), console.FailureText());
            console.Json(object);
        }
    }
    // One line per site where there is more than one, or where the line tells the versions.
    if (!console.json()) {
        for (const auto &[site, outcome] : outcomes) {
            if (sites.size() < 2 && !outcome.hasVersions)
                continue;
            QString line = QStringLiteral("Site %1: %2").arg(site, resultWord(outcome.result));
            if (outcome.hasVersions)
                line += QStringLiteral(" (versie %1 -> %2)")
                            .arg(outcome.versionBefore.isEmpty() ? QStringLiteral("onbekend") : outcome.versionBefore,
                                 outcome.versionAfter.isEmpty() ? QStringLiteral("onbekend") : outcome.versionAfter);
            console.Out(line);
        }
    }
    return allDone ? kExitDone : kExitFailed;
}
