// Fetch, pull and push through the program's own transports against real peers on loopback:
// OpenSSH's sshd with an ssh-agent, and our TLS smart-HTTP server around `git http-backend`.
// Results are checked with the git CLI on both sides.

#include <gtest/gtest.h>

#include <git2.h>
#include <git2/sys/transport.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "http_peer.hpp"
#include "remote/remote_operations.hpp"
#include "ssh_peer.hpp"
#include "common/git_handles.hpp"
#include "test_support.hpp"
#include "transport/network_config.hpp"

namespace gc {
namespace {

using test::ScopedEnv;
using test::TempDir;
using test::TempRepo;

// A bare repository with one commit on main, made from a scratch work tree.
void make_bare_with_commit(const std::filesystem::path& bare) {
    TempRepo seed;
    seed.write("README", "hello\n");
    seed.commit_all("first");
    test::run_command({"git", "init", "-q", "--bare", "-b", "main", bare.string()}, bare.parent_path());
    seed.git({"push", "-q", bare.string(), "main"});
}

std::string rev_parse(const std::filesystem::path& git_dir, const std::string& rev) {
    return test::run_command({"git", "--git-dir", git_dir.string(), "rev-parse", "--verify", "-q", rev},
                             git_dir.parent_path())
        .out;
}

// A clone of `url` made by the git CLI would need its own transport setup; the tests instead
// make a repository that has `url` as origin and fetch with the program itself.
struct Local {
    TempRepo repo;
    explicit Local(const std::string& url) { repo.git({"remote", "add", "origin", url}); }
    std::filesystem::path git_dir() const { return repo.path() / ".git"; }
};

TEST(NetworkContext, TransportsReadTheConfigurationOnlyDuringANetworkCall) {
    const Result<ConfigPtr> outside = network_config();
    ASSERT_FALSE(outside);
    EXPECT_EQ(full_text(outside.error()), "network operation has no repository context");

    TempRepo repo;
    repo.git({"config", "credential.username", "carol"});
    git_repository* raw = nullptr;
    ASSERT_EQ(git_repository_open(&raw, repo.path().c_str()), 0);
    const RepositoryPtr repository(raw);
    git_config* raw_config = nullptr;
    ASSERT_EQ(git_repository_config(&raw_config, repository.get()), 0);
    const ConfigPtr config(raw_config);
    {
        const NetworkContextGuard guard = install_network_context(config.get());
        const Result<ConfigPtr> inside = network_config();
        ASSERT_TRUE(inside);
        Buf value;
        ASSERT_EQ(git_config_get_string_buf(&value.value, inside->get(), "credential.username"), 0);
        EXPECT_EQ(std::string(value.value.ptr, value.value.size), "carol");
    }
    EXPECT_FALSE(network_config()) << "the guard puts the empty context back";
}

// ---------------------------------------------------------------------------------------------

class OverSsh : public ::testing::Test {
protected:
    void SetUp() override {
        if (auto reason = test::ssh_peer_unavailable()) GTEST_SKIP() << *reason;
        server_.emplace(server_port());
        if (server_port() && !server_->error().empty()) GTEST_SKIP() << "port 22 is taken: " << server_->error();
        ASSERT_EQ(server_->error(), "") << server_->log();
        user_key_ = test::make_ssh_key(keys_.path() / "user", "ed25519");
        server_->authorize(user_key_.public_key);
        agent_.emplace(std::vector<test::SshKeyPair>{user_key_});
        ASSERT_EQ(agent_->error(), "");
        std::filesystem::create_directories(home_.path() / ".ssh");
        std::ofstream(home_.path() / ".ssh" / "known_hosts")
            << server_->known_hosts_token() << " " << server_->ed25519_host_key().line() << "\n"
            << server_->known_hosts_token() << " " << server_->rsa_host_key().line() << "\n";
        home_env_.emplace("HOME", home_.path().string());
        agent_env_.emplace("SSH_AUTH_SOCK", agent_->socket().string());
        bare_ = remote_dir_.path() / "project.git";
        make_bare_with_commit(bare_);
    }

