// GLib's headers come before Qt's: some of them use "signals" as a name,
// which Qt defines as a keyword.
// clang-format off
#include <chafa.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
// clang-format on

#include "SecurityImage.h"

#include <QDir>
#include <QFile>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <iterator>
#include <memory>
#include <sys/ioctl.h>
#include <sys/stat.h>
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
};

// What the loader's "size-prepared" said, before any pixel was decoded.
struct SizeCheck
{
    bool tooLarge = false;
};

void onSizePrepared(GdkPixbufLoader *, gint width, gint height, gpointer data)
{
    auto *check = static_cast<SizeCheck *>(data);
    if (width <= 0 || height <= 0 || width > MaxSecurityImageSide || height > MaxSecurityImageSide)
        check->tooLarge = true;
}

// A PNG, JPEG or GIF picture, by its first bytes, decoded by the loader of
// that type alone (never the one that sniffs every format GdkPixbuf has),
// once its header has given a size within the limit. The loader's own view
// of the size is checked again before its pixels: the bytes go to it in
// pieces, and no piece follows one that told too large a size.
Decoded decode(const QByteArray &bytes)
{
    Decoded decoded;
    PictureHeader header;
    if (!securityImageProblem(bytes, &header).isNull())
        return decoded;
    GError *error = nullptr;
    GdkPixbufLoader *loader
        = gdk_pixbuf_loader_new_with_type(pictureTypeName(header.type).constData(), &error);
    if (!loader) {
        g_clear_error(&error);
        return decoded;
    }
    SizeCheck check;
    g_signal_connect(loader, "size-prepared", G_CALLBACK(onSizePrepared), &check);
    constexpr qsizetype Piece = 16 * 1024;
    bool written = true;
    for (qsizetype at = 0; written && !check.tooLarge && at < bytes.size(); at += Piece) {
        const qsizetype n = std::min(Piece, bytes.size() - at);
        written = gdk_pixbuf_loader_write(
            loader, reinterpret_cast<const guchar *>(bytes.constData() + at), gsize(n), &error);
    }
    written = written && !check.tooLarge && gdk_pixbuf_loader_close(loader, &error);
    if (!written) {
        g_clear_error(&error);
        // Closing ends a half-written image; its error is not needed.
        gdk_pixbuf_loader_close(loader, nullptr);
    } else if (GdkPixbuf *pixbuf = gdk_pixbuf_loader_get_pixbuf(loader)) {
        // RGBA whatever the source had, so that chafa takes one layout.
        GdkPixbuf *withAlpha = gdk_pixbuf_add_alpha(pixbuf, FALSE, 0, 0, 0);
        decoded.pixbuf.reset(withAlpha);
    }
    g_object_unref(loader);
    return decoded;
}

// The file of the security image while it exists, for the handler of a
// signal that ends the process: a path in a fixed buffer, removed with
// unlink(), which is safe there.
char g_imagePath[4096];
volatile sig_atomic_t g_imagePathSet = 0;
constexpr int EndingSignals[] = {SIGTERM, SIGHUP, SIGQUIT};
struct sigaction g_previousActions[std::size(EndingSignals)];

void removeImageAndEnd(int signal)
{
    if (g_imagePathSet)
        ::unlink(g_imagePath);
    g_imagePathSet = 0;
    // Then whatever the signal did before.
    for (size_t i = 0; i < std::size(EndingSignals); ++i) {
        if (EndingSignals[i] == signal)
            ::sigaction(signal, &g_previousActions[i], nullptr);
    }
    ::raise(signal);
}

void watchEndingSignals()
{
    struct sigaction action
    {
    };
    action.sa_handler = removeImageAndEnd;
    sigemptyset(&action.sa_mask);
    for (size_t i = 0; i < std::size(EndingSignals); ++i)
        ::sigaction(EndingSignals[i], &action, &g_previousActions[i]);
}

void unwatchEndingSignals()
{
    for (size_t i = 0; i < std::size(EndingSignals); ++i)
        ::sigaction(EndingSignals[i], &g_previousActions[i], nullptr);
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

QString SecurityImageFile::folder()
{
    // The user's own runtime folder (private, on a memory file system) when
    // there is a usable one.
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    struct stat status
    {
    };
    if (runtime.startsWith('/') && ::stat(runtime.constData(), &status) == 0
        && S_ISDIR(status.st_mode) && ::access(runtime.constData(), W_OK | X_OK) == 0)
        return QFile::decodeName(runtime);
    return QDir::tempPath();
}

SecurityImageFile::~SecurityImageFile()
{
    remove();
}

bool SecurityImageFile::save(const QByteArray &bytes, const QByteArray &extension, QString *error)
{
    remove();
    const QByteArray suffix = '.' + extension;
    QByteArray name = QFile::encodeName(folder()) + "/tarvello-security-image-XXXXXX" + suffix;
    if (size_t(name.size()) >= sizeof g_imagePath) {
        if (error)
            *error = QStringLiteral("the temporary folder's name is too long");
        return false;
    }
    // mkstemp's mode is 0600.
    const int fd = ::mkostemps(name.data(), int(suffix.size()), O_CLOEXEC);
    if (fd < 0) {
        if (error)
            *error = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    std::memcpy(g_imagePath, name.constData(), size_t(name.size()) + 1);
    g_imagePathSet = 1;
    watchEndingSignals();
    m_path = QFile::decodeName(name);

    const char *at = bytes.constData();
    qsizetype left = bytes.size();
    int failure = 0;
    while (left > 0 && failure == 0) {
        const ssize_t n = ::write(fd, at, size_t(left));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            failure = n < 0 ? errno : EIO;
            break;
        }
        at += n;
        left -= n;
    }
    if (::close(fd) != 0 && failure == 0)
        failure = errno;
    if (failure != 0) {
        if (error)
            *error = QString::fromLocal8Bit(std::strerror(failure));
        remove();
        return false;
    }
    return true;
}

void SecurityImageFile::remove()
{
    if (m_path.isEmpty())
        return;
    unwatchEndingSignals();
    g_imagePathSet = 0;
    ::unlink(QFile::encodeName(m_path).constData());
    m_path.clear();
}

QByteArray presentSecurityImage(
    const QByteArray &bytes, const TerminalPicture &picture, SecurityImageFile &file)
{
    PictureHeader header;
    if (QString problem = securityImageProblem(bytes, &header); !problem.isNull()) {
        problem[0] = problem[0].toUpper();
        return problem.toUtf8() + "; it is not shown.\n";
    }
    if (QByteArray drawing = drawImage(bytes, picture); !drawing.isEmpty())
        return drawing;
    QString error;
    if (!file.save(bytes, pictureExtension(header.type), &error))
        return "The security image could not be shown or saved: " + error.toUtf8() + '\n';
    return "The security image is in " + QFile::encodeName(file.path()) + '\n';
}
