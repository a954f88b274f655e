// The smart-HTTP transport driven the way libgit2 drives it (action, then write and read on each
// stream), against our TLS server around `git http-backend`, plus the client's configuration.

#include "transport/http_transport.hpp"

#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/evp.h>

#include <atomic>
#include <fstream>

#include "common/git_handles.hpp"
#include "http_peer.hpp"
#include "test_support.hpp"

namespace gc {
namespace {

using test::HttpPeer;
using test::TempDir;
using test::TempRepo;

// Every test starts from the program's limits; a test shortens only the one it is about.
class HttpTransportTest : public ::testing::Test {
protected:
    // The limits are set process-wide through a function, not per transport, so each test puts the
    // defaults back before it starts.
    void SetUp() override {
        ensure_libgit2();
        set_http_limits_for_testing(HttpLimits{});
    }
    // Restoring here as well keeps a shortened limit from reaching tests outside this fixture that
    // run later in the same process.
    void TearDown() override { set_http_limits_for_testing(HttpLimits{}); }
};

// Goes through a real file because the settings are read from a git_config, which libgit2 opens
// from disk. The returned ConfigPtr owns the handle, so a caller that passes .get() on must keep
// the pointer alive for the length of that call.
ConfigPtr config_from(const std::filesystem::path& file, std::string_view text) {
    test::write_all(file, text);
    git_config* config = nullptr;
    EXPECT_EQ(git_config_open_ondisk(&config, file.c_str()), 0);
    return ConfigPtr(config);
}

// A client that trusts the peer's test CA, built the way the program builds it.
HttpClientSettings settings_trusting(const HttpPeer& peer, const TempDir& dir) {
    const ConfigPtr config = config_from(dir.path() / "trusting.config",
                                         "[http]\n\tsslCAInfo = " + peer.certificates().ca_pem.string() + "\n");
    // Building from a config file, not by filling in the settings by hand, means the peer's CA
    // takes the same route as a user's http.sslCAInfo.
    auto settings = build_http_client(config.get());
    EXPECT_TRUE(settings) << full_text(settings.error());
    // A failed build is recorded by the EXPECT above but does not stop the test, as ASSERT cannot
    // be used in a function that returns a value. The empty settings just give the caller
    // something to go on with.
    return settings ? std::move(*settings) : HttpClientSettings{};
}

// The URL is stored exactly as given, because the tests pass the same string to action() and a URL
// with no matching scope is refused.
CredentialScope scope_for(const std::string& url, std::optional<std::string> username = std::nullopt) {
    CredentialScope scope;
    scope.url = url;
    scope.protocol = url.starts_with("https") ? "https" : "http";
    scope.host = "127.0.0.1";
    scope.username = std::move(username);
    return scope;
}

// A credential lookup that answers with fixed credentials and records how it was asked.
struct RecordingLookup {
    std::string username, password;
    // The three records are shared pointers because lookup() hands out a copy of this object. The
    // copy and the test's own object point at the same counter and strings, so the test can read
    // what the transport asked.
    std::shared_ptr<std::atomic<int>> calls = std::make_shared<std::atomic<int>>(0);
    std::shared_ptr<std::string> asked_url = std::make_shared<std::string>();
    std::shared_ptr<std::optional<std::string>> asked_username = std::make_shared<std::optional<std::string>>();

