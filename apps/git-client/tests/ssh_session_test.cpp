/*
 * Tests the SSH transport in two groups: the host-key decision alone, fed with known_hosts texts
 * held in memory, and whole sessions opened against a live sshd and ssh-agent on loopback. The
 * session group shares one server, one agent and one bare repository, while a fresh HOME for each
 * test holds a known_hosts file that trusts the server's Ed25519 key. Tests steer the client
 * through that file, SSH_AUTH_SOCK and the process-wide time limits, then compare error texts or
 * the bytes read. Both groups are skipped where the OpenSSH programs they need are missing.
 */
#include "transport/ssh_host_trust.hpp"
#include "transport/ssh_session.hpp"

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <thread>

#include "ssh_peer.hpp"
#include "test_support.hpp"

namespace gc {
namespace {

using test::ScopedEnv;
using test::SshAgent;
using test::SshKeyPair;
using test::SshPublicKey;
using test::SshServer;
using test::TempDir;

// Compared as whole messages, so the wording must match exactly. UNREADABLE covers a missing file
// as well as text that is not UTF-8.
const std::string UNKNOWN = "unknown SSH host key; verify and add it to ~/.ssh/known_hosts first";
const std::string UNREADABLE = "cannot read ~/.ssh/known_hosts; trust the server explicitly first";
const std::string UNDECODABLE = "cannot decode an SSH public key in ~/.ssh/known_hosts";

// The text is pasted between single quotes in a shell command, so it must not contain one; the
// base64 alphabet has none. The result is raw bytes held in a string, not printable text.
std::string base64_bytes(const std::string& text) {
    auto out = test::run_command({"sh", "-c", "printf %s '" + text + "' | base64 -d"}, "/");
    return out.out;
}

// A .pub line carries the key as base64, while the trust check is given the decoded bytes next to
// the type name.
ServerKey server_key_of(const SshPublicKey& key) { return {key.type, base64_bytes(key.base64)}; }

// ---------------------------------------------------------------------------------------------
// The trust decision on its own, against known_hosts texts.

class HostTrust : public ::testing::Test {
protected:
    // Runs once for the suite, so the keys, of which the RSA one is the slowest to make, are not
    // generated again for each test. Without ssh-keygen it leaves everything empty and SetUp skips
    // the tests.
    static void SetUpTestSuite() {
        if (test::ssh_keygen_unavailable()) return;
        keys_dir = new TempDir();
        server = test::make_ssh_key(keys_dir->path() / "server", "ed25519").public_key;
        other = test::make_ssh_key(keys_dir->path() / "other", "ed25519").public_key;
        rsa = test::make_ssh_key(keys_dir->path() / "rsa", "rsa").public_key;
    }
    // After a skipped suite the pointer is still null, and deleting null does nothing.
    static void TearDownTestSuite() {
        delete keys_dir;
        keys_dir = nullptr;
    }
    void SetUp() override {
        if (auto reason = test::ssh_keygen_unavailable()) GTEST_SKIP() << *reason;
    }
    static inline TempDir* keys_dir = nullptr;
    // `server` and `other` share an algorithm, so `other` can play a changed host key; `rsa` is of
    // another algorithm and can only play an unrelated entry.
    static inline SshPublicKey server, other, rsa;
};

// The question is the same in each row: may host "h" on the row's port present the `server` key?
// Only the known_hosts text and the port vary.
TEST_F(HostTrust, KnownHostsRules) {
    struct Case {
        std::string text;
        std::uint16_t port;
        std::string expected;  // empty: accepted
    };
    const std::string s = server.line();
    const std::string o = other.line();
    const std::string r = rsa.line();
    // Hashing salts the host token, so these lines cannot be written as literals. The port is part
    // of what is hashed: plain "h" stands for port 22 and "[h]:2222" for port 2222, which is why
    // hashed22 is unknown on 2222.
    const std::string hashed22 = test::hash_known_hosts("h " + s + "\n");
    const std::string hashed2222 = test::hash_known_hosts("[h]:2222 " + s + "\n");
    const Case cases[] = {
        {"h " + s + "\n", 22, ""},
        {"h " + s + " a comment\n", 22, ""},
        {"h " + s + "\r\n", 22, ""},
        {"x,h,y " + s, 22, ""},
        {"other " + s + "\n", 22, UNKNOWN},
        {"H " + s + "\n", 22, UNKNOWN},
        {"h* " + s + "\n", 22, UNKNOWN},
        {"!x " + s + "\n", 22, UNKNOWN},
        {"# h " + s + "\n", 22, UNKNOWN},
        {"h ssh-ed25519\n", 22, UNKNOWN},
        {"h\tssh-ed25519\t" + server.base64 + "\n", 22, UNKNOWN},
        // Two spaces give an empty field, so the third field is the type name: no key.
        {"h  " + s + "\n", 22, UNDECODABLE},
        {"h ssh-ed25519 AAAA!!!!\n", 22, UNDECODABLE},
        {hashed22, 22, ""},
        {hashed22, 2222, UNKNOWN},
        {hashed2222, 2222, ""},
        {"|1|!!!!|????" " " + s + "\n", 22, UNKNOWN},
        {"[h]:2222 " + s + "\n", 2222, ""},
        {"h " + s + "\n", 2222, UNKNOWN},
        // A stale key of the server's algorithm wins over the right one, wherever it stands;
        // comment lines are not counted, empty lines are.
        {"h " + o + "\nh " + s + "\n", 22, "The server key changed at line 1"},
        {"h " + s + "\nh " + o + "\n", 22, "The server key changed at line 2"},
        {"# first\nelsewhere " + o + "\n# again\nh " + o + "\nh " + s + "\n", 22, "The server key changed at line 2"},
        {"\n# c\nh " + o + "\n", 22, "The server key changed at line 2"},
        // Only keys of the server's algorithm decide.
        {"h " + r + "\n", 22, UNKNOWN},
        {"h " + r + "\nh " + s + "\n", 22, ""},
        // Revocations hold for every host; the host field is not read.
        {"@revoked elsewhere " + s + "\nh " + s + "\n", 22, "SSH host key is explicitly revoked"},
        {"@revoked\xC2\xA0*\t ssh-ed25519  " + server.base64 + "\nh " + s + "\n", 22,
         "SSH host key is explicitly revoked"},
        {"@revoked * " + o + "\nh " + s + "\n", 22, ""},
        {"@revoked h ssh-ed25519\nh " + s + "\n", 22, "malformed revoked SSH host key"},
        {"@revoked h ssh-ed25519 !!!!\nh " + s + "\n", 22, UNDECODABLE},
        {"", 22, UNKNOWN},
        {"h " + s + "\n\xff\n", 22, UNREADABLE},
    };
    for (const Case& c : cases) {
        Status result = check_host_key(c.text, "h", c.port, server_key_of(server));
        std::string got = result ? "" : full_text(result.error());
        EXPECT_EQ(got, c.expected) << c.text << " (port " << c.port << ")";
    }
}

// ---------------------------------------------------------------------------------------------
// Sessions against a real sshd and ssh-agent.

class SshSessionTest : public ::testing::Test {
protected:
    // A server or agent that fails to start is not noticed here but in SetUp, through error(). The
    // bare clone lies inside keys_dir and so lives as long as that directory.
    static void SetUpTestSuite() {
        if (test::ssh_peer_unavailable()) return;
        peer = new SshServer();
        keys_dir = new TempDir();
        user_key = test::make_ssh_key(keys_dir->path() / "user", "ed25519");
        peer->authorize(user_key.public_key);
        agent = new SshAgent({user_key});
        // A repository with one commit, served bare.
        repo = new test::TempRepo();
        repo->write("a.txt", "one\n");
        repo->commit_all("first");
        bare = keys_dir->path() / "served.git";
        test::run_command({"git", "clone", "-q", "--bare", repo->path().string(), bare.string()}, keys_dir->path());
    }
    // The agent and sshd stop before keys_dir goes, since that directory holds the user key and
    // the served repository.
    static void TearDownTestSuite() {
        delete agent;
        delete peer;
        delete repo;
        delete keys_dir;
        agent = nullptr;
        peer = nullptr;
        repo = nullptr;
        keys_dir = nullptr;
    }

