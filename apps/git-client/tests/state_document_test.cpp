/*
 * Exercises a small JSON settings store that keeps texts and booleans by section and key in a
 * state.json below the XDG state directory. Most tests point XDG_STATE_HOME at a temporary
 * directory, open the document, put values, save, and then open it again or parse the file
 * directly to see what reached the disk. Others plant damaged, blocked or externally changed files
 * and check that opening still yields a usable document, reports trouble on stderr and keeps the
 * old bytes. The last ones cover how the directory is chosen from the environment, and what
 * happens when there is none.
 */
#include "toolkit/state_document.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>

#include <nlohmann/json.hpp>

#include "test_support.hpp"

namespace {

namespace fs = std::filesystem;
using toolkit::StateDocument;

using gc::test::read_all;
using gc::test::ScopedEnv;
using gc::test::write_all;

// Bare names of the direct children, without descending. The set makes the result independent of
// the order in which the directory is read, so it can be compared as a whole.
std::set<std::string> names_in(const fs::path& dir) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename().string());
    return names;
}

// Counts newline characters, so a message is counted only if it ends its line. That is what the
// "one line on stderr" checks rely on.
size_t line_count(const std::string& text) { return static_cast<size_t>(std::count(text.begin(), text.end(), '\n')); }

// Becomes the name of the directory below the state directory that holds state.json.
const std::string APP = "org.example.StateTest";

class StateDocumentTest : public ::testing::Test {
protected:
    gc::test::TempDir dir;
    // Has to be declared after dir: members are initialised in declaration order and this one
    // reads dir.path(). Destruction runs the other way, so the variable stops pointing at the
    // directory before the directory object goes.
    ScopedEnv xdg{"XDG_STATE_HOME", dir.path().string()};
    fs::path file() const { return dir.path() / APP / "state.json"; }
};

TEST_F(StateDocumentTest, RoundTripsTextsAndBooleansThroughTheFile) {
    testing::internal::CaptureStderr();
    StateDocument document = StateDocument::open(APP);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "a missing file is not worth a message";
    EXPECT_EQ(document.path(), file());
    EXPECT_EQ(document.get_text("settings", "diff_layout"), std::nullopt);
    // A document opened without a file starts out unmodified. A put that changes something sets
    // the flag, and a successful save clears it again.
    EXPECT_FALSE(document.modified());

    document.put_text("settings", "diff_layout", "split");
    document.put_bool("settings", "show_whitespace", false);
    document.put_bool("settings", "syntax_highlight", true);
    document.put_text("window", "title", "Ünïcode ✓");
    EXPECT_TRUE(document.modified());
    ASSERT_TRUE(document.save()) << document.save().error();
    EXPECT_FALSE(document.modified());

    // A second object has only the file to read from, so the values below cannot come from the
    // first one's memory.
    StateDocument reopened = StateDocument::open(APP);
    EXPECT_EQ(reopened.get_text("settings", "diff_layout"), "split");
    EXPECT_EQ(reopened.get_bool("settings", "show_whitespace"), false);
    EXPECT_EQ(reopened.get_bool("settings", "syntax_highlight"), true);
    EXPECT_EQ(reopened.get_text("window", "title"), "Ünïcode ✓");

    // The stored form is plain JSON with the real types, so another program can read it.
    auto json = nlohmann::json::parse(read_all(file()));
    EXPECT_EQ(json["settings"]["diff_layout"], "split");
    EXPECT_TRUE(json["settings"]["syntax_highlight"].is_boolean());

    // Putting the value already stored is not a change.
    reopened.put_bool("settings", "syntax_highlight", true);
    EXPECT_FALSE(reopened.modified());
}

