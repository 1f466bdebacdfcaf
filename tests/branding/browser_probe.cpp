// Opens its one argument with OpenInBrowser and exits with 0 for true, 1 for
// false. Each start reads the XDG folders afresh, which one test process
// cannot do (GIO reads them once).
#include "UUtils.h"

int main(int argc, char **argv)
{
    if (argc != 2)
        return 2;
    return OpenInBrowser(QByteArray(argv[1])) ? 0 : 1;
}
