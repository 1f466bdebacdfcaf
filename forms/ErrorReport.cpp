/*
 * Writes an error to stderr, then hands it to the installed handler or, without one, to a modal
 * box that holds the caller until it is closed.
 */
#include "ErrorReport.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>

#include <cstdio>

namespace {

std::function<void(const QString &)> &handler()
{
    static std::function<void(const QString &)> h;
    return h;
}

} // namespace

void ErrorReport::report(const QString &what)
{
    std::fprintf(stderr, "tarvello: error: %s\n", qUtf8Printable(what));
    std::fflush(stderr);
    if (handler()) {
        handler()(what);
        return;
    }
    QMessageBox box(QMessageBox::Critical, QStringLiteral("Error"), what, QMessageBox::Ok);
    box.setObjectName(QStringLiteral("errorReport"));
    // Without this, a message that looks like HTML would be rendered instead of shown.
    box.setTextFormat(Qt::PlainText);
    box.button(QMessageBox::Ok)->setText(QStringLiteral("&OK"));
    box.exec();
}

void ErrorReport::setHandler(std::function<void(const QString &)> h)
{
    handler() = std::move(h);
}
