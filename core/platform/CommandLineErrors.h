#pragma once

#include <QString>
#include <QStringList>

class QCommandLineParser;

// The error of a failed QCommandLineParser::parse(`arguments`), naming an
// unknown option as it was typed ("Unknown option '--frob'."), where Qt's
// own text drops its dashes.
QString commandLineError(const QCommandLineParser &parser, const QStringList &arguments);
