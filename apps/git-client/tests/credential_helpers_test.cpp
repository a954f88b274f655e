/*
 * Tests how Git credential helpers are configured and run, in the order data takes in use. An
 * entry text is first turned into a command, then a Git configuration and a remote URL give
 * credential scopes, and finally a scope's helpers are run as real scripts that answer with a user
 * name and password. The helper tests leave record files in a temporary directory, so a test can
 * check what a script was sent, or that it did not run. The last test covers clearing secrets from
 * memory.
 */
#include "transport/credential_helpers.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>

#include "common/git_handles.hpp"
#include "test_support.hpp"

namespace gc {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::read_all;
using test::ScopedEnv;
using test::TempDir;
using test::write_all;

// ---- helper entries ------------------------------------------------------------------------

struct CommandCase {
    std::string entry;
    std::string shell_command;
    // Argument vector for running without a shell. It stays empty for an entry starting with "!",
    // which has no such form.
    std::vector<std::string> direct;
    // True when running the direct form would change the meaning, as with an unquoted "~" that a
    // shell would expand.
    bool needs_shell = false;
    std::string error;  // non-empty: the entry is refused with this message
};

CommandCase runs(std::string entry, std::string shell_command, std::vector<std::string> direct,
                 bool needs_shell = false) {
    return {std::move(entry), std::move(shell_command), std::move(direct), needs_shell, ""};
}
// The command fields stay blank because the loop does not compare them for a refused entry.
CommandCase refused(std::string entry, std::string error) { return {std::move(entry), "", {}, false, std::move(error)}; }

// A bare name becomes a git subcommand: "store" gives "git credential-store" as shell text, but
// two separate arguments, "git" and "credential-store", in the direct form. The shell text keeps
// the blanks and quotes inside the entry, while the direct form has them resolved. Thus "  cache
// --timeout=300 " loses only its outer blanks in the first form and becomes exactly three
// arguments in the second.
TEST(HelperCommand, EntriesBecomeAShellLineAndADirectCommand) {
    // Quoting decides needs_shell. "$HOME" inside double quotes still expands, so it needs a
    // shell; inside single quotes, or with a backslash before the dollar sign, it does not. "#"
    // counts only at the start of a word, so "a#b" runs directly. Drive-letter and double-slash
    // paths are quoted again with single quotes, which turns the apostrophe in "C:/it's/helper"
    // into '\''. When that path is itself in single quotes, the apostrophe ends the quote before
    // "s", which is no argument boundary, and the entry is refused.
    const std::vector<CommandCase> cases = {
        runs("store --file=/tmp/creds", "git credential-store --file=/tmp/creds",
             {"git", "credential-store", "--file=/tmp/creds"}),
        runs("  cache   --timeout=300 ", "git credential-cache   --timeout=300",
             {"git", "credential-cache", "--timeout=300"}),
        runs("!f() { echo password=x; }; f", "f() { echo password=x; }; f", {}, true),
        runs("'/opt/my helper/bin' --flag", "'/opt/my helper/bin' --flag", {"/opt/my helper/bin", "--flag"}),
        runs("\"/opt/my helper/bin\" --flag", "\"/opt/my helper/bin\" --flag", {"/opt/my helper/bin", "--flag"}),
        runs("/opt/helper 'two words' a\\ b \"q\\\"x\"", "/opt/helper 'two words' a\\ b \"q\\\"x\"",
             {"/opt/helper", "two words", "a b", "q\"x"}),
        refused("'/opt/my helper/bin --flag", "invalid quoting in Git credential helper"),
        refused("/opt/helper \"open", "invalid quoting in Git credential helper"),
        refused("/opt/helper trailing\\", "invalid quoting in Git credential helper"),
        refused("", "empty Git credential helper"),
        refused("   ", "empty Git credential helper"),
        refused("'' --flag", "empty Git credential helper"),
        // Windows-looking executables are cut at their quote or at the first blank.
        runs("\"C:\\Program Files\\helper.exe\" --x", "'C:\\Program Files\\helper.exe' --x",
             {"C:\\Program Files\\helper.exe", "--x"}),
        refused("'C:/it's/helper' -v", "Git helper executable quote must end at an argument boundary"),
        runs("\"C:/it's/helper\" -v", "'C:/it'\\''s/helper' -v", {"C:/it's/helper", "-v"}),
        refused("\"C:\\Program Files\\helper.exe\"--x", "Git helper executable quote must end at an argument boundary"),
        refused("\"C:\\Program Files\\helper.exe --x", "unterminated Git helper executable quote"),
        runs("\\\\server\\share\\helper.exe get-more", "'\\\\server\\share\\helper.exe' get-more",
             {"\\\\server\\share\\helper.exe", "get-more"}),
        runs("//server/share/helper", "'//server/share/helper'", {"//server/share/helper"}),
        refused("d:\\tools\\helper.exe 'open", "invalid quoting in Git credential helper"),
        // Characters only a shell handles.
        runs("store --file=~/creds", "git credential-store --file=~/creds",
             {"git", "credential-store", "--file=~/creds"}, true),
        runs("store --file='~/creds'", "git credential-store --file='~/creds'",
             {"git", "credential-store", "--file=~/creds"}),
        runs("store --file=\\~/creds", "git credential-store --file=\\~/creds",
             {"git", "credential-store", "--file=~/creds"}),
        runs("store --file=\"$HOME/creds\"", "git credential-store --file=\"$HOME/creds\"",
             {"git", "credential-store", "--file=$HOME/creds"}, true),
        runs("store --file='$HOME/creds'", "git credential-store --file='$HOME/creds'",
             {"git", "credential-store", "--file=$HOME/creds"}),
        runs("store --file=\"a\\$b\"", "git credential-store --file=\"a\\$b\"", {"git", "credential-store", "--file=a$b"}),
        runs("store a|b", "git credential-store a|b", {"git", "credential-store", "a|b"}, true),
        runs("store `id`", "git credential-store `id`", {"git", "credential-store", "`id`"}, true),
        runs("store 'a|b;c'", "git credential-store 'a|b;c'", {"git", "credential-store", "a|b;c"}),
        runs("store # note", "git credential-store # note", {"git", "credential-store", "#", "note"}, true),
        runs("store a#b", "git credential-store a#b", {"git", "credential-store", "a#b"}),
    };
    for (const CommandCase& c : cases) {
        auto command = helper_command(c.entry);
        if (!c.error.empty()) {
            // Has to be an ASSERT, since reading error() on the next line requires that no value
            // is present.
            ASSERT_FALSE(command.has_value()) << c.entry;
            EXPECT_EQ(full_text(command.error()), c.error) << c.entry;
            continue;
        }
        // The message operands are evaluated only when the assertion fails, so error() is not
        // touched on a result that holds a value.
        ASSERT_TRUE(command.has_value()) << c.entry << ": " << full_text(command.error());
        EXPECT_EQ(command->shell_command, c.shell_command) << c.entry;
        EXPECT_EQ(command->direct, c.direct) << c.entry;
        EXPECT_EQ(command->needs_shell, c.needs_shell) << c.entry;
    }
}

// ---- scopes from configuration -------------------------------------------------------------

ConfigPtr open_config(const fs::path& file) {
    git_config* config = nullptr;
    // EXPECT rather than ASSERT, because ASSERT returns without a value and cannot be used in a
    // function that returns one. After a failed open the test carries on with whatever the handle
    // holds, null at the start.
    EXPECT_EQ(git_config_open_ondisk(&config, file.c_str()), 0) << file;
    return ConfigPtr(config);
}

// Only this one file is loaded, so the helpers and user names in the developer's own or the
// system's Git configuration cannot affect the results.
struct ScopeConfig {
    // Declared before config so that it is destroyed after it: the configuration handle goes
    // first, then the directory holding its file.
    TempDir dir;
    ConfigPtr config;
    explicit ScopeConfig(std::string_view text) {
        write_all(dir.path() / "config", text);
        config = open_config(dir.path() / "config");
    }
};

TEST(CredentialScopes, HelpersCollectGeneralThenUrlValuesAndAnEmptyValueClears) {
    ScopeConfig file(
        "[credential]\n\thelper = general\n"
        "[credential \"https://cleared.example\"]\n\thelper =\n"
        "[credential \"https://reset.example\"]\n\thelper = first\n\thelper =\n\thelper = after-reset\n"
        "[credential \"https://both.example:8443\"]\n\thelper = specific\n");
    struct Case {
        std::string url;
        std::vector<std::string> helpers;
    };
    for (const Case& c : {Case{"https://cleared.example/repo.git", {}},
                          Case{"https://reset.example/repo.git", {"after-reset"}},
                          Case{"https://both.example:8443/repo.git", {"general", "specific"}},
                          Case{"https://both.example/repo.git", {"general"}},
                          Case{"http://cleared.example/repo.git", {"general"}}}) {
        auto scopes = build_credential_scopes(file.config.get(), c.url, std::nullopt);
        ASSERT_TRUE(scopes.has_value()) << c.url << ": " << full_text(scopes.error());
        // Stops here on a wrong count, because front() on an empty list is undefined.
        ASSERT_EQ(scopes->size(), 1u) << c.url;
        EXPECT_EQ(scopes->front().helpers, c.helpers) << c.url;
        EXPECT_EQ(scopes->front().url, c.url);
    }
}

// A user name in the URL beats the configured one and keeps its percent encoding. The host is
// lowercased and loses a default port, so ":443" vanishes for https and ":80" for http, while 8443
// and 8080 stay.
TEST(CredentialScopes, UserNamePathAndHostFollowTheUrlAndItsPrefix) {
    ScopeConfig file(
        "[credential]\n\tusername = general-user\n\tuseHttpPath = false\n"
        "[credential \"https://example.com:8443\"]\n\tusername = port-user\n\tuseHttpPath = true\n"
        "[credential \"http://plain.example\"]\n\tuseHttpPath = yes\n");
    struct Case {
        std::string url;
        std::string protocol;
        std::string host;
        std::optional<std::string> path;
        std::optional<std::string> username;
    };
    // The path is present only where useHttpPath is true for the matching section, and it loses
    // its leading slashes: "//team/repo.git" gives "team/repo.git". A URL without a path then
    // yields an empty string, which differs from nullopt, the result when the setting is off. Port
    // 80 matches the plain.example section, so "x/y" is kept; port 8080 does not match and falls
    // back to the general false. An empty user name before "@" counts as none.
    const std::vector<Case> cases = {
        {"https://example.com:8443/team/repo.git", "https", "example.com:8443", "team/repo.git", "port-user"},
        {"https://alice%40corp@example.com:8443//team/repo.git", "https", "example.com:8443", "team/repo.git",
         "alice%40corp"},
        {"https://EXAMPLE.com:8443", "https", "example.com:8443", "", "port-user"},
        {"https://example.com/repo.git", "https", "example.com", std::nullopt, "general-user"},
        {"https://example.com:443/repo.git", "https", "example.com", std::nullopt, "general-user"},
        {"http://plain.example:80/x/y", "http", "plain.example", "x/y", "general-user"},
        {"http://plain.example:8080/x/y", "http", "plain.example:8080", std::nullopt, "general-user"},
        {"https://@example.com/repo.git", "https", "example.com", std::nullopt, "general-user"},
        {"https://[::1]:8443/repo.git", "https", "[::1]:8443", std::nullopt, "general-user"},
    };
    for (const Case& c : cases) {
        auto scopes = build_credential_scopes(file.config.get(), c.url, std::nullopt);
        ASSERT_TRUE(scopes.has_value()) << c.url << ": " << full_text(scopes.error());
        ASSERT_EQ(scopes->size(), 1u) << c.url;
        const CredentialScope& scope = scopes->front();
        EXPECT_EQ(scope.protocol, c.protocol) << c.url;
        EXPECT_EQ(scope.host, c.host) << c.url;
        EXPECT_EQ(scope.path, c.path) << c.url;
        EXPECT_EQ(scope.username, c.username) << c.url;
    }
}

// URLs of other kinds are skipped without an error, so the result can be empty. With an ssh fetch
// URL the push scope is the first element, which means a caller cannot tell fetch from push by
// index and has to look at the scope's url.
TEST(CredentialScopes, OnlyHttpUrlsGetAScopeAndThePushUrlComesSecond) {
    ScopeConfig file("[credential]\n\thelper = general\n[credential \"https://push.example\"]\n\thelper = push\n");
    struct Case {
        std::string url;
        std::optional<std::string> push_url;
        std::vector<std::string> scope_urls;
    };
    const std::vector<Case> cases = {
        {"https://fetch.example/r.git", "https://push.example/r.git",
         {"https://fetch.example/r.git", "https://push.example/r.git"}},
        {"ssh://git@fetch.example/r.git", "https://push.example/r.git", {"https://push.example/r.git"}},
        {"git@fetch.example:r.git", std::nullopt, {}},
        {"file:///srv/r.git", "/srv/r.git", {}},
        {"https://fetch.example/r.git", "git@push.example:r.git", {"https://fetch.example/r.git"}},
    };
    for (const Case& c : cases) {
        auto scopes = build_credential_scopes(file.config.get(), c.url, c.push_url);
        ASSERT_TRUE(scopes.has_value()) << c.url << ": " << full_text(scopes.error());
        std::vector<std::string> urls;
        for (const CredentialScope& scope : *scopes) urls.push_back(scope.url);
        EXPECT_EQ(urls, c.scope_urls) << c.url;
    }
    // Helpers are collected for each URL separately: the push scope gets the general value
    // followed by the one from the push.example section.
    auto scopes = build_credential_scopes(file.config.get(), "https://fetch.example/r.git", "https://push.example/r.git");
    ASSERT_TRUE(scopes.has_value());
    EXPECT_EQ(scopes->at(1).helpers, (std::vector<std::string>{"general", "push"}));
}

TEST(CredentialScopes, HelperValueThatIsNotTextIsRefused) {
    // The byte 0xff cannot occur in UTF-8. One such value fails the whole call, even though the
    // other helper value is fine.
    ScopeConfig file("[credential]\n\thelper = ok\n\thelper = bad\xff\n");
    auto scopes = build_credential_scopes(file.config.get(), "https://example.com/r.git", std::nullopt);
    ASSERT_FALSE(scopes.has_value());
    EXPECT_EQ(full_text(scopes.error()), "Git credential helper is not valid text");
}

// ---- the exchange with real helpers --------------------------------------------------------

std::chrono::steady_clock::time_point soon() { return std::chrono::steady_clock::now() + 20s; }

// GoogleTest builds a new fixture object for each test, so the directory starts out empty and a
// missing NAME.in shows that the script was not started in that test.
class CredentialHelpers : public ::testing::Test {
protected:
    TempDir dir;