    virtual std::optional<std::uint16_t> server_port() const { return std::nullopt; }

    static std::string user() {
        const char* name = std::getenv("USER");
        return name != nullptr && *name != '\0' ? name : "root";
    }
    std::string ssh_url(const std::string& scheme = "ssh") const {
        return scheme + "://" + user() + "@127.0.0.1:" + std::to_string(server_->port()) + bare_.string();
    }

    TempDir keys_, home_, remote_dir_;
    std::filesystem::path bare_;
    std::optional<test::SshServer> server_;
    test::SshKeyPair user_key_;
    std::optional<test::SshAgent> agent_;
    std::optional<ScopedEnv> home_env_, agent_env_;
};

TEST_F(OverSsh, FetchPullAndPushWithEverySchemeSpelling) {
    for (const std::string scheme : {"ssh", "git+ssh", "ssh+git", "SSH"}) {
        Local local(ssh_url(scheme));
        const Result<std::string> fetched = fetch_remote(local.repo.path(), std::nullopt);
        ASSERT_TRUE(fetched) << scheme << ": " << full_text(fetched.error()) << "\n" << server_->log();
        EXPECT_EQ(*fetched, "origin");
        EXPECT_EQ(rev_parse(local.git_dir(), "origin/main"), rev_parse(bare_, "main")) << scheme;
        local.repo.expect_fsck_clean();
    }

    // Someone else pushes straight into the bare repository; the pull fast-forwards to it.
    Local local(ssh_url());
    const auto logins = [&] {
        const std::string log = server_->log();
        size_t count = 0;
        for (size_t at = log.find("Accepted publickey"); at != std::string::npos;
             at = log.find("Accepted publickey", at + 1)) {
            ++count;
        }
        return count;
    };
    const size_t before = logins();
    ASSERT_TRUE(fetch_remote(local.repo.path(), std::nullopt));
    EXPECT_EQ(logins(), before + 1) << "a stateful fetch is one connection:\n" << server_->log();
    local.repo.git({"reset", "-q", "--hard", "origin/main"});
    local.repo.git({"branch", "-q", "--set-upstream-to=origin/main"});
    TempRepo other;
    other.git({"pull", "-q", bare_.string(), "main"});
    other.write("theirs.txt", "theirs\n");
    const std::string theirs = other.commit_all("theirs") + "\n";
    other.git({"push", "-q", bare_.string(), "main"});
    const Status pulled = pull_current_branch(local.repo.path(), std::nullopt);
    ASSERT_TRUE(pulled) << full_text(pulled.error());
    EXPECT_EQ(local.repo.head_id() + "\n", theirs);
    EXPECT_EQ(local.repo.read("theirs.txt"), "theirs\n");
    EXPECT_EQ(local.repo.status(), "");

    local.repo.write("b.txt", "b\n");
    const std::string pushed = local.repo.commit_all("second") + "\n";
    const Status push = push_current_branch(local.repo.path(), std::nullopt);
    ASSERT_TRUE(push) << full_text(push.error());
    EXPECT_EQ(rev_parse(bare_, "main"), pushed);
    TempRepo(bare_).expect_fsck_clean();
}

TEST_F(OverSsh, RefusalsAndFailuresReadAsOneLine) {
    struct Case {
        const char* input;
        std::function<void(Local&)> arrange;
        std::string expected;  // the whole chain, or its start when it ends with "…"
    };
    const std::string custom = "git fetch origin: custom SSH commands are unsupported by the built-in SSH transport; class=Net (12)";
    const Case cases[] = {
        {"core.sshCommand", [](Local& l) { l.repo.git({"config", "core.sshCommand", "ssh -v"}); }, custom},
        {"GIT_SSH_COMMAND", [](Local&) { setenv("GIT_SSH_COMMAND", "ssh", 1); }, custom},
        {"GIT_SSH empty", [](Local&) { setenv("GIT_SSH", "", 1); }, custom},
        {"no agent", [](Local&) { unsetenv("SSH_AUTH_SOCK"); }, "git fetch origin: SSH: cannot connect to SSH agent; class=Net (12)"},
        {"missing repository",
         [this](Local& l) {
             l.repo.git({"remote", "set-url", "origin", ssh_url() + "-missing"});
         },
         "git fetch origin: remote Git command exited with status 128…"},
    };
    for (const Case& c : cases) {
        ScopedEnv no_command("GIT_SSH_COMMAND", std::nullopt), no_ssh("GIT_SSH", std::nullopt),
            agent("SSH_AUTH_SOCK", agent_->socket().string());
        Local local(ssh_url());
        c.arrange(local);
        const Result<std::string> fetched = fetch_remote(local.repo.path(), std::nullopt);
        ASSERT_FALSE(fetched) << c.input;
        const std::string text = full_text(fetched.error());
        if (c.expected.ends_with("…")) {
            const std::string start = c.expected.substr(0, c.expected.size() - std::string("…").size());
            EXPECT_EQ(text.substr(0, start.size()), start) << c.input << ": " << text;
        } else {
            EXPECT_EQ(text, c.expected) << c.input;
        }
        EXPECT_EQ(rev_parse(local.git_dir(), "origin/main"), "") << c.input;
        local.repo.expect_fsck_clean();
    }
}

TEST_F(OverSsh, PushRefusedByAServerHookNamesTheReference) {
    const std::filesystem::path hook = bare_ / "hooks" / "pre-receive";
    std::ofstream(hook) << "#!/bin/sh\necho 'no pushes today' >&2\nexit 1\n";
    std::filesystem::permissions(hook, std::filesystem::perms::owner_all);
    Local local(ssh_url());
    ASSERT_TRUE(fetch_remote(local.repo.path(), std::nullopt));
    local.repo.git({"reset", "-q", "--hard", "origin/main"});
    local.repo.write("c.txt", "c\n");
    local.repo.commit_all("refused");
    const std::string before = rev_parse(bare_, "main");

    const Status pushed = push_current_branch(local.repo.path(), std::nullopt);
    ASSERT_FALSE(pushed);
    EXPECT_EQ(full_text(pushed.error()), "git push origin main: remote rejected refs/heads/main: pre-receive hook declined");
    EXPECT_EQ(rev_parse(bare_, "main"), before);
}

// scp-like remotes have no port: the server must listen on 22.
class OverSshOnPort22 : public OverSsh {
protected:
    std::optional<std::uint16_t> server_port() const override { return 22; }
};

TEST_F(OverSshOnPort22, ScpLikeRemoteFetchesAndPushes) {
    Local local(user() + "@127.0.0.1:" + bare_.string());
    const Result<std::string> fetched = fetch_remote(local.repo.path(), std::nullopt);
    ASSERT_TRUE(fetched) << full_text(fetched.error()) << "\n" << server_->log();
    EXPECT_EQ(rev_parse(local.git_dir(), "origin/main"), rev_parse(bare_, "main"));

    local.repo.git({"reset", "-q", "--hard", "origin/main"});
    local.repo.write("scp.txt", "scp\n");
    const std::string pushed = local.repo.commit_all("over an scp-like remote") + "\n";
    const Status push = push_current_branch(local.repo.path(), std::nullopt);
    ASSERT_TRUE(push) << full_text(push.error());
    EXPECT_EQ(rev_parse(bare_, "main"), pushed);
    TempRepo(bare_).expect_fsck_clean();
}

// ---------------------------------------------------------------------------------------------

class OverHttps : public ::testing::Test {
protected:
    void start(std::vector<std::string> switches) {
        peer_.emplace(std::move(switches));
        ASSERT_TRUE(peer_->ready());
        bare_ = peer_->root() / "project.git";
        make_bare_with_commit(bare_);
        // Pushing over smart HTTP needs the repository's consent.
        test::run_command({"git", "--git-dir", bare_.string(), "config", "http.receivepack", "true"}, peer_->root());
    }
    // A repository with the server as origin, trusting the test CA.
    std::unique_ptr<Local> local() const {
        auto made = std::make_unique<Local>(peer_->url("project.git"));
        made->repo.git({"config", "http.sslCAInfo", peer_->certificates().ca_pem.string()});
        return made;
    }
    // Fetches, moves main to origin/main, commits a file and pushes; checks both sides.
    void fetch_commit_and_push(Local& mine) {
        const Result<std::string> fetched = fetch_remote(mine.repo.path(), std::nullopt);
        ASSERT_TRUE(fetched) << full_text(fetched.error());
        EXPECT_EQ(rev_parse(mine.git_dir(), "origin/main"), rev_parse(bare_, "main"));
        mine.repo.git({"reset", "-q", "--hard", "origin/main"});
        mine.repo.write("n.txt", "n\n");
        const std::string pushed = mine.repo.commit_all("over https") + "\n";
        const Status push = push_current_branch(mine.repo.path(), std::nullopt);
        ASSERT_TRUE(push) << full_text(push.error());
        EXPECT_EQ(rev_parse(bare_, "main"), pushed);
        mine.repo.expect_fsck_clean();
        TempRepo(bare_).expect_fsck_clean();
    }