    CredentialLookup lookup() const {
        // Capturing *this by value lets the callback outlive the RecordingLookup it came from.
        return [*this](const CredentialScope& scope, const std::optional<std::string>& known,
                       std::chrono::steady_clock::time_point) -> Result<SecretCredentials> {
            ++*calls;
            *asked_url = scope.url;
            *asked_username = known;
            // A user name already known from the scope wins over the stored one, and it is passed
            // back unchanged, still percent-encoded if it came that way.
            return SecretCredentials(known.value_or(username), password);
        };
    }
};

// The default argument is evaluated on each call, so callers that leave it out get a counter of
// their own that nobody reads. A test that needs to prove no helper ran passes its own counter and
// checks it afterwards.
CredentialLookup no_lookup(std::shared_ptr<std::atomic<int>> calls = std::make_shared<std::atomic<int>>(0)) {
    return [calls](const CredentialScope&, const std::optional<std::string>&,
                   std::chrono::steady_clock::time_point) -> Result<SecretCredentials> {
        ++*calls;
        return fail("authentication failed: configure a Git credential helper");
    };
}

// A subtransport for `url` on the peer, trusting its CA, whose credential lookup never answers.
std::unique_ptr<SmartSubtransport> transport_for(const HttpPeer& peer, const TempDir& dir, const std::string& url) {
    // The scope carries the same URL that the tests give to action(). The failing lookup turns an
    // unexpected authentication challenge into a visible error.
    return make_http_subtransport(settings_trusting(peer, dir), {scope_for(url)}, no_lookup());
}

// Reads a stream to its end in small pieces, the way libgit2 reads a pack.
Result<std::string> read_to_end(SmartStream& stream) {
    std::string all;
    // Seven bytes is less than even the first pkt-line of a listing, so a response takes many
    // reads and the stream has to keep its place between them.
    char buffer[7];
    while (true) {
        // A failed read ends the function with that error and drops the bytes gathered so far, so
        // callers see either the whole body or the failure.
        const std::size_t count = TRY(stream.read(buffer));
        // A count of zero means the end of the stream, not a pause.
        if (count == 0) return all;
        all.append(buffer, count);
    }
}

// The four hex digits count themselves as well as the payload: "done\n" is 5 bytes, 5 + 4 = 9,
// giving "0009done\n". The flush packet "0000" has no payload and cannot be made here, so the
// tests add it by hand.
std::string pkt_line(std::string_view payload) { return fmt::format("{:04x}{}", payload.size() + 4, payload); }

std::string base64(std::string_view text) {
    // Base64 turns each started group of 3 bytes into 4 characters, and EVP_EncodeBlock also
    // writes a closing NUL. For the 17 bytes of "alice@corp:s3cret" that is 4 * 6 + 1 = 25 bytes
    // of room.
    std::string out(4 * ((text.size() + 2) / 3) + 1, '\0');
    const int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                       reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    // The returned length leaves out the NUL, so this trims the string to the encoded text, 24
    // characters in the same example.
    out.resize(static_cast<std::size_t>(length));
    return out;
}

// A served bare repository with one commit; returns the commit id.
std::string serve_repository(const HttpPeer& peer, const std::string& name) {
    // The working repository is local to this function; what the peer serves is the bare clone
    // under its root. Cloning keeps commit ids, so the returned id is the one the server
    // advertises.
    TempRepo work;
    work.write("file.txt", "served over https\n");
    const std::string id = work.commit_all("served commit");
    test::run_command({"git", "clone", "-q", "--bare", work.path().string(), (peer.root() / name).string()}, "/");
    return id;
}

// Walks through a whole fetch, a listing followed by a pack request, and then checks the server's
// log to see that each step cost one request and carried the right headers.
TEST_F(HttpTransportTest, UnauthenticatedFetchListsThenPostsExactlyTwoRequests) {
    HttpPeer peer;
    ASSERT_TRUE(peer.ready());
    const std::string commit = serve_repository(peer, "repo.git");
    TempDir dir;
    // Written with trailing slashes: the request paths must not double them.
    const std::string url = peer.url("repo.git//");
    auto transport = transport_for(peer, dir, url);

    auto listing = transport->action(url, GitService::UploadPackList);
    ASSERT_TRUE(listing) << full_text(listing.error());
    const auto advertisement = read_to_end(**listing);
    ASSERT_TRUE(advertisement) << full_text(advertisement.error());
    // The prefix 001e is 30: 4 digits plus the 26 bytes of "# service=git-upload-pack\n". The
    // flush packet after it ends the service header, and the refs follow.
    EXPECT_TRUE(advertisement->starts_with("001e# service=git-upload-pack\n0000")) << *advertisement;
    EXPECT_NE(advertisement->find(commit + " refs/heads/main"), std::string::npos) << *advertisement;
    // A listing is a GET without a body, so its stream refuses writes.
    EXPECT_FALSE((*listing)->write(std::string_view("0000")));

    auto request = transport->action(url, GitService::UploadPack);
    ASSERT_TRUE(request) << full_text(request.error());
    // The want line is closed by a flush packet; "done" follows in a separate write to show that
    // several writes end up in one POST body.
    const std::string want = pkt_line("want " + commit + "\n") + "0000";
    ASSERT_TRUE((*request)->write(want));
    ASSERT_TRUE((*request)->write(pkt_line("done\n")));
    const auto result = read_to_end(**request);
    ASSERT_TRUE(result) << full_text(result.error());
    // With no common commits offered, the server answers NAK in an 8-byte pkt-line and then sends
    // the raw pack, which starts with "PACK".
    EXPECT_TRUE(result->starts_with("0008NAK\nPACK")) << result->substr(0, 40);
    // Reading sent the request, so its body can no longer grow. A late write has to fail loudly,
    // since its bytes would never reach the server.
    const auto again = (*request)->write(std::string_view("0000"));
    ASSERT_FALSE(again);
    EXPECT_EQ(error_text(again.error()), "Git HTTP request already sent");

    const auto requests = peer.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].path, "/repo.git/info/refs");
    EXPECT_EQ(requests[0].query, "service=git-upload-pack");
    EXPECT_EQ(requests[0].headers.at("accept"), "application/x-git-upload-pack-advertisement");
    EXPECT_EQ(requests[0].headers.at("user-agent"), "git/vemo");
    // The server did not ask for credentials, so none may be sent.
    EXPECT_EQ(requests[0].headers.count("authorization"), 0u);
    EXPECT_EQ(requests[1].method, "POST");
    EXPECT_EQ(requests[1].path, "/repo.git/git-upload-pack");
    EXPECT_EQ(requests[1].query, "");
    EXPECT_EQ(requests[1].headers.at("accept"), "application/x-git-upload-pack-result");
    EXPECT_EQ(requests[1].headers.at("content-type"), "application/x-git-upload-pack-request");
    // The 9 extra bytes are "0009done\n" from the second write.
    EXPECT_EQ(requests[1].body_length, want.size() + 9);
}

