#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QSaveFile>
#include <QString>

#include <memory>

// Where a command's result goes: a file, replaced only by a complete result,
// or standard output. Nothing reaches either before commit(), so a run that
// fails never damages or empties an existing file.
class OutputFile
{
public:
    // Empty path or "-": standard output.
    explicit OutputFile(QString path);

    // Makes sure the result can be written there (a file of the folder's
    // own is opened beside the target). The reason it cannot, or a null
    // string.
    QString open();

    void write(QByteArrayView data) { m_data.append(data); }

    // Writes the result out: the target is replaced as a whole. The reason
    // of a failure (the target then stays as it was), or a null string.
    QString commit();

    QString path() const { return m_path; }
    bool isStandardOutput() const { return m_path.isEmpty() || m_path == QLatin1String("-"); }

private:
    QString m_path;
    QByteArray m_data;
    std::unique_ptr<QSaveFile> m_file;
};
