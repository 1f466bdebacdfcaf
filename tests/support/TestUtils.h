#pragma once

// Small helpers every test area shares.

#include <QByteArray>
#include <QByteArrayView>
#include <QFile>
#include <QObject>
#include <QString>

// Writes `bytes` as the whole content of the file at `path`; false when the
// file cannot be created or written.
inline bool writeTestFile(const QString &path, QByteArrayView bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate)
        && file.write(bytes.data(), bytes.size()) == bytes.size();
}

// The whole content of the file at `path`; `missing` when it cannot be read.
inline QByteArray readTestFile(const QString &path, const QByteArray &missing = {})
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : missing;
}

// The child named `name` of `root`; a test cannot go on without it.
template<typename T> T *childNamed(const QObject *root, const char *name)
{
    auto *child = root->findChild<T *>(QLatin1String(name));
    if (!child)
        qFatal("no child %s", name);
    return child;
}
