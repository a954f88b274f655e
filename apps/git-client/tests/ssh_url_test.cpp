/*
 * Checks how a remote string becomes an SSH target: host, port, user name, path and the quoted
 * command for the server. Two tables drive parse_ssh_target, one with remotes and their exact
 * targets, the other with remotes and the exact message that refuses them. Smaller tests look at
 * the remote-helper check, the user name fallback, percent decoding and shell quoting separately.
 * No connection is opened, but the fallback reads USER and USERNAME, so tests that depend on it
 * set those variables themselves.
 */
#include "transport/ssh_url.hpp"

#include <gtest/gtest.h>

#include "test_support.hpp"

namespace gc {
namespace {

using test::ScopedEnv;

// `expected` is filled in the order host, port, user name, path, command.
struct Accepted {
    std::string input;
    GitService service;
    std::optional<std::string> default_username;
    SshTarget expected;
};

TEST(SshUrl, AcceptedRemotesGiveTheirTarget) {
    // With USER fixed and USERNAME removed, "alice" in a target shows that neither the remote nor
    // the default supplied a name.
    ScopedEnv user("USER", "alice");
    ScopedEnv username("USERNAME", std::nullopt);
    const Accepted cases[] = {
        {"ssh://git@gitserver/team/app.git", GitService::UploadPackList, std::nullopt,
         {"gitserver", 22, "git", "/team/app.git", "git-upload-pack '/team/app.git'"}},
        {"ssh://git@gitserver:2222/~git/app.git", GitService::UploadPackList, std::nullopt,
         {"gitserver", 2222, "git", "~git/app.git", "git-upload-pack '~git/app.git'"}},
        {"git@gitserver:team/app.git", GitService::UploadPackList, std::nullopt,
         {"gitserver", 22, "git", "team/app.git", "git-upload-pack 'team/app.git'"}},
        {"git@[::1]:repo", GitService::UploadPackList, std::nullopt, {"::1", 22, "git", "repo", "git-upload-pack 'repo'"}},
        {"gitserver:it's.git", GitService::UploadPackList, std::nullopt,
         {"gitserver", 22, "alice", "it's.git", "git-upload-pack 'it'\\''s.git'"}},
        // Push services run the other program; the other schemes and an upper-case scheme.
        {"git+ssh://git@h/r.git", GitService::ReceivePackList, std::nullopt,
         {"h", 22, "git", "/r.git", "git-receive-pack '/r.git'"}},
        {"SSH+GIT://git@h/r.git", GitService::ReceivePack, std::nullopt,
         {"h", 22, "git", "/r.git", "git-receive-pack '/r.git'"}},
        {"ssh://git@h/r.git", GitService::UploadPack, std::nullopt, {"h", 22, "git", "/r.git", "git-upload-pack '/r.git'"}},
        {"ssh://[::1]:2200/r", GitService::UploadPackList, std::nullopt, {"::1", 2200, "alice", "/r", "git-upload-pack '/r'"}},
        // The user name and path of the URL form are percent-decoded; an escaped tilde keeps
        // its slash because the "/~" check sees the text as written.
        {"ssh://a%40b@h/%7Egit/x%20y", GitService::UploadPackList, std::nullopt,
         {"h", 22, "a@b", "/~git/x y", "git-upload-pack '/~git/x y'"}},
        {"ssh://h/caf%C3%A9", GitService::UploadPackList, std::nullopt,
         {"h", 22, "alice", "/café", "git-upload-pack '/café'"}},
        // An scp-like user name is taken as written; two at signs split at the first.
        {"a%40b@h:r", GitService::UploadPackList, std::nullopt, {"h", 22, "a%40b", "r", "git-upload-pack 'r'"}},
        {"a@b@h:r", GitService::UploadPackList, std::nullopt, {"b@h", 22, "a", "r", "git-upload-pack 'r'"}},
        // credential.username wins over USER; a user in the remote wins over both.
        {"h:r", GitService::UploadPackList, "carol", {"h", 22, "carol", "r", "git-upload-pack 'r'"}},
        {"bob@h:r", GitService::UploadPackList, "carol", {"h", 22, "bob", "r", "git-upload-pack 'r'"}},
        {"ssh://@h/r", GitService::UploadPackList, "carol", {"h", 22, "carol", "/r", "git-upload-pack '/r'"}},
        // A path with a "-" later on is fine; only a leading one is refused.
        {"h:a-b", GitService::UploadPackList, std::nullopt, {"h", 22, "alice", "a-b", "git-upload-pack 'a-b'"}},
    };
    // A refused row ends the loop, because there is no target to compare. A wrong target is only
    // recorded, so the remaining rows still run.
    for (const Accepted& c : cases) {
        auto target = parse_ssh_target(c.input, c.service, c.default_username);
        ASSERT_TRUE(target.has_value()) << c.input << ": " << full_text(target.error());
        EXPECT_EQ(*target, c.expected) << c.input << " gave " << target->host << " " << target->port << " "
                                       << target->username << " " << target->path << " " << target->command;
    }
}

struct Refused {
    std::string input;
    std::optional<std::string> default_username;
    std::string message;
};

TEST(SshUrl, RefusedRemotesNameTheirFault) {
    // Gives rows without a user a valid name, so that they are refused for the fault they show and
    // not for a missing user name.
    ScopedEnv user("USER", "alice");
    // Shared by the checks on the finished host, user name and path. They look at decoded text:
    // "a%0Ab" is harmless as written but holds a newline once decoded, and "%C2%85" becomes the
    // control character U+0085.
    const std::string invalid = "invalid SSH host, username, or repository path";
    const Refused cases[] = {
        {"ssh://h/p?x=1", std::nullopt, "unsupported SSH URL components"},
        {"ssh://h/p?", std::nullopt, "unsupported SSH URL components"},
        {"ssh://h/p#frag", std::nullopt, "unsupported SSH URL components"},
        {"ssh://h/p#", std::nullopt, "unsupported SSH URL components"},
        {"ssh://git:secret@h/p", std::nullopt, "unsupported SSH URL components"},
        {"https://h/p", std::nullopt, "unsupported SSH URL components"},
        {"sshx://h/p", std::nullopt, "unsupported SSH URL components"},
        {"ssh://h:99999/p", std::nullopt, "invalid SSH URL"},
        {"ssh://h/my repo", std::nullopt, "invalid SSH URL"},
        {"ssh://a@b@h/p", std::nullopt, "invalid SSH URL"},
        {"ssh:///path", std::nullopt, "SSH URL has no host"},
        {"ssh://git@/path", std::nullopt, "invalid SSH URL"},
        {"h", std::nullopt, "SSH remote must have host:path or ssh:// form"},
        {"[::1]repo", std::nullopt, "SSH remote must have host:path or ssh:// form"},
        {"ssh://h/a%", std::nullopt, "invalid percent escape in SSH URL"},
        {"ssh://h/a%4", std::nullopt, "invalid percent escape in SSH URL"},
        {"ssh://h/a%zz", std::nullopt, "invalid percent escape in SSH URL"},
        {"ssh://u%g1@h/a", std::nullopt, "invalid percent escape in SSH URL"},
        {"ssh://h/a%FF", std::nullopt, "SSH URL is not UTF-8"},
        {"ssh://%C3@h/a", std::nullopt, "SSH URL is not UTF-8"},
        {"h:caf\xC3", std::nullopt, "SSH URL is not UTF-8"},
        // Without a path, with a leading "-", with empty parts, with control characters.
        {"ssh://h", std::nullopt, invalid},
        {"h:", std::nullopt, invalid},
        {":r", std::nullopt, invalid},
        {"h:-oProxyCommand=x", std::nullopt, invalid},
        {"ssh://h/a%0Ab", std::nullopt, invalid},
        {"ssh://h/a%C2%85b", std::nullopt, invalid},
        {"ssh://h/a%7F", std::nullopt, invalid},
        {"ssh://h/a\tb", std::nullopt, invalid},
        {"h:a\x01b", std::nullopt, invalid},
        {"u\x1b@h:r", std::nullopt, invalid},
        {"h\x7f:r", std::nullopt, invalid},
        // An empty credential.username is used as it is, and is then refused.
        {"h:r", "", invalid},
        // git's remote-helper form, "<transport>::<address>", which it reads before any other.
        {"ext::sh -c touch% /tmp/pwned", std::nullopt,
         "the ext:: transport runs a command named in the URL and is not supported"},
        {"fd::3,4", std::nullopt, "the fd:: transport talks over file descriptors named in the URL and is not supported"},
        {"foo::bar", std::nullopt, "the foo:: transport needs git's remote helper git-remote-foo, which is not supported"},
        {"x+y.z-1::h:r", std::nullopt,
         "the x+y.z-1:: transport needs git's remote helper git-remote-x+y.z-1, which is not supported"},
    };
    // `target->command` is evaluated only if the remote was wrongly accepted, and then shows what
    // would have been run.
    for (const Refused& c : cases) {
        auto target = parse_ssh_target(c.input, GitService::UploadPackList, c.default_username);
        ASSERT_FALSE(target.has_value()) << c.input << " gave " << target->command;
        EXPECT_EQ(full_text(target.error()), c.message) << c.input;
    }
}

// git's test (transport_get): a letter, then letters, digits, "+", "-" or ".", then "::". Anything
// else is left to the other forms.
TEST(SshUrl, OnlyGitsRemoteHelperFormIsReadAsOne) {
    // Each entry breaks the form in its own way: "1x" starts with a digit, "a_b" contains an
    // underscore, "::y" has no name, and in "h:r::x" a single colon ends the name before the
    // double one. No value means that the helper check has no objection, not that the remote is
    // valid.
    const std::string_view not_helpers[] = {"git@h:r", "[::1]:repo", "git@[::1]:repo", "h:r::x", "1x::y",
                                            "::y",     "ssh://h/p", "/path/to::x",    "a_b::c", "h:a::b"};
    for (const std::string_view url : not_helpers) EXPECT_EQ(remote_helper_refusal(url), std::nullopt) << url;
    // Read as an scp-like remote this would be host "h" with path ":r", so the helper check has to
    // come first.
    EXPECT_NE(remote_helper_refusal("h::r"), std::nullopt) << "git reads this as the remote helper h too";
}

// The dash check sees the path with its slash, unlike "h:-oProxyCommand=x" in the table above,
// where the dash is the first character.
TEST(SshUrl, UrlPathStartingWithSlashDashIsNotALeadingDash) {
    // The server receives "/-x", which no program reads as an option.
    auto target = parse_ssh_target("ssh://git@h/-x", GitService::UploadPackList, std::nullopt);
    ASSERT_TRUE(target.has_value()) << full_text(target.error());
    EXPECT_EQ(target->command, "git-upload-pack '/-x'");
}

// Each block sets both variables, since either may exist on the machine running the tests. The
// last one shows that with neither set the remote itself must name the user.
TEST(SshUrl, UserNameFallsBackToUserThenUsername) {
    {
        ScopedEnv user("USER", std::nullopt);
        ScopedEnv username("USERNAME", "dave");
        auto target = parse_ssh_target("h:r", GitService::UploadPackList, std::nullopt);
        ASSERT_TRUE(target.has_value()) << full_text(target.error());
        EXPECT_EQ(target->username, "dave");
    }
    {
        // A variable that is not text counts as absent.
        ScopedEnv user("USER", "\xff");
        ScopedEnv username("USERNAME", "dave");
        auto target = parse_ssh_target("h:r", GitService::UploadPackList, std::nullopt);
        ASSERT_TRUE(target.has_value()) << full_text(target.error());
        EXPECT_EQ(target->username, "dave");
    }
    {
        ScopedEnv user("USER", std::nullopt);
        ScopedEnv username("USERNAME", std::nullopt);
        auto target = parse_ssh_target("h:r", GitService::UploadPackList, std::nullopt);
        ASSERT_FALSE(target.has_value());
        EXPECT_EQ(full_text(target.error()), "SSH remote needs a username");
        // The URL's own user needs no fallback.
        EXPECT_TRUE(parse_ssh_target("ssh://git@h/r", GitService::UploadPackList, std::nullopt).has_value());
    }
}

// Decoding is tested without the later checks of the parser: "%00" passes here, while a control
// character such as "%0A" in a remote's path is refused by parse_ssh_target.
TEST(SshUrl, PercentDecoding) {
    struct Case {
        std::string input;
        std::optional<std::string> expected;  // absent: the error message below
        std::string message;
    };
    // Hex digits count in either case, so "%2f" and "%2F" both give "/". UTF-8 is judged on the
    // decoded bytes together: E2, 82 and AC are each invalid alone but form one character. The NUL
    // is built with a length because the literal "\0" would convert to an empty string.
    const Case cases[] = {
        {"plain", "plain", ""},
        {"%41%62%2f%2F", "Ab//", ""},
        {"%", std::nullopt, "invalid percent escape in SSH URL"},
        {"a%4", std::nullopt, "invalid percent escape in SSH URL"},
        {"%g0", std::nullopt, "invalid percent escape in SSH URL"},
        {"%FF", std::nullopt, "SSH URL is not UTF-8"},
        {"%E2%82%AC", "\xE2\x82\xAC", ""},
        {"%00", std::string(1, '\0'), ""},
    };
    for (const Case& c : cases) {
        auto decoded = percent_decode_ssh(c.input);
        if (c.expected) {
            ASSERT_TRUE(decoded.has_value()) << c.input;
            EXPECT_EQ(*decoded, *c.expected) << c.input;
        } else {
            ASSERT_FALSE(decoded.has_value()) << c.input;
            EXPECT_EQ(full_text(decoded.error()), c.message) << c.input;
        }
    }
}

// The result has no outer quotes; the command puts them around it. Each single quote becomes four
// characters that close the quoting, add an escaped quote and open it again, so "it's" ends up as
// 'it'\''s' and two quotes grow to eight characters. Nothing else needs changing, because a shell
// expands neither "$(...)" nor backticks inside single quotes.
TEST(SshUrl, ShellSingleQuote) {
    EXPECT_EQ(shell_single_quote(""), "");
    EXPECT_EQ(shell_single_quote("plain/path.git"), "plain/path.git");
    EXPECT_EQ(shell_single_quote("it's"), "it'\\''s");
    EXPECT_EQ(shell_single_quote("''"), "'\\'''\\''");
    EXPECT_EQ(shell_single_quote("$(rm -rf /) `x` \"y\""), "$(rm -rf /) `x` \"y\"");
}

}  // namespace
}  // namespace gc
