#pragma once

#include <QString>

#include <memory>

class QFile;
class QLockFile;

// The work file "test.html" of one running program. The program folder's
// work file belongs to the first program that runs from that folder: a lock
// beside it is held for as long as this object lives. Another program there
// (or one whose folder is not writable) takes the user's cache folder's work
// file, and when that one is taken too, a work file named after its process.
//
// A work file is used only when it is a regular file (or not there yet); it
// is opened without following a symbolic link and without waiting on a pipe
// or device. Otherwise the next place in that order is used.
class WorkFile
{
public:
    // `cacheFolder` empty: the user's cache folder.
    explicit WorkFile(const QString &programFolder, const QString &cacheFolder = {});
    ~WorkFile();
    WorkFile(const WorkFile &) = delete;
    WorkFile &operator=(const WorkFile &) = delete;

    // Opens the work file for reading and writing, its old content still in
    // place (the caller writes over it from the start and cuts it to what it
    // wrote). False with the reason in `error` when no place can take it.
    bool open(QFile &file, QString *error = nullptr);

    // The path of the file the last open() used; empty before.
    QString path() const { return m_path; }
    // The folder whose work file this program holds; empty when none.
    QString ownedFolder() const { return m_ownedFolder; }

private:
    QString m_programFolder;
    QString m_cacheFolder;
    QString m_ownedFolder;
    std::unique_ptr<QLockFile> m_lock;
    QString m_ownPath; // the work file of this process alone
    bool m_usedOwnPath = false; // then it is removed at the end
    QString m_path;
};
