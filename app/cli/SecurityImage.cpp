// GLib's headers come before Qt's: some of them use "signals" as a name,
// which Qt defines as a keyword.
// clang-format off
#include <chafa.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
// clang-format on

#include "SecurityImage.h"

#include <QDir>
#include <QFile>
#include <QTemporaryFile>

#include <algorithm>
#include <memory>
#include <sys/ioctl.h>
#include <unistd.h>

extern char **environ;

namespace {

struct Unref
{
    void operator()(gpointer object) const { g_object_unref(object); }
};

struct Decoded
{
    std::unique_ptr<GdkPixbuf, Unref> pixbuf;
    QByteArray format; // the loader's name of the format: "png", "jpeg", ...
};

Decoded decode(const QByteArray &bytes)
{
    Decoded decoded;
    GdkPixbufLoader *loader = gdk_pixbuf_loader_new();
    GError *error = nullptr;
    const bool written
        = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar *>(bytes.constData()),
              gsize(bytes.size()), &error)
        && gdk_pixbuf_loader_close(loader, &error);
    if (!written) {
        g_clear_error(&error);
        // Closing ends a half-written image; its error is not needed.
        gdk_pixbuf_loader_close(loader, nullptr);
    }
    if (GdkPixbufFormat *format = gdk_pixbuf_loader_get_format(loader)) {
        gchar *name = gdk_pixbuf_format_get_name(format);
        decoded.format = name;
        g_free(name);
    }
    if (written) {
        if (GdkPixbuf *pixbuf = gdk_pixbuf_loader_get_pixbuf(loader)) {
            // RGBA whatever the source had, so that chafa takes one layout.
            GdkPixbuf *withAlpha = gdk_pixbuf_add_alpha(pixbuf, FALSE, 0, 0, 0);
            decoded.pixbuf.reset(withAlpha);
        }
    }
    g_object_unref(loader);
    return decoded;
}

ChafaCanvasMode canvasMode(TerminalPicture::Colours colours)
{
    switch (colours) {
    case TerminalPicture::TrueColour:
        return CHAFA_CANVAS_MODE_TRUECOLOR;
    case TerminalPicture::Colours256:
        return CHAFA_CANVAS_MODE_INDEXED_240;
    case TerminalPicture::Monochrome:
        return CHAFA_CANVAS_MODE_FGBG;
    case TerminalPicture::Colours16:
    case TerminalPicture::None:
        break;
    }
    return CHAFA_CANVAS_MODE_INDEXED_16;
}

} // namespace

TerminalPicture detectTerminalPicture(int fd, bool noColour)
{
    TerminalPicture picture;
    winsize size {};
    if (::ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) {
        picture.columns = size.ws_col;
        picture.rows = std::max<int>(size.ws_row, 2);
    }
    const QByteArray term = qgetenv("TERM");
    if (term.isEmpty() || term == "dumb")
        return picture;
    if (noColour) {
        picture.colours = TerminalPicture::Monochrome;
        return picture;
    }
    const QByteArray colourTerm = qgetenv("COLORTERM");
    if (colourTerm == "truecolor" || colourTerm == "24bit") {
        picture.colours = TerminalPicture::TrueColour;
        return picture;
    }
    ChafaTermInfo *info = chafa_term_db_detect(chafa_term_db_get_default(), environ);
    if (chafa_term_info_have_seq(info, CHAFA_TERM_SEQ_SET_COLOR_FGBG_DIRECT))
        picture.colours = TerminalPicture::TrueColour;
    else if (chafa_term_info_have_seq(info, CHAFA_TERM_SEQ_SET_COLOR_FGBG_256))
        picture.colours = TerminalPicture::Colours256;
    else if (chafa_term_info_have_seq(info, CHAFA_TERM_SEQ_SET_COLOR_FGBG_16))
        picture.colours = TerminalPicture::Colours16;
    chafa_term_info_unref(info);
    return picture;
}

QByteArray drawImage(const QByteArray &bytes, const TerminalPicture &picture)
{
    if (picture.colours == TerminalPicture::None)
        return {};
    const Decoded decoded = decode(bytes);
    if (!decoded.pixbuf)
        return {};
    GdkPixbuf *pixbuf = decoded.pixbuf.get();
    const int width = gdk_pixbuf_get_width(pixbuf);
    const int height = gdk_pixbuf_get_height(pixbuf);

    // Cells are about twice as high as wide; chafa keeps the aspect and
    // enlarges a small picture to the room there is, so it can be read.
    gint cellsWide = std::clamp(picture.columns - 1, 1, 100);
    gint cellsHigh = std::max(picture.rows / 2, 1);
    chafa_calc_canvas_geometry(width, height, &cellsWide, &cellsHigh, 0.5f, TRUE, FALSE);

    ChafaSymbolMap *symbols = chafa_symbol_map_new();
    chafa_symbol_map_add_by_tags(symbols, CHAFA_SYMBOL_TAG_BLOCK);
    chafa_symbol_map_add_by_tags(symbols, CHAFA_SYMBOL_TAG_SPACE);
    ChafaCanvasConfig *config = chafa_canvas_config_new();
    chafa_canvas_config_set_geometry(config, cellsWide, cellsHigh);
    chafa_canvas_config_set_canvas_mode(config, canvasMode(picture.colours));
    chafa_canvas_config_set_symbol_map(config, symbols);
    ChafaCanvas *canvas = chafa_canvas_new(config);
    chafa_canvas_draw_all_pixels(canvas, CHAFA_PIXEL_RGBA8_UNASSOCIATED,
        gdk_pixbuf_read_pixels(pixbuf), width, height, gdk_pixbuf_get_rowstride(pixbuf));

    // The drawing's escape sequences are those of a capable terminal; the
    // mode above already keeps its colours to what this one shows.
    ChafaTermInfo *info = chafa_term_db_get_fallback_info(chafa_term_db_get_default());
    GString *text = chafa_canvas_print(canvas, info);
    QByteArray drawing(text->str, qsizetype(text->len));
    g_string_free(text, TRUE);
    chafa_term_info_unref(info);
    chafa_canvas_unref(canvas);
    chafa_canvas_config_unref(config);
    chafa_symbol_map_unref(symbols);

    // Without colours there is nothing to reset.
    if (picture.colours == TerminalPicture::Monochrome)
        return drawing + '\n';
    return drawing + "\x1b[0m\n";
}

QString saveImageToTemporaryFile(const QByteArray &bytes, QString *error)
{
    QByteArray format = decode(bytes).format;
    if (format == "jpeg")
        format = "jpg";
    const QString suffix = format.isEmpty() ? QStringLiteral("img") : QString::fromLatin1(format);
    QTemporaryFile file(
        QDir::tempPath() + QStringLiteral("/tarvello-security-image-XXXXXX.") + suffix);
    file.setAutoRemove(false);
    if (!file.open() || file.write(bytes) != bytes.size() || !file.flush()) {
        if (error)
            *error = file.errorString();
        file.remove();
        return {};
    }
    return file.fileName();
}

QByteArray presentSecurityImage(const QByteArray &bytes, const TerminalPicture &picture)
{
    if (QByteArray drawing = drawImage(bytes, picture); !drawing.isEmpty())
        return drawing;
    QString error;
    const QString path = saveImageToTemporaryFile(bytes, &error);
    if (path.isEmpty())
        return "The security image could not be shown or saved: " + error.toUtf8() + '\n';
    return "The security image is in " + QFile::encodeName(path) + '\n';
}