TEST_F(StateDocumentTest, WrongTypesReadAsAbsentAndUnknownMembersSurviveASave) {
    write_all(file(), R"({"settings": {"diff_layout": true, "show_whitespace": "false", "wrap_lines": false,
                          "zoom": 3},
                          "recent": [1, 2], "theme": "dark"})");
    StateDocument document = StateDocument::open(APP);

    // Both getters are tried on each row, and at most one may answer. A stored true is no text,
    // the text "false" is no boolean, and the number 3 is neither; nothing is converted.
    struct Case {
        const char* section;
        const char* key;
        std::optional<std::string> text;
        std::optional<bool> boolean;
    } cases[] = {
        {"settings", "diff_layout", std::nullopt, true},
        {"settings", "show_whitespace", "false", std::nullopt},
        {"settings", "wrap_lines", std::nullopt, false},
        {"settings", "zoom", std::nullopt, std::nullopt},
        {"settings", "missing", std::nullopt, std::nullopt},
        {"recent", "0", std::nullopt, std::nullopt},  // a section that is an array
        {"theme", "dark", std::nullopt, std::nullopt},  // a section that is a text
        {"nothing", "x", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(document.get_text(c.section, c.key), c.text) << c.section << "." << c.key;
        EXPECT_EQ(document.get_bool(c.section, c.key), c.boolean) << c.section << "." << c.key;
    }

    // The document is changed and saved here so that the checks below can show that members no
    // getter can read, such as the number in "zoom", are still written back.
    document.put_bool("settings", "syntax_highlight", false);
    document.put_text("recent", "last", "/srv/repo");  // replaces the array with a map
    ASSERT_TRUE(document.save());

    auto json = nlohmann::json::parse(read_all(file()));
    EXPECT_EQ(json["settings"]["zoom"], 3);
    EXPECT_EQ(json["settings"]["diff_layout"], true);
    EXPECT_EQ(json["settings"]["show_whitespace"], "false");
    EXPECT_EQ(json["settings"]["syntax_highlight"], false);
    // The nested braces build an object with a single member, so equality also shows that the
    // former array elements 1 and 2 are gone.
    EXPECT_EQ(json["recent"], nlohmann::json({{"last", "/srv/repo"}}));
    EXPECT_EQ(json["theme"], "dark");
}

TEST_F(StateDocumentTest, SaveRenamesANewFileOverTheOldAndLeavesNothingElse) {
    StateDocument document = StateDocument::open(APP);
    document.put_bool("settings", "wrap_lines", true);
    ASSERT_TRUE(document.save());
    struct stat first;
    ASSERT_EQ(::stat(file().c_str(), &first), 0);

    // The value has to differ from the stored one, since putting an equal value does not count as
    // a change.
    document.put_bool("settings", "wrap_lines", false);
    ASSERT_TRUE(document.save());
    struct stat second;
    ASSERT_EQ(::stat(file().c_str(), &second), 0);

    // A new inode shows the file was replaced, not rewritten in place where a crash could
    // leave it half written.
    EXPECT_NE(first.st_ino, second.st_ino);
    // Finding just this name also shows that no temporary file stays behind after two saves.
    EXPECT_EQ(names_in(file().parent_path()), std::set<std::string>{"state.json"});
    EXPECT_EQ(StateDocument::open(APP).get_bool("settings", "wrap_lines"), false);
}

TEST_F(StateDocumentTest, CorruptFileIsMovedAsideWithOneLineAndDefaults) {
    // The cases are of two kinds: bytes that do not parse as JSON (cut off, empty, or holding
    // \xff, which never occurs in UTF-8), and valid JSON whose root is not an object. Both must
    // end the same way.
    struct Case {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"truncated", R"({"settings": {"wrap_lines": tr)"},
        {"array at the root", R"([{"settings": {}}])"},
        {"text at the root", R"("settings")"},
        {"empty", ""},
        {"invalid UTF-8", "{\"settings\": {\"diff_layout\": \"\xff\"}}"},
    };
    for (const auto& c : cases) {
        // Each case gets its own directory, because the copy kept from an earlier case would break
        // the check for exactly one name.
        gc::test::TempDir case_dir;
        ScopedEnv xdg_case("XDG_STATE_HOME", case_dir.path().string());
        const fs::path path = case_dir.path() / APP / "state.json";
        write_all(path, c.bytes);

        testing::internal::CaptureStderr();
        StateDocument document = StateDocument::open(APP);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(line_count(err), 1u) << c.name << ": " << err;
        EXPECT_NE(err.find(path.string()), std::string::npos) << c.name << ": " << err;
        EXPECT_EQ(document.get_bool("settings", "wrap_lines"), std::nullopt) << c.name;

        std::set<std::string> names = names_in(path.parent_path());
        ASSERT_EQ(names.size(), 1u) << c.name;
        const std::string aside = *names.begin();
        // rfind with position 0 can match only at the very start, so this is a prefix test. The
        // rest of the name is left open.
        EXPECT_EQ(aside.rfind("state.json.corrupt-", 0), 0u) << c.name << ": " << aside;
        EXPECT_EQ(read_all(path.parent_path() / aside), c.bytes) << c.name << ": the bad bytes are kept";

        // The program goes on: the next save writes a good document beside the kept copy.
        document.put_bool("settings", "wrap_lines", true);
        ASSERT_TRUE(document.save()) << c.name;
        EXPECT_EQ(StateDocument::open(APP).get_bool("settings", "wrap_lines"), true) << c.name;
    }
}

