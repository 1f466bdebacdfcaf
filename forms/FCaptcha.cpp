#include "FCaptcha.h"

#include "ErrorReport.h"
#include "FMain.h"
#include "MessageBox.h"
#include "Suggestions.h"
#include "ui_FCaptcha.h"

#include <QImage>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPixmap>
#include <QScreen>
#include <QShowEvent>

TfrmCaptcha::TfrmCaptcha(QWidget *parent)
    : TfrmCaptcha(NetworkSettings(), parent)
{ }

TfrmCaptcha::TfrmCaptcha(const NetworkSettings &settings, QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint)
    , ui(std::make_unique<Ui::TfrmCaptcha>())
    , m_settings(settings)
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

TfrmCaptcha::~TfrmCaptcha() = default;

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
        if (frmMain)
            frmMain->msgMain->notice(QStringLiteral("Please enter a password."));
        else
            MessageBox().notice(QStringLiteral("Please enter a password."));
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
    if (m_reply) {
        m_reply->disconnect(this);
        m_reply->abort();
        m_reply->deleteLater();
    }
    // The address is taken as found on the page: a relative or non-web
    // address has nothing to show.
    const QUrl url = QUrl::fromEncoded(address);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != u"http" && scheme != u"https") || url.host().isEmpty()) {
        emit imageFinished();
        return;
    }
    if (!m_network) {
        // The dialog's own client: the program's fetcher, status line and
        // work file take no part in loading the image.
        m_network = new QNetworkAccessManager(this);
        m_settings.applyTo(*m_network);
    }
    QNetworkRequest request(url);
    request.setAttribute(
        QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    m_reply = m_network->get(request);
    // The picture is gathered here as it arrives, and dropped as soon as it
    // is announced or grows larger than an image may be.
    m_image.clear();
    m_reply->setReadBufferSize(1 << 20);
    auto gather = [this] {
        if (!m_reply)
            return;
        m_image += m_reply->readAll();
        const QVariant announced = m_reply->header(QNetworkRequest::ContentLengthHeader);
        if (m_image.size() <= ImageSizeLimit
            && !(announced.isValid() && announced.toLongLong() > ImageSizeLimit))
            return;
        m_reply->disconnect(this);
        m_reply->abort();
        m_reply->deleteLater();
        m_reply = nullptr;
        m_image = QByteArray();
        emit imageFinished();
    };
    connect(m_reply, &QNetworkReply::metaDataChanged, this, gather);
    connect(m_reply, &QNetworkReply::readyRead, this, gather);
    connect(m_reply, &QNetworkReply::finished, this,
        ErrorReport::guardedSlot(this, &TfrmCaptcha::imageArrived));
}

void TfrmCaptcha::imageArrived()
{
    QNetworkReply *reply = m_reply;
    m_reply = nullptr;
    if (!reply)
        return;
    reply->deleteLater();
    QImage image;
    m_image += reply->readAll();
    const QByteArray data = std::exchange(m_image, QByteArray());
    if (reply->error() == QNetworkReply::NoError && data.size() <= ImageSizeLimit
        && image.loadFromData(data)) {
        const QSize room = ui->EmbeddedWB1->contentsRect().size();
        if (image.width() > room.width() || image.height() > room.height())
            image = image.scaled(room, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        ui->EmbeddedWB1->setPixmap(QPixmap::fromImage(image));
    }
    emit imageFinished();
}
