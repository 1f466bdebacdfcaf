#include "BrandingFiles.h"

#include <QFile>
#include <QFileInfo>

QByteArray fileNamePart(QByteArrayView setting)
{
    qsizetype start = 0;
    for (qsizetype i = 0; i < setting.size(); ++i) {
        const char c = setting[i];
        if (c == '/' || c == '\\' || c == ':')
            start = i + 1;
    }
    const QByteArrayView name = setting.sliced(start);
    if (name == "." || name == "..")
        return {};
    return name.toByteArray();
}

namespace {

bool isRegularFile(const QString &path)
{
    return QFileInfo(path).isFile();
}

// Reads `path` whole into `picture`, or says why not.
void readInto(BrandingPicture &picture, const QString &path, const QString &what)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        picture.error
            = QStringLiteral("Cannot open the %1 %2: %3").arg(what, path, file.errorString());
        return;
    }
    picture.data = file.readAll();
}

// Gives the banner picture its work name, whose extension tells its format,
// and gives dbimg.dat its own name back when the banner step ends on any
// path, a failed read included.
class BannerWorkName
{
public:
    BannerWorkName(QString storedName, QString workName)
        : m_storedName(std::move(storedName))
        , m_workName(std::move(workName))
    {
        // A rename that fails (a file of the work name exists, say) is not
        // an error: whatever carries the work name is then shown.
        m_renamed = QFile::rename(m_storedName, m_workName);
    }
    ~BannerWorkName()
    {
        if (m_renamed)
            QFile::rename(m_workName, m_storedName);
    }
    BannerWorkName(const BannerWorkName &) = delete;
    BannerWorkName &operator=(const BannerWorkName &) = delete;

    // The file to read: the work file, or dbimg.dat itself when the folder
    // would not let it be renamed and no file has the work name.
    QString source() const
    {
        if (m_renamed || isRegularFile(m_workName))
            return m_workName;
        return m_storedName;
    }

private:
    QString m_storedName;
    QString m_workName;
    bool m_renamed = false;
};

} // namespace

std::optional<BrandingPicture> readBannerPicture(const QString &folder, QByteArrayView bannerPath)
{
    if (bannerPath.isEmpty())
        return std::nullopt;
    const QString storedName = folder + QLatin1String("dbimg.dat");
    if (!isRegularFile(storedName))
        return std::nullopt;
    BrandingPicture picture;
    const QByteArray namePart = fileNamePart(bannerPath);
    if (namePart.isEmpty()) {
        picture.error = QStringLiteral("The banner setting names no file: %1")
                            .arg(QString::fromUtf8(bannerPath.toByteArray()));
        return picture;
    }
    const QString workName = folder + QFile::decodeName(namePart);
    picture.name = QFileInfo(workName).fileName();
    {
        const BannerWorkName rename(storedName, workName);
        readInto(picture, rename.source(), QStringLiteral("banner"));
    }
    if (!picture.error.isEmpty())
        return picture;
    // The extension alone tells the format.
    const QString extension = QFileInfo(workName).suffix().toLower();
    if (workName.toLower().contains(QLatin1String(".gif")))
        picture.format = "gif";
    else if (extension == QLatin1String("bmp"))
        picture.format = "bmp";
    else if (extension == QLatin1String("jpg") || extension == QLatin1String("jpeg"))
        picture.format = "jpeg";
    else if (extension == QLatin1String("ico"))
        picture.format = "ico";
    else
        picture.error = QStringLiteral("unsupported picture format");
    return picture;
}

std::optional<BrandingPicture> readIconPicture(const QString &folder, QByteArrayView iconPath)
{
    const QByteArray namePart = fileNamePart(iconPath);
    if (namePart.isEmpty())
        return std::nullopt;
    const QString path = folder + QFile::decodeName(namePart);
    if (!isRegularFile(path))
        return std::nullopt;
    BrandingPicture picture;
    picture.name = path;
    picture.format = QFileInfo(path).suffix().toLower().toLatin1();
    readInto(picture, path, QStringLiteral("icon"));
    return picture;
}
