#pragma once

#include "BrandingFiles.h"

#include <QFrame>
#include <QIcon>

class QLabel;
class QMovie;

// The banner panel: shows the banner picture the branding files give, a
// still picture or a GIF animation, centred in the panel. Pictures are
// decoded here, in the one format their extension names.
class BrandingView : public QFrame
{
    Q_OBJECT

public:
    explicit BrandingView(QWidget *parent = nullptr);

    // The labels of the still picture and of the animation (children of the
    // panel, made by the window's form).
    void setPictureLabels(QLabel *still, QLabel *animated);

    // Shows `picture`; no picture hides the panel. Throws (with the text for
    // the error report) when the picture cannot be read or decoded.
    void showBanner(const std::optional<BrandingPicture> &picture);
    // The still picture takes clicks: the hand cursor, and a place in the
    // tab order between `before` and `after`.
    void makeStillClickable(QWidget *before, QWidget *after);
    // Keeps the pictures in the middle of the panel.
    void centrePictures();

    // The icon of an icon file: every picture it holds, one per size.
    // Throws when the file gives no picture.
    static QIcon decodeIcon(const BrandingPicture &picture);

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void showStill(const BrandingPicture &picture);
    void showAnimated(const BrandingPicture &picture);

    QLabel *m_still = nullptr;
    QLabel *m_animated = nullptr;
    QMovie *m_movie = nullptr;
};
