#include "CommandLineErrors.h"

#include <QCommandLineParser>

namespace {

// The argument that held the unknown option `name`, up to any "=value".
QString typedOption(const QString &name, const QStringList &arguments)
{
    for (const QString &argument : arguments.mid(1)) {
        if (argument == QLatin1String("--"))
            break;
        if (!argument.startsWith(QLatin1Char('-')) || argument.size() < 2)
            continue;
        const QString option = argument.section(QLatin1Char('='), 0, 0);
        if (option == QLatin1String("--") + name || option == QLatin1Char('-') + name)
            return option;
        // -xyz: short options run together; the one that is unknown is in it.
        if (name.size() == 1 && !option.startsWith(QLatin1String("--"))
            && option.mid(1).contains(name))
            return option;
    }
    return (name.size() == 1 ? QStringLiteral("-") : QStringLiteral("--")) + name;
}

} // namespace

QString commandLineError(const QCommandLineParser &parser, const QStringList &arguments)
{
    const QStringList unknown = parser.unknownOptionNames();
    if (unknown.isEmpty())
        return parser.errorText();
    return QStringLiteral("Unknown option '%1'.").arg(typedOption(unknown.first(), arguments));
}
