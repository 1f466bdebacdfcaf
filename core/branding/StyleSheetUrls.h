#pragma once

#include <QString>
#include <QStringList>

// A skin's style sheet with its url() references checked: each one is kept
// only when it names one of the program's own resources (":/..." or
// "qrc:/...") or a regular file inside the program folder, and then names it
// by its full path. Any other reference (outside the folder, through a link
// that leads out, a folder, a pipe or device, a missing file, a remote
// address) is dropped, so loading the skin never reads anything else.
struct CheckedStyleSheet
{
    QString styleSheet;
    QStringList dropped; // the references taken out, as written
};

CheckedStyleSheet keepLocalUrls(const QString &styleSheet, const QString &programFolder);
