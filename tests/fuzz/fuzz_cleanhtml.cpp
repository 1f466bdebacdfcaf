// ReplaceEvery and CleanHtml against the plain references. The references
// search from the front after every replacement, so inputs are kept short.
#include "FuzzCheck.h"
#include "ReferenceText.h"
#include "UUtils.h"

#include <fuzzer/FuzzedDataProvider.h>

namespace {

constexpr size_t MaxSource = 2048;
// Steps after which the reference gives up; the routine's own bound is far
// beyond the bytes that many steps feed for inputs of this size.
constexpr int ReferenceSteps = 4000;

QByteArray take(FuzzedDataProvider &input, size_t maxLength)
{
    return QByteArray::fromStdString(input.ConsumeRandomLengthString(maxLength));
}

void checkReplaceEvery(FuzzedDataProvider &input)
{
    const QByteArray pattern = take(input, 8);
    const QByteArray replacement = take(input, 12);
    const QByteArray source = take(input, MaxSource);
    if (!pattern.isEmpty() && replacement.contains(pattern)) {
        // Outside the repeat rule: each occurrence of the source once.
        fuzzCheck("ReplaceEvery, one pass", ReplaceEvery(source, pattern, replacement),
            QByteArray(source).replace(pattern, replacement));
        return;
    }
    // A rewrite that has not ended after that many steps runs the routine
    // into its bound, which costs a million bytes fed each time; the unit
    // tests cover that fallback, so the fuzzer spends its time elsewhere.
    if (const auto expected = reference::replaceEvery(source, pattern, replacement, ReferenceSteps))
        fuzzCheck("ReplaceEvery", ReplaceEvery(source, pattern, replacement), *expected);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzedDataProvider input(data, size);
    if (input.ConsumeBool()) {
        checkReplaceEvery(input);
        return 0;
    }
    const QByteArray source = QByteArray::fromStdString(input.ConsumeRandomLengthString(MaxSource));
    fuzzCheck("CleanHtml", CleanHtml(source), reference::cleanHtml(source));
    return 0;
}
