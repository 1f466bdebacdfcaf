#include "OutputFile.h"

#include <QFile>
#include <QFileInfo>

#include <cstdio>

OutputFile::OutputFile(QString path)
    : m_path(std::move(path))
{ }

QString OutputFile::open()
{
    if (isStandardOutput())
        return {};
    if (QFileInfo(m_path).isDir())
        return QStringLiteral("%1 is a folder").arg(m_path);
    m_file = std::make_unique<QSaveFile>(m_path);
    if (!m_file->open(QIODevice::WriteOnly)) {
        const QString reason = m_file->errorString();
        m_file.reset();
        return QStringLiteral("cannot write %1: %2").arg(m_path, reason);
    }
    return {};
}

QString OutputFile::commit()
{
    if (isStandardOutput()) {
        QFile out;
        if (!out.open(stdout, QIODevice::WriteOnly) || out.write(m_data) != m_data.size()
            || !out.flush())
            return QStringLiteral("cannot write to standard output: %1").arg(out.errorString());
        return {};
    }
    if (!m_file)
        return QStringLiteral("cannot write %1: not opened").arg(m_path);
    if (m_file->write(m_data) != m_data.size() || !m_file->commit()) {
        const QString reason = m_file->errorString();
        m_file.reset();
        return QStringLiteral("cannot write %1: %2").arg(m_path, reason);
    }
    m_file.reset();
    return {};
}
