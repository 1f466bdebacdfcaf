#pragma once

#include "NetworkSettings.h"

#include <QByteArray>
#include <QDialog>
#include <QImage>
#include <QPointer>
#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

class QLabel;
class QLineEdit;
class MessageBox;
class PageFetcher;

namespace Ui {
class TfrmCaptcha;
}

// Security image: shows the image a suggestion page asks about, takes the
// typed characters and keeps the page's hidden values that must go back with
// them. One dialog serves one page. Its buttons close it with 1 (Ok) or
// 2 (Cancel).
class TfrmCaptcha : public QDialog
{
    Q_OBJECT

public:
    enum Result { ResultOk = 1, ResultCancel = 2 };

    explicit TfrmCaptcha(QWidget *parent = nullptr);
    // The image is loaded with `settings`, those of the program's network;
    // `box` asks for a missing answer (a box of its own when null).
    explicit TfrmCaptcha(
        const NetworkSettings &settings, QWidget *parent = nullptr, MessageBox *box = nullptr);
    ~TfrmCaptcha() override;

    // Shows a dialog for `page` modally over `parent`, and gives what the
    // answer box holds when it closes, whatever it closed with; nothing
    // when it went with `parent`.
    static std::optional<QByteArray> askAnswer(
        const NetworkSettings &settings, QWidget *parent, MessageBox *box, QByteArray page);

    // Set by the caller before the dialog is shown.
    QByteArray PageText;
    // Filled from PageText when the dialog is shown.
    QByteArray RandomValue;
    QByteArray SeedValue;
    QByteArray ImageUrl;

    // Reads the hidden values and the image address from PageText and loads
    // the image into the image area.
    void LoadCaptcha();

    // The answer box.
    QLineEdit *edtPassword() const;
    // The image area.
    QLabel *EmbeddedWB1() const;

signals:
    // The image area has finished with ImageUrl: it shows the image, or it
    // stays blank (no usable address, a failed load, no picture).
    void imageFinished();

protected:
    void showEvent(QShowEvent *event) override;

public:
    // No security image comes near this; a larger one is not loaded.
    static constexpr qint64 ImageSizeLimit = 8ll << 20;
    // The largest security image decoded, on each side.
    static constexpr int ImageSideLimit = 4096;

    // The security image `data` as the dialog shows it: a PNG, JPEG or GIF
    // picture (by its first bytes, decoded as that type alone) of at most
    // ImageSideLimit pixels a side, its size read before its pixels. Null
    // for anything else.
    static QImage decodeImage(const QByteArray &data);

private:
    void FormShow();
    void btnOkClick();
    void btnCancelClick();
    void showImage(const QByteArray &address);
    QCoro::Task<> loadImage(QByteArray address, quint64 load);
    void imageArrived(const QByteArray &data);

    std::unique_ptr<Ui::TfrmCaptcha> ui;
    NetworkSettings m_settings;
    MessageBox *m_box;
    // The dialog's own HTTP client, made at the first image.
    std::unique_ptr<PageFetcher> m_client;
    quint64 m_load = 0; // counts the loads begun; a load ended by a newer one shows nothing
    bool m_closing = false;
};
