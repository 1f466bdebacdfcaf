#pragma once

#include <QByteArray>
#include <QByteArrayView>

// The file-name part of a setting that names a file: the text after its last
// '/', '\\' or ':'. A name of "." or ".." names nothing (empty result), so a
// setting never reaches outside the folder it is looked up in.
QByteArray fileNamePart(QByteArrayView setting);
