/*
 * Turns branding pictures into a banner shown in one of two labels, and into an icon. showBanner
 * picks the still or the animated label, decodes into it, takes the panel's height from it and
 * then centres both. setPictureLabels has to run first, because showBanner uses both labels
 * without a null check. A picture that cannot be used ends in a std::runtime_error that carries
 * the message.
 */
#include "BrandingView.h"

#include "PictureReader.h"

#include <QBuffer>
#include <QFileInfo>
#include <QLabel>
#include <QMovie>
#include <QResizeEvent>

#include <stdexcept>

namespace {

[[noreturn]] void fail(const QString &why)
{
    throw std::runtime_error(why.toStdString());
}

} // namespace

BrandingView::BrandingView(QWidget *parent)
    : QFrame(parent)
{ }

void BrandingView::setPictureLabels(QLabel *still, QLabel *animated)
{
    m_still = still;
    m_animated = animated;
    m_animated->setGeometry(m_still->geometry());
}

void BrandingView::resizeEvent(QResizeEvent *event)
{
    QFrame::resizeEvent(event);
    centrePictures();
}

void BrandingView::centrePictures()
{
    // A resize can come before setPictureLabels, while both labels are still null. A picture wider
    // than the panel gets a negative position: panel 100, picture 140 gives 50 - 70 = -20, so its
    // middle stays in view.
    for (QWidget *picture : {static_cast<QWidget *>(m_still), static_cast<QWidget *>(m_animated)}) {
        if (picture)
            picture->move(width() / 2 - picture->width() / 2, height() / 2 - picture->height() / 2);
    }
}

void BrandingView::showBanner(const std::optional<BrandingPicture> &picture)
{
    if (!picture) {
        hide();
        return;
    }
    // Thrown before either label changes, so the panel keeps what it showed.
    if (!picture->error.isEmpty())
        fail(picture->error);
    if (picture->animated()) {
        m_still->hide();
        m_animated->show();
        showAnimated(*picture);
        // Read only after showAnimated has resized the label. A picture 60 high gives a panel of
        // 70, which leaves 5 pixels above and below.
        setFixedHeight(m_animated->height() + 10);
    } else {
        m_animated->hide();
        m_still->show();
        showStill(*picture);
        setFixedHeight(m_still->height() + 10);
    }
    // resizeEvent alone is not enough: a new picture of the same height leaves the panel's size as
    // it is.
    centrePictures();
}

void BrandingView::showStill(const BrandingPicture &picture)
{
    PictureReader pictures(picture.data, picture.format);
    QImageReader &reader = pictures.reader();
    QImage image;
    if (!reader.read(&image))
        fail(QStringLiteral("The banner picture %1 is damaged: %2")
                 .arg(picture.name, reader.errorString()));
    m_still->setPixmap(QPixmap::fromImage(image));
    m_still->resize(image.size());
}

void BrandingView::showAnimated(const BrandingPicture &picture)
{
    // The first frame must decode, or the animation is damaged.
    PictureReader frames(picture.data, "gif");
    QImageReader &reader = frames.reader();
    if (QImage first; !reader.read(&first))
        fail(QStringLiteral("The banner animation %1 is damaged: %2")
                 .arg(picture.name, reader.errorString()));

    // The movie reads its frames as it plays, from a copy in memory.
    delete m_movie;
    m_movie = new QMovie(this);
    // QMovie does not own its device, so the buffer is made its child and goes when the next
    // animation deletes the movie.
    auto *data = new QBuffer(m_movie);
    data->setData(picture.data);
    data->open(QIODevice::ReadOnly);
    m_movie->setDevice(data);
    m_movie->setFormat("gif");
    m_movie->setCacheMode(QMovie::CacheAll);
    m_animated->setMovie(m_movie);
    m_movie->start();
    // start() has loaded the first frame by now; before it the pixmap, and so the label, would
    // have no size.
    m_animated->resize(m_movie->currentPixmap().size());
}

QIcon BrandingView::decodeIcon(const BrandingPicture &picture)
{
    if (!picture.error.isEmpty())
        fail(picture.error);
    // An icon file holds one picture per size. Formats other than ICO are
    // taken when the extension names one that Qt reads.
    QByteArray format = "ico";
    if (!picture.format.isEmpty() && QImageReader::supportedImageFormats().contains(picture.format))
        format = picture.format;

    PictureReader pictures(picture.data, format);
    QImageReader &reader = pictures.reader();
    QIcon icon;
    // A format that cannot tell its count gives 0, and still gets one read.
    const int count = std::max(reader.imageCount(), 1);
    for (int i = 0; i < count; ++i) {
        // A picture that fails ends the loop but keeps those already added: with the third of
        // three damaged, the icon has two sizes.
        if (i > 0 && !reader.jumpToImage(i))
            break;
        QImage image;
        if (!reader.read(&image))
            break;
        icon.addPixmap(QPixmap::fromImage(image));
    }
    if (icon.isNull())
        fail(QStringLiteral("The icon file %1 is damaged: %2")
                 .arg(picture.name, reader.errorString()));
    return icon;
}

void BrandingView::makeStillClickable(QWidget *before, QWidget *after)
{
    m_still->setCursor(Qt::PointingHandCursor);
    m_still->setFocusPolicy(Qt::TabFocus);
    setTabOrder(before, m_still);
    setTabOrder(m_still, after);
}
