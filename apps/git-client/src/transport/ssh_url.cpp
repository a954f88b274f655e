#include "transport/ssh_url.hpp"


#include <fmt/format.h>

#include <cstdlib>
#include <memory>

#include "common/curl_url.hpp"
#include "common/text.hpp"

namespace gc {
namespace {

constexpr std::string_view FORM_MESSAGE = "SSH remote must have host:path or ssh:// form";
constexpr std::string_view INVALID_PARTS = "invalid SSH host, username, or repository path";

// Code points below U+0020 and U+007F..U+009F. The text is checked byte-wise: U+0080..U+009F are
// the two-byte sequences C2 80..C2 9F, and a stray 0x80..0x9F byte is no code point at all.
bool has_control_character(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x20 || byte == 0x7F) return true;
        if (byte == 0xC2 && i + 1 < text.size()) {
            auto next = static_cast<unsigned char>(text[i + 1]);
            if (next >= 0x80 && next <= 0x9F) return true;
        }
    }
    return false;
}

std::string strip_brackets(std::string_view host) {
    while (!host.empty() && host.front() == '[') host.remove_prefix(1);
    while (!host.empty() && host.back() == ']') host.remove_suffix(1);
    return std::string(host);
}

struct WrittenParts {
    std::string host;
    std::uint16_t port = 22;
    std::string username;  // empty when the remote names none
    std::string path;
};

Result<WrittenParts> parse_url_form(std::string_view url) {
    // curl refuses control characters as malformed where a WHATWG parser would drop tabs and
    // line breaks or percent-encode the rest; either way such a remote is unsafe, and it gets
    // the same answer as a control character that arrives through a percent escape.
    if (has_control_character(url)) return fail(std::string(INVALID_PARTS));
    const CurlUrlPtr parsed = parse_curl_url(url, CURLU_NON_SUPPORT_SCHEME);
    if (!parsed) return fail("invalid SSH URL");
    // curl keeps a zone identifier apart; a WHATWG parser has no such thing and refuses it.
    if (curl_url_part(parsed.get(), CURLUPART_ZONEID)) return fail("invalid SSH URL");

    auto scheme = curl_url_part(parsed.get(), CURLUPART_SCHEME).value_or("");
    bool known_scheme = scheme == "ssh" || scheme == "git+ssh" || scheme == "ssh+git";
    // An empty password counts as none, as in WHATWG. "#" and "?" can only ever start a fragment
    // or a query, so their presence is checked on the text: curl drops an empty fragment.
    bool has_password = !curl_url_part(parsed.get(), CURLUPART_PASSWORD).value_or("").empty();
    bool has_query = curl_url_part(parsed.get(), CURLUPART_QUERY).has_value() || url.find('?') != url.npos;
    bool has_fragment = url.find('#') != url.npos;
    if (!known_scheme || has_password || has_query || has_fragment) {
        return fail("unsupported SSH URL components");
    }

    // curl reads "ssh:///path" as the host "path"; WHATWG gives an empty host there.
    std::size_t authority_start = url.find("://") + 3;
    std::size_t authority_end = url.find('/', authority_start);
    std::string_view authority = url.substr(authority_start, authority_end - authority_start);
    std::size_t at = authority.rfind('@');
    std::string_view host_and_port = at == authority.npos ? authority : authority.substr(at + 1);
    auto host = curl_url_part(parsed.get(), CURLUPART_HOST);
    if (!host || host->empty() || host_and_port.empty() || host_and_port.front() == ':') {
        return fail("SSH URL has no host");
    }

    WrittenParts parts;
    parts.host = strip_brackets(*host);
    if (auto port = curl_url_part(parsed.get(), CURLUPART_PORT)) {
        parts.port = static_cast<std::uint16_t>(std::strtoul(port->c_str(), nullptr, 10));
    }
    parts.username = TRY(percent_decode_ssh(curl_url_part(parsed.get(), CURLUPART_USER).value_or("")));

    // curl reports "/" for a URL without any path; WHATWG reports an empty path, which the
    // validation below refuses.
    std::string path = authority_end == url.npos ? "" : curl_url_part(parsed.get(), CURLUPART_PATH).value_or("");
    // Only a literal "/~" loses its slash; an escaped tilde is decoded after this check.
    if (path.starts_with("/~")) path.erase(0, 1);
    parts.path = TRY(percent_decode_ssh(path));
    return parts;
}