    std::optional<test::HttpPeer> peer_;
    std::filesystem::path bare_;
};

TEST_F(OverHttps, FetchAndPushWithoutAuthentication) {
    start({});
    {
        // A stateless fetch is two exchanges: the listing and one pack request.
        auto first = local();
        ASSERT_TRUE(fetch_remote(first->repo.path(), std::nullopt));
        const std::vector<test::LoggedRequest> requests = peer_->requests();
        ASSERT_EQ(requests.size(), 2u);
        EXPECT_EQ(requests[0].method + " " + requests[0].query, "GET service=git-upload-pack");
        EXPECT_EQ(requests[1].method + " " + requests[1].path, "POST /project.git/git-upload-pack");
    }
    auto mine = local();
    // Custom SSH commands concern SSH remotes only.
    mine->repo.git({"config", "core.sshCommand", "ssh -v"});
    fetch_commit_and_push(*mine);
    ASSERT_FALSE(peer_->requests().empty());
    for (const test::LoggedRequest& request : peer_->requests()) {
        EXPECT_EQ(request.headers.at("user-agent"), "git/vemo") << request.path << ": our transport, not libgit2's";
    }
}

TEST_F(OverHttps, BasicAuthenticationFromACredentialHelper) {
    start({"--auth", "alice:s3cret"});
    auto mine = local();
    const Result<std::string> refused = fetch_remote(mine->repo.path(), std::nullopt);
    ASSERT_FALSE(refused);
    EXPECT_EQ(full_text(refused.error()), "git fetch origin: authentication failed: configure a Git credential helper; class=Net (12)");

    mine->repo.git({"config", "credential.helper", "!f() { echo username=alice; echo password=s3cret; }; f"});
    fetch_commit_and_push(*mine);
}

TEST_F(OverHttps, ConfigurationThatCannotBeTrustedIsRefused) {
    start({});
    struct Case {
        const char* input;
        std::vector<std::string> config;  // git config arguments, applied in order
        std::string expected;
    };
    const Case cases[] = {
        {"verification switched off", {"http.sslVerify", "false"},
         "git fetch origin: disabling Git HTTPS certificate verification is not supported"},
        {"no root for the server's CA", {"--unset", "http.sslCAInfo"},
         "git fetch origin: Git HTTPS certificate verification failed"},
        {"bundle is a directory", {"http.sslCAInfo", "/"}, "git fetch origin: Git HTTPS CA bundle must be a regular file"},
    };
    for (const Case& c : cases) {
        auto mine = local();
        std::vector<std::string> argv = {"git", "config"};
        argv.insert(argv.end(), c.config.begin(), c.config.end());
        ASSERT_EQ(test::run_command(argv, mine->repo.path()).status, 0) << c.input;
        const Result<std::string> fetched = fetch_remote(mine->repo.path(), std::nullopt);
        ASSERT_FALSE(fetched) << c.input;
        EXPECT_EQ(full_text(fetched.error()).substr(0, c.expected.size()), c.expected) << c.input;
        EXPECT_EQ(rev_parse(mine->git_dir(), "origin/main"), "") << c.input;
    }
}

}  // namespace
}  // namespace gc
