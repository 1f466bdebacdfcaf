#pragma once

#include <QByteArray>
#include <QByteArrayList>
#include <QString>
#include <QStringList>

#include <optional>

// What the command line asks for.
struct CliOptions
{
    enum class Command { Suggest, Counts, Merge, CheckEngines, LearnEngine };
    // How the rows are written: CSV (the table's file, the default), tab-
    // separated values, or JSON Lines (one object a row).
    enum class Format { Csv, Tsv, Jsonl };

    Command command = Command::Suggest;
    QString configFolder; // with its trailing separator; empty: the program's own folder
    QString enginesFile; // --engines: the engine table's file; empty: engines.ini where found
    QString output; // empty or "-": standard output
    Format format = Format::Csv;
    bool quiet = false; // no progress
    bool verbose = false; // each request and its answer on standard error
    bool noColour = false; // --no-color, or NO_COLOR set: pictures without colour
    QByteArray keyword; // suggest
    bool broad = false; // counts: broad search instead of precise
    bool resume = false; // counts
    QStringList inputs; // counts: "-" (or /dev/stdin) is standard input; merge: the shard outputs
    QByteArray phrase = "golf"; // check-engines
    int jobs = 1; // counts: requests in flight at most
    int perHost = 1; // counts: requests in flight at most to one host
    int delayMs = 0; // counts: least time between two requests to one host
    int retries = 0; // counts: tries again after a connection error, 429 or 5xx
    int shard = 0; // counts: this run takes the rows whose input position is shard mod shards
    int shards = 1;

    // Anything but one request after another over every row.
    bool parallel() const { return jobs > 1 || perHost > 1 || delayMs > 0 || retries > 0; }
    QByteArray engineCaption; // learn-engine: the engine
    QStringList pages; // learn-engine: saved result pages
    QByteArrayList figures; // learn-engine: the count on each page
    bool write = false; // learn-engine: into the definitions file
};

// Whether `input` names standard input: "-" or /dev/stdin.
bool isStandardInput(const QString &input);

// The outcome of reading the command line: options to run with, or an exit
// status with the text to print (help and version on standard output,
// errors on standard error).
struct ParsedArguments
{
    std::optional<CliOptions> options;
    int exitStatus = 0;
    QString output;
    QString error;
};

// Reads `arguments` (the program name first). Checks only the command line
// itself; files are checked by checkFiles().
ParsedArguments parseArguments(const QStringList &arguments);

// The dbconfig.dat the options read: the one in the --config folder, else
// the one the program finds from `programFolder` (its own folder, the
// user's, the system's); null when there is none.
QString configurationFile(const CliOptions &options, const QString &programFolder);

// The engine table the options run with: the --engines file (whose damage
// is an error), else engines.ini of the --config folder, of `programFolder`
// or of the user's configuration folder (whose damage is a notice, the
// built-in table then being used), else the built-in table.
struct EngineFile;
EngineFile engineTableFor(const CliOptions &options, const QString &programFolder);

// The file engineTableFor() reads; null when the built-in table is used.
QString engineFilePath(const CliOptions &options, const QString &programFolder);

// Checks the files the options name: the configuration folder exists and
// every input can be read. The first problem found, or a null string.
QString checkFiles(const CliOptions &options);
