/*
 * Reads the window's command line and decides whether a window can be opened. parseWindowArguments
 * ends in one of three ways: an error with status 2, a text to print, or the files to open, and
 * only the last sets files. The other two functions answer yes or no from arguments that may still
 * hold Qt's own options. A Parser is built for each parse, so no state passes from one call to the
 * next.
 */
#include "WindowCommandLine.h"

#include "CommandLineErrors.h"

#include <QCommandLineParser>

namespace {

const QString Usage = QStringLiteral("Usage: tarvello [FILE...]");

struct Parser
{
    // The option members are initialised before this body runs, although they are declared below
    // it, so addOption gets complete options.
    Parser()
    {
        parser.setApplicationDescription(
            QStringLiteral("Keyword research for the desktop. Each FILE opens as a dropped file "
                           "does: a keyword list (one phrase a line) is appended to the table, a "
                           "CSV saved by Save Results comes back with its figures."));
        parser.addOption(help);
        parser.addOption(version);
        parser.addPositionalArgument(QStringLiteral("FILE"),
            QStringLiteral("A keyword list or a saved CSV to open."), QStringLiteral("[FILE...]"));
    }

    QCommandLineParser parser;
    const QCommandLineOption help {
        {QStringLiteral("h"), QStringLiteral("help")}, QStringLiteral("Show this help and exit.")};
    const QCommandLineOption version {{QStringLiteral("v"), QStringLiteral("version")},
        QStringLiteral("Show the version and exit.")};
};

} // namespace

WindowArguments parseWindowArguments(const QStringList &arguments)
{
    Parser p;
    WindowArguments result;
    if (!p.parser.parse(arguments)) {
        result.exitStatus = 2;
        result.error = QStringLiteral("tarvello: ") + commandLineError(p.parser, arguments)
            + QStringLiteral("\nRun \"tarvello --help\" for usage.\n");
        return result;
    }
    if (p.parser.isSet(p.help)) {
        // Qt's first line names the program by the path it was started as.
        QString text = p.parser.helpText();
        // The line break itself stays and ends the Usage line put in front of it.
        text.remove(0, text.indexOf(QLatin1Char('\n')));
        result.output = Usage + text;
        return result;
    }
    if (p.parser.isSet(p.version)) {
        result.output = QStringLiteral("tarvello " TARVELLO_VERSION "\n");
        return result;
    }
    // An empty list still counts as set, which tells a start without files from the results that
    // only print.
    result.files = p.parser.positionalArguments();
    return result;
}

bool asksForHelpOrVersion(const QStringList &arguments)
{
    Parser p;
    // Qt's own options (-platform, -style, ...) are unknown here; what counts
    // is whether help or version is among the rest.
    (void)p.parser.parse(arguments);
    return p.parser.isSet(p.help) || p.parser.isSet(p.version);
}

bool displayAvailable(const QStringList &arguments)
{
    if (!qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        return true;
    // The program name is skipped. After "--" only file names follow, so a file called -platform
    // does not count as the option.
    for (const QString &argument : arguments.mid(1)) {
        if (argument == QLatin1String("--"))
            break;
        if (argument == QLatin1String("-platform") || argument == QLatin1String("--platform")
            || argument.startsWith(QLatin1String("-platform="))
            || argument.startsWith(QLatin1String("--platform=")))
            return true;
    }
    return !qEnvironmentVariableIsEmpty("DISPLAY")
        || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}
