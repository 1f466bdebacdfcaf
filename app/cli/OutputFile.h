#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QSaveFile>
#include <QString>

#include <memory>

// Where a command's result goes: a file, replaced only by a complete result,
// a device, FIFO or socket written into as it is, or standard output.
// Nothing reaches any of them before commit(), so a run that fails never
// damages or empties an existing file.
class OutputFile
{
public:
    // Empty path or "-": standard output.
    explicit OutputFile(QString path);
    ~OutputFile();

    OutputFile(const OutputFile &) = delete;
    OutputFile &operator=(const OutputFile &) = delete;

    // Makes sure the result can be written there. A regular file, new or
    // existing (a link to one: its target), is replaced at commit() by a
    // file of the folder's own opened now beside it, then renamed over it.
    // An existing character or block device, FIFO or socket is opened now
    // and written into at commit(), never replaced (a FIFO without a reader
    // waits for one, as a shell's redirection does). Anything else (a
    // folder, say) is refused. The reason it cannot be written, or a null
    // string.
    QString open();

    void write(QByteArrayView data) { m_data.append(data); }

    // Writes the result out: a file is replaced as a whole. The reason of a
    // failure (a file then stays as it was), or a null string.
    QString commit();

    QString path() const { return m_path; }
    bool isStandardOutput() const { return m_path.isEmpty() || m_path == QLatin1String("-"); }
    // open() found a device, FIFO or socket: the result goes into it as it is.
    bool isStream() const { return m_stream >= 0; }

private:
    QString openStream(int fileType);

    QString m_path;
    QByteArray m_data;
    std::unique_ptr<QSaveFile> m_file;
    int m_stream = -1;
};
