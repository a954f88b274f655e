// Fetch of a repository of about 100 MB over each of the program's transports on loopback,
// against the git CLI fetching the same repository from the same server in the same run:
// sshd with an ssh-agent for SSH, our TLS server around `git http-backend` for HTTPS.
//
// Each iteration fetches into a fresh empty repository twice, once with the program's fetch
// and once with `git fetch`, alternating so that both see the same machine. The reported time
// is the program's; the counters give the CLI's time and the ratio (program / CLI).

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bench_support.hpp"
#include "http_peer.hpp"
#include "remote/remote_operations.hpp"
#include "ssh_peer.hpp"
#include "test_support.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// 50 files of 2,097,152 bytes each make 104,857,600 bytes of payload.
constexpr int FILES = 50;
constexpr size_t FILE_BYTES = 2 * 1024 * 1024;  // random, so the pack stays near 100 MB
// Part of the cached repository's name. An existing cache is accepted on its HEAD file alone, so a
// change to the file count, size or seed takes effect only with a new number here.
constexpr int GENERATOR_VERSION = 1;

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The bare repository to fetch, generated once and cached beside the build.
fs::path fetch_repository(const fs::path& cache) {
    const fs::path bare = cache / fmt::format("fetch-v{}.git", GENERATOR_VERSION);
    if (fs::exists(bare / "HEAD")) return bare;
    std::printf("generating the fetch repository (%d × %zu bytes) in %s\n", FILES, FILE_BYTES, bare.c_str());
    const fs::path work = cache / "fetch-work";
    // Leftovers of an interrupted generation would otherwise be added to the commit.
    fs::remove_all(work);
    fs::create_directories(work);
    gc::bench::git_checked(work, {"init", "-q", "-b", "main"});
    // Made once for all files: restarted for each, it would give fifty equal files, which git
    // stores as a single blob, and the pack would shrink to about 2 MB.
    gc::bench::Rng rng(0x5eed);
    for (int i = 0; i < FILES; ++i) {
        std::string bytes(FILE_BYTES, '\0');
        // FILE_BYTES is a multiple of 8, so 262,144 words fill the buffer and no zero tail is left
        // to compress.
        for (size_t k = 0; k + 8 <= bytes.size(); k += 8) {
            const uint64_t word = rng.next();
            std::memcpy(bytes.data() + k, &word, 8);
        }
        // The temporary stream closes at the end of the statement, so each file is whole before
        // `git add` reads it.
        std::ofstream(work / fmt::format("blob-{:02}.bin", i), std::ios::binary) << bytes;
    }
    gc::bench::git_checked(work, {"add", "-A"});
    gc::bench::git_checked(work, {"-c", "user.name=Bench", "-c", "user.email=bench@example.com", "commit", "-q", "-m",
                                  "payload"});
    // Cloned last, so the path that the check at the top looks for does not exist until the
    // payload is committed.
    gc::bench::git_checked(cache, {"clone", "-q", "--bare", work.string(), bare.string()});
    fs::remove_all(work);
    return bare;
}

// A fresh repository with `url` as origin and `config` applied.
fs::path fresh_repository(const fs::path& parent, const std::string& url,
                          const std::vector<std::pair<std::string, std::string>>& config) {
    // Shared by both benchmarks, so a directory left behind by a failed fetch never clashes with a
    // later one.
    static int counter = 0;
    const fs::path dir = parent / fmt::format("r{}", counter++);
    gc::bench::git_checked(parent, {"init", "-q", "-b", "main", dir.string()});
    gc::bench::git_checked(dir, {"remote", "add", "origin", url});
    for (const auto& [key, value] : config) gc::bench::git_checked(dir, {"config", key, value});
    return dir;
}

// Members are destroyed in reverse order: the servers and the agent go before the temporary
// directories declared above them.
struct Peers {
    gc::test::TempDir home;
    gc::test::TempDir scratch;
    fs::path bare;
    std::optional<gc::test::SshServer> ssh;
    std::optional<gc::test::SshAgent> agent;
    gc::test::SshKeyPair user_key;
    std::optional<gc::test::HttpPeer> http;
    fs::path known_hosts;
    // Empty while SSH can be used; otherwise the reason the SSH benchmark gives for skipping.
    // HTTPS does not look at it.
    std::string error;
};

// Benchmark functions receive only their state, so they reach main's Peers through this. It is
// valid only while main runs them.
Peers* peers = nullptr;

