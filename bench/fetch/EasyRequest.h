#pragma once

// One request of a plain libcurl loop, the baseline of the client benchmarks.

#include <curl/curl.h>

// Performs the request the handle is set up for: true when it came whole
// with status 200.
inline bool performedWith200(CURL *easy)
{
    long status = 0;
    return curl_easy_perform(easy) == CURLE_OK
        && curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK && status == 200;
}
