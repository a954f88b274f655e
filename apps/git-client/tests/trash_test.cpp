// Discards keep what they overwrite: a copy in the desktop trash, in the freedesktop.org layout
// file managers share, or no discard at all.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "operations/index_operations.hpp"
#include "operations/trash.hpp"
#include "test_support.hpp"

namespace gc {
namespace {

namespace fs = std::filesystem;

using test::TrashHome;

std::string info_of(const TrashedFile& t) { return test::read_all(t.info); }

void expect_valid_info(const TrashedFile& t, const fs::path& original) {
    const std::string info = info_of(t);
    EXPECT_EQ(info.rfind("[Trash Info]\n", 0), 0u) << info;
    EXPECT_NE(info.find("\nPath=" + trash_path_value(original) + "\n"), std::string::npos) << info;
    EXPECT_TRUE(std::regex_search(info, std::regex("\nDeletionDate=\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\n"))) << info;
    EXPECT_EQ(t.info.parent_path().filename(), "info");
    EXPECT_EQ(t.file.parent_path().filename(), "files");
    EXPECT_EQ(t.info.filename().string(), t.file.filename().string() + ".trashinfo");
}

TEST(TrashPathValue, EncodesEveryByteOutsideTheUnreservedSet) {
    EXPECT_EQ(trash_path_value("/home/a/plain-name_1.txt~"), "/home/a/plain-name_1.txt~");
    EXPECT_EQ(trash_path_value("/home/a/with space%.txt"), "/home/a/with%20space%25.txt");
    EXPECT_EQ(trash_path_value("/home/a/設定.txt"), "/home/a/%E8%A8%AD%E5%AE%9A.txt");
}

// Each kind of discard leaves the content it replaced in the trash, with a valid .trashinfo, and
// the work tree as git's discard would.
TEST(DiscardToTrash, EveryDiscardKeepsWhatItReplaces) {
    TrashHome home;
    test::TempRepo repo;
    repo.write("tracked.txt", "one\ntwo\nthree\n");
    repo.write("with space.txt", "base\n");
    repo.commit_all("base");

    // A whole file.
    repo.write("tracked.txt", "one\nTWO\nthree\n");
    std::optional<TrashedFile> trashed;
    ASSERT_TRUE(discard_file(repo.path(), "tracked.txt", &trashed));
    ASSERT_TRUE(trashed);
    EXPECT_EQ(test::read_all(trashed->file), "one\nTWO\nthree\n");
    EXPECT_EQ(repo.read("tracked.txt"), "one\ntwo\nthree\n");
    expect_valid_info(*trashed, repo.path() / "tracked.txt");

    // The same name again gets a name of its own.
    repo.write("tracked.txt", "one\ntwo\nTHREE\n");
    std::optional<TrashedFile> again;
    ASSERT_TRUE(discard_file(repo.path(), "tracked.txt", &again));
    ASSERT_TRUE(again);
    EXPECT_NE(again->file, trashed->file);
    EXPECT_EQ(test::read_all(again->file), "one\ntwo\nTHREE\n");
    EXPECT_EQ(test::read_all(trashed->file), "one\nTWO\nthree\n") << "the first copy is kept";

    // An untracked file, removed by the discard.
    repo.write("scratch.txt", "notes I forgot to add\n");
    std::optional<TrashedFile> untracked;
    ASSERT_TRUE(discard_file(repo.path(), "scratch.txt", &untracked));
    ASSERT_TRUE(untracked);
    EXPECT_FALSE(repo.exists("scratch.txt"));
    EXPECT_EQ(test::read_all(untracked->file), "notes I forgot to add\n");

    // One hunk: the whole file as it was, since the rest of it stays.
    repo.write("with space.txt", "base\nadded\n");
    std::optional<TrashedFile> hunk;
    ASSERT_TRUE(discard_hunk(repo.path(), "with space.txt", 0, &hunk));
    ASSERT_TRUE(hunk);
    EXPECT_EQ(test::read_all(hunk->file), "base\nadded\n");
    EXPECT_EQ(repo.read("with space.txt"), "base\n");
    expect_valid_info(*hunk, repo.path() / "with space.txt");

    // A file deleted in the work tree has nothing to keep; the discard brings it back.
    fs::remove(repo.path() / "tracked.txt");
    std::optional<TrashedFile> nothing;
    ASSERT_TRUE(discard_file(repo.path(), "tracked.txt", &nothing));
    EXPECT_FALSE(nothing);
    EXPECT_EQ(repo.read("tracked.txt"), "one\ntwo\nthree\n");
    EXPECT_EQ(repo.status(), "");
    repo.expect_fsck_clean();
}

// A trash that cannot be written means no discard: the work is still there, and the message says
// why.
TEST(DiscardToTrash, AnUnwritableTrashRefusesTheDiscard) {
    TrashHome home;
    test::write_all(home.trash(), "a file where the trash directory should be\n");
    test::TempRepo repo;
    repo.write("a.txt", "one\n");
    repo.commit_all("base");
    repo.write("a.txt", "work in progress\n");
    repo.write("new.txt", "untracked work\n");

    for (const char* path : {"a.txt", "new.txt"}) {
        const Status discarded = discard_file(repo.path(), path);
        ASSERT_FALSE(discarded) << path;
        EXPECT_NE(full_text(discarded.error()).find("could not be put in the trash"), std::string::npos)
            << full_text(discarded.error());
    }
    EXPECT_FALSE(discard_hunk(repo.path(), "a.txt", 0));
    EXPECT_EQ(repo.read("a.txt"), "work in progress\n");
    EXPECT_EQ(repo.read("new.txt"), "untracked work\n");
    repo.expect_fsck_clean();
}

// Restoring puts the trashed content back over what the discard left and empties its entry.
TEST(DiscardToTrash, RestoreBringsTheContentBack) {
    TrashHome home;
    test::TempRepo repo;
    repo.write("a.txt", "one\n");
    repo.commit_all("base");
    repo.write("a.txt", "mine\n");
    std::optional<TrashedFile> trashed;
    ASSERT_TRUE(discard_file(repo.path(), "a.txt", &trashed));
    ASSERT_TRUE(trashed);
    ASSERT_TRUE(restore_from_trash(*trashed));
    EXPECT_EQ(repo.read("a.txt"), "mine\n");
    EXPECT_FALSE(fs::exists(trashed->file));
    EXPECT_FALSE(fs::exists(trashed->info));
    const Status twice = restore_from_trash(*trashed);
    ASSERT_FALSE(twice);
    EXPECT_NE(error_text(twice.error()).find("no longer in the trash"), std::string::npos);
    EXPECT_EQ(repo.read("a.txt"), "mine\n");
}

// A name whose .trashinfo would not fit in a file name gets a shorter name in the trash; the
// .trashinfo still holds the whole original path, and the copy comes back whole.
TEST(DiscardToTrash, ALongFileNameIsShortenedInTheTrash) {
    struct Case {
        const char* name;
        std::string file;
        std::string extension;  // what the trash name must still end with
    };
    std::string wide;
    while (wide.size() + 3 <= 246) wide += "設";  // three bytes each: a cut could split one
    const Case cases[] = {
        {"254 bytes with an extension", std::string(250, 'a') + ".txt", ".txt"},
        {"255 bytes without one", std::string(255, 'b'), ""},
        {"245 bytes, the longest kept whole", std::string(241, 'c') + ".txt", ".txt"},
        {"multi-byte characters", wide + ".md", ".md"},
        {"a dot far from the end", "d." + std::string(250, 'e'), ""},
    };
    for (const Case& c : cases) {
        TrashHome home;
        test::TempRepo repo;
        repo.write(c.file, "committed\n");
        repo.commit_all("base");
        std::vector<TrashedFile> kept;
        for (const char* work : {"first edit\n", "second edit\n"}) {
            repo.write(c.file, work);
            std::optional<TrashedFile> trashed;
            const Status discarded = discard_file(repo.path(), c.file, &trashed);
            ASSERT_TRUE(discarded) << c.name << ": " << full_text(discarded.error());
            ASSERT_TRUE(trashed) << c.name;
            EXPECT_EQ(test::read_all(trashed->file), work) << c.name;
            expect_valid_info(*trashed, repo.path() / c.file);
            const std::string name = trashed->file.filename().string();
            EXPECT_LE(name.size() + std::string_view(".trashinfo").size(), 255u) << c.name;
            EXPECT_TRUE(name.ends_with(c.extension)) << c.name << ": " << name;
            if (c.file.size() <= 245 && kept.empty()) {
                EXPECT_EQ(name, c.file) << c.name << ": a name that fits is kept";
            }
            if (c.file.starts_with("設")) {
                const size_t counter = kept.empty() ? 0 : 2;
                const size_t stem = name.size() - c.extension.size() - counter;
                EXPECT_EQ(stem % 3, 0u) << c.name << ": a character was cut in half in " << name;
                EXPECT_GT(stem + 3, 245 - c.extension.size() - counter) << c.name << ": a whole character was lost";
            }
            kept.push_back(*trashed);
        }
        EXPECT_NE(kept[0].file, kept[1].file) << c.name;
        EXPECT_EQ(repo.read(c.file), "committed\n") << c.name;
        ASSERT_TRUE(restore_from_trash(kept[0])) << c.name;
        EXPECT_EQ(repo.read(c.file), "first edit\n") << c.name;
    }
}

}  // namespace
}  // namespace gc
