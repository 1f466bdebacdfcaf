#pragma once

// Drives the main window as a user would, for the GUI tests.

#include "FAddKeywords.h"
#include "FCaptcha.h"
#include "FMain.h"
#include "FMainKeyword.h"
#include "FSelectSearch.h"
#include "ModalHelper.h"

#include <QCheckBox>
#include <QPushButton>
#include <QTest>

#include <functional>
#include <memory>

namespace MainWindowDriver {

// A button of the window by its object name.
inline QPushButton *button(const TfrmMain &window, const char *name)
{
    return window.findChild<QPushButton *>(QLatin1String(name));
}

// Clicks Gather Data and answers Select Search Type: `choose` sets its
// choices (nothing: as it opens), then Ok is clicked. False when no Select
// Search Type opened (any other box that opened is closed with its Ok).
inline bool startGatherData(
    TfrmMain &window, const std::function<void(TfrmSelSearch *)> &choose = {})
{
    bool answered = false;
    whenModalAppears([&](QWidget *modal) {
        if (auto *dialog = qobject_cast<TfrmSelSearch *>(modal)) {
            if (choose)
                choose(dialog);
            answered = true;
        }
        if (auto *ok = modal->findChild<QPushButton *>(QStringLiteral("btnOk")))
            QTest::mouseClick(ok, Qt::LeftButton);
    });
    QTest::mouseClick(button(window, "btnGatherData"), Qt::LeftButton);
    return answered;
}

// Select Search Type's two boxes set as given: `first` the precise box,
// `second` the broad one.
inline std::function<void(TfrmSelSearch *)> searchType(bool first, bool second)
{
    return [first, second](TfrmSelSearch *dialog) {
        dialog->bsSkinCheckRadioBox1()->setChecked(first);
        dialog->bsSkinCheckRadioBox2()->setChecked(second);
    };
}

// The precise choice (first box) on, or off for broad.
inline std::function<void(TfrmSelSearch *)> precise(bool on)
{
    return searchType(on, !on);
}

// One of the window's dialogs, made as its command makes it, by name:
// "MainKeyword", "AddKeywords", "SelectSearch" or "Captcha".
inline std::unique_ptr<QDialog> dialog(const QString &which, TfrmMain *window)
{
    if (which == u"MainKeyword")
        return std::make_unique<TfrmMainKeyword>(window, window->msgMain);
    if (which == u"AddKeywords")
        return std::make_unique<TfrmAddKeywords>(window, window->msgMain);
    if (which == u"SelectSearch")
        return std::make_unique<TfrmSelSearch>(window);
    return std::make_unique<TfrmCaptcha>(window);
}

} // namespace MainWindowDriver
