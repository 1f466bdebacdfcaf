#include "StyleSheetUrls.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QUrl>

namespace {

// The file a reference names, by its full path; empty when it may not be
// used.
QString allowedTarget(const QString &reference, const QString &programFolder)
{
    if (reference.startsWith(QLatin1String(":/")))
        return QFileInfo(reference).isFile() ? reference : QString();
    if (reference.startsWith(QLatin1String("qrc:/"), Qt::CaseInsensitive)) {
        const QString resource = reference.mid(3);
        return QFileInfo(resource).isFile() ? resource : QString();
    }
    // Anything with a scheme of its own (file:, http:, ...) is not a plain
    // path; a drive letter on Windows is.
    const QUrl asUrl(reference);
    if (asUrl.scheme().size() > 1)
        return {};
    const QString folder = QFileInfo(programFolder).canonicalFilePath();
    if (folder.isEmpty())
        return {};
    const QFileInfo named(QDir(programFolder).absoluteFilePath(reference));
    // The place it really is, every link followed.
    const QString real = named.canonicalFilePath();
    if (real.isEmpty() || !real.startsWith(folder + QLatin1Char('/')))
        return {};
    if (!QFileInfo(real).isFile())
        return {};
    return real;
}

} // namespace

CheckedStyleSheet keepLocalUrls(const QString &styleSheet, const QString &programFolder)
{
    // url(x), url("x"), url('x'), with blanks inside the parentheses.
    static const QRegularExpression Url(
        QStringLiteral(R"re(url\(\s*(?:"([^"]*)"|'([^']*)'|([^)\s]*))\s*\))re"),
        QRegularExpression::CaseInsensitiveOption);
    CheckedStyleSheet checked;
    qsizetype copied = 0;
    QRegularExpressionMatchIterator matches = Url.globalMatch(styleSheet);
    while (matches.hasNext()) {
        const QRegularExpressionMatch match = matches.next();
        QString reference = match.captured(1);
        if (reference.isNull())
            reference = match.captured(2);
        if (reference.isNull())
            reference = match.captured(3);
        const QString target = allowedTarget(reference, programFolder);
        checked.styleSheet
            += QStringView(styleSheet).sliced(copied, match.capturedStart() - copied);
        if (target.isEmpty()) {
            checked.dropped.append(reference);
            checked.styleSheet += QLatin1String("url(\"\")");
        } else {
            QString quoted = target;
            quoted.replace(QLatin1Char('\\'), QLatin1String("\\\\"))
                .replace(QLatin1Char('"'), QLatin1String("\\\""));
            checked.styleSheet += QLatin1String("url(\"") + quoted + QLatin1String("\")");
        }
        copied = match.capturedEnd();
    }
    checked.styleSheet += QStringView(styleSheet).sliced(copied);
    return checked;
}