// Covers the push side of the listing, and does so over plain HTTP, so the transport is also seen
// to work without TLS or a configured CA.
TEST_F(HttpTransportTest, PushListingAsksForReceivePack) {
    HttpPeer peer(std::vector<std::string>{}, HttpPeer::Tls::Off);
    ASSERT_TRUE(peer.ready());
    serve_repository(peer, "repo.git");
    const std::string url = peer.url("repo.git");
    // The temporary directory and the config handle both live until the end of this full
    // expression, which is long enough for build_http_client to read them.
    auto settings = build_http_client(config_from(TempDir().path() / "c", "").get());
    ASSERT_TRUE(settings);
    auto transport = make_http_subtransport(std::move(*settings), {scope_for(url)}, no_lookup());
    auto listing = transport->action(url, GitService::ReceivePackList);
    ASSERT_TRUE(listing) << full_text(listing.error());
    const auto advertisement = read_to_end(**listing);
    ASSERT_TRUE(advertisement) << full_text(advertisement.error());
    // The service name is one byte longer than git-upload-pack, so the length goes from 001e to
    // 001f.
    EXPECT_TRUE(advertisement->starts_with("001f# service=git-receive-pack\n")) << *advertisement;
    const auto requests = peer.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].query, "service=git-receive-pack");
    EXPECT_EQ(requests[0].headers.at("accept"), "application/x-git-receive-pack-advertisement");
}

// Expects three requests: a GET without credentials that is challenged, the same GET with them,
// and a POST that carries them from the start. A second challenge round for the POST would show up
// as a fourth request.
TEST_F(HttpTransportTest, BasicChallengeIsAnsweredOnceAndTheCredentialsAreReusedForThePost) {
    // The URL's user name is percent-encoded; the server expects it decoded.
    HttpPeer peer({"--auth", "alice@corp:s3cret"});
    ASSERT_TRUE(peer.ready());
    const std::string commit = serve_repository(peer, "repo.git");
    TempDir dir;
    // Built by hand because HttpPeer::url() has no place for a user name.
    const std::string url = "https://alice%40corp@127.0.0.1:" + std::to_string(peer.port()) + "/repo.git";
    // The user name "ignored" would be used only if the scope's name failed to reach the lookup;
    // the Authorization check below would then fail.
    RecordingLookup helper{"ignored", "s3cret"};
    // The first scope is for another repository on the same host, so the transport must choose by
    // the URL and not simply take the first entry. asked_url below shows which one it chose.
    auto transport = make_http_subtransport(settings_trusting(peer, dir),
                                            {scope_for(peer.url("other.git")), scope_for(url, "alice%40corp")},
                                            helper.lookup());

    auto listing = transport->action(url, GitService::UploadPackList);
    ASSERT_TRUE(listing) << full_text(listing.error());
    ASSERT_TRUE(read_to_end(**listing));
    auto request = transport->action(url, GitService::UploadPack);
    ASSERT_TRUE(request);
    ASSERT_TRUE((*request)->write(pkt_line("want " + commit + "\n") + "0000" + pkt_line("done\n")));
    const auto result = read_to_end(**request);
    ASSERT_TRUE(result) << full_text(result.error());
    EXPECT_TRUE(result->starts_with("0008NAK\nPACK"));

    EXPECT_EQ(*helper.calls, 1);
    EXPECT_EQ(*helper.asked_url, url);
    // The lookup sees the name as written in the URL, while the header checked below holds
    // "alice@corp". The decoding therefore happens after the lookup, when the header is made.
    EXPECT_EQ(*helper.asked_username, std::optional<std::string>("alice%40corp"));
    const auto requests = peer.requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].headers.count("authorization"), 0u);
    const std::string expected = "Basic " + base64("alice@corp:s3cret");
    EXPECT_EQ(requests[1].headers.at("authorization"), expected);
    EXPECT_EQ(requests[2].method, "POST");
    EXPECT_EQ(requests[2].headers.at("authorization"), expected);
    // The user name is not sent as part of the request URL.
    EXPECT_EQ(requests[1].path, "/repo.git/info/refs");
}

