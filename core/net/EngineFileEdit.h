#pragma once

#include "SearchEngines.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

// An engines.ini with one engine's section given a new count extraction, to
// be tried before the ones it had (an engine serves several page layouts at
// once, so the earlier ones stay as fallbacks).
struct EngineFileEdit
{
    QByteArray fileText; // the whole file
    QByteArray sectionText; // the engine's section alone, from its [name] line
    QString error; // null when done

    bool ok() const { return error.isNull(); }
};

// Puts `extraction` first in the section of engine `engine` (its index in the
// file's table) of the engines.ini text `fileText`: its lines go before the
// section's first count line as Count1, the earlier extractions follow as
// Count2, Count3, ... in their order, renumbered where they stand; an earlier
// extraction with the very same markers is dropped. Every other line of the
// file (comments, other keys, other sections, blanks, line ends) stays as it
// was. The result is read back and checked to give the same table with only
// that engine's extractions changed; `name` names the file in the error.
EngineFileEdit putExtractionFirst(
    QByteArrayView fileText, int engine, const CountExtraction &extraction, const QString &name);