    // A helper script that records its standard input in NAME.in and its arguments in NAME.args
    // before running `body`.
    fs::path helper(const std::string& name, const std::string& body, const fs::path& where = {}) {
        fs::path script = (where.empty() ? dir.path() : where) / name;
        // Recording comes before the body, so it survives a body that exits with an error or
        // sleeps. cat reads until end of file, so the runner must close the script's input or the
        // script hangs. The record paths sit in single quotes, which allows blanks in a name but
        // not an apostrophe.
        write_all(script, "#!/bin/sh\ncat > '" + record(name, ".in").string() + "'\nprintf '%s\\n' \"$@\" > '" +
                              record(name, ".args").string() + "'\n" + body + "\n");
        // The script is executed by its path, which needs the execute permission that a newly
        // written file lacks.
        fs::permissions(script, fs::perms::owner_all);
        return script;
    }
    fs::path record(const std::string& name, const std::string& suffix) const { return dir.path() / (name + suffix); }
    std::string received(const std::string& name) const { return read_all(record(name, ".in")); }
    std::string arguments(const std::string& name) const { return read_all(record(name, ".args")); }

    // Leaves path and username unset, so a request built from this scope has just the protocol and
    // host lines unless the test adds more.
    static CredentialScope scope(std::vector<std::string> helpers) {
        CredentialScope scope;
        scope.url = "https://example.com:8443/team/repo.git";
        scope.protocol = "https";
        scope.host = "example.com:8443";
        scope.helpers = std::move(helpers);
        return scope;
    }