    // A skip or a failed assertion here keeps the test body from running, so bodies can use `peer`
    // and `agent` without checking them. HOME points to an empty directory, which keeps the real
    // known_hosts of whoever runs the tests out of play.
    void SetUp() override {
        if (auto reason = test::ssh_peer_unavailable()) GTEST_SKIP() << *reason;
        ASSERT_EQ(peer->error(), "");
        ASSERT_EQ(agent->error(), "");
        home = std::make_unique<TempDir>();
        home_env = std::make_unique<ScopedEnv>("HOME", home->path().string());
        agent_env = std::make_unique<ScopedEnv>("SSH_AUTH_SOCK", agent->socket().string());
        // Only the Ed25519 key is trusted by default, although the server has an RSA host key as
        // well.
        trust(peer->known_hosts_token() + " " + peer->ed25519_host_key().line() + "\n");
    }
    // The limits outlive a test, and this runs even after a failed assertion, so a 300 ms limit
    // cannot carry over into the next test.
    void TearDown() override { set_ssh_limits_for_testing(SshLimits{}); }

    // Callers rely on this replacing the former text: trust("") makes the client forget the
    // server.
    void trust(const std::string& known_hosts) const {
        test::write_all(home->path() / ".ssh" / "known_hosts", known_hosts);
    }

