#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

namespace tarvello::services {

// One indexed text: a dictionary entry, a WordNet synset or a fortune.
struct Document
{
    QByteArray source; // "wordnet", "gcide", "foldoc", "fortunes", ...
    QByteArray title;
    QByteArray body;
};

// Reads the public text sources found in the given folders:
// - WordNet database files (data.noun, data.verb, data.adj, data.adv): one
//   document per synset, its words as title and its gloss as body;
// - dictd databases (NAME.index with NAME.dict.dz or NAME.dict): one document
//   per entry, the database's own "00-database" entries left out;
// - fortune files (NAME beside its strfile table NAME.dat, read from NAME.u8
//   when that UTF-8 copy exists): one document per fortune.
// Folders that hold none of these add nothing; each file is read once even
// when several folders name it.
class Corpus
{
public:
    // Loads every document. Returns the documents in a stable order (folders in
    // the given order, files sorted by name) and lists in *sources one line
    // per source file read.
    static QList<Document> load(const QStringList &folders, QStringList *sources = nullptr);

    static QList<Document> readWordNet(const QString &dataFile);
    static QList<Document> readDictd(const QString &indexFile, const QString &dictFile);
    static QList<Document> readFortunes(const QString &file, const QByteArray &source);
};

} // namespace tarvello::services