// A second refusal after credentials were sent is final. Two requests and one lookup show that the
// transport does not loop between the server and the helper.
TEST_F(HttpTransportTest, RejectedCredentialsFailWithoutAskingTheHelpersAgain) {
    HttpPeer peer({"--auth", "alice:right"});
    ASSERT_TRUE(peer.ready());
    serve_repository(peer, "repo.git");
    TempDir dir;
    const std::string url = peer.url("repo.git");
    RecordingLookup helper{"alice", "wrong"};
    auto transport = make_http_subtransport(settings_trusting(peer, dir), {scope_for(url)}, helper.lookup());
    auto listing = transport->action(url, GitService::UploadPackList);
    ASSERT_FALSE(listing);
    EXPECT_EQ(error_text(listing.error()), "authentication failed: Git server rejected the supplied credentials");
    // The libgit2 code is checked apart from the text, so that callers can recognise an
    // authentication failure without comparing messages.
    EXPECT_EQ(listing.error().git_code, GIT_EAUTH);
    EXPECT_EQ(*helper.calls, 1);
    EXPECT_EQ(peer.requests().size(), 2u);
}

// The listing takes two requests, one challenged and one accepted, and the refused POST is the
// third. The refusal must not start another lookup, even though these credentials worked a moment
// earlier.
TEST_F(HttpTransportTest, PostRefusedAfterTheListingAcceptedTheCredentials) {
    HttpPeer peer({"--auth", "alice:s3cret", "--unauthorized-post"});
    ASSERT_TRUE(peer.ready());
    serve_repository(peer, "repo.git");
    TempDir dir;
    const std::string url = peer.url("repo.git");
    RecordingLookup helper{"alice", "s3cret"};
    auto transport = make_http_subtransport(settings_trusting(peer, dir), {scope_for(url)}, helper.lookup());
    auto listing = transport->action(url, GitService::UploadPackList);
    ASSERT_TRUE(listing) << full_text(listing.error());
    auto request = transport->action(url, GitService::UploadPack);
    ASSERT_TRUE(request);
    // This write succeeds because it only adds to the body; the refusal appears on the read, which
    // is what sends the POST.
    ASSERT_TRUE((*request)->write(std::string_view("0000")));
    char buffer[64];
    const auto read = (*request)->read(buffer);
    ASSERT_FALSE(read);
    EXPECT_EQ(error_text(read.error()), "authentication failed: Git server rejected the supplied credentials");
    EXPECT_EQ(*helper.calls, 1);
    EXPECT_EQ(peer.requests().size(), 3u);
}

// Asking a credential helper can prompt the user, so it must not happen when the server offers no
// scheme that the transport can answer.
TEST_F(HttpTransportTest, ChallengesWithoutBasicRunNoHelper) {
    struct Case {
        std::string challenge;
    };
    const Case cases[] = {
        {R"(Bearer realm="git")"},
        // The comma and the word Basic are inside the quoted realm.
        {R"(Bearer realm="example, Basic realm")"},
    };
    for (const Case& c : cases) {
        HttpPeer peer({"--challenge", c.challenge});
        ASSERT_TRUE(peer.ready());
        TempDir dir;
        const std::string url = peer.url("repo.git");
        // A fresh counter for each case, so a lookup in one case cannot be blamed on another.
        auto calls = std::make_shared<std::atomic<int>>(0);
        auto transport = make_http_subtransport(settings_trusting(peer, dir), {scope_for(url)}, no_lookup(calls));
        auto listing = transport->action(url, GitService::UploadPackList);
        ASSERT_FALSE(listing) << c.challenge;
        EXPECT_EQ(error_text(listing.error()), "Git server did not offer supported HTTP Basic authentication")
            << c.challenge;
        EXPECT_EQ(*calls, 0) << c.challenge;
    }
}

