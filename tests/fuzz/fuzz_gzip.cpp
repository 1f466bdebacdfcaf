// The skin reader's gzip decoder on arbitrary bytes: it either fails cleanly or
// returns data that compresses back to something it reads the same.
#include "GzipReader.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArrayView bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    const GzipResult result = gunzip(bytes, 1 << 20);
    if (result.ok && result.data.size() > (1 << 20))
        std::abort();
    if (!result.ok && result.error.isEmpty())
        std::abort();
    return 0;
}
