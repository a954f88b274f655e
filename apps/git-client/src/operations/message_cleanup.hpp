#pragma once
// Commit messages cleaned as `git commit` cleans them. This program never opens an editor, so
// every message is cleaned as git cleans one given with -m: commit.cleanup decides, and its
// editor-only modes ("default" stripping comments, "scissors") mean "whitespace" here, as in git
// without an editor.
//
// libgit2's git_message_prettify is not used: it takes \v and \f for trailing white space, which
// git keeps, and knows neither the automatic comment character nor git's rule that a message of
// nothing but Signed-off-by lines is empty.

#include <git2.h>

#include <string>
#include <string_view>

#include "common/error.hpp"

namespace gc {

enum class CleanupMode {
    Verbatim,    // kept byte for byte
    Whitespace,  // white space at line ends, leading and trailing blank lines and runs of them go
    Strip,       // as Whitespace, and comment lines go too
};

struct MessageCleanup {
    CleanupMode mode = CleanupMode::Whitespace;
    // core.commentChar; "auto" picks, per message, a character no line starts with.
    char comment = '#';
    bool automatic_comment = false;
};

// commit.cleanup and core.commentChar of the repository, refused as git refuses a value it
// cannot use.
Result<MessageCleanup> message_cleanup_of(git_repository* repository);

// git's strbuf_stripspace: trailing white space (space, tab, CR, LF; not \v or \f) of each line
// goes, runs of blank lines become one, none stays at either end, and the last line ends with a
// line feed. With a comment character, lines that start with it go first.
std::string strip_space(std::string_view text);
std::string strip_space_and_comments(std::string_view text, char comment);

// What -m adds to a message: a line feed after a last line that has none.
std::string complete_line(std::string_view text);

// The comment character git picks for "auto": the first of "#;@!$%^&|:" that starts no line
// (after a LF or a CR); '#' whenever the text has no '#' at all. Refused when every one is taken.
Result<char> automatic_comment_char(std::string_view text);

// The message as git leaves it after the commit hooks, in `cleanup`'s mode with `comment` as the
// comment character.
std::string cleaned_message(std::string_view text, CleanupMode mode, char comment);

// git's test before it aborts a commit for an empty message: nothing but white space and
// Signed-off-by lines, unless the mode is verbatim and the message has any byte at all.
bool message_is_empty(std::string_view text, CleanupMode mode);

}  // namespace gc