TEST_F(StateDocumentTest, SecondCorruptionInTheSameSecondKeepsBothCopies) {
    write_all(file(), "first");
    testing::internal::CaptureStderr();
    (void)StateDocument::open(APP);
    // open moved the first file away, so this creates a new state.json, and the second open has to
    // find a name that is still free.
    write_all(file(), "second");
    (void)StateDocument::open(APP);
    EXPECT_EQ(line_count(testing::internal::GetCapturedStderr()), 2u);

    std::set<std::string> contents;
    // Contents are compared rather than names, as the suffixes are not known in advance. Had the
    // second copy replaced the first, the set would hold "second" alone.
    for (const auto& name : names_in(file().parent_path())) contents.insert(read_all(file().parent_path() / name));
    EXPECT_EQ(contents, (std::set<std::string>{"first", "second"}));
}

TEST_F(StateDocumentTest, DirectoryInPlaceOfTheFileIsMovedAside) {
    // This makes state.json itself a directory. A file cannot be renamed over a directory, so
    // unless open moves it out of the way the save below must fail.
    fs::create_directories(file());
    testing::internal::CaptureStderr();
    StateDocument document = StateDocument::open(APP);
    EXPECT_EQ(line_count(testing::internal::GetCapturedStderr()), 1u);
    document.put_text("settings", "diff_layout", "unified");
    ASSERT_TRUE(document.save());
    EXPECT_TRUE(fs::is_regular_file(file()));
}

TEST_F(StateDocumentTest, UnusableStateDirectoryDoesNotStopTheProgram) {
    // A regular file where the state directory should be: nothing can be read or written there,
    // whoever runs the test.
    const fs::path blocker = dir.path() / "not-a-directory";
    write_all(blocker, "keep me");
    // Overrides the fixture's value for this test: the document's path now runs through a regular
    // file, which fails even for root, whom permission bits would not stop.
    ScopedEnv xdg_blocked("XDG_STATE_HOME", blocker.string());

    testing::internal::CaptureStderr();
    StateDocument document = StateDocument::open(APP);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(line_count(err), 1u) << err;
    EXPECT_EQ(document.get_text("settings", "diff_layout"), std::nullopt);

    document.put_text("settings", "diff_layout", "split");
    EXPECT_EQ(document.get_text("settings", "diff_layout"), "split") << "the document still works in memory";
    // The result is kept because its error is inspected twice: it has to name the offending path
    // and fit on one line.
    auto saved = document.save();
    ASSERT_FALSE(saved);
    EXPECT_NE(saved.error().find(blocker.string()), std::string::npos) << saved.error();
    EXPECT_EQ(saved.error().find('\n'), std::string::npos) << saved.error();
    EXPECT_EQ(read_all(blocker), "keep me");
}

