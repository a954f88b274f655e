// The launcher: the command line it parses, and run_or_exit in child processes (help, version,
// the launch handler, a missing display, and the first frame written to a PNG file).

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "test_support.hpp"
#include "toolkit/application.hpp"
#include "toolkit/launch.hpp"
#include "toolkit/painter.hpp"
#include "toolkit/theme.hpp"
#include "toolkit_fixtures.hpp"

namespace {

using namespace toolkit;
using namespace toolkit::test;
using gc::test::TempDir;

// Flattens parsed arguments into one line, so a case can check every field with a single string
// comparison. A field that was not given prints as "-", which is also how a path of "-" prints.
// Options follow in the order their container yields them.
std::string summary(const LaunchArgs& a) {
    std::string out;
    out += "path=" + a.path.value_or("-");
    out += " scene=" + a.scene.value_or("-");
    out += std::string(" theme=") + (!a.theme ? "-" : *a.theme == ThemeKind::Dark ? "dark" : "light");
    out += " output=" + a.output.value_or("-");
    out += std::string(" help=") + (a.help ? "1" : "0") + " version=" + (a.version ? "1" : "0");
    for (const auto& [k, v] : a.options) out += " " + k + "=" + v;
    return out;
}

// Builds the argument vector as main would receive it: program name first, a null pointer last and
// not counted. One word gives three entries and a count of 2. The words are taken by value because
// the vector needs pointers to writable characters that stay alive during the call.
std::expected<LaunchArgs, std::string> parse(std::vector<std::string> words) {
    std::vector<char*> argv;
    std::string program = "git-client";
    argv.push_back(program.data());
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    // The first list names the extra options that take a value, the second the scenes that --scene
    // accepts; the rejected cases below depend on both.
    return parse_launch_args(static_cast<int>(argv.size() - 1), argv.data(), {"--stage-commit", "--shots-narrow"},
                             {"changes", "history", "branches"});
}

// Brackets keep the word boundaries visible in failure messages: "--stage-commit" and "Fix the
// build" print as [--stage-commit][Fix the build].
std::string joined(const std::vector<std::string>& words) {
    std::string out;
    for (const auto& w : words) out += "[" + w + "]";
    return out;
}

TEST(LaunchArgs, AcceptedCommandLines) {
    struct Case {
        std::vector<std::string> argv;
        std::string expected;
    };
    const std::string none = "path=- scene=- theme=- output=- help=0 version=0";
    // The value starts after the first equals sign, so --stage-commit=a=b yields "a=b". An empty
    // value is accepted for this option, although --output= is rejected in the next test. After
    // "--", a word that looks like an option is taken as the path.
    const Case cases[] = {
        {{}, none},
        {{"/tmp/repo"}, "path=/tmp/repo scene=- theme=- output=- help=0 version=0"},
        {{"--stage-commit", "Fix the build"}, none + " --stage-commit=Fix the build"},
        {{"--stage-commit=a=b"}, none + " --stage-commit=a=b"},
        {{"--stage-commit="}, none + " --stage-commit="},
        {{"--shots-narrow", "n.png", "--stage-commit", "m"}, none + " --shots-narrow=n.png --stage-commit=m"},
        {{"--scene", "history", "--theme", "dark", "--output", "o.png", "repo"},
         "path=repo scene=history theme=dark output=o.png help=0 version=0"},
        {{"--scene=branches", "--theme=light"}, "path=- scene=branches theme=light output=- help=0 version=0"},
        {{"--help"}, "path=- scene=- theme=- output=- help=1 version=0"},
        {{"--version"}, "path=- scene=- theme=- output=- help=0 version=1"},
        {{"--", "--not-an-option"}, "path=--not-an-option scene=- theme=- output=- help=0 version=0"},
        {{"-"}, "path=- scene=- theme=- output=- help=0 version=0"},
    };
    for (const auto& c : cases) {
        auto parsed = parse(c.argv);
        // Has to be an ASSERT: the next line dereferences the result, which is only valid when
        // parsing succeeded.
        ASSERT_TRUE(parsed.has_value()) << joined(c.argv) << ": " << parsed.error();
        EXPECT_EQ(summary(*parsed), c.expected) << joined(c.argv);
    }
    auto parsed = parse({"--stage-commit", "m"});
    EXPECT_EQ(parsed->value("--stage-commit"), "m");
    EXPECT_EQ(parsed->value("--shots-narrow"), std::nullopt);
    // Without --theme the parsed theme stays empty, and shot_theme falls back to light.
    EXPECT_EQ(shot_theme(*parsed), ThemeKind::Light);
    EXPECT_EQ(shot_theme(*parse({"--theme", "dark"})), ThemeKind::Dark);
}

TEST(LaunchArgs, RejectedCommandLines) {
    struct Case {
        std::vector<std::string> argv;
        std::string error;
    };
    // The expected texts are exact. An unknown option is reported without its value, so --bogus=1
    // reads the same as --bogus, and the scenes are listed in the order parse passes them.
    const Case cases[] = {
        {{"--bogus"}, "unknown option --bogus; try --help"},
        {{"--bogus=1"}, "unknown option --bogus; try --help"},
        {{"-x"}, "unknown option -x; try --help"},
        {{"--stage-commit"}, "option --stage-commit needs a value"},
        {{"--scene"}, "option --scene needs a value"},
        {{"--scene", "nope"}, "unknown scene nope; choose one of: changes, history, branches"},
        {{"--theme", "blue"}, "unknown theme blue; choose light or dark"},
        {{"--output="}, "option --output needs a value"},
        {{"a", "b"}, "unexpected argument b; only one path may be given"},
        {{"--help=yes"}, "option --help takes no value"},
    };
    for (const auto& c : cases) {
        auto parsed = parse(c.argv);
        ASSERT_FALSE(parsed.has_value()) << joined(c.argv);
        EXPECT_EQ(parsed.error(), c.error) << joined(c.argv);
    }
}

// ---- run_or_exit, in child processes ------------------------------------------------------

class RunOrExit : public ::testing::Test {
protected:
    // In this style the child starts the test program afresh and runs the chosen test from its
    // beginning up to the death statement, instead of continuing from a fork. It must be set
    // before the first EXPECT_EXIT.
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }

