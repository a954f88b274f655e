/*
 * Turns the credential helpers in Git's configuration into a user name and password for http and
 * https remotes. build_credential_scopes reads the configuration once per URL and leaves a
 * CredentialScope with the helper entries in order and the fields that describe the remote.
 * run_credential_helpers then walks those entries: helper_command works out how to start each one,
 * run_helper runs it with the scope written as key=value lines, and the answer is read line by
 * line. What one helper tells is kept for the next until both halves are known, all against a
 * single deadline. Strings that hold secrets are overwritten before their memory is given back, so
 * moves and early returns here are arranged around wipe.
 */
#include "transport/credential_helpers.hpp"

#include <string.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "common/curl_url.hpp"
#include "common/git_handles.hpp"
#include "common/text.hpp"
#include "net/bounded_command.hpp"

namespace gc {
namespace {

namespace bounded = net::bounded_command;

// In bytes, for each run of a helper. An answer cut at this size is not refused outright:
// run_credential_helpers drops its last, incomplete line and reads the rest.
constexpr std::size_t HELPER_OUTPUT_LIMIT = 65'536;

// These failures carry fixed text only, so neither a helper's output nor a user name ends up in an
// error message.
constexpr const char* NOT_VALID_TEXT = "Git credential helper is not valid text";
constexpr const char* INVALID_USERNAME = "invalid credential username";
constexpr const char* HELPER_TIMED_OUT = "Git credential helper timed out";
constexpr const char* UNTERMINATED_QUOTE = "unterminated Git helper executable quote";
constexpr const char* QUOTE_BOUNDARY = "Git helper executable quote must end at an argument boundary";
constexpr const char* INVALID_QUOTING = "invalid quoting in Git credential helper";
constexpr const char* EMPTY_HELPER = "empty Git credential helper";
constexpr const char* NEEDS_SHELL = "configured Git credential helper requires an installed shell for expansion";
constexpr const char* FAILED_OR_TIMED_OUT = "Git credential helper failed or timed out";
constexpr const char* INVALID_OUTPUT = "Git credential helper returned invalid text";
constexpr const char* NO_ANSWER = "authentication failed: configure a Git credential helper";


// ---- URLs ----------------------------------------------------------------------------------

struct HttpUrl {
    std::string protocol;
    std::string host;    // with ":port" when the port is not the scheme's default
    std::string origin;  // protocol "://" host
    std::string path;    // without leading "/"
    std::optional<std::string> username;
};

// Only http and https URLs; everything else (scp-like paths, ssh://, file://) has no scope.
std::optional<HttpUrl> parse_http_url(std::string_view text) {
    const CurlUrlPtr url = parse_curl_url(text, 0);
    if (!url) return std::nullopt;
    HttpUrl parsed;
    auto scheme = curl_url_part(url.get(), CURLUPART_SCHEME, 0);
    if (!scheme || (*scheme != "http" && *scheme != "https")) return std::nullopt;
    parsed.protocol = *scheme;
    auto host = curl_url_part(url.get(), CURLUPART_HOST, 0);
    if (!host || host->empty()) return std::nullopt;
    // Host names compare without case, and an origin is serialized in lower case.
    std::transform(host->begin(), host->end(), host->begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    parsed.host = *host;
    // Without a port, or with the scheme's default written out, curl reports none.
    if (auto port = curl_url_part(url.get(), CURLUPART_PORT, CURLU_NO_DEFAULT_PORT)) parsed.host += ":" + *port;
    parsed.origin = parsed.protocol + "://" + parsed.host;
    std::string path = curl_url_part(url.get(), CURLUPART_PATH, 0).value_or("");
    // For a path of nothing but slashes the search finds no position, and the minimum turns that
    // into the path's length, so the result is empty instead of substr throwing. "/team/repo.git"
    // becomes "team/repo.git".
    parsed.path = path.substr(std::min(path.find_first_not_of('/'), path.size()));
    // Not decoded: the helper gets the user name as the URL spells it.
    if (auto user = curl_url_part(url.get(), CURLUPART_USER, 0); user && !user->empty()) parsed.username = *user;
    return parsed;
}

// ---- configuration -------------------------------------------------------------------------

struct HelperList {
    std::vector<std::string> helpers;
    // Set by the callback, which can hand back only an integer through libgit2. It lets
    // read_helpers tell unreadable text from a failure of the library itself.
    bool invalid = false;
};

// Called by libgit2 for each value of the key, in configuration order; payload is the HelperList
// given by read_helpers. A nonzero return ends the walk.
int collect_helper(const git_config_entry* entry, void* payload) {
    auto* list = static_cast<HelperList*>(payload);
    // A bare key without "=" has no value at all, which is no command either.
    auto value = utf8_or_none(entry->value);
    if (!value) {
        list->invalid = true;
        return GIT_EUSER;
    }
    if (value->empty()) {
        // An empty value resets the list, as Git defines it. With the values "cache", "" and
        // "store", only "store" is left.
        list->helpers.clear();
    } else {
        list->helpers.push_back(std::move(*value));
    }
    return 0;
}

// Appends to the list instead of replacing it. The caller passes the same list for the general and
// the specific section, so an empty helper in the second also discards what the first contributed.
Status read_helpers(git_config* config, const std::string& prefix, HelperList& list) {
    std::string key = prefix + ".helper";
    int code = git_config_get_multivar_foreach(config, key.c_str(), nullptr, collect_helper, &list);
    // Has to come before the look at code, which in this case only holds the callback's own
    // GIT_EUSER and would give a less useful message.
    if (list.invalid) return fail(NOT_VALID_TEXT);
    if (code == GIT_ENOTFOUND) return ok();
    return with_contextf(git_check(code), "read {}", key);
}

// A missing key gives nullopt and is no error. A key set to an empty string gives an empty string,
// which counts as configured and stops the caller's fallback to the general section.
Result<std::optional<std::string>> read_string(git_config* config, const std::string& key) {
    Buf value;
    int code = git_config_get_string_buf(&value.value, config, key.c_str());
    if (code == GIT_ENOTFOUND) return std::nullopt;
    TRY(with_contextf(git_check(code), "read {}", key));
    return std::optional<std::string>(std::string(value.value.ptr, value.value.size));
}

// Three outcomes matter here: unset, false and true. Were unset reported as false, a general
// setting could never apply when the specific one is absent.
Result<std::optional<bool>> read_bool(git_config* config, const std::string& key) {
    int value = 0;
    int code = git_config_get_bool(&value, config, key.c_str());
    if (code == GIT_ENOTFOUND) return std::nullopt;
    TRY(with_contextf(git_check(code), "read {}", key));
    return std::optional<bool>(value != 0);
}

// Nullopt means the URL is not http or https and has no credentials to look up; an error means the
// configuration could not be read.
Result<std::optional<CredentialScope>> scope_for(git_config* config, std::string_view url) {
    auto parsed = parse_http_url(url);
    if (!parsed) return std::nullopt;
    const std::string general = "credential";
    const std::string specific = "credential." + parsed->origin;

    CredentialScope scope;
    scope.url = std::string(url);
    scope.protocol = parsed->protocol;
    scope.host = parsed->host;

    HelperList list;
    // General helpers are read first, so they are also asked first, and a reset in the specific
    // section can remove them.
    TRY(read_helpers(config, general, list));
    TRY(read_helpers(config, specific, list));
    scope.helpers = std::move(list.helpers);

    std::optional<std::string> configured_user = TRY(read_string(config, specific + ".username"));
    if (!configured_user) configured_user = TRY(read_string(config, general + ".username"));
    // A user name in the URL wins over the specific section, which wins over the general one.
    // run_credential_helpers does not read this field: its caller passes the user name separately.
    scope.username = parsed->username ? parsed->username : configured_user;

    // An explicit false for this origin overrides a general true, since the general key is read
    // only when the specific one is unset.
    std::optional<bool> use_path = TRY(read_bool(config, specific + ".useHttpPath"));
    if (!use_path) use_path = TRY(read_bool(config, general + ".useHttpPath"));
    // Without this the path stays unset and credential_input writes no path line, so helpers see
    // one request for the whole host.
    if (use_path.value_or(false)) scope.path = parsed->path;
    return std::optional<CredentialScope>(std::move(scope));
}

// ---- helper entries ------------------------------------------------------------------------

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// Accepts UNC-like prefixes with either slash and a drive letter followed by a colon and a slash:
// "C:/x" and "C:\x" pass, "C:x" does not. Such paths need their own parsing because a POSIX split
// would eat the backslashes.
bool starts_like_windows_absolute(std::string_view text) {
    if (text.starts_with("\\\\") || text.starts_with("//")) return true;
    return text.size() >= 3 && ((text[0] >= 'A' && text[0] <= 'Z') || (text[0] >= 'a' && text[0] <= 'z')) &&
           text[1] == ':' && (text[2] == '/' || text[2] == '\\');
}

// A single quote cannot be escaped inside single quotes, so each one closes the string, adds an
// escaped quote and opens it again: it's becomes 'it'\''s'.
std::string single_quoted(std::string_view text) {
    std::string quoted = "'";
    for (char c : text) {
        if (c == '\'') {
            quoted += "'\\''";
        } else {
            quoted += c;
        }
    }
    quoted += '\'';
    return quoted;
}

// The words a POSIX shell would make of the text, without any of its expansions. Written here
// because the C library's wordexp(3) is the only ready splitter and it expands variables, tilde
// and globs and, unless told not to, substitutes commands: a configured helper line must
// never run anything while it is only being cut into words.
std::optional<std::vector<std::string>> split_shell_words(std::string_view text) {
    std::vector<std::string> words;
    std::string word;
    // Kept apart from word being empty, because a pair of quotes with nothing between them is
    // still a word. The text a '' b gives three words, the middle one empty.
    bool in_word = false;
    std::size_t i = 0;
    while (i < text.size()) {
        char c = text[i];
        if (c == ' ' || c == '\t' || c == '\n') {
            if (in_word) words.push_back(std::move(word));
            // A moved-from string has unspecified contents, so it must be cleared before the next
            // word is collected in it.
            word.clear();
            in_word = false;
            ++i;
        } else if (c == '\\') {
            // A backslash with nothing after it, like a quote left open, makes the whole text
            // invalid instead of giving a guessed word.
            if (i + 1 == text.size()) return std::nullopt;
            // Backslash and line feed join lines and make no character.
            if (text[i + 1] != '\n') {
                word += text[i + 1];
                in_word = true;
            }
            i += 2;
        } else if (c == '\'') {
            std::size_t close = text.find('\'', i + 1);
            if (close == std::string_view::npos) return std::nullopt;
            // Appends to the current word rather than starting one, so adjoining pieces merge:
            // ab'c d'e is the single word "abc de".
            word.append(text.substr(i + 1, close - i - 1));
            in_word = true;
            i = close + 1;
        } else if (c == '"') {
            std::size_t j = i + 1;
            for (;;) {
                if (j >= text.size()) return std::nullopt;
                char d = text[j];
                if (d == '"') break;
                // Inside double quotes a backslash escapes only these.
                if (d == '\\' && j + 1 < text.size() && std::strchr("$`\"\\\n", text[j + 1]) != nullptr) {
                    if (text[j + 1] != '\n') word += text[j + 1];
                    j += 2;
                    continue;
                }
                // Also reached by a backslash before any other character, which then stays in the
                // word: "a\b" in double quotes keeps its backslash, while "a\$b" gives a$b.
                word += d;
                ++j;
            }
            in_word = true;
            i = j + 1;
        } else {
            word += c;
            in_word = true;
            ++i;
        }
    }
    if (in_word) words.push_back(std::move(word));
    return words;
}

// Whether running the words directly could differ from what sh would do with the line.
bool needs_shell(std::string_view line) {
    enum class Quote { None, Single, Double } quote = Quote::None;
    // True only where a new word could begin, since "#" opens a comment there and nowhere else: "x
    // #y" needs the shell, "x#y" does not.
    bool word_start = true;
    for (std::size_t i = 0; i < line.size(); ++i) {
        char c = line[i];
        switch (quote) {
        case Quote::Single:
            // Nothing is special to sh inside single quotes, so only the closing quote is looked
            // for.
            if (c == '\'') quote = Quote::None;
            break;
        case Quote::Double:
            if (c == '\\') {
                // Steps over the escaped character, so that an escaped quote does not end the
                // string and an escaped dollar sign does not count as an expansion.
                ++i;
            } else if (c == '"') {
                quote = Quote::None;
            } else if (c == '$' || c == '`') {
                return true;
            }
            break;
        case Quote::None:
            if (c == '\\') {
                ++i;
                word_start = false;
                continue;
            }
            if (c == '\'') quote = Quote::Single;
            if (c == '"') quote = Quote::Double;
            if (std::strchr("&()*;<>?[~|$`", c) != nullptr) return true;
            // A line feed ends a command and "#" starts a comment: sh would run less than
            // the words say.
            if (c == '\n' || (c == '#' && word_start)) return true;
            word_start = c == ' ' || c == '\t';
            break;
        }
    }
    return false;
}

// ---- the exchange --------------------------------------------------------------------------

bool has_line_break_or_nul(std::string_view text) { return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos; }

// Sized up front so that no reallocation leaves a copy of the user name in freed memory.
std::string credential_input(const CredentialScope& scope, const std::string* username) {
    // The numbers are the lengths of "protocol=" and "host=", then the line feeds and the closing
    // blank line. For https and example.com that is 9+5+1+5+11+1+1 = 33 bytes. A line added below
    // must be counted here as well, or append may reallocate.
    std::size_t size = 9 + scope.protocol.size() + 1 + 5 + scope.host.size() + 1 + 1;
    if (scope.path) size += 5 + scope.path->size() + 1;
    if (username) size += 9 + username->size() + 1;
    std::string input;
    input.reserve(size);
    input.append("protocol=").append(scope.protocol).append("\n");
    input.append("host=").append(scope.host).append("\n");
    if (scope.path) input.append("path=").append(*scope.path).append("\n");
    if (username) input.append("username=").append(*username).append("\n");
    // The blank line ends the request in Git's credential protocol.
    input.append("\n");
    return input;
}

// Rounds up, so 0.3 ms left counts as 1 ms and not as zero. The result is zero or negative only
// once the deadline has been reached.
std::chrono::milliseconds time_left(std::chrono::steady_clock::time_point deadline) {
    return std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
}

// Holds a pointer, so it must be declared after the string it wipes: destruction runs in reverse
// order, and the string has to be alive still.
struct WipeOnExit {
    std::string* text;
    ~WipeOnExit() { wipe(*text); }
};

// What the helpers have told so far; a user name given by the caller counts as told.
struct Known {
    std::string user;
    std::string password;
    // A flag rather than a test for an empty string, because an answer of "username=" with nothing
    // after it also counts as told.
    bool has_user = false;
    bool has_password = false;
    Known() = default;
    // Copying is ruled out so that the secrets do not multiply by accident.
    Known(const Known&) = delete;
    Known& operator=(const Known&) = delete;
    ~Known() {
        wipe(user);
        wipe(password);
    }
};

void wipe_completed(bounded::Completed& completed) {
    wipe(completed.standard_output);
    wipe(completed.standard_error);
}

Result<bounded::Completed> run_helper(const HelperCommand& command, std::string_view input,
                                      std::chrono::steady_clock::time_point deadline) {
    // The shell is tried first, and "get" is appended as the operation asked of the helper. An
    // entry "cache --timeout=300" arrives as the line "git credential-cache --timeout=300 get".
    auto ran = bounded::run("sh", {"-c", command.shell_command + " get"}, input, HELPER_OUTPUT_LIMIT,
                            time_left(deadline));
    // Only a missing sh leads to the direct run. Any other failure, a timeout included, must not
    // start the helper a second time.
    if (!ran && ran.error().kind == bounded::Failure::Kind::NotFound) {
        // "!" snippets have no direct form, so they need the shell as much as a line with
        // expansions does.
        if (command.needs_shell || command.direct.empty()) return fail(NEEDS_SHELL);
        std::vector<std::string> arguments(command.direct.begin() + 1, command.direct.end());
        arguments.push_back("get");
        // The time left is worked out anew, so both attempts share the one deadline.
        ran = bounded::run(command.direct.front(), arguments, input, HELPER_OUTPUT_LIMIT, time_left(deadline));
    }
    if (!ran) return fail(FAILED_OR_TIMED_OUT);
    return std::move(*ran);
}

// The value of a "key=" line. Always on the heap: moving a string whose bytes live inline
// copies them and leaves them behind, while a heap buffer moves by pointer.
std::string line_value(std::string_view line, std::string_view key) {
    std::string value;
    // At least 32 bytes, which is more than the common standard libraries store inline. For
    // "username=al" the value needs only 2, and without the minimum it would sit inside the string
    // object.
    value.reserve(std::max<std::size_t>(line.size() - key.size(), 32));
    value.append(line.substr(key.size()));
    return value;
}

}  // namespace

// ---- public --------------------------------------------------------------------------------

void wipe(std::string& text) {
    // Growing to the capacity first makes the bytes past size() (a longer earlier value, or a
    // moved-from inline buffer) part of the string, so they are zeroed too.
    text.resize(text.capacity());
    // Unlike a plain memset, this call is not dropped by the optimizer when the string is never
    // read again.
    explicit_bzero(text.data(), text.size());
    text.clear();
}

SecretCredentials::SecretCredentials(std::string user, std::string secret)
    : username(std::move(user)), password(std::move(secret)) {
    // The parameters are wiped although they were moved from: a short string is copied out of its
    // inline buffer, and the old bytes stay behind.
    wipe(user);
    wipe(secret);
}

SecretCredentials::SecretCredentials(SecretCredentials&& other) noexcept
    : username(std::move(other.username)), password(std::move(other.password)) {
    wipe(other.username);
    wipe(other.password);
}

SecretCredentials& SecretCredentials::operator=(SecretCredentials&& other) noexcept {
    // Without this check, assigning an object to itself would wipe the credentials before moving
    // them.
    if (this != &other) {
        // The old values go first, since the move assignments may free their buffers or hand them
        // to the other object.
        wipe(username);
        wipe(password);
        username = std::move(other.username);
        password = std::move(other.password);
        wipe(other.username);
        wipe(other.password);
    }
    return *this;
}

SecretCredentials::~SecretCredentials() {
    wipe(username);
    wipe(password);
}

// Gives no scope, one or two, with the fetch URL's first. URLs that are not http or https are left
// out silently, and equal scopes are not merged.
Result<std::vector<CredentialScope>> build_credential_scopes(git_config* config, std::string_view url,
                                                             const std::optional<std::string>& push_url) {
    std::vector<CredentialScope> scopes;
    if (auto scope = TRY(scope_for(config, url))) scopes.push_back(std::move(*scope));
    if (push_url) {
        if (auto scope = TRY(scope_for(config, *push_url))) scopes.push_back(std::move(*scope));
    }
    return scopes;
}

// Fills in two forms of the same command: a line for sh, and a word list for running without it.
// Neither contains the final "get", which run_helper adds.
Result<HelperCommand> helper_command(std::string_view entry) {
    HelperCommand command;
    // Tested before trimming, so the mark counts only as the very first character. The rest is
    // shell code left unsplit, and direct stays empty.
    if (entry.starts_with("!")) {
        command.shell_command = std::string(entry.substr(1));
        command.needs_shell = true;
        return command;
    }
    std::string_view trimmed = trim(entry);
    char quote = !trimmed.empty() && (trimmed[0] == '"' || trimmed[0] == '\'') ? trimmed[0] : '\0';
    // The opening quote is passed over only for the test of the path's form. Anything but a
    // Windows-style path is split from trimmed, quotes included.
    std::string_view start = quote != '\0' ? trimmed.substr(1) : trimmed;

    std::vector<std::string> words;
    if (starts_like_windows_absolute(start)) {
        std::string_view executable, rest;
        if (quote != '\0') {
            // The next quote of the same kind closes the path; backslashes before it are plain
            // path characters, not escapes.
            std::size_t close = start.find(quote);
            if (close == std::string_view::npos) return fail(UNTERMINATED_QUOTE);
            executable = start.substr(0, close);
            rest = start.substr(close + 1);
            if (!rest.empty() && !is_space(rest[0])) return fail(QUOTE_BOUNDARY);
        } else {
            std::size_t end = 0;
            while (end < start.size() && !is_space(start[end])) ++end;
            executable = start.substr(0, end);
            rest = start.substr(end);
        }
        auto rest_words = split_shell_words(rest);
        if (!rest_words) return fail(INVALID_QUOTING);
        // Single quotes keep sh from consuming the backslashes. C:\bin\h.exe --x becomes
        // 'C:\bin\h.exe' --x for the shell, while the word list gets the bare path and "--x".
        command.shell_command = single_quoted(executable) + std::string(rest);
        words.emplace_back(executable);
        std::move(rest_words->begin(), rest_words->end(), std::back_inserter(words));
    } else {
        auto split = split_shell_words(trimmed);
        if (!split) return fail(INVALID_QUOTING);
        words = std::move(*split);
        command.shell_command = std::string(trimmed);
    }
    // Catches a blank entry, which has no words, and one such as '' whose first word is empty.
    if (words.empty() || words.front().empty()) return fail(EMPTY_HELPER);

    const std::string& first = words.front();
    if (first.starts_with("/") || starts_like_windows_absolute(first)) {
        command.direct = std::move(words);
    } else {
        // A bare name stands for a Git subcommand: "cache --timeout=300" becomes git,
        // credential-cache, --timeout=300. The name is copied into the list before the remaining
        // words are moved, as first refers into words.
        command.direct = {"git", "credential-" + first};
        std::move(words.begin() + 1, words.end(), std::back_inserter(command.direct));
        command.shell_command = "git credential-" + std::string(trimmed);
    }
    // Judged on the finished line, where a Windows path is already inside single quotes, so its
    // characters do not ask for a shell.
    command.needs_shell = needs_shell(command.shell_command);
    return command;
}

Result<SecretCredentials> run_credential_helpers(const CredentialScope& scope,
                                                 const std::optional<std::string>& username,
                                                 std::chrono::steady_clock::time_point deadline) {
    // A line feed in the name would add lines of its own to the request, which is made of one
    // key=value pair per line.
    if (username && has_line_break_or_nul(*username)) return fail(INVALID_USERNAME);
    Known known;
    if (username) {
        known.user = *username;
        known.has_user = true;
    }

    for (const std::string& entry : scope.helpers) {
        // An error from here, from helper_command or from run_helper ends the whole search. Only a
        // nonzero exit status or an incomplete answer moves on to the next helper.
        if (time_left(deadline) <= std::chrono::milliseconds::zero()) return fail(HELPER_TIMED_OUT);
        HelperCommand command = TRY(helper_command(entry));
        // Includes a user name learned from an earlier helper, so a later one can look up the
        // password that belongs to it.
        std::string input = credential_input(scope, known.has_user ? &known.user : nullptr);
        WipeOnExit input_wipe{&input};

        bounded::Completed answer = TRY(run_helper(command, input, deadline));
        // Covers every way out of this round, the continue and the early returns included. The
        // views taken from the output below are used only while it lives.
        struct CompletedWipe {
            bounded::Completed& completed;
            ~CompletedWipe() { wipe_completed(completed); }
        } answer_wipe{answer};
        wipe(answer.standard_error);
        if (answer.exit_status != 0) continue;

        std::string_view text = answer.standard_output;
        // A cut answer ends in the middle of a line, and half a password is a wrong password.
        if (answer.output_truncated) text = text.substr(0, text.rfind('\n') + 1);
        if (!is_valid_utf8(text)) return fail(INVALID_OUTPUT);

        // Within one answer the first line of each kind counts and repeats are ignored. Other keys
        // are skipped.
        bool user_line_seen = false, password_line_seen = false;
        while (!text.empty()) {
            std::size_t end = text.find('\n');
            std::string_view line = text.substr(0, end);
            text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
            if (line.ends_with('\r')) line.remove_suffix(1);
            if (!user_line_seen && line.starts_with("username=")) {
                user_line_seen = true;
                // A user name already known, from the caller or an earlier helper, is kept even if
                // this answer names another.
                if (!known.has_user) {
                    known.user = line_value(line, "username=");
                    known.has_user = true;
                    // It goes into the next helper's request and the HTTP header.
                    if (has_line_break_or_nul(known.user)) return fail(INVALID_USERNAME);
                }
            } else if (!password_line_seen && line.starts_with("password=")) {
                password_line_seen = true;
                // A password may be left from an earlier helper that gave no user name. It is
                // overwritten before the assignment, which may free its buffer.
                wipe(known.password);
                known.password = line_value(line, "password=");
                known.has_password = true;
            }
        }
        // `known` is wiped on the way out whatever the moves leave in it.
        if (known.has_user && known.has_password) {
            return SecretCredentials(std::move(known.user), std::move(known.password));
        }
    }
    // Reached when there are no helpers, or when all of them ran without completing the pair.
    return fail(NO_ANSWER);
}

}  // namespace gc