    static std::string failure(const Result<SecretCredentials>& result) {
        // The placeholder makes an unexpected success show up as a plain mismatch, without
        // printing the credentials.
        return result ? std::string("(succeeded)") : full_text(result.error());
    }
};

TEST_F(CredentialHelpers, AbsolutePathHelperWithASpaceAnswers) {
    fs::path script = helper("my helper", "printf 'protocol=https\\nusername=bob\\npassword=s3cret\\n'");
    // The single quotes keep the blank in "my helper" from splitting the path into two arguments.
    CredentialScope s = scope({"'" + script.string() + "' --flag"});
    s.path = "team/repo.git";
    auto answer = run_credential_helpers(s, std::nullopt, soon());
    ASSERT_TRUE(answer.has_value()) << failure(answer);
    EXPECT_EQ(answer->username, "bob");
    EXPECT_EQ(answer->password, "s3cret");
    // The empty line ends the request. No username line is sent, as none is known yet.
    EXPECT_EQ(received("my helper"), "protocol=https\nhost=example.com:8443\npath=team/repo.git\n\n");
    // The action "get" is added after the arguments from the configuration. The script prints one
    // argument per line, so the split between them is checked too.
    EXPECT_EQ(arguments("my helper"), "--flag\nget\n");
}

// The failing script prints a complete answer, yet its exit status of 1 discards all of it. The
// user name is dropped as well: the second request carries no username line.
TEST_F(CredentialHelpers, HelperExitingWithAnErrorIsPassedOverAndItsAnswerIgnored) {
    fs::path failing = helper("failing", "printf 'username=wrong\\npassword=wrong\\n'; exit 1");
    fs::path answering = helper("answering", "printf 'username=right\\npassword=pw\\n'");
    auto answer = run_credential_helpers(scope({failing.string(), answering.string()}), std::nullopt, soon());
    ASSERT_TRUE(answer.has_value()) << failure(answer);
    EXPECT_EQ(answer->username, "right");
    EXPECT_EQ(answer->password, "pw");
    EXPECT_EQ(received("failing"), "protocol=https\nhost=example.com:8443\n\n");
    EXPECT_EQ(received("answering"), "protocol=https\nhost=example.com:8443\n\n");
}

// A user name without a password does not end the search. It is kept and sent on, and the first
// one wins, so the "ignored" from the second helper has no effect while its password completes the
// pair.
TEST_F(CredentialHelpers, UserNameFromOneHelperIsSentToTheNext) {
    fs::path first = helper("first", "echo username=from-first");
    fs::path second = helper("second", "echo username=ignored; echo password=pw");
    auto answer = run_credential_helpers(scope({first.string(), second.string()}), std::nullopt, soon());
    ASSERT_TRUE(answer.has_value()) << failure(answer);
    EXPECT_EQ(answer->username, "from-first");
    EXPECT_EQ(answer->password, "pw");
    EXPECT_EQ(received("second"), "protocol=https\nhost=example.com:8443\nusername=from-first\n\n");
}

TEST_F(CredentialHelpers, ShellSnippetGetsTheRequestAndTheGetAction) {
    fs::path in = record("snippet", ".in");
    // The snippet writes its own records because it is not created through helper(). "get" is
    // appended after the final "f", so the function sees it as $1.
    std::string entry = "!f() { cat > '" + in.string() + "'; echo \"$1\" > '" + record("snippet", ".args").string() +
                        "'; echo username=snip; echo password=pw; }; f";
    auto answer = run_credential_helpers(scope({entry}), std::nullopt, soon());
    ASSERT_TRUE(answer.has_value()) << failure(answer);
    EXPECT_EQ(answer->username, "snip");
    EXPECT_EQ(received("snippet"), "protocol=https\nhost=example.com:8443\n\n");
    EXPECT_EQ(arguments("snippet"), "get\n");
}

TEST_F(CredentialHelpers, BareNameRunsTheGitCredentialCommandFromPath) {
    fs::create_directory(dir.path() / "bin");
    helper("git-credential-testhelper", "echo username=bare; echo password=pw", dir.path() / "bin");
    // The new directory is put in front of the old PATH rather than replacing it, since git and
    // the script's tools must still be found. git itself then looks up git-credential-testhelper
    // there.
    ScopedEnv path("PATH", (dir.path() / "bin").string() + ":" + std::getenv("PATH"));
    auto answer = run_credential_helpers(scope({"testhelper --opt"}), std::nullopt, soon());
    ASSERT_TRUE(answer.has_value()) << failure(answer);
    EXPECT_EQ(answer->username, "bare");
    EXPECT_EQ(arguments("git-credential-testhelper"), "--opt\nget\n");
    EXPECT_EQ(received("git-credential-testhelper"), "protocol=https\nhost=example.com:8443\n\n");
}

TEST_F(CredentialHelpers, KnownUserNameIsSentAndNeverReplaced) {
    fs::path password_only = helper("password-only", "echo password=pw");
    auto answer = run_credential_helpers(scope({password_only.string()}), std::string("alice"), soon());
    ASSERT_TRUE(answer.has_value()) << failure(answer);
    EXPECT_EQ(answer->username, "alice");
    EXPECT_EQ(answer->password, "pw");
    EXPECT_EQ(received("password-only"), "protocol=https\nhost=example.com:8443\nusername=alice\n\n");

    // A different user name in the answer is not an error: it is ignored, and the password is used
    // with the name the caller gave.
    fs::path other_user = helper("other-user", "echo username=mallory; echo password=pw2");
    answer = run_credential_helpers(scope({other_user.string()}), std::string("alice"), soon());
    ASSERT_TRUE(answer.has_value()) << failure(answer);
    EXPECT_EQ(answer->username, "alice");
    EXPECT_EQ(answer->password, "pw2");
}

TEST_F(CredentialHelpers, HelperOutlivingTheDeadlineFails) {
    fs::path sleeper = helper("sleeper", "sleep 30; echo username=late; echo password=late");
    fs::path never = helper("never", "echo username=x; echo password=y");
    // One deadline covers the whole list. Once the first helper has used it up, the run fails
    // instead of moving on to the next, unlike after a plain error exit.
    auto answer = run_credential_helpers(scope({sleeper.string(), never.string()}), std::nullopt,
                                         std::chrono::steady_clock::now() + 1500ms);
    EXPECT_EQ(failure(answer), "Git credential helper failed or timed out");
    EXPECT_FALSE(fs::exists(record("never", ".in")));

    // A deadline that has already passed is noticed before a helper is started, and gives a
    // different message from one that runs out midway.
    answer = run_credential_helpers(scope({never.string()}), std::nullopt, std::chrono::steady_clock::now() - 1ms);
    EXPECT_EQ(failure(answer), "Git credential helper timed out");
    EXPECT_FALSE(fs::exists(record("never", ".in")));
}

TEST_F(CredentialHelpers, AnswerIsReadFromOutputCutAtTheLimit) {
    // The credentials come first, so they survive the cut. The flood behind them is a single line
    // of "x" without an equals sign and adds nothing to the answer.
    fs::path flood = helper("flood", "echo username=bob; echo password=pw; head -c 1048576 /dev/zero | tr '\\0' x");
    auto answer = run_credential_helpers(scope({flood.string()}), std::nullopt, soon());
    ASSERT_TRUE(answer.has_value()) << failure(answer);
    EXPECT_EQ(answer->username, "bob");
    EXPECT_EQ(answer->password, "pw");

    // A password line that the limit cuts in half is no password: the line starts at byte
    // 13 + 65500 + 1 and the limit falls inside its value.
    fs::path cut = helper("cut", "echo username=bob; head -c 65500 /dev/zero | tr '\\0' x; echo; "
                                 "echo password=0123456789012345678901234567890123456789");
    // The user name was read whole, but without a password the run ends like one in which no
    // helper answered. Accepting the shortened value would send a wrong password.
    answer = run_credential_helpers(scope({cut.string()}), std::nullopt, soon());
    EXPECT_EQ(failure(answer), "authentication failed: configure a Git credential helper");
}

TEST_F(CredentialHelpers, OutputThatIsNotUtf8IsRefused) {
    // The shell's printf turns \377 into the byte 0xff. The password line is valid, yet the whole
    // answer is refused with its own error.
    fs::path bad = helper("bad", "printf 'username=b\\377d\\npassword=pw\\n'");
    auto answer = run_credential_helpers(scope({bad.string()}), std::nullopt, soon());
    EXPECT_EQ(failure(answer), "Git credential helper returned invalid text");
}

TEST_F(CredentialHelpers, NoHelperAnsweringFailsWithTheConfigureMessage) {
    fs::path silent = helper("silent", "true");
    fs::path user_only = helper("user-only", "echo username=bob");
    auto answer = run_credential_helpers(scope({silent.string(), user_only.string()}), std::nullopt, soon());
    EXPECT_EQ(failure(answer), "authentication failed: configure a Git credential helper");
    // Shows that the silent helper, which succeeded with no output, did not stop the list.
    EXPECT_TRUE(fs::exists(record("user-only", ".in")));

    // A general helper switched off for the URL by an empty value: nothing runs.
    ScopeConfig file("[credential]\n\thelper = " + silent.string() + "\n[credential \"https://example.com\"]\n\thelper =\n");
    auto scopes = build_credential_scopes(file.config.get(), "https://example.com/r.git", std::nullopt);
    ASSERT_TRUE(scopes.has_value());
    // The first run above left this record behind. It has to go, or the final check could not show
    // that nothing ran.
    fs::remove(record("silent", ".in"));
    answer = run_credential_helpers(scopes->at(0), std::nullopt, soon());
    EXPECT_EQ(failure(answer), "authentication failed: configure a Git credential helper");
    EXPECT_FALSE(fs::exists(record("silent", ".in")));
}

TEST_F(CredentialHelpers, UserNameThatWouldBreakTheRequestIsRefusedBeforeAnyHelperRuns) {
    fs::path never = helper("never", "echo password=pw");
    // The request is made of lines, so a line break in the name would add a line of its own, here
    // a second protocol. The explicit length 3 keeps the text after the null byte, which the
    // constructor would otherwise cut off.
    for (std::string user : {std::string("bob\nprotocol=http"), std::string("bob\r"), std::string("b\0b", 3)}) {
        auto answer = run_credential_helpers(scope({never.string()}), user, soon());
        EXPECT_EQ(failure(answer), "invalid credential username") << user;
    }
    EXPECT_FALSE(fs::exists(record("never", ".in")));
}

TEST_F(CredentialHelpers, WithoutAShellABareNameRunsDirectlyButExpansionsAreRefused) {
    // Only git and the helper on PATH; the helper script names its interpreter by full path.
    fs::path bin = dir.path() / "no-shell";
    fs::create_directory(bin);
    fs::create_symlink("/usr/bin/git", bin / "git");
    helper("git-credential-testhelper", "echo username=direct; echo password=pw", bin);
    // Stays in force until the test ends, so the loop below also runs without a shell on PATH.
    // Only the arguments are checked for the script, because cat is normally found through PATH
    // and is not there.
    ScopedEnv path("PATH", bin.string());

    auto answer = run_credential_helpers(scope({"testhelper"}), std::nullopt, soon());
    ASSERT_TRUE(answer.has_value()) << failure(answer);
    EXPECT_EQ(answer->username, "direct");
    EXPECT_EQ(arguments("git-credential-testhelper"), "get\n");

    // Both entries need a shell, one for the unquoted "~" and one for the "!". They are refused
    // rather than run directly with the text unexpanded.
    for (std::string entry : {"testhelper --file=~/creds", "!echo password=pw"}) {
        answer = run_credential_helpers(scope({entry}), std::nullopt, soon());
        EXPECT_EQ(failure(answer), "configured Git credential helper requires an installed shell for expansion")
            << entry;
    }
}

TEST(SecretCredentials, WipeZeroesTheWholeBufferAndMovesLeaveNothing) {
    std::string text = "a secret long enough to live on the heap";
    // Shrinking keeps the buffer and does not clear it, so most of the 40 characters are still
    // there beyond the new end. A wipe that covered only size() bytes would miss them.
    text.resize(10);  // the bytes past the end are secret too
    std::size_t capacity = text.capacity();
    const char* bytes = text.data();
    wipe(text);
    EXPECT_TRUE(text.empty());
    // Must hold before the next check, which reads through the old pointer: had wipe replaced the
    // buffer, that pointer would dangle.
    ASSERT_EQ(text.data(), bytes);
    EXPECT_EQ(std::string(bytes, capacity), std::string(capacity, '\0'));

    SecretCredentials first("user", "pw");
    SecretCredentials second(std::move(first));
    EXPECT_EQ(second.username, "user");
    EXPECT_EQ(second.password, "pw");
    EXPECT_TRUE(first.username.empty());
    // A short string is usually stored inside the object, so a plain move copies it and can leave
    // characters behind after the terminator. Checking the full capacity catches these, where
    // empty() would not.
    EXPECT_EQ(std::string(first.username.data(), first.username.capacity()),
              std::string(first.username.capacity(), '\0'));
    SecretCredentials third;
    // Move assignment is separate code from move construction and has to clear its source as well.
    third = std::move(second);
    EXPECT_EQ(third.username, "user");
    EXPECT_TRUE(second.password.empty());
}

}  // namespace
}  // namespace gc
