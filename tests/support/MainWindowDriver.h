#pragma once

// Drives the main window as a user would, for the GUI tests.

#include "FMain.h"
#include "FSelectSearch.h"
#include "ModalHelper.h"

#include <QCheckBox>
#include <QPushButton>
#include <QTest>

#include <functional>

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

} // namespace MainWindowDriver