TEST_F(StateDocumentTest, ReloadSeesAnotherWritersVersionButNeverDropsUnsavedChanges) {
    StateDocument mine = StateDocument::open(APP);
    mine.put_text("settings", "diff_layout", "split");
    ASSERT_TRUE(mine.save());
    EXPECT_FALSE(mine.reload()) << "our own save is not news";

    StateDocument theirs = StateDocument::open(APP);
    theirs.put_text("settings", "diff_layout", "unified");
    ASSERT_TRUE(theirs.save());
    // True means that a newer version was read from the file. The next call returns false, since
    // that version is now the known one.
    EXPECT_TRUE(mine.reload());
    EXPECT_EQ(mine.get_text("settings", "diff_layout"), "unified");
    EXPECT_FALSE(mine.reload());

    // An edit in place (same inode) counts too.
    write_all(file(), R"({"settings":{"diff_layout":"split","wrap_lines":true}})");
    EXPECT_TRUE(mine.reload());
    EXPECT_EQ(mine.get_bool("settings", "wrap_lines"), true);

    // Unsaved changes win over the file until they are saved.
    mine.put_bool("settings", "wrap_lines", false);
    write_all(file(), R"({"settings":{}})");
    // Returning false here means that the outside version was deliberately not taken: wrap_lines
    // keeps the unsaved false, and the save that follows writes it over the other writer's file.
    EXPECT_FALSE(mine.reload());
    EXPECT_EQ(mine.get_bool("settings", "wrap_lines"), false);
    ASSERT_TRUE(mine.save());

    // A vanished file is an empty document.
    fs::remove(file());
    EXPECT_TRUE(mine.reload());
    EXPECT_EQ(mine.get_text("settings", "diff_layout"), std::nullopt);
    // The absence of the file is remembered like any other version, so it is reported once and not
    // on every call.
    EXPECT_FALSE(mine.reload());
}

TEST_F(StateDocumentTest, InMemoryDocumentNeverReloads) {
    StateDocument document = StateDocument::in_memory();
    document.put_text("settings", "diff_layout", "split");
    // There is no file to compare with, so reload reports nothing new and must not mistake the
    // missing file for an emptied document.
    EXPECT_FALSE(document.reload());
    EXPECT_EQ(document.get_text("settings", "diff_layout"), "split");
}

// An absolute XDG_STATE_HOME wins. A relative, empty or unset one is passed over in favour of
// HOME, so "relative/state" with /home/u gives /home/u/.local/state/app. The application name must
// be a single path component: an empty name, ".." or "a/b" gives no directory even though a
// location is available, which keeps the result from landing outside it.
TEST(StateDirectory, FollowsTheXdgRules) {
    struct Case {
        std::optional<std::string> xdg, home;
        std::string app;
        std::optional<fs::path> expected;
    } cases[] = {
        {"/x/state", "/home/u", "app", fs::path("/x/state/app")},
        {"relative/state", "/home/u", "app", fs::path("/home/u/.local/state/app")},
        {"", "/home/u", "app", fs::path("/home/u/.local/state/app")},
        {std::nullopt, "/home/u", "app", fs::path("/home/u/.local/state/app")},
        {std::nullopt, std::nullopt, "app", std::nullopt},
        {"/x/state", "/home/u", "", std::nullopt},
        {"/x/state", "/home/u", "..", std::nullopt},
        {"/x/state", "/home/u", "a/b", std::nullopt},
    };
    for (const auto& c : cases) {
        // nullopt stands for an unset variable, which is a different case from the empty string in
        // the table. Both objects live for one iteration, so no row sees the previous row's
        // values.
        ScopedEnv xdg("XDG_STATE_HOME", c.xdg);
        ScopedEnv home("HOME", c.home);
        EXPECT_EQ(toolkit::state_directory(c.app), c.expected)
            << c.xdg.value_or("(unset)") << " " << c.home.value_or("(unset)") << " " << c.app;
    }
}

TEST(StateDirectory, WithoutALocationTheDocumentStaysInMemory) {
    ScopedEnv xdg("XDG_STATE_HOME", std::nullopt);
    ScopedEnv home("HOME", std::nullopt);
    StateDocument document = StateDocument::open(APP);
    document.put_bool("settings", "wrap_lines", true);
    EXPECT_EQ(document.get_bool("settings", "wrap_lines"), true);
    // Opening and reading work without a location; the failure comes only at save, and its text
    // mentions HOME so that the reader knows which variable is missing.
    auto saved = document.save();
    ASSERT_FALSE(saved);
    EXPECT_NE(saved.error().find("HOME"), std::string::npos) << saved.error();
}

}  // namespace
