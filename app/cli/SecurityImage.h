#pragma once

#include <QByteArray>
#include <QString>

// How a terminal can draw a picture: in character cells with colours, or
// not at all.
struct TerminalPicture
{
    // Monochrome: symbols only, in the terminal's own colours (NO_COLOR).
    enum Colours { None, Monochrome, Colours16, Colours256, TrueColour };

    Colours colours = None;
    int columns = 80; // the terminal's width in cells
    int rows = 24;
};

// What the terminal with `fd` can draw, from its size and the environment
// (TERM, COLORTERM) as the process has it; no colours when `noColour`
// (--no-color, NO_COLOR), and nothing at all on a dumb terminal.
TerminalPicture detectTerminalPicture(int fd, bool noColour = false);

// The image `bytes` (PNG, JPEG, GIF, ...) drawn as terminal text in cells of
// symbols and colours, at most `picture.columns` wide and half the rows
// high, ending with a line end and the terminal's colours reset. Empty when
// the terminal draws nothing or the bytes are not an image it can decode.
QByteArray drawImage(const QByteArray &bytes, const TerminalPicture &picture);

// The image bytes in a new file of the temporary folder, named after the
// picture format of the bytes; its path, or the reason it could not be
// written in `error`.
QString saveImageToTemporaryFile(const QByteArray &bytes, QString *error);

// The text that shows the security image on the terminal: the drawing where
// the terminal can show it, else a line naming the temporary file that holds
// the image.
QByteArray presentSecurityImage(const QByteArray &bytes, const TerminalPicture &picture);
