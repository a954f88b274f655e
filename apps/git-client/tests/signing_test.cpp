/*
 * Commits and tags are made here through commit_staged, amend_commit and create_tag with signing
 * switched on, and then judged by the git command itself. Each case builds a new repository, sets
 * signing up with `git config`, calls the program, and lets git verify the object or compares its
 * raw text with one that git signed. GNUPGHOME, SSH_AUTH_SOCK and the global configuration belong
 * to the whole process, so they are changed through scoped objects that must live until the last
 * git call of the case. A test is skipped when a tool it needs is not installed.
 */
#include <gtest/gtest.h>

#include <git2.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "operations/commit.hpp"
#include "operations/tags.hpp"
#include "ssh_peer.hpp"
#include "test_support.hpp"

namespace gc {
namespace {

using test::chomp;
using test::ScopedEnv;
using test::TempDir;
using test::TempRepo;

constexpr std::string_view EMAIL = "test@example.com";  // the identity TempRepo configures

// Gives the reason to skip, or nullopt when the program is found. `command -v` is built into the
// shell, hence the `sh -c`; the name goes into the shell text unquoted, so it has to be a plain
// word.
std::optional<std::string> missing_program(const char* program) {
    if (test::run_command({"sh", "-c", std::string("command -v ") + program}, "/").status != 0) {
        return std::string(program) + " is not installed";
    }
    return std::nullopt;
}

// A GnuPG home of the test's own with one passphrase-less signing key for TempRepo's identity.
// Its agent is stopped when the home goes, so no gpg-agent outlives the test.
class GpgHome {
public:
    GpgHome() : env_("GNUPGHOME", dir_.path().string()) {
        // gpg complains about a home that others can read, so the directory is closed to all but
        // its owner before the first gpg call.
        std::filesystem::permissions(dir_.path(), std::filesystem::perms::owner_all);
        // With --batch and an empty passphrase gpg makes the key without asking anything. The last
        // three arguments are the algorithm, the usage and the expiry; the identity has to match
        // the committer's, because one test lets gpg find the key by it.
        const auto made = test::run_command({"gpg", "--batch", "--passphrase", "", "--quick-gen-key",
                                             "Test User <test@example.com>", "ed25519", "sign", "never"},
                                            dir_.path());
        // ASSERT_EQ returns from the function it is in and cannot be used in a constructor, so a
        // failed key generation is only recorded here and the test carries on.
        EXPECT_EQ(made.status, 0) << made.err;
    }
    // The destructor body runs before the members are destroyed, so GNUPGHOME still names this
    // home and the directory still exists when gpgconf looks for the agent to stop.
    ~GpgHome() { test::run_command({"gpgconf", "--kill", "gpg-agent"}, dir_.path()); }
    GpgHome(const GpgHome&) = delete;
    GpgHome& operator=(const GpgHome&) = delete;

private:
    // Has to stay declared before env_: members are initialised in declaration order and env_
    // takes its value from this path. Destruction runs the other way, so the directory is the last
    // to go.
    TempDir dir_;
    ScopedEnv env_;
};

// An ed25519 key pair and the allowed-signers file git verifies ssh signatures against.
struct SshSigner {
    // The order of these members matters: the key is written into dir, and the constructor body
    // needs both the key and the allowed path.
    TempDir dir;
    test::SshKeyPair key = test::make_ssh_key(dir.path() / "key", "ed25519");
    std::filesystem::path allowed = dir.path() / "allowed_signers";
    // A line of this file is a principal followed by a public key. The principal is what git
    // prints after "Good "git" signature for", which the commit test looks for.
    SshSigner() { test::write_all(allowed, fmt::format("{} {}\n", EMAIL, key.public_key.line())); }
    // Meant as the argument of `git -c`, so the setting holds for a single command and the
    // repository's own configuration stays without it.
    std::string allowed_option() const { return "gpg.ssh.allowedSignersFile=" + allowed.string(); }
};

// A global configuration file of the test's own, read by git and libgit2 alike; the test
// binary's empty one is back when it goes.
class GlobalConfig {
public:
    // The environment variable is for git's child processes and names the file itself, while
    // libgit2 is given the directory and looks for ".gitconfig" inside it. The file must keep that
    // name for both to read the same settings.
    GlobalConfig() : env_("GIT_CONFIG_GLOBAL", (dir_.path() / ".gitconfig").string()) {
        git_libgit2_opts(GIT_OPT_SET_SEARCH_PATH, GIT_CONFIG_LEVEL_GLOBAL, dir_.path().c_str());
    }
    // Puts back a fixed path, not the one found on entry, so two of these must not be nested.
    ~GlobalConfig() {
        const std::string none = (test::test_home() / "no-config").string();
        git_libgit2_opts(GIT_OPT_SET_SEARCH_PATH, GIT_CONFIG_LEVEL_GLOBAL, none.c_str());
    }
    GlobalConfig(const GlobalConfig&) = delete;
    GlobalConfig& operator=(const GlobalConfig&) = delete;

private:
    TempDir dir_;
    ScopedEnv env_;
};

// A repository with one unsigned commit by git and a staged change on top of it.
struct Staged {
    TempRepo repo;
    // The base commit is made before a test turns commit.gpgsign on, which keeps it unsigned. It
    // also gives the new commit a parent, and the staged second version gives it something to
    // record.
    Staged() {
        repo.write("a.txt", "one\n");
        repo.commit_all("base");
        repo.write("a.txt", "two\n");
        repo.git({"add", "a.txt"});
    }
};

// The object with each line of signature data made "<data>": what is left is the layout, which
// must be git's to the byte, while the data differs with every signing.
std::string layout(const std::string& object) {
    // Works on commits and tags alike. In a commit the signature is a header whose further lines
    // begin with a space; in a tag it stands at the end of the message with no prefix. The prefix
    // is removed only from the view used for the tests below, not from the line that is written
    // out.
    std::istringstream lines(object);
    std::string shaped;
    bool in_signature = false;
    for (std::string line; std::getline(lines, line);) {
        std::string_view body = line;
        // For "gpgsig -----BEGIN SSH SIGNATURE-----" this drops seven characters, which leaves the
        // BEGIN marker at the front, where the armour test looks for it.
        if (body.starts_with("gpgsig ")) body.remove_prefix(7);
        if (body.starts_with(' ')) body.remove_prefix(1);
        const bool armour = body.starts_with("-----BEGIN ") || body.starts_with("-----END ");
        // Only a marker line moves the flag: BEGIN sets it, END clears it, and the lines between
        // leave it alone.
        if (armour) in_signature = body.starts_with("-----BEGIN ");
        // Marker lines and blank lines are part of the layout and stay as they are. A blank armour
        // line inside a commit is a single space, whose body is empty here. Each data line is
        // replaced singly, so a different number of lines still shows as a difference.
        if (in_signature && !armour && !body.empty()) {
            line = line.starts_with(' ') ? " <data>" : "<data>";
        }
        shaped += line + "\n";
    }
    return shaped;
}

// The object without its signature header: the bytes the signature covers.
std::string without_gpgsig(const std::string& object) {
    std::istringstream lines(object);
    std::string kept;
    bool in_header = false;
    for (std::string line; std::getline(lines, line);) {
        // A line with a leading space leaves the flag as it was: after "gpgsig " it continues the
        // header and is dropped, while in the message, where the flag is already off, it is kept.
        if (line.starts_with("gpgsig ")) in_header = true;
        else if (!line.starts_with(' ')) in_header = false;
        if (!in_header) kept += line + "\n";
    }
    return kept;
}

// Tries the same key under three names: its public file, its private file and a path starting with
// "~/". Every one must give a commit that git verifies, and so must the amended commit.
TEST(SignedCommit, SshKeyFilesSignAsGitSigns) {
    if (auto missing = test::ssh_keygen_unavailable()) GTEST_SKIP() << *missing;
    // With no agent to ask, the signature can only come from the private key file.
    const ScopedEnv no_agent("SSH_AUTH_SOCK", std::nullopt);
    SshSigner signer;
    // A key under HOME, named with "~/" as people write it in their configuration.
    const std::filesystem::path home_key = test::test_home() / "signing" / "id_ed25519";
    std::filesystem::create_directories(home_key.parent_path());
    // The test home is not this test's own directory, so a key from an earlier run may still lie
    // there. The pair is made anew each time, and both halves must be replaced together or they
    // would not match.
    std::filesystem::copy_file(signer.key.private_key, home_key, std::filesystem::copy_options::overwrite_existing);
    std::filesystem::copy_file(signer.key.private_key.string() + ".pub", home_key.string() + ".pub",
                               std::filesystem::copy_options::overwrite_existing);
    const std::string keys[] = {
        signer.key.private_key.string() + ".pub",
        signer.key.private_key.string(),
        "~/signing/id_ed25519.pub",
    };
    for (const std::string& key : keys) {
        Staged fixture;
        const TempRepo& repo = fixture.repo;
        repo.git({"config", "gpg.format", "ssh"});
        repo.git({"config", "user.signingkey", key});
        repo.git({"config", "commit.gpgsign", "true"});

        const auto id = commit_staged(repo.path(), "signed\n");

        ASSERT_TRUE(id) << key << ": " << full_text(id.error());
        // The id returned may be a shortened one, so it is checked as a prefix of the full id at
        // HEAD.
        EXPECT_TRUE(repo.head_id().starts_with(*id));
        // The leading newline in the search text demands that gpgsig starts a line, as a header
        // must, and is not merely found somewhere in the message.
        EXPECT_TRUE(repo.git({"cat-file", "commit", "HEAD"}).find("\ngpgsig -----BEGIN SSH SIGNATURE-----\n") !=
                    std::string::npos)
            << key;
        const auto verified = repo.try_git({"-c", signer.allowed_option(), "verify-commit", "HEAD"});
        EXPECT_EQ(verified.status, 0) << key << ": " << verified.err;
        EXPECT_NE(verified.err.find("Good \"git\" signature for test@example.com"), std::string::npos) << verified.err;

        // An amend is signed anew: the old signature would not cover the new commit.
        repo.write("a.txt", "three\n");
        repo.git({"add", "a.txt"});
        const auto amended = amend_commit(repo.path(), "amended\n");
        ASSERT_TRUE(amended) << key << ": " << full_text(amended.error());
        const auto reverified = repo.try_git({"-c", signer.allowed_option(), "verify-commit", "HEAD"});
        EXPECT_EQ(reverified.status, 0) << key << ": " << reverified.err;
        // Two subjects and not three: the amended commit has taken the place of the signed one and
        // still stands on the unsigned base.
        EXPECT_EQ(repo.git({"log", "--format=%s", "main"}), "amended\nbase\n");
        repo.expect_fsck_clean();
    }
}

// Here user.signingkey holds the key text itself and not a file name, so the signer has to ask the
// agent for the private half.
TEST(SignedCommit, LiteralSshKeyIsSignedByTheAgent) {
    if (auto missing = test::ssh_keygen_unavailable()) GTEST_SKIP() << *missing;
    if (auto missing = missing_program("ssh-agent")) GTEST_SKIP() << *missing;
    SshSigner signer;
    // The agent has to be given the key while the private file still exists; the file is removed
    // further down, once the agent has answered without an error.
    const test::SshAgent agent({signer.key});
    ASSERT_EQ(agent.error(), "");
    const ScopedEnv socket("SSH_AUTH_SOCK", agent.socket().string());
    // The private key is only in the agent: a signer reading files could not sign.
    std::filesystem::remove(signer.key.private_key);
    // git accepts a literal key with the "key::" prefix and also bare, starting with its type, as
    // in "ssh-ed25519 ...". Both spellings must work.
    for (const std::string& key : {"key::" + signer.key.public_key.line(), signer.key.public_key.line()}) {
        Staged fixture;
        const TempRepo& repo = fixture.repo;
        repo.git({"config", "gpg.format", "ssh"});
        repo.git({"config", "user.signingkey", key});
        repo.git({"config", "commit.gpgsign", "true"});

        const auto id = commit_staged(repo.path(), "signed by the agent\n");

        ASSERT_TRUE(id) << key << ": " << full_text(id.error());
        const auto verified = repo.try_git({"-c", signer.allowed_option(), "verify-commit", "HEAD"});
        EXPECT_EQ(verified.status, 0) << key << ": " << verified.err;
        repo.expect_fsck_clean();
    }
}

// Besides verifying the signature, this has git sign an equal commit and compares the two objects,
// once without the signature and once with its data masked.
TEST(SignedCommit, OpenPgpSignatureIsLaidOutAsGitLaysItOut) {
    if (auto missing = missing_program("gpg")) GTEST_SKIP() << *missing;
    const GpgHome gpg;
    Staged fixture;
    const TempRepo& repo = fixture.repo;
    repo.git({"config", "commit.gpgsign", "true"});  // no user.signingkey: the committer's identity picks the key

    const auto id = commit_staged(repo.path(), "signed\n\nwith a body\n");

    ASSERT_TRUE(id) << full_text(id.error());
    const auto verified = repo.try_git({"verify-commit", "HEAD"});
    EXPECT_EQ(verified.status, 0) << verified.err;
    const std::string ours = repo.git({"cat-file", "commit", "HEAD"});

    // git signs the same tree, parent, identities, dates and message; only the signature data
    // may differ.
    const std::string dates = chomp(repo.git({"log", "-1", "--format=%ad|%cd", "--date=raw"}));
    // The raw format gives seconds and a zone for each date, such as "1700000000 +0100|1700000000
    // +0100". The part before the bar is the author's date and the rest the committer's; without
    // them git would stamp its commit with the current time.
    const ScopedEnv author_date("GIT_AUTHOR_DATE", dates.substr(0, dates.find('|')));
    const ScopedEnv committer_date("GIT_COMMITTER_DATE", dates.substr(dates.find('|') + 1));
    // commit-tree writes a commit object without moving any branch, so HEAD stays on the commit
    // under test. Two -m options become two paragraphs, which gives the same text as
    // "signed\n\nwith a body\n".
    const std::string theirs_id = chomp(repo.git({"commit-tree", "-S", "-p", "HEAD^", "-m", "signed", "-m",
                                                  "with a body", "HEAD^{tree}"}));
    const std::string theirs = repo.git({"cat-file", "commit", theirs_id});
    EXPECT_EQ(without_gpgsig(ours), without_gpgsig(theirs));
    EXPECT_EQ(layout(ours), layout(theirs));
    // PGP armour has a blank line after its BEGIN line. Inside a commit header it has to be
    // written as a lone space, since a truly empty line would end the headers.
    EXPECT_NE(ours.find("\ngpgsig -----BEGIN PGP SIGNATURE-----\n \n"), std::string::npos) << ours;
    repo.expect_fsck_clean();
}

// Every case is a configuration under which signing cannot work. Both the commit and the amend
// must then return the expected message and leave branch, reflog and index byte for byte as they
// were.
TEST(SignedCommit, FailuresCommitNothingAndSayWhy) {
    if (auto missing = missing_program("gpg")) GTEST_SKIP() << *missing;
    if (auto missing = test::ssh_keygen_unavailable()) GTEST_SKIP() << *missing;
    const GpgHome gpg;
    const ScopedEnv no_agent("SSH_AUTH_SOCK", std::nullopt);
    const SshSigner signer;
    struct Case {
        std::vector<std::pair<std::string, std::string>> config;
        std::string expected;  // the start of the message
        // Settings written to the global file instead of the repository's; most cases leave it
        // empty.
        std::vector<std::pair<std::string, std::string>> global = {};
    };
    const std::string missing_key = (signer.dir.path() / "missing.pub").string();
    // Exits 0 without gpg's status line: not a signature, whatever the exit status says.
    const std::string quiet_gpg = (signer.dir.path() / "quiet-gpg").string();
    // The script reads its whole input before it answers, so the caller can finish writing the
    // data to be signed. Its last command succeeds, hence exit status 0, and the expected message
    // carries its complaint without the "quiet-gpg: " in front.
    test::write_all(quiet_gpg, "#!/bin/sh\ncat >/dev/null\necho 'quiet-gpg: made nothing' >&2\n");
    std::filesystem::permissions(quiet_gpg, std::filesystem::perms::owner_all);
    const Case cases[] = {
        {{{"gpg.program", "/nonexistent/gpg"}}, "cannot sign the commit: /nonexistent/gpg not found"},
        // The same setting under its other name, read later, wins.
        {{{"gpg.program", "gpg"}, {"gpg.openpgp.program", "/nonexistent/gpg2"}},
         "cannot sign the commit: /nonexistent/gpg2 not found"},
        // The repository's file is read after the global one, whichever name each uses.
        {{{"gpg.program", "/nonexistent/gpg3"}}, "cannot sign the commit: /nonexistent/gpg3 not found",
         {{"gpg.openpgp.program", "gpg"}}},
        {{{"user.signingkey", "no-such-key"}}, "cannot sign the commit: gpg failed: signing failed: No secret key"},
        {{{"gpg.program", quiet_gpg}}, fmt::format("cannot sign the commit: {} failed: made nothing", quiet_gpg)},
        {{{"gpg.format", "ssh"}, {"user.signingkey", missing_key}},
         fmt::format("cannot sign the commit: ssh-keygen failed: Couldn't load public key {}", missing_key)},
        {{{"gpg.format", "ssh"}}, "cannot sign the commit: user.signingKey needs to be set for ssh signing"},
        {{{"gpg.format", "ssh"}, {"gpg.ssh.program", "/nonexistent/ssh-keygen"},
          {"user.signingkey", signer.key.private_key.string()}},
         "cannot sign the commit: /nonexistent/ssh-keygen not found"},
        // A literal key needs an agent, and there is none.
        {{{"gpg.format", "ssh"}, {"user.signingkey", signer.key.public_key.line()}},
         "cannot sign the commit: ssh-keygen failed: Couldn't get agent socket"},
        {{{"gpg.format", "x509"}}, "cannot sign the commit: gpg.format x509 is not supported"},
        {{{"gpg.format", "pgp"}}, "cannot sign the commit: invalid value for 'gpg.format': 'pgp'"},
        {{{"commit.gpgsign", "maybe"}}, "cannot sign the commit: bad boolean config value 'maybe' for 'commit.gpgsign'"},
    };
    for (const Case& c : cases) {
        Staged fixture;
        const TempRepo& repo = fixture.repo;
        repo.git({"config", "commit.gpgsign", "true"});
        for (const auto& [key, value] : c.config) repo.git({"config", key, value});
        // Made after the base commit and afresh for each case, so one case's global settings
        // cannot reach the next.
        const GlobalConfig global;
        for (const auto& [key, value] : c.global) repo.git({"config", "--global", key, value});
        // Read as files: git itself cannot read a configuration with an unknown gpg.format.
        const std::string head = repo.read(".git/refs/heads/main");
        const std::string reflog = repo.read(".git/logs/refs/heads/main");
        const std::string index = repo.read(".git/index");
        // The last value set labels the failure messages, so a case needs at least one pair in
        // config.
        const std::string& name = c.config.back().second;

        // The callables turn success round: nullopt means that the commit was made, which is the
        // failure here. This gives both operations one type, so a single loop can check them.
        const std::vector<std::pair<std::string_view, std::function<std::optional<Error>()>>> attempts = {
            {"commit", [&] {
                 auto result = commit_staged(repo.path(), "never\n");
                 return result ? std::nullopt : std::optional<Error>(result.error());
             }},
            {"amend", [&] {
                 auto result = amend_commit(repo.path(), "never\n");
                 return result ? std::nullopt : std::optional<Error>(result.error());
             }},
        };
        for (const auto& [what, attempt] : attempts) {
            const std::optional<Error> error = attempt();
            ASSERT_TRUE(error) << what << " with " << name << " succeeded";
            EXPECT_TRUE(error_text(*error).starts_with(c.expected)) << what << ": " << error_text(*error);
            EXPECT_EQ(repo.read(".git/refs/heads/main"), head) << what << " " << name;
            EXPECT_EQ(repo.read(".git/logs/refs/heads/main"), reflog) << what << " " << name;
            EXPECT_EQ(repo.read(".git/index"), index) << what << " " << name;
            // A lock file left behind would make later git commands refuse to touch the index or
            // the branch.
            EXPECT_FALSE(repo.exists(".git/index.lock"));
            EXPECT_FALSE(repo.exists(".git/refs/heads/main.lock"));
        }
        // git is given the same configuration and must refuse as well, which shows that the case
        // really is one in which no commit should be made.
        EXPECT_NE(repo.try_git({"commit", "-q", "-m", "never"}).status, 0) << "git refuses with " << name << " too";
        EXPECT_EQ(repo.read(".git/refs/heads/main"), head);
        // Most cases never set gpg.format, and unsetting a missing key makes git exit with an
        // error, so the result is ignored. It has to go before fsck because git cannot read a
        // configuration with an unknown format.
        repo.try_git({"config", "--unset-all", "gpg.format"});
        repo.expect_fsck_clean();
    }
}

// Runs the same checks for both signature formats. A tag carries its signature after the message
// and not in a header, so the comparison covers the end of the object too.
TEST(SignedTag, VerifiedByGitAndLaidOutAsGitsOwn) {
    if (auto missing = missing_program("gpg")) GTEST_SKIP() << *missing;
    if (auto missing = test::ssh_keygen_unavailable()) GTEST_SKIP() << *missing;
    const GpgHome gpg;
    const ScopedEnv no_agent("SSH_AUTH_SOCK", std::nullopt);
    const SshSigner signer;
    struct Case {
        std::string_view format;
        std::string_view armour;
    };
    for (const Case c : {Case{"openpgp", "-----BEGIN PGP SIGNATURE-----"},
                         Case{"ssh", "-----BEGIN SSH SIGNATURE-----"}}) {
        Staged fixture;
        const TempRepo& repo = fixture.repo;
        repo.git({"config", "gpg.format", c.format});
        // Only ssh needs a key named; for openpgp the tagger's identity finds the key in the
        // test's GnuPG home.
        if (c.format == "ssh") repo.git({"config", "user.signingkey", signer.key.private_key.string()});
        repo.git({"config", "gpg.ssh.allowedSignersFile", signer.allowed.string()});
        repo.git({"config", "tag.gpgSign", "true"});

        const Status made = create_tag(repo.path(), "v1.0");

        ASSERT_TRUE(made) << c.format << ": " << full_text(made.error());
        EXPECT_EQ(repo.git({"cat-file", "-t", "refs/tags/v1.0"}), "tag\n");
        // `^{}` follows the tag object to the commit it stands for.
        EXPECT_EQ(chomp(repo.git({"rev-parse", "v1.0^{}"})), repo.head_id());
        const auto verified = repo.try_git({"verify-tag", "v1.0"});
        EXPECT_EQ(verified.status, 0) << c.format << ": " << verified.err;

        // git's own signed tag with the message this program chooses, the tag's name.
        repo.git({"tag", "-s", "-m", "v1.1", "v1.1"});
        const std::string ours = repo.git({"cat-file", "tag", "v1.0"});
        const std::string theirs = repo.git({"cat-file", "tag", "v1.1"});
        // Masks what must differ between v1.0 and v1.1, so the rest can be compared exactly. The
        // tagger line is cut after '>', which drops the time; the name is replaced both in the
        // "tag" header and where it stands alone as the message.
        const auto headers = [](const std::string& object, std::string_view version) {
            std::string shaped = layout(object);
            // The tag's name and the tagger's time are the only header differences.
            std::string kept;
            std::istringstream lines(shaped);
            for (std::string line; std::getline(lines, line);) {
                if (line.starts_with("tagger ")) line = line.substr(0, line.find('>') + 1);
                if (line == version) line = "<name>";
                if (line == fmt::format("tag {}", version)) line = "tag <name>";
                kept += line + "\n";
            }
            return kept;
        };
        EXPECT_EQ(headers(ours, "v1.0"), headers(theirs, "v1.1")) << ours << "\n--\n" << theirs;
        // The empty line ends the headers, the tag's name is the whole message, and the signature
        // follows on the very next line.
        EXPECT_NE(ours.find(fmt::format("\n\nv1.0\n{}\n", c.armour)), std::string::npos) << ours;
        repo.expect_fsck_clean();
    }
}

}  // namespace
}  // namespace gc