    static SshTarget target(const std::string& path, GitService service = GitService::UploadPackList) {
        auto parsed = parse_ssh_target(fmt::format("ssh://root@127.0.0.1:{}{}", peer->port(), path), service,
                                       std::nullopt);
        // The streamed part is evaluated only when the check fails, so error() is not called on a
        // parsed target.
        EXPECT_TRUE(parsed.has_value()) << full_text(parsed.error());
        return parsed.value_or(SshTarget{});
    }

    // Reads until the end of the stream or an error.
    static Result<std::string> read_to_end(SshSession& session) {
        std::string all;
        std::array<char, 7> buffer{};  // small, so pending bytes are handed over in pieces
        while (true) {
            // TRY leaves the function with the error, so bytes gathered before a failure are
            // dropped. Zero bytes mean the end of the stream.
            std::size_t n = TRY(read_session(session, buffer));
            if (n == 0) return all;
            all.append(buffer.data(), n);
        }
    }

    // Returns "" when the session opens, so success and failure can both be compared as text. An
    // opened session is closed at once to end its connection.
    static std::string open_error(const SshTarget& t) {
        auto session = open_session(t);
        if (session) {
            close_session(**session);
            return "";
        }
        return full_text(session.error());
    }

    static inline SshServer* peer = nullptr;
    static inline SshAgent* agent = nullptr;
    static inline TempDir* keys_dir = nullptr;
    static inline test::TempRepo* repo = nullptr;
    static inline SshKeyPair user_key;
    static inline std::filesystem::path bare;
    // Members are destroyed in reverse order, so both environment overrides end before the
    // directory HOME points to is removed.
    std::unique_ptr<TempDir> home;
    std::unique_ptr<ScopedEnv> home_env;
    std::unique_ptr<ScopedEnv> agent_env;
};

// Follows one session through its whole life: advertisement, flush, end of stream, a write that
// comes too late, and closing.
TEST_F(SshSessionTest, UploadPackAdvertisesThenEndsAfterFlush) {
    auto session = open_session(target(bare.string()));
    ASSERT_TRUE(session.has_value()) << full_text(session.error()) << "\n" << peer->log();

    // The advertisement: pkt-lines ending with a flush packet.
    std::string advertisement;
    std::array<char, 5> buffer{};
    // A read may return fewer bytes than the buffer holds, so the text is gathered piece by piece.
    // The check for more than zero bytes stops the loop from spinning forever if the stream ends
    // early.
    while (!advertisement.ends_with("0000")) {
        auto n = read_session(**session, buffer);
        ASSERT_TRUE(n.has_value()) << full_text(n.error());
        ASSERT_GT(*n, 0u) << advertisement;
        advertisement.append(buffer.data(), *n);
    }
    ASSERT_GE(advertisement.size(), 4u);
    // A pkt-line begins with its length as four hex digits, so anything else at the front, such as
    // a shell greeting, would show here.
    EXPECT_TRUE(std::all_of(advertisement.begin(), advertisement.begin() + 4, ::isxdigit)) << advertisement;
    EXPECT_NE(advertisement.find("refs/heads/main"), std::string::npos) << advertisement;
    EXPECT_NE(advertisement.find(repo->head_id()), std::string::npos) << advertisement;

    // A flush packet ends the negotiation before it starts: git-upload-pack exits with 0 and the
    // stream ends.
    ASSERT_TRUE(write_session(**session, std::span<const char>("0000", 4)).has_value());
    auto rest = read_to_end(**session);
    ASSERT_TRUE(rest.has_value()) << full_text(rest.error());
    EXPECT_EQ(*rest, "");
    // Reading past the end keeps giving zero. The 99 stands in for an error, so a failed read
    // cannot pass as the end of the stream.
    EXPECT_EQ(read_session(**session, buffer).value_or(99), 0u);

    // The session refuses writes once the remote side has ended, even before close_session is
    // called.
    Status late = write_session(**session, std::span<const char>("0000", 4));
    ASSERT_FALSE(late.has_value());
    EXPECT_EQ(full_text(late.error()), "SSH session is closed");

    close_session(**session);
    close_session(**session);  // only once; the second call does nothing
    // sshd logs the disconnect message once its connection process has read it.
    bool logged = false;
    // Polls for up to 500 times 10 ms, about five seconds, and stops as soon as the message
    // appears.
    for (int i = 0; i < 500 && !logged; ++i) {
        logged = peer->log().find("11: Git operation finished") != std::string::npos;
        if (!logged) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(logged) << peer->log();
}

// Opening succeeds because the login and the start of the command do; the missing repository shows
// only on reading. There the non-zero exit status must turn the end of the stream into an error,
// or a failed command would look like an empty answer.
TEST_F(SshSessionTest, FailingRemoteCommandReportsItsExitStatus) {
    auto session = open_session(target("/no/such/repository.git"));
    ASSERT_TRUE(session.has_value()) << full_text(session.error());
    auto read = read_to_end(**session);
    ASSERT_FALSE(read.has_value()) << *read;
    EXPECT_EQ(full_text(read.error()), "remote Git command exited with status 128");
    close_session(**session);
}

// report-status is a capability that git-receive-pack advertises and git-upload-pack does not, so
// finding it proves which program ran.
TEST_F(SshSessionTest, ReceivePackRunsForPushServices) {
    auto session = open_session(target(bare.string(), GitService::ReceivePackList));
    ASSERT_TRUE(session.has_value()) << full_text(session.error());
    std::array<char, 4096> buffer{};
    auto n = read_session(**session, buffer);
    ASSERT_TRUE(n.has_value()) << full_text(n.error());
    EXPECT_NE(std::string(buffer.data(), *n).find("report-status"), std::string::npos);
    close_session(**session);
}

// The advertisement must be drained first, since pending bytes would satisfy the read and no wait
// would happen. The limit is lowered after opening, which shows that it applies to a session
// already running.
TEST_F(SshSessionTest, ReadWaitsNoLongerThanTheReadLimit) {
    auto session = open_session(target(bare.string()));
    ASSERT_TRUE(session.has_value()) << full_text(session.error());
    std::array<char, 65536> buffer{};
    std::string advertisement;
    while (!advertisement.ends_with("0000")) {
        auto n = read_session(**session, buffer);
        ASSERT_TRUE(n.has_value() && *n > 0) << advertisement;
        advertisement.append(buffer.data(), *n);
    }
    // After the advertisement git-upload-pack waits for the client, so the next read expires.
    set_ssh_limits_for_testing({.read = std::chrono::milliseconds(300)});
    auto n = read_session(**session, buffer);
    ASSERT_FALSE(n.has_value());
    EXPECT_EQ(full_text(n.error()), "SSH read timed out");
    close_session(**session);
}

// Repeats the main trust rules through the real file and a real handshake, where the token carries
// the server's port.
TEST_F(SshSessionTest, HostTrustDecidesBeforeAuthentication) {
    struct Case {
        std::string name;
        std::string known_hosts;  // "-" for no file at all
        std::string expected;     // empty: the session opens
    };
    const std::string token = peer->known_hosts_token();
    const std::string ed = peer->ed25519_host_key().line();
    const std::string stale = user_key.public_key.line();  // some other Ed25519 key
    const Case cases[] = {
        {"plain entry", token + " " + ed + "\n", ""},
        {"hashed entry", test::hash_known_hosts(token + " " + ed + "\n"), ""},
        {"entry without the port", "127.0.0.1 " + ed + "\n", UNKNOWN},
        {"tab-separated entry", token + "\t" + peer->ed25519_host_key().type + "\t" + peer->ed25519_host_key().base64 + "\n",
         UNKNOWN},
        {"changed key", "# trusted hosts\nelsewhere " + ed + "\n" + token + " " + stale + "\n" + token + " " + ed + "\n",
         "The server key changed at line 2"},
        {"revoked for another host", "@revoked elsewhere " + ed + "\n" + token + " " + ed + "\n",
         "SSH host key is explicitly revoked"},
        {"only the RSA key recorded", token + " " + peer->rsa_host_key().line() + "\n", UNKNOWN},
        {"no trust file", "-", UNREADABLE},
    };
    for (const Case& c : cases) {
        // Removed in each round so that the "-" row finds no file left by the row before it.
        std::filesystem::remove(home->path() / ".ssh" / "known_hosts");
        if (c.known_hosts != "-") trust(c.known_hosts);
        EXPECT_EQ(open_error(target(bare.string())), c.expected) << c.name;
    }
}

TEST_F(SshSessionTest, AgentIsTheOnlyWayIn) {
    {
        ScopedEnv no_agent("SSH_AUTH_SOCK", std::nullopt);
        EXPECT_EQ(open_error(target(bare.string())), "cannot connect to SSH agent");
    }
    {
        // A path where no socket exists gives the same message as an unset variable.
        ScopedEnv no_agent("SSH_AUTH_SOCK", (home->path() / "no-agent.sock").string());
        EXPECT_EQ(open_error(target(bare.string())), "cannot connect to SSH agent");
    }
    // The agent is consulted only after the host key was accepted.
    {
        ScopedEnv no_agent("SSH_AUTH_SOCK", std::nullopt);
        trust("");
        EXPECT_EQ(open_error(target(bare.string())), UNKNOWN);
        trust(peer->known_hosts_token() + " " + peer->ed25519_host_key().line() + "\n");
    }
    {
        // This agent works but offers a key the server was never told about. It ends in the same
        // message as the agent without keys below.
        SshKeyPair stranger = test::make_ssh_key(home->path() / "stranger", "ed25519");
        SshAgent refused({stranger});
        ASSERT_EQ(refused.error(), "");
        ScopedEnv env("SSH_AUTH_SOCK", refused.socket().string());
        EXPECT_EQ(open_error(target(bare.string())), "SSH agent has no accepted public-key identity");
    }
    {
        SshAgent empty({});
        ASSERT_EQ(empty.error(), "");
        ScopedEnv env("SSH_AUTH_SOCK", empty.socket().string());
        EXPECT_EQ(open_error(target(bare.string())), "SSH agent has no accepted public-key identity");
    }
}

TEST_F(SshSessionTest, AgentKeysOfOtherKindsAuthenticate) {
    // A refused key first: the next identity in the agent's order is tried. The RSA key only
    // works with a SHA-2 signature, because the server refuses ssh-rsa (SHA-1) signatures.
    SshKeyPair stranger = test::make_ssh_key(home->path() / "stranger", "ed25519");
    SshKeyPair rsa = test::make_ssh_key(home->path() / "rsa", "rsa");
    // The server is shared, so this key stays authorised for the rest of the suite. Tests that
    // need a refused key make a new one.
    peer->authorize(rsa.public_key);
    {
        SshAgent rsa_agent({stranger, rsa});
        ASSERT_EQ(rsa_agent.error(), "");
        ScopedEnv env("SSH_AUTH_SOCK", rsa_agent.socket().string());
        EXPECT_EQ(open_error(target(bare.string())), "") << peer->log();
    }
    // A user certificate signed by the server's trusted CA, with no authorised key at all.
    SshKeyPair certified = test::make_ssh_key(home->path() / "certified", "ed25519");
    // The principal must be the login name, here root. The key itself is never authorised, so only
    // the certificate can open the session.
    test::certify_ssh_key(certified, peer->user_ca(), "root");
    SshAgent cert_agent({certified});
    ASSERT_EQ(cert_agent.error(), "");
    ScopedEnv env("SSH_AUTH_SOCK", cert_agent.socket().string());
    EXPECT_EQ(open_error(target(bare.string())), "") << peer->log();
}

// The kernel completes the TCP connection for a listening socket without an accept, so the client
// connects and then waits for an SSH greeting that never comes. The connect limit must therefore
// cover the handshake too.
TEST_F(SshSessionTest, SilentServerHitsTheConnectLimit) {
    set_ssh_limits_for_testing({.connect = std::chrono::milliseconds(300)});
    test::SilentListener silent;
    SshTarget t = target(bare.string());
    t.port = silent.port();
    EXPECT_EQ(open_error(t), "SSH connection or authentication timed out");
}

TEST_F(SshSessionTest, ConnectionFailuresNameTheirCause) {
    std::uint16_t port = 0;
    {
        // Binding and releasing a listener yields a port that was just free, where a connection is
        // refused.
        test::SilentListener gone;
        port = gone.port();
    }
    SshTarget t = target(bare.string());
    t.port = port;
    EXPECT_EQ(open_error(t), "Connection refused");
    // The .invalid top-level domain is reserved and never resolves, so this fails before the port
    // matters.
    t.host = "no-such-host.invalid";
    EXPECT_EQ(open_error(t), "could not resolve to any address");
}

}  // namespace
}  // namespace gc
