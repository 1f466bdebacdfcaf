// CountValue and CompareCounts against a plain reading of the number rule.
#include "FuzzCheck.h"
#include "ReferenceText.h"
#include "RowCompare.h"

#include <fuzzer/FuzzedDataProvider.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzedDataProvider input(data, size);
    // Takes at most 64 bytes and may end earlier at a marker in the input; the second text gets
    // what remains, so either can be empty.
    const QByteArray first = QByteArray::fromStdString(input.ConsumeRandomLengthString(64));
    const QByteArray second = QByteArray::fromStdString(input.ConsumeRemainingBytesAsString());
    const qint32 a = reference::countValue(first);
    const qint32 b = reference::countValue(second);
    fuzzCheck("CountValue", QByteArray::number(CountValue(first)), QByteArray::number(a));
    fuzzCheck("CountValue", QByteArray::number(CountValue(second)), QByteArray::number(b));
    // Gives the sign without subtracting the counts, which could overflow: 3 against 5 gives 0 - 1
    // = -1.
    const int expected = (a > b) - (a < b);
    fuzzCheck("CompareCounts", QByteArray::number(CompareCounts(first, second)),
        QByteArray::number(expected));
    // Swapping the arguments must flip the sign and keep 0 for equal counts.
    if (CompareCounts(second, first) != -expected)
        std::abort();
    return 0;
}