    // Each factory writes its own line to standard error, the stream EXPECT_EXIT matches, so a
    // test can tell which factory ran or that neither did.
    static LaunchDescription description() {
        LaunchDescription d;
        d.app_id = "org.example.ToolkitTest";
        d.version = "toolkit-test 1.2.3";
        d.usage = "usage: toolkit-test [PATH]";
        d.argument_names = {"--stage-commit"};
        d.scenes = {"one", "two"};
        d.plain_factory = [](const LaunchArgs&) {
            std::fputs("plain factory\n", stderr);
            return std::unique_ptr<Application>(new DrawApp([](FrameContext& f) {
                f.painter.fill_rect(f.window, RED);
            }));
        };
        d.launch_factory = [](const LaunchArgs& args) -> std::expected<std::unique_ptr<Application>, std::string> {
            std::fprintf(stderr, "launch factory %s\n", args.scene.value_or("-").c_str());
            return std::unique_ptr<Application>(new DrawApp([](FrameContext& f) { f.painter.fill_rect(f.window, BLUE); }));
        };
        // Covers the handler's three results: false lets the launch go on to a window, true ends
        // it with status 0, and an error ends it with status 1 and the message.
        d.handle_launch_arguments = [](const LaunchArgs& args) -> std::expected<bool, std::string> {
            auto message = args.value("--stage-commit");
            if (!message) return false;
            if (*message == "fail") return std::unexpected(std::string("could not create commit: empty message"));
            return true;
        };
        // The PNG size checks below expect exactly these dimensions.
        d.initial_size = [] { return WindowSize{64, 40}; };
        d.use_plain_factory = [](const LaunchArgs&) { return true; };
        return d;
    }