// Under manual timing only the value passed to SetIterationTime is reported, so creating
// repositories, the CLI's fetch and the clean-up can all sit inside the loop. A failure on either
// side returns before the counters are computed from partial sums.
void fetch_pair(benchmark::State& state, const std::string& url,
                const std::vector<std::pair<std::string, std::string>>& config,
                const std::vector<std::string>& cli_environment) {
    double ours = 0, cli = 0;
    for (auto _ : state) {
        const fs::path mine = fresh_repository(peers->scratch.path(), url, config);
        const auto start = Clock::now();
        const gc::Result<std::string> fetched = gc::fetch_remote(mine, std::nullopt);
        const double took = seconds_since(start);
        if (!fetched) {
            state.SkipWithError(gc::full_text(fetched.error()).c_str());
            return;
        }
        state.SetIterationTime(took);
        ours += took;

        const fs::path theirs = fresh_repository(peers->scratch.path(), url, config);
        // `env` takes NAME=value arguments ahead of the command, so each entry must be one whole
        // assignment; spaces in it are fine, as no shell splits them. The variables reach only the
        // CLI.
        std::vector<std::string> argv = {"env"};
        argv.insert(argv.end(), cli_environment.begin(), cli_environment.end());
        argv.insert(argv.end(), {"git", "fetch", "-q", "origin"});
        const auto cli_start = Clock::now();
        const auto result = gc::bench::run_process(argv, theirs);
        cli += seconds_since(cli_start);
        if (result.status != 0) {
            state.SkipWithError(("git fetch failed: " + result.err).c_str());
            return;
        }
        // Each copy holds about 100 MB, so three iterations would otherwise leave some 600 MB
        // behind.
        fs::remove_all(mine);
        fs::remove_all(theirs);
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["cli_ms"] = cli / n * 1000.0;
    // Both sums cover the same iterations, so no division by n is needed: 4.5 s against 6 s gives
    // 0.75.
    state.counters["ratio"] = ours / cli;
}

void BM_FetchOverSsh(benchmark::State& state) {
    if (!peers->error.empty() || !peers->ssh) {
        state.SkipWithError(peers->error.empty() ? "no sshd" : peers->error.c_str());
        return;
    }
    const char* user = std::getenv("USER");
    const std::string url = fmt::format("ssh://{}@127.0.0.1:{}{}", user != nullptr && *user != '\0' ? user : "root",
                                        peers->ssh->port(), peers->bare.string());
    // OpenSSH finds the home directory in the password database, not in HOME, so the known_hosts
    // file has to be named. BatchMode makes it fail where it would otherwise wait for a prompt.
    const std::string ssh_command =
        fmt::format("GIT_SSH_COMMAND=ssh -o BatchMode=yes -o StrictHostKeyChecking=yes -o UserKnownHostsFile={}",
                    peers->known_hosts.string());
    fetch_pair(state, url, {}, {ssh_command});
}

void BM_FetchOverHttps(benchmark::State& state) {
    if (!peers->http || !peers->http->ready()) {
        state.SkipWithError("the smart-HTTP server did not start");
        return;
    }
    // Debian's git (on GnuTLS) takes the extra root from the environment.
    const std::string ca = peers->http->certificates().ca_pem.string();
    fetch_pair(state, peers->http->url("fetch.git"), {{"http.sslCAInfo", ca}}, {"GIT_SSL_CAINFO=" + ca});
}

// The count is fixed because each iteration moves the whole repository twice.
BENCHMARK(BM_FetchOverSsh)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_FetchOverHttps)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    Peers made;
    peers = &made;
    gc::bench::make_hermetic(made.home.path());
    const fs::path cache = GC_BENCH_DEFAULT_CACHE;
    fs::create_directories(cache);
    made.bare = fetch_repository(cache);

    // A missing SSH setup is only recorded, so the HTTPS benchmark still runs.
    if (auto reason = gc::test::ssh_peer_unavailable()) {
        made.error = *reason;
    } else {
        made.ssh.emplace();
        made.user_key = gc::test::make_ssh_key(made.scratch.path() / "user", "ed25519");
        made.ssh->authorize(made.user_key.public_key);
        made.agent.emplace(std::vector<gc::test::SshKeyPair>{made.user_key});
        fs::create_directories(made.home.path() / ".ssh");
        made.known_hosts = made.home.path() / ".ssh" / "known_hosts";
        // Must be written before the first fetch: strict host key checking refuses a host that is
        // not listed.
        std::ofstream(made.known_hosts) << made.ssh->known_hosts_token() << " " << made.ssh->ed25519_host_key().line()
                                        << "\n";
        // Set in this process, so the program's fetch sees it directly and child processes inherit
        // it; it replaces any agent of the user's.
        setenv("SSH_AUTH_SOCK", made.agent->socket().c_str(), 1);
        if (!made.ssh->error().empty()) made.error = made.ssh->error();
    }

    made.http.emplace();
    if (made.http->ready()) {
        // The name must match the one BM_FetchOverHttps asks the server for.
        gc::bench::git_checked(made.http->root(), {"clone", "-q", "--bare", made.bare.string(), "fetch.git"});
    }

    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    peers = nullptr;
    return 0;
}
