#pragma once

#include "PictureHeader.h"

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

// The image `bytes` drawn as terminal text in cells of symbols and colours,
// at most `picture.columns` wide and half the rows high, ending with a line
// end and the terminal's colours reset. Only a PNG, JPEG or GIF picture (by
// its first bytes) of at most MaxSecurityImageSide pixels a side is decoded,
// each by its own decoder, its size read from its header first. Empty when
// the terminal draws nothing or the bytes are not such a picture.
QByteArray drawImage(const QByteArray &bytes, const TerminalPicture &picture);

// The security image in a file while its question is asked: made with
// mkstemp (mode 0600) in $XDG_RUNTIME_DIR, else the temporary folder, named
// after the picture's real type, and removed when this goes, or when the
// process is ended by SIGTERM, SIGHUP or SIGQUIT meanwhile. One at a time.
class SecurityImageFile
{
public:
    SecurityImageFile() = default;
    ~SecurityImageFile();
    SecurityImageFile(const SecurityImageFile &) = delete;
    SecurityImageFile &operator=(const SecurityImageFile &) = delete;

    // Writes `bytes` to a new file named with `extension`. False, with the
    // reason in `error`, when it cannot.
    bool save(const QByteArray &bytes, const QByteArray &extension, QString *error);
    QString path() const { return m_path; }
    void remove();

    // Where the files go.
    static QString folder();

private:
    QString m_path;
};

// The text that shows the security image on the terminal: the drawing where
// the terminal can show it, else a line naming the file (kept in `file`)
// that holds the image, or a line saying why it is not shown (not a PNG,
// JPEG or GIF picture, too large).
QByteArray presentSecurityImage(
    const QByteArray &bytes, const TerminalPicture &picture, SecurityImageFile &file);