    // Meant for use inside EXPECT_EXIT, which fails if the statement returns instead of exiting.
    // The program name has a directory, yet the expected messages start with plain
    // "toolkit-test:".
    static void run(std::vector<std::string> words) {
        std::vector<char*> argv;
        std::string program = "/usr/bin/toolkit-test";
        argv.push_back(program.data());
        for (auto& w : words) argv.push_back(w.data());
        argv.push_back(nullptr);
        run_or_exit(static_cast<int>(argv.size() - 1), argv.data(), description());
    }
};

TEST_F(RunOrExit, ServesHelpVersionAndTheLaunchHandler) {
    EXPECT_EXIT(run({"--help"}), testing::ExitedWithCode(0), "");
    EXPECT_EXIT(run({"--version"}), testing::ExitedWithCode(0), "");
    // "^$" demands an empty standard error, which also shows that no factory ran; the empty
    // patterns above accept any output.
    EXPECT_EXIT(run({"--stage-commit", "ok"}), testing::ExitedWithCode(0), "^$");
    EXPECT_EXIT(run({"--stage-commit", "fail"}), testing::ExitedWithCode(1),
                "^toolkit-test: could not create commit: empty message\n$");
    // A command line that does not parse exits with 2, while a failing launch handler exits with
    // 1.
    EXPECT_EXIT(run({"--nope"}), testing::ExitedWithCode(2), "^toolkit-test: unknown option --nope; try --help\n$");
}

TEST_F(RunOrExit, WithoutADisplayFailsWithOneLine) {
    // The variables are removed inside the statement, so only the child loses them and the
    // parent's environment stays intact.
    EXPECT_EXIT(
        {
            unsetenv("QT_QPA_PLATFORM");
            unsetenv("DISPLAY");
            unsetenv("WAYLAND_DISPLAY");
            run({});
        },
        testing::ExitedWithCode(1), "^toolkit-test: cannot open a window: no display \\(set DISPLAY[^\n]*\n$");
}

TEST_F(RunOrExit, QtPlatformFailureIsOneLineNotAnAbort) {
    // ExitedWithCode does not accept a process killed by a signal, so an abort inside Qt would
    // fail this test even if the message matched.
    EXPECT_EXIT(
        {
            setenv("QT_QPA_PLATFORM", "xcb", 1);
            setenv("DISPLAY", ":9873", 1);
            run({});
        },
        testing::ExitedWithCode(1), "^toolkit-test: cannot open a window: [^\n]*\n$");
}

TEST_F(RunOrExit, OutputRendersTheFirstFrameWithTheChosenFactory) {
    // Each child runs this test again from the start; it writes into the parent's directory,
    // handed down through the environment.
    std::optional<TempDir> own;
    std::filesystem::path dir;
    // Set means this is a child: it uses the parent's directory and leaves own empty, so it
    // neither creates nor removes one.
    if (const char* shared = std::getenv("TOOLKIT_TEST_SHOTS")) {
        dir = shared;
    } else {
        own.emplace();
        dir = own->path();
        // Must come before the first EXPECT_EXIT, since children inherit the environment as it is
        // when they start.
        setenv("TOOLKIT_TEST_SHOTS", dir.c_str(), 1);
    }
    const std::string plain = (dir / "plain.png").string();
    const std::string scene = (dir / "scene.png").string();
    EXPECT_EXIT(run({"--output", plain}), testing::ExitedWithCode(0), "^plain factory\n$");
    EXPECT_EQ(png_size(plain), std::make_pair(64, 40));
    // A scene always goes to the launch factory, whatever use_plain_factory says.
    EXPECT_EXIT(run({"--scene", "two", "--output", scene}), testing::ExitedWithCode(0), "^launch factory two\n$");
    EXPECT_EQ(png_size(scene), std::make_pair(64, 40));
    // The parent directory "no" is never created, so the write fails. The pattern has no leading
    // "^" because the factory's line may precede the message.
    EXPECT_EXIT(run({"--output", (dir / "no" / "such.png").string()}), testing::ExitedWithCode(1),
                "toolkit-test: cannot write PNG image [^\n]*such.png\n$");
    // Only the parent owns a directory. A leftover variable would make a repeat of this test in
    // the same process act as a child.
    if (own) unsetenv("TOOLKIT_TEST_SHOTS");
}

}  // namespace
