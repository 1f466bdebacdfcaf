// The security image page's values against the reference cuts: random, then
// seed after it, then the image address after that, "&amp;" turned into "&".
#include "FuzzCheck.h"
#include "ReferenceText.h"
#include "Suggestions.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray page(
        reinterpret_cast<const char *>(data), qsizetype(std::min<size_t>(size, 16384)));
    const SecurityImagePage actual = readSecurityImagePage(page);
    const reference::SecurityImage expected = reference::securityImage(page);
    fuzzCheck("RandomValue", actual.RandomValue, expected.random);
    fuzzCheck("SeedValue", actual.SeedValue, expected.seed);
    fuzzCheck("ImageUrl", actual.ImageUrl, expected.imageUrl);
    if (actual.ImageUrl.contains("&amp;"))
        fuzzMismatch("ImageUrl keeps &amp;", actual.ImageUrl, expected.imageUrl);
    // The prompt test is a plain search with exactly this letter case.
    if (asksForSecurityImage(page) != page.contains("Please enter the characters in the image"))
        std::abort();
    return 0;
}
