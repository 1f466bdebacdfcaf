// One program of the shared-folder test: a main window on the given program
// folder that, once told "go" on its input, fetches <count> pages
// <base>?q=<tag>-<n> and checks that each one is the page of its own phrase.
// Prints "ready" when its window stands, then "<work file>\t<wrong pages>".
#include "FMain.h"

#include <QApplication>
#include <QSocketNotifier>
#include <QTimer>

#include <cstdio>
#include <iostream>
#include <string>

// The page the test's server gives for a phrase.
static QByteArray pageOf(const QByteArray &phrase)
{
    QByteArray page;
    for (int line = 0; line < 200; ++line)
        page += phrase + ' ' + QByteArray::number(line) + "\r\n";
    return page;
}

static QCoro::Task<> run(TfrmMain *window, QByteArray base, QByteArray tag, int count)
{
    int wrong = 0;
    for (int n = 0; n < count; ++n) {
        const QByteArray phrase = tag + '-' + QByteArray::number(n);
        QByteArray page;
        window->fetchFlow()->StopRequested = false;
        const bool fetched = co_await window->FetchPage(base + "?q=" + phrase, page);
        if (!fetched || page != pageOf(phrase))
            ++wrong;
    }
    std::cout << window->workFilePath().toStdString() << '\t' << wrong << std::endl;
    QCoreApplication::exit(0);
}

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    if (argc != 5)
        return 2;
    TfrmMain window(QString::fromLocal8Bit(argv[1]));
    std::cout << "ready" << std::endl;
    std::string line;
    if (!std::getline(std::cin, line) || line != "go")
        return 3;
    QTimer::singleShot(0, &window, [&] { run(&window, argv[2], argv[3], std::atoi(argv[4])); });
    return app.exec();
}
