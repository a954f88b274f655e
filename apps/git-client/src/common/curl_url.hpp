#pragma once
// libcurl's URL API, the URL parser of the transports and of the credential helpers' scopes.

#include <curl/curl.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/deleter.hpp"

namespace gc {

using CurlUrlPtr = std::unique_ptr<CURLU, Deleter<curl_url_cleanup>>;

// `text` parsed with curl's `flags`; null when curl refuses it.
CurlUrlPtr parse_curl_url(std::string_view text, unsigned int flags);

// One part of a parsed URL as curl gives it with `flags` (0: as stored, still percent-encoded);
// absent when the URL has none.
std::optional<std::string> curl_url_part(CURLU* url, CURLUPart part, unsigned int flags = 0);

// The value of a hexadecimal digit, or -1.
int hex_digit_value(char c);

}  // namespace gc
