/*
 * Cleans a commit message by the repository's settings and tells whether the result counts as
 * empty. message_cleanup_of reads the mode and comment character from a configuration snapshot.
 * When it reports an automatic character, automatic_comment_char has to pick one for the message
 * at hand before cleaned_message runs, because cleaned_message takes one fixed char. Both
 * stripping modes go through strip, while message_is_empty walks the lines itself and changes
 * nothing.
 */
#include "operations/message_cleanup.hpp"

#include <fmt/format.h>

#include <string>
#include <string_view>

#include "common/git_handles.hpp"

namespace gc {
namespace {

// git's own isspace: \v and \f are not white space to it.
bool git_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// A null `comment` turns the comment test off. Blank lines are counted, not written, so a run of
// them costs one line feed and only once a later line has text: "\n\na \n\n\nb" becomes
// "a\n\nb\n".
std::string strip(std::string_view text, const char* comment) {
    std::string out;
    out.reserve(text.size() + 1);
    std::size_t empties = 0;
    for (std::size_t start = 0; start < text.size();) {
        const std::size_t eol = text.find('\n', start);
        const std::size_t next = eol == std::string_view::npos ? text.size() : eol + 1;
        std::string_view line = text.substr(start, next - start);
        start = next;
        // The line still holds its line feed here, so front() is valid for a blank line too. A
        // skipped comment leaves `empties` alone, so blank lines on both sides of it merge into
        // one run.
        if (comment != nullptr && line.front() == *comment) continue;
        while (!line.empty() && git_space(line.back())) line.remove_suffix(1);
        if (line.empty()) {
            ++empties;
            continue;
        }
        if (empties > 0 && !out.empty()) out.push_back('\n');
        empties = 0;
        out.append(line);
        out.push_back('\n');
    }
    return out;
}

}  // namespace

std::string strip_space(std::string_view text) { return strip(text, nullptr); }

std::string strip_space_and_comments(std::string_view text, char comment) { return strip(text, &comment); }

std::string complete_line(std::string_view text) {
    std::string out(text);
    if (!out.empty() && out.back() != '\n') out.push_back('\n');
    return out;
}

Result<char> automatic_comment_char(std::string_view text) {
    std::string candidates = "#;@!$%^&|:";
    if (text.find('#') == std::string_view::npos) return '#';
    const auto take = [&](char c) {
        // Blanking a taken candidate instead of erasing it keeps the order of preference. For
        // "#1\n;x" both '#' and ';' are blanked and '@' is returned.
        if (const std::size_t at = candidates.find(c); at != std::string::npos) candidates[at] = ' ';
    };
    // The first line follows no line break, so the loop below would miss it.
    if (!text.empty()) take(text.front());
    for (std::size_t i = 0; i + 1 < text.size(); ++i) {
        if (text[i] == '\n' || text[i] == '\r') take(text[i + 1]);
    }
    const std::size_t free = candidates.find_first_not_of(' ');
    if (free == std::string::npos) {
        return fail("cannot commit: every comment character git can choose (core.commentChar=auto) starts a line "
                    "of the message");
    }
    return candidates[free];
}

std::string cleaned_message(std::string_view text, CleanupMode mode, char comment) {
    switch (mode) {
        case CleanupMode::Verbatim: return std::string(text);
        case CleanupMode::Whitespace: return strip_space(text);
        case CleanupMode::Strip: return strip_space_and_comments(text, comment);
    }
    // Reached only when `mode` holds a value outside the enumerators.
    return std::string(text);
}

bool message_is_empty(std::string_view text, CleanupMode mode) {
    // An empty verbatim message falls through, the loop runs zero times and the answer is true.
    if (mode == CleanupMode::Verbatim && !text.empty()) return false;
    constexpr std::string_view SIGN_OFF = "Signed-off-by: ";
    for (std::size_t start = 0; start < text.size();) {
        // Without a further line feed `eol` is clamped to the size, and `start` then moves past
        // the end and stops the loop.
        const std::size_t eol = std::min(text.find('\n', start), text.size());
        const std::string_view line = text.substr(start, eol - start);
        start = eol + 1;
        if (line.starts_with(SIGN_OFF)) continue;
        for (const char c : line) {
            if (!git_space(c)) return false;
        }
    }
    return true;
}

Result<MessageCleanup> message_cleanup_of(git_repository* repository) {
    git_config* raw = nullptr;
    TRY(with_context(git_check(git_repository_config_snapshot(&raw, repository)), "cannot read the configuration"));
    const ConfigPtr config(raw);
    MessageCleanup cleanup;
    // The length is counted in bytes, so an empty value and a single character that takes several
    // UTF-8 bytes are both refused.
    if (const auto comment = config_string(config.get(), "core.commentChar")) {
        if (*comment == "auto") {
            cleanup.automatic_comment = true;
        } else if (comment->size() == 1) {
            cleanup.comment = comment->front();
        } else {
            return fail("cannot commit: core.commentChar should only be one character");
        }
    }
    const auto mode = config_string(config.get(), "commit.cleanup");
    // Without an editor git cleans "default" and "scissors" as "whitespace": there is no comment
    // block and no scissors line of its own to take off.
    if (!mode || *mode == "default" || *mode == "whitespace" || *mode == "scissors") return cleanup;
    if (*mode == "verbatim") {
        cleanup.mode = CleanupMode::Verbatim;
    } else if (*mode == "strip") {
        cleanup.mode = CleanupMode::Strip;
    } else {
        return fail(fmt::format("cannot commit: commit.cleanup is '{}', which is not a cleanup mode (default, "
                                "strip, whitespace, verbatim or scissors)",
                                *mode));
    }
    return cleanup;
}

}  // namespace gc
