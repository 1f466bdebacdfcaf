// tarvello-demo-art: draws the demo branding set and the program's icons.
//   tarvello-demo-art icons DIR   -> DIR/tarvello-N.png for N in 16..256
//   tarvello-demo-art demo DIR    -> DIR/tarvello.ico, DIR/banner-NN.png (frames
//                                    of the animated banner, joined into a GIF
//                                    by the demo script)
// Everything is drawn here; no picture is taken from elsewhere.
#include <QDir>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include <cmath>
#include <cstdio>

namespace {

// The icon: three rising bars under a magnifying glass on a blue tile
// (packaging/tarvello.svg is the same drawing).
QImage drawIcon(int size)
{
    // QImage leaves its pixels unset, so the fill below must come before any painting; what lies
    // outside the rounded tile then stays transparent.
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // All coordinates below are in a 256 by 256 square. At size 16 the factor is 0.0625, so the 18
    // unit ring is drawn 1.125 pixels wide.
    p.scale(size / 256.0, size / 256.0);
    QLinearGradient back(0, 0, 0, 256);
    back.setColorAt(0, QColor(0x2f, 0x7f, 0xc1));
    back.setColorAt(1, QColor(0x1d, 0x4f, 0x86));
    p.setPen(Qt::NoPen);
    p.setBrush(back);
    p.drawRoundedRect(QRectF(8, 8, 240, 240), 44, 44);
    p.setBrush(QColor(0x9f, 0xd3, 0xff));
    // The three bars share the base line y = 210 (150 + 60, 118 + 92, 84 + 126); a new height
    // needs a new top as well.
    p.drawRoundedRect(QRectF(40, 150, 36, 60), 6, 6);
    p.setBrush(QColor(0xc9, 0xe8, 0xff));
    p.drawRoundedRect(QRectF(88, 118, 36, 92), 6, 6);
    p.setBrush(Qt::white);
    p.drawRoundedRect(QRectF(136, 84, 36, 126), 6, 6);
    // Without a brush the lens stays open and the bars show through it.
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(QColor(0xff, 0xcc, 0x33), 18));
    p.drawEllipse(QPointF(150, 92), 52, 52);
    p.setPen(QPen(QColor(0xff, 0xcc, 0x33), 24, Qt::SolidLine, Qt::RoundCap));
    // The handle starts near the ring's middle line at 45 degrees: 150 + 52 * 0.707 is about 187,
    // and 92 + 37 about 129.
    p.drawLine(QPointF(188, 130), QPointF(226, 168));
    return image;
}

// One frame of the 468 by 60 banner: a slogan with a light sweeping across
// and bars that grow frame by frame.
QImage drawBannerFrame(int frame, int frames)
{
    constexpr int width = 468;
    constexpr int height = 60;
    QImage image(width, height, QImage::Format_RGB32);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient back(0, 0, width, 0);
    back.setColorAt(0, QColor(0x1d, 0x4f, 0x86));
    back.setColorAt(1, QColor(0x2f, 0x7f, 0xc1));
    // This fill covers the whole frame, which is why the image needs no clearing first.
    p.fillRect(image.rect(), back);

    // t stays below 1: with 24 frames the last is 23/24, so the loop back to frame 0 shows no
    // frame twice.
    const double t = double(frame) / frames;
    QLinearGradient sweep(0, 0, width, 0);
    // The light's centre runs from -0.2 to about 1.14 of the width, so it enters and leaves
    // outside the picture. QGradient takes only stops from 0 to 1, hence the clamping. Stops
    // clamped to the same place replace each other and the last one set wins: at frame 0 all three
    // land on 0 and the clear one remains. Keep the order of the three calls.
    const double at = t * 1.4 - 0.2;
    sweep.setColorAt(qBound(0.0, at - 0.12, 1.0), QColor(255, 255, 255, 0));
    sweep.setColorAt(qBound(0.0, at, 1.0), QColor(255, 255, 255, 70));
    sweep.setColorAt(qBound(0.0, at + 0.12, 1.0), QColor(255, 255, 255, 0));
    p.fillRect(image.rect(), sweep);

    p.drawImage(QRectF(6, 6, 48, 48), drawIcon(48));
    for (int i = 0; i < 5; ++i) {
        // One full sine wave over t, each bar 0.15 of a wave ahead of its left neighbour, so the
        // movement joins up when the banner repeats. Heights run from 10 to 40 above the base line
        // y = 52.
        const double grow = 0.5 + 0.5 * std::sin(2 * M_PI * (t + i * 0.15));
        const double h = 10 + 30 * grow;
        p.fillRect(QRectF(400 + i * 12, 52 - h, 8, h), QColor(0xff, 0xcc, 0x33));
    }

    QFont title(QStringLiteral("DejaVu Sans"));
    title.setPixelSize(22);
    title.setBold(true);
    p.setFont(title);
    p.setPen(Qt::white);
    p.drawText(
        QRectF(64, 4, 330, 28), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("Tarvello"));
    QFont line(QStringLiteral("DejaVu Sans"));
    line.setPixelSize(13);
    p.setFont(line);
    p.setPen(QColor(0xff, 0xe0, 0x8a));
    // The second line changes halfway: of 24 frames, 0 to 11 show the first text and 12 to 23 the
    // second.
    p.drawText(QRectF(64, 30, 330, 24), Qt::AlignLeft | Qt::AlignVCenter,
        frame < frames / 2 ? QStringLiteral("Find the phrases people search for")
                           : QStringLiteral("Count them on three search engines"));
    return image;
}

bool save(const QImage &image, const QString &path, const char *format)
{
    if (image.save(path, format))
        return true;
    std::fprintf(stderr, "tarvello-demo-art: cannot write %s\n", qPrintable(path));
    return false;
}

} // namespace

int main(int argc, char *argv[])
{
    // Drawing needs no screen.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 3
        || (args[1] != QLatin1String("icons") && args[1] != QLatin1String("demo"))) {
        std::fprintf(stderr, "usage: tarvello-demo-art icons|demo DIR\n");
        return 2;
    }
    QDir dir(args[2]);
    // mkpath(".") creates the folder itself with its missing parents, and succeeds when it is
    // there already.
    if (!dir.mkpath(QStringLiteral("."))) {
        std::fprintf(stderr, "tarvello-demo-art: cannot create %s\n", qPrintable(args[2]));
        return 1;
    }
    bool ok = true;
    if (args[1] == QLatin1String("icons")) {
        // save() stands before "&& ok", so a failed size does not stop the later ones, yet the
        // exit status still reports it.
        for (const int size : {16, 24, 32, 48, 64, 128, 256})
            ok = save(drawIcon(size), dir.filePath(QStringLiteral("tarvello-%1.png").arg(size)),
                     "PNG")
                && ok;
    } else {
        ok = save(drawIcon(48), dir.filePath(QStringLiteral("tarvello.ico")), "ICO");
        constexpr int frames = 24;
        // Unlike the icons, the frames stop at the first failure. Two-digit numbers, banner-00 to
        // banner-23, keep name order equal to frame order.
        for (int i = 0; i < frames && ok; ++i)
            ok = save(drawBannerFrame(i, frames),
                dir.filePath(QStringLiteral("banner-%1.png").arg(i, 2, 10, QLatin1Char('0'))),
                "PNG");
    }
    return ok ? 0 : 1;
}