// Tests the header parser directly, without a server. Each case lists the values of the challenge
// headers in one response, which may arrive as several headers or as one comma-separated list.
TEST(BasicChallenge, RecognisesTheSchemeOnlyOutsideQuotes) {
    struct Case {
        std::vector<std::string> values;
        bool basic;
    };
    // The two backslash cases differ by one character. In "a \", Basic b" the escaped quote keeps
    // the string open, so Basic is still quoted text; in "a \\" the backslash itself is escaped,
    // the next quote closes the string, and Basic is a scheme. A name followed by "=" is a
    // parameter, not a scheme, and a value with non-ASCII bytes does not count as an offer.
    const Case cases[] = {
        {{R"(Basic realm="git")"}, true},
        {{"basic"}, true},
        {{R"(BASIC realm="x")"}, true},
        {{R"(Bearer realm="x", Basic realm="y")"}, true},
        {{R"(Bearer realm="x")", R"(Basic realm="y")"}, true},
        {{R"(Bearer realm="x, Basic realm")"}, false},
        {{R"(Bearer realm="a \", Basic b")"}, false},
        {{R"(Bearer realm="a \\", Basic b)"}, true},
        {{"Bearer basic=1"}, false},
        {{"Newauth x, Basic = y"}, false},
        {{"Basicx realm=a"}, false},
        {{"Negotiate", "NTLM"}, false},
        {{"Basic realm=\"caf\xc3\xa9\""}, false},
        {{}, false},
    };
    for (const Case& c : cases) {
        std::string input;
        // Brackets around each value keep two separate headers apart from one joined header in the
        // failure message.
        for (const auto& v : c.values) input += "[" + v + "]";
        EXPECT_EQ(offers_basic_challenge(c.values), c.basic) << input;
    }
}

// Following a redirect could carry the operation to a host that the credential scope does not
// cover. A single logged request per status shows that the transport stopped at the first answer.
TEST_F(HttpTransportTest, RedirectsAreReportedWithTheirStatusNotFollowed) {
    for (const int code : {301, 302, 307}) {
        HttpPeer peer({"--redirect", std::to_string(code)});
        ASSERT_TRUE(peer.ready());
        serve_repository(peer, "repo.git");
        TempDir dir;
        const std::string url = peer.url("repo.git");
        auto transport = transport_for(peer, dir, url);
        auto listing = transport->action(url, GitService::UploadPackList);
        ASSERT_FALSE(listing) << code;
        EXPECT_EQ(error_text(listing.error()), fmt::format("Git HTTP server returned status {}", code)) << code;
        EXPECT_EQ(peer.requests().size(), 1u) << code;
    }
}

// Parameters after the semicolon, and a space before it, are ignored, but the type itself is
// compared with case and must belong to the requested service. The receive-pack type is therefore
// refused for an upload-pack listing.
TEST_F(HttpTransportTest, ListingContentTypeMustBeTheSmartOne) {
    struct Case {
        std::string content_type;
        bool accepted;
    };
    const Case cases[] = {
        {"text/plain", false},
        {"application/x-git-upload-pack-advertisement; charset=utf-8", true},
        {"application/x-git-upload-pack-advertisement ;charset=utf-8", true},
        {"Application/x-git-upload-pack-advertisement", false},
        {"application/x-git-receive-pack-advertisement", false},
    };
    for (const Case& c : cases) {
        HttpPeer peer({"--content-type", c.content_type});
        ASSERT_TRUE(peer.ready());
        serve_repository(peer, "repo.git");
        TempDir dir;
        const std::string url = peer.url("repo.git");
        auto transport = transport_for(peer, dir, url);
        auto listing = transport->action(url, GitService::UploadPackList);
        EXPECT_EQ(listing.has_value(), c.accepted) << c.content_type;
        // An accepted case has no error to look at, so the message is checked for refused ones
        // only.
        if (!listing) {
            EXPECT_EQ(error_text(listing.error()), "Git server did not return the expected smart HTTP content type")
                << c.content_type;
        }
    }
}

// Neither the system's roots nor an unrelated CA may vouch for the peer, and the failure must
// carry the libgit2 certificate code.
TEST_F(HttpTransportTest, UntrustedServerCertificateIsRefused) {
    HttpPeer peer;
    ASSERT_TRUE(peer.ready());
    serve_repository(peer, "repo.git");
    TempDir other;
    // This CA has the same subject name as the peer's own but a different key, so a check that
    // compared names alone would wrongly accept it.
    const test::TestCertificates stranger = test::make_test_certificates(other.path());
    const std::string url = peer.url("repo.git");
    struct Case {
        std::string config;
    };
    const Case cases[] = {
        {""},  // the system's roots only
        {"[http]\n\tsslCAInfo = " + stranger.ca_pem.string() + "\n"},  // another CA
    };
    for (const Case& c : cases) {
        TempDir dir;
        auto settings = build_http_client(config_from(dir.path() / "config", c.config).get());
        ASSERT_TRUE(settings) << c.config;
        auto transport = make_http_subtransport(std::move(*settings), {scope_for(url)}, no_lookup());
        auto listing = transport->action(url, GitService::UploadPackList);
        ASSERT_FALSE(listing) << c.config;
        EXPECT_EQ(error_text(listing.error()), "Git HTTPS certificate verification failed") << c.config;
        EXPECT_EQ(listing.error().git_code, GIT_ECERTIFICATE) << c.config;
    }
    // The handshake fails before a request is written, so the log stays empty after both cases.
    EXPECT_TRUE(peer.requests().empty());
}

// No repository is served because the server must never be reached: the body is counted as it is
// written, before the first read would send it.
TEST_F(HttpTransportTest, UploadOverTheLimitFailsOnTheWriteBeforeAnythingIsSent) {
    HttpPeer peer;
    ASSERT_TRUE(peer.ready());
    TempDir dir;
    HttpLimits limits;
    limits.request_body = 100;
    // Set before the transport is built, so the test does not depend on when the transport reads
    // the limits.
    set_http_limits_for_testing(limits);
    const std::string url = peer.url("repo.git");
    auto transport = transport_for(peer, dir, url);
    auto request = transport->action(url, GitService::ReceivePack);
    ASSERT_TRUE(request) << full_text(request.error());
    // 60 + 40 bytes reach the limit of 100 exactly and are accepted; the single byte after them is
    // the first one over.
    ASSERT_TRUE((*request)->write(std::string(60, 'a')));
    ASSERT_TRUE((*request)->write(std::string(40, 'b')));  // the limit itself is allowed
    const auto over = (*request)->write(std::string_view("c"));
    ASSERT_FALSE(over);
    // The wording is fixed and names the program's normal limit, not the 100 bytes set for this
    // test.
    EXPECT_EQ(error_text(over.error()), "Git HTTP upload exceeds 256 MiB");
    EXPECT_TRUE(peer.requests().empty());
}

TEST_F(HttpTransportTest, ResponseOverTheLimitFailsTheRead) {
    HttpPeer peer;
    ASSERT_TRUE(peer.ready());
    serve_repository(peer, "repo.git");
    TempDir dir;
    HttpLimits limits;
    // Twenty bytes is less than the first pkt-line of 30, so even the smallest listing goes over.
    limits.response_body = 20;
    set_http_limits_for_testing(limits);
    const std::string url = peer.url("repo.git");
    auto transport = transport_for(peer, dir, url);
    auto listing = transport->action(url, GitService::UploadPackList);
    // The action still succeeds, since the limit applies to the body, which is counted as the
    // stream is read.
    ASSERT_TRUE(listing) << full_text(listing.error());
    const auto all = read_to_end(**listing);
    ASSERT_FALSE(all);
    EXPECT_EQ(error_text(all.error()), "Git HTTP response exceeds 2 GiB");
}

// Checks the limit on the whole operation and the limit on one request separately; each case
// leaves the other at its default, so the message shows which one fired.
TEST_F(HttpTransportTest, TimeLimits) {
    HttpPeer peer({"--stall", "30"});
    ASSERT_TRUE(peer.ready());
    serve_repository(peer, "repo.git");
    TempDir dir;
    const std::string url = peer.url("repo.git");
    struct Case {
        const char* name;
        HttpLimits limits;
        const char* message;
        std::size_t requests;
    };
    HttpLimits no_operation_time;
    // No time at all means the operation has run out before anything is sent, hence no logged
    // request for this case.
    no_operation_time.operation = std::chrono::milliseconds(0);
    // Long enough for the TLS handshake and the request to reach a loaded peer (the request must be
    // logged, so the limit is seen to cut the answer), far below the peer's 30 s stall.
    HttpLimits short_request;
    short_request.request = std::chrono::milliseconds(2000);
    const Case cases[] = {
        {"operation", no_operation_time, "Git HTTP operation timed out", 0},
        {"request", short_request, "Git HTTP request timed out", 1},
    };
    // Both cases share one peer and its log keeps growing, so the expected count is a running
    // total: 0 after the first case, 0 + 1 = 1 after the second.
    std::size_t seen = 0;
    for (const Case& c : cases) {
        set_http_limits_for_testing(c.limits);
        auto transport = transport_for(peer, dir, url);
        auto listing = transport->action(url, GitService::UploadPackList);
        ASSERT_FALSE(listing) << c.name;
        EXPECT_EQ(error_text(listing.error()), c.message) << c.name;
        seen += c.requests;
        EXPECT_EQ(peer.requests().size(), seen) << c.name;
    }
}

// A URL that the transport does not accept must be refused before a connection is made, and so
// must one without a credential scope. The second half checks that a transport stays with the
// remote it was first used for.
TEST_F(HttpTransportTest, RemoteUrlIsCheckedBeforeAnyRequest) {
    HttpPeer peer;
    ASSERT_TRUE(peer.ready());
    TempDir dir;
    const std::string base = "https://127.0.0.1:" + std::to_string(peer.port());
    struct Case {
        std::string url;
        std::string message;
    };
    const Case cases[] = {
        {"not a url", "invalid Git HTTP URL"},
        {base + "/repo.git?x=1", "Git HTTP requires an HTTP(S) URL without query, fragment, or embedded password"},
        {base + "/repo.git#top", "Git HTTP requires an HTTP(S) URL without query, fragment, or embedded password"},
        {"https://alice:pw@127.0.0.1:" + std::to_string(peer.port()) + "/repo.git",
         "Git HTTP requires an HTTP(S) URL without query, fragment, or embedded password"},
        {"ftp://127.0.0.1/repo.git", "Git HTTP requires an HTTP(S) URL without query, fragment, or embedded password"},
        {base + "/unscoped.git", "Git HTTP remote has no matching credential scope"},
    };
    for (const Case& c : cases) {
        // The scope is made for every URL except the unscoped one, so only the URL's form is tested.
        std::vector<CredentialScope> scopes;
        if (!c.url.ends_with("/unscoped.git")) scopes.push_back(scope_for(c.url));
        auto transport = make_http_subtransport(settings_trusting(peer, dir), scopes, no_lookup());
        auto listing = transport->action(c.url, GitService::UploadPackList);
        ASSERT_FALSE(listing) << c.url;
        EXPECT_EQ(error_text(listing.error()), c.message) << c.url;
    }
    EXPECT_TRUE(peer.requests().empty());

    // One operation, one remote.
    const std::string url = base + "/repo.git";
    // Both URLs have a scope, so the refusal below can come only from the change of remote and not
    // from a missing scope.
    auto transport = make_http_subtransport(settings_trusting(peer, dir), {scope_for(url), scope_for(url + "2")},
                                            no_lookup());
    // No repository is served here. The action succeeds anyway, because a POST stream waits for
    // its body before it contacts the server, but it does fix the remote for this transport.
    ASSERT_TRUE(transport->action(url, GitService::UploadPack));
    auto other = transport->action(url + "2", GitService::UploadPack);
    ASSERT_FALSE(other);
    EXPECT_EQ(error_text(other.error()), "Git HTTP remote changed during an operation");
}

// build_http_client against real files: the CA bundle's limits and forms.
class HttpClientSettingsTest : public HttpTransportTest {};

// Each case writes a config, builds the client and expects either one exact error or an exact list
// of extra root certificates.
TEST_F(HttpClientSettingsTest, ConfigurationCases) {
    TempDir dir;
    const test::TestCertificates first = test::make_test_certificates(dir.path());
    // The certificate file names are fixed, so a second set in the same directory would overwrite
    // the first.
    std::filesystem::create_directories(dir.path() / "second");
    const test::TestCertificates second = test::make_test_certificates(dir.path() / "second");
    const std::string first_pem = test::read_all(first.ca_pem);
    const std::string second_pem = test::read_all(second.ca_pem);
    ASSERT_FALSE(first_pem.empty());
    const std::string key_pem = test::read_all(first.server_key);

    // A real bundle padded with comment lines outside the PEM block to an exact size.
    auto padded = [&](std::size_t size) {
        std::string text = "# test bundle\n";
        const std::string line = "# " + std::string(76, '-') + "\n";
        while (text.size() + line.size() + first_pem.size() <= size) text += line;
        // Each full line is 79 bytes, so the loop stops with less than one line missing. One last
        // comment line fills the gap: with 50 bytes left it is 49 '#' characters and a newline.
        text += std::string(size - text.size() - first_pem.size() - 1, '#') + "\n";
        text += first_pem;
        return text;
    };
    const auto at_limit = dir.path() / "at-limit.pem";
    // 4 * 1024 * 1024 = 4,194,304 bytes is the largest accepted bundle; the over-limit file below
    // is one byte longer.
    test::write_all(at_limit, padded(4'194'304));
    // Guards the arithmetic in padded(): a file of the wrong size would make both boundary cases
    // meaningless.
    ASSERT_EQ(std::filesystem::file_size(at_limit), 4'194'304u);
    const auto over_limit = dir.path() / "over-limit.pem";
    test::write_all(over_limit, padded(4'194'305));
    const auto key_only = dir.path() / "key-only.pem";
    // A well-formed PEM block of another kind counts as no certificate, which is a different error
    // from a damaged one.
    test::write_all(key_only, "# no certificate here\n" + key_pem);
    const auto both = dir.path() / "both.pem";
    // The second CA is put first, so the expected roots show that file order is kept and that the
    // key and the loose text between blocks are left out.
    test::write_all(both, second_pem + "comment between blocks\n" + key_pem + first_pem);
    const auto damaged = dir.path() / "damaged.pem";
    // The markers are right but the body is not base64, so a certificate was clearly meant and the
    // bundle is invalid, not merely empty.
    test::write_all(damaged, "-----BEGIN CERTIFICATE-----\nnot base64 at all!\n-----END CERTIFICATE-----\n");
    const auto not_pem = dir.path() / "not-pem.txt";
    test::write_all(not_pem, "just some text\n");
    std::filesystem::create_directories(dir.path() / "a-directory");

    auto ca = [](const std::filesystem::path& path) { return "[http]\n\tsslCAInfo = " + path.string() + "\n"; };
    struct Case {
        std::string config;
        std::string message;  // empty: accepted
        // Expected extra_roots, compared as text and in order. Comments around a block must be
        // gone, and each entry must equal the PEM file that openssl wrote.
        std::vector<std::string> roots;
    };
    // Turning verification off is refused even when a CA is also given. A value that is not a
    // boolean, "sometimes", does not count as turning it off, so the client is built as usual. A
    // directory and /dev/null both exist but are not regular files, so they get a different
    // message from a missing path.
    const Case cases[] = {
        {"", "", {}},
        {"[http]\n\tsslVerify = false\n", "disabling Git HTTPS certificate verification is not supported", {}},
        {"[http]\n\tsslVerify = false\n\tsslCAInfo = " + first.ca_pem.string() + "\n",
         "disabling Git HTTPS certificate verification is not supported", {}},
        {"[http]\n\tsslVerify = true\n", "", {}},
        {"[http]\n\tsslVerify = sometimes\n", "", {}},
        {ca(first.ca_pem), "", {first_pem}},
        {ca(at_limit), "", {first_pem}},
        {ca(over_limit), "Git HTTPS CA bundle exceeds 4 MiB", {}},
        {ca(dir.path() / "a-directory"), "Git HTTPS CA bundle must be a regular file", {}},
        {ca(dir.path() / "missing.pem"), "could not open Git HTTPS CA bundle", {}},
        {ca(key_only), "Git HTTPS CA bundle contains no certificates", {}},
        {ca(not_pem), "Git HTTPS CA bundle contains no certificates", {}},
        {ca(damaged), "invalid Git HTTPS CA bundle", {}},
        {ca(both), "", {second_pem, first_pem}},
        {ca("/dev/null"), "Git HTTPS CA bundle must be a regular file", {}},
    };
    for (const Case& c : cases) {
        // The same file is rewritten for each case, so no setting carries over from the one
        // before.
        const ConfigPtr config = config_from(dir.path() / "config", c.config);
        const auto settings = build_http_client(config.get());
        if (c.message.empty()) {
            ASSERT_TRUE(settings) << c.config << full_text(settings.error());
            // A client must exist even when the config names no CA; the list of extra roots is
            // then empty.
            EXPECT_NE(settings->client, nullptr) << c.config;
            EXPECT_EQ(settings->extra_roots, c.roots) << c.config;
        } else {
            ASSERT_FALSE(settings) << c.config;
            EXPECT_EQ(error_text(settings.error()), c.message) << c.config;
        }
    }
}

}  // namespace
}  // namespace gc
