// The program's command line, run as a real process: the headless modes and the refusals.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "test_support.hpp"

namespace gc {
namespace {

// The environment every run starts from: no display, no launch variables.
std::vector<std::string> command(std::initializer_list<std::string> args,
                                 std::initializer_list<std::string> variables = {}) {
    // The order matters: NAME=value pairs go before the program's path and the program's own
    // arguments after it, because a word that follows the path is handed to the program instead of
    // its environment.
    std::vector<std::string> argv = test::env_without_display_or_launch_variables();
    argv.insert(argv.end(), variables.begin(), variables.end());
    argv.push_back(GIT_CLIENT_BINARY);
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

// A size of 0 by 0 doubles as the answer for a file that could not be read as a PNG, so a size
// check fails on it without separate error handling.
struct PngSize {
    uint32_t width = 0, height = 0;
};

// Width and height from the IHDR chunk that follows the 8-byte signature.
PngSize png_size(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    // 24 bytes reach exactly to the end of the height: 8 of signature, 4 of chunk length, 4 of
    // chunk type, then width at 16 and height at 20. A shorter file sets the stream's fail state
    // and gives the zero size.
    unsigned char header[24] = {};
    in.read(reinterpret_cast<char*>(header), sizeof header);
    if (!in || header[1] != 'P' || header[2] != 'N' || header[3] != 'G') return {};
    // PNG integers are big-endian, so the bytes 00 00 02 A8 give 680. The cast comes before the
    // shift because a byte of 0x80 or more, promoted to int, would not fit after moving up 24
    // bits.
    auto be32 = [&](int at) {
        return uint32_t(header[at]) << 24 | uint32_t(header[at + 1]) << 16 | uint32_t(header[at + 2]) << 8 |
               uint32_t(header[at + 3]);
    };
    return {be32(16), be32(20)};
}

TEST(ShotsNarrow, WritesTheSampleAt680By860WithoutADisplay) {
    test::TempDir dir;
    for (const std::string scene : {"changes", "history", "empty"}) {
        const auto file = dir.path() / (scene + ".png");
        const auto result = test::run_command(command({"--shots-narrow", file.string(), "--scene", scene}), dir.path());
        // A fatal check, since without a successful run there may be no picture to measure.
        ASSERT_EQ(result.status, 0) << scene << ": " << result.err;
        EXPECT_EQ(result.out, "git_client: wrote shot to " + file.string() + "\n") << scene;
        const PngSize size = png_size(file);
        EXPECT_EQ(size.width, 680u) << scene;
        EXPECT_EQ(size.height, 860u) << scene;
    }
    // Different scenes draw different frames.
    EXPECT_NE(std::filesystem::file_size(dir.path() / "changes.png"),
              std::filesystem::file_size(dir.path() / "empty.png"));
}

TEST(StageCommit, CommitsEveryChangeAndPrintsItsLine) {
    test::TempRepo repo;
    repo.write("a.txt", "one\n");
    repo.commit_all("first");
    repo.write("a.txt", "two\n");
    repo.write("b.txt", "new\n");
    // Two modes are asked for at once, with the picture's path in a directory that should not
    // exist, so the last check can tell that the commit mode alone ran.
    const auto result = test::run_command(
        command({"--stage-commit", "Record both", "--shots-narrow", "/nonexistent/never.png"},
                {"GIT_CLIENT_REPO=" + repo.path().string()}),
        repo.path());
    ASSERT_EQ(result.status, 0) << result.err;
    // Read after the run, so this is the id of the commit the program made, and the printed line
    // must carry its first seven digits.
    const std::string head = repo.head_id();
    EXPECT_EQ(result.out, "git_client: committed " + head.substr(0, 7) + " to " + repo.path().string() + "\n");
    EXPECT_EQ(repo.git({"log", "-1", "--format=%s"}), "Record both\n");
    // An empty status covers both kinds of change: the edited a.txt and the untracked b.txt must
    // have gone into the commit.
    EXPECT_EQ(repo.status(), "");
    EXPECT_FALSE(std::filesystem::exists("/nonexistent/never.png")) << "only --stage-commit is served";
}

TEST(StageCommit, FailuresNameTheirStep) {
    test::TempRepo repo;
    repo.write("a.txt", "one\n");
    repo.commit_all("first");
    repo.write("a.txt", "two\n");
    const auto blank = test::run_command(command({"--stage-commit", "   "}), repo.path());
    EXPECT_EQ(blank.status, 1);
    EXPECT_NE(blank.err.find("could not create commit: empty commit message"), std::string::npos) << blank.err;
    // In the short status the first column is the index and the second the working tree. "M"
    // followed by a blank means the edit is staged and stays staged after the refusal.
    EXPECT_EQ(repo.status(), "M  a.txt\n") << "staged before the commit was refused";

    test::TempDir outside;
    // No GIT_CLIENT_REPO is given here, so the search starts from the working directory, and the
    // failure belongs to the staging step.
    const auto nowhere = test::run_command(command({"--stage-commit", "x"}), outside.path());
    EXPECT_EQ(nowhere.status, 1);
    EXPECT_NE(nowhere.err.find("could not stage changes: no git repository at or above " + outside.path().string()),
              std::string::npos)
        << nowhere.err;
    EXPECT_EQ(nowhere.out, "");
}

TEST(Window, WithoutADisplayExplainsInOneLine) {
    test::TempDir dir;
    const auto result = test::run_command(command({}), dir.path());
    EXPECT_EQ(result.status, 1);
    // Counting newlines checks that the message is one finished line: neither a missing line end
    // nor a second line passes.
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
    EXPECT_NE(result.err.find("display"), std::string::npos) << result.err;
}

TEST(CommandLine, HelpVersionAndBadArguments) {
    test::TempDir dir;
    const auto help = test::run_command(command({"--help"}), dir.path());
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("--shots-narrow"), std::string::npos);
    const auto version = test::run_command(command({"--version"}), dir.path());
    EXPECT_EQ(version.status, 0);
    EXPECT_FALSE(version.out.empty());
    for (const auto& bad : std::vector<std::vector<std::string>>{{"--bogus"}, {"--scene", "nowhere"}, {"--theme", "pink"}}) {
        // The bad arguments are appended afterwards because command() takes an initializer list,
        // which cannot be made from a vector at run time.
        std::vector<std::string> argv = command({});
        argv.insert(argv.end(), bad.begin(), bad.end());
        const auto result = test::run_command(argv, dir.path());
        EXPECT_NE(result.status, 0) << bad[0];
        EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << bad[0] << ": " << result.err;
    }
}

}  // namespace
}  // namespace gc
