// A walk of ExtractBetween cuts along one page against the plain reference:
// every result and what is left of the buffer after every cut.
#include "FuzzCheck.h"
#include "ReferenceText.h"
#include "UUtils.h"

#include <fuzzer/FuzzedDataProvider.h>

static QByteArray take(FuzzedDataProvider &input, size_t maxLength)
{
    return QByteArray::fromStdString(input.ConsumeRandomLengthString(maxLength));
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzedDataProvider input(data, size);
    const int cuts = input.ConsumeIntegralInRange(1, 12);
    QList<QPair<QByteArray, QByteArray>> markers;
    for (int i = 0; i < cuts; ++i) {
        QByteArray start = take(input, 24);
        QByteArray end = take(input, 24);
        markers.append(qMakePair(std::move(start), std::move(end)));
    }
    const std::string rest = input.ConsumeRemainingBytesAsString();
    const QByteArray page = QByteArray::fromStdString(rest);

    RunningBuffer running(page);
    QByteArray plain = page;
    for (const auto &[start, end] : markers) {
        const QByteArray expected = reference::extractBetween(plain, start, end);
        fuzzCheck("result", ExtractBetween(running, start, end), expected);
        fuzzCheck("buffer", running.toByteArray(), plain);
    }
    return 0;
}
