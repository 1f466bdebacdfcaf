#include "NetworkSettings.h"

#include <curl/curl.h>

void NetworkSettings::applyTo(void *easyHandle) const
{
    CURL *easy = easyHandle;
    // Direct connections only, whatever http_proxy and the like say.
    curl_easy_setopt(easy, CURLOPT_PROXY, "");
    curl_easy_setopt(easy, CURLOPT_NOPROXY, "*");
    // A transfer ends when the server ends it, or when it is stopped.
    curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, 0L);
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, long(connectTimeoutMs));
}
