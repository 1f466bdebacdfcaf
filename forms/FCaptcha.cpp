#include "FCaptcha.h"

#include "ErrorReport.h"
#include "MessageBox.h"
#include "PageFetcher.h"
#include "PictureHeader.h"
#include "PictureReader.h"
#include "Suggestions.h"
#include "ui_FCaptcha.h"

#include <QBuffer>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QShowEvent>
#include <QUrl>

TfrmCaptcha::TfrmCaptcha(QWidget *parent)
    : TfrmCaptcha(NetworkSettings(), parent)
{ }

TfrmCaptcha::TfrmCaptcha(const NetworkSettings &settings, QWidget *parent, MessageBox *box)
    : QDialog(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint)
    , ui(std::make_unique<Ui::TfrmCaptcha>())
    , m_settings(settings)
    , m_box(box ? box : new MessageBox(this))
{
    ui->setupUi(this);
    setFixedSize(306, 206);
    ui->edtPassword->setFocus();
    connect(ui->btnOk, &QPushButton::clicked, this,
        ErrorReport::guardedSlot(this, &TfrmCaptcha::btnOkClick));
    connect(ui->btnCancel, &QPushButton::clicked, this,
        ErrorReport::guardedSlot(this, &TfrmCaptcha::btnCancelClick));
    // Centred on the screen, not on the window that opens it.
    if (const QScreen *where = screen())
        move(where->availableGeometry().center() - rect().center());
}

TfrmCaptcha::~TfrmCaptcha()
{
    // A load under way ends here and shows nothing.
    m_closing = true;
    m_client.reset();
}

QLineEdit *TfrmCaptcha::edtPassword() const
{
    return ui->edtPassword;
}

QLabel *TfrmCaptcha::EmbeddedWB1() const
{
    return ui->EmbeddedWB1;
}

void TfrmCaptcha::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    if (!event->spontaneous())
        ErrorReport::guarded([this] { FormShow(); });
}

void TfrmCaptcha::FormShow()
{
    LoadCaptcha();
}

void TfrmCaptcha::LoadCaptcha()
{
    SecurityImagePage values = readSecurityImagePage(PageText);
    RandomValue = std::move(values.RandomValue);
    SeedValue = std::move(values.SeedValue);
    ImageUrl = std::move(values.ImageUrl);
    showImage(ImageUrl);
}

void TfrmCaptcha::btnOkClick()
{
    if (ui->edtPassword->text().isEmpty()) {
        m_box->notice(QStringLiteral("Please enter a password."));
        return;
    }
    done(ResultOk);
}

void TfrmCaptcha::btnCancelClick()
{
    done(ResultCancel);
}

void TfrmCaptcha::showImage(const QByteArray &address)
{
    ui->EmbeddedWB1->clear();
    const quint64 load = ++m_load;
    if (m_client)
        m_client->abort(); // the load before this one ends and shows nothing
    // The address is taken as found on the page: a relative or non-web
    // address has nothing to show.
    const QUrl url = QUrl::fromEncoded(address);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != u"http" && scheme != u"https") || url.host().isEmpty()) {
        emit imageFinished();
        return;
    }
    if (!m_client) {
        // The dialog's own client: the program's fetcher, status line and
        // work file take no part in loading the image. The picture is
        // dropped as soon as it is announced or grows larger than an image
        // may be.
        m_client = std::make_unique<PageFetcher>(m_settings);
        m_client->setBodyLimit(ImageSizeLimit);
    }
    loadImage(address, load);
}

QCoro::Task<> TfrmCaptcha::loadImage(QByteArray address, quint64 load)
{
    const QPointer<TfrmCaptcha> self(this);
    QByteArray data;
    QBuffer sink(&data);
    sink.open(QIODevice::WriteOnly);
    const FetchResult result = co_await m_client->get(address, &sink);
    if (!self || m_closing || load != m_load)
        co_return;
    if (!result.completed())
        data.clear();
    ErrorReport::guarded([this, &data] { imageArrived(data); });
}

QImage TfrmCaptcha::decodeImage(const QByteArray &data)
{
    // A PNG, JPEG or GIF picture by its first bytes, decoded as that type
    // alone, and only once its header has given a size within the limit.
    PictureHeader header;
    if (!securityImageProblem(data, &header, ImageSideLimit).isNull())
        return {};
    PictureReader pictures(data, pictureTypeName(header.type));
    QImageReader &reader = pictures.reader();
    const QSize size = reader.size();
    if (!size.isValid() || size.width() > ImageSideLimit || size.height() > ImageSideLimit)
        return {};
    QImage image;
    if (!reader.read(&image))
        return {};
    return image;
}

void TfrmCaptcha::imageArrived(const QByteArray &data)
{
    if (QImage image = decodeImage(data); !image.isNull()) {
        const QSize room = ui->EmbeddedWB1->contentsRect().size();
        if (image.width() > room.width() || image.height() > room.height())
            image = image.scaled(room, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        ui->EmbeddedWB1->setPixmap(QPixmap::fromImage(image));
    }
    emit imageFinished();
}

std::optional<QByteArray> TfrmCaptcha::askAnswer(
    const NetworkSettings &settings, QWidget *parent, MessageBox *box, QByteArray page)
{
    const QPointer<QWidget> owner(parent);
    QPointer<TfrmCaptcha> dialog = new TfrmCaptcha(settings, parent, box);
    dialog->PageText = std::move(page);
    dialog->exec(); // whatever it closes with, its answer goes back
    if (!owner || !dialog)
        return std::nullopt;
    const std::unique_ptr<TfrmCaptcha> done(dialog.data());
    return done->edtPassword()->text().toUtf8();
}
