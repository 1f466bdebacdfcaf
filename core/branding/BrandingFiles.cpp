#include "BrandingFiles.h"

QByteArray fileNamePart(QByteArrayView setting)
{
    qsizetype start = 0;
    for (qsizetype i = 0; i < setting.size(); ++i) {
        const char c = setting[i];
        if (c == '/' || c == '\\' || c == ':')
            start = i + 1;
    }
    const QByteArrayView name = setting.sliced(start);
    if (name == "." || name == "..")
        return {};
    return name.toByteArray();
}