Result<WrittenParts> parse_scp_form(std::string_view text) {
    std::size_t separator = text.npos;
    if (std::size_t bracket = text.find('['); bracket != text.npos) {
        std::size_t close = text.find("]:", bracket);
        if (close == text.npos) return fail(std::string(FORM_MESSAGE));
        separator = close + 1;
    } else {
        separator = text.find(':');
        if (separator == text.npos) return fail(std::string(FORM_MESSAGE));
    }
    std::string_view authority = text.substr(0, separator);
    WrittenParts parts;
    parts.path = std::string(text.substr(separator + 1));
    std::string_view host = authority;
    if (std::size_t at = authority.find('@'); at != authority.npos) {
        parts.username = std::string(authority.substr(0, at));
        host = authority.substr(at + 1);
    }
    parts.host = strip_brackets(host);
    return parts;
}

std::optional<std::string> text_variable(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return utf8_or_none(value);
}

}  // namespace

Result<std::string> percent_decode_ssh(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        int high = i + 1 < text.size() ? hex_digit_value(text[i + 1]) : -1;
        int low = i + 2 < text.size() ? hex_digit_value(text[i + 2]) : -1;
        if (high < 0 || low < 0) return fail("invalid percent escape in SSH URL");
        out += static_cast<char>(high * 16 + low);
        i += 2;
    }
    if (!is_valid_utf8(out)) return fail("SSH URL is not UTF-8");
    return out;
}

std::string shell_single_quote(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c == '\'') {
            out += "'\\''";
        } else {
            out += c;
        }
    }
    return out;
}

std::optional<std::string> remote_helper_refusal(std::string_view url) {
    const auto scheme_char = [](char c, bool first) {
        const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        if (first) return letter;
        return letter || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
    };
    std::size_t end = 0;
    while (end < url.size() && scheme_char(url[end], end == 0)) ++end;
    if (end == 0 || !url.substr(end).starts_with("::")) return std::nullopt;
    const std::string_view transport = url.substr(0, end);
    if (transport == "ext") return "the ext:: transport runs a command named in the URL and is not supported";
    if (transport == "fd") return "the fd:: transport talks over file descriptors named in the URL and is not supported";
    return fmt::format("the {0}:: transport needs git's remote helper git-remote-{0}, which is not supported", transport);
}

Result<SshTarget> parse_ssh_target(std::string_view url, GitService service,
                                   const std::optional<std::string>& default_username) {
    // libgit2 takes any URL with a colon that no registered transport claims for the scp-like
    // form; a remote helper's URL would otherwise go out as a host named after the helper.
    if (const auto refusal = remote_helper_refusal(url)) return fail(*refusal);
    // libgit2 hands over bytes; a remote that is not text at all is refused before parsing.
    if (!is_valid_utf8(url)) return fail("SSH URL is not UTF-8");
    WrittenParts parts;
    if (url.find("://") != url.npos) {
        parts = TRY(parse_url_form(url));
    } else {
        parts = TRY(parse_scp_form(url));
    }

    std::optional<std::string> username;
    if (!parts.username.empty()) {
        username = parts.username;
    } else if (default_username) {
        username = default_username;
    } else if (auto user = text_variable("USER")) {
        username = user;
    } else {
        username = text_variable("USERNAME");
    }
    if (!username) return fail("SSH remote needs a username");

    if (parts.host.empty() || username->empty() || parts.path.empty() || parts.path.starts_with('-') ||
        has_control_character(parts.host) || has_control_character(*username) ||
        has_control_character(parts.path)) {
        return fail(std::string(INVALID_PARTS));
    }

    SshTarget target;
    target.host = std::move(parts.host);
    target.port = parts.port;
    target.username = std::move(*username);
    target.path = std::move(parts.path);
    target.command = std::string(service_program(service)) + " '" + shell_single_quote(target.path) + "'";
    return target;
}

}  // namespace gc
