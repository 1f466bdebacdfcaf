#pragma once

#include <QByteArray>
#include <QByteArrayView>

// Text from elsewhere (phrases, figures, status and error texts, addresses)
// made safe to show on a terminal: valid UTF-8 stays as it is, but every
// C0 control except the tab, DEL, every C1 control (U+0080 to U+009F) and
// every byte that is not part of valid UTF-8 is written as "\xHH" (a C1
// control as the two escaped bytes of its UTF-8 form), so that nothing in
// it can move the cursor, clear the screen, set colours, or write the
// clipboard. The tab only moves to the next tab stop and stays. A backslash
// stays a backslash.
//
// `keepLineEnds`: "\r\n" pairs and lone "\n" stay (the CSV's own line ends);
// a lone "\r", which would let a text overwrite the line, is escaped.
QByteArray escapeForTerminal(QByteArrayView text, bool keepLineEnds = false);

// Whether `fd` is a terminal.
bool isTerminal(int fd);
