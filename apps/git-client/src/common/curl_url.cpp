/*
 * Wraps libcurl's URL handle so that its memory is released on every path, and decodes single hex
 * digits.
 */
#include "common/curl_url.hpp"

namespace gc {

CurlUrlPtr parse_curl_url(std::string_view text, unsigned int flags) {
    CurlUrlPtr url(curl_url());
    if (!url) return nullptr;
    // A string_view need not end in a null byte, which curl_url_set expects.
    const std::string owned(text);
    if (curl_url_set(url.get(), CURLUPART_URL, owned.c_str(), flags) != CURLUE_OK) return nullptr;
    return url;
}

std::optional<std::string> curl_url_part(CURLU* url, CURLUPart part, unsigned int flags) {
    char* value = nullptr;
    if (curl_url_get(url, part, &value, flags) != CURLUE_OK || value == nullptr) return std::nullopt;
    // Copied first because curl allocated the text and curl_free releases it.
    std::string copy(value);
    curl_free(value);
    return copy;
}

int hex_digit_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace gc
