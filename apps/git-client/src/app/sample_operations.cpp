// The operations that work on the demonstration repository, in memory. Nothing here touches
// the disk, and the diff map stays as built, so moved entries show no diff on their new side.

#include <chrono>
#include <tuple>

#include <fmt/format.h>

#include "app/git_client_app.hpp"
#include "common/text.hpp"

namespace gc {
namespace {


// An untracked file enters the staged list as an addition; any other keeps its kind.
void move_to_staged(RepoSnapshot& snapshot, ChangeSection from) {
    // `from` must name a list other than staged: the loop appends to snapshot.staged while it
    // walks `entries`, and growing the vector being walked would invalidate the iteration. Both
    // callers pass Unstaged or Untracked.
    std::vector<FileEntry>& entries = section_entries(snapshot, from);
    for (auto& entry : entries) {
        entry.section = ChangeSection::Staged;
        if (from == ChangeSection::Untracked) entry.kind = ChangeKind::Added;
        snapshot.staged.push_back(std::move(entry));
    }
    entries.clear();
}

}  // namespace

// Splits at the first newline. "Fix\n\nWhy\n" gives the summary "Fix" and, once trim has dropped
// the blank line and the last newline, the body "Why"; a message without a newline has an empty
// body.
std::pair<std::string, std::string> split_commit_message(std::string_view message) {
    const size_t newline = message.find('\n');
    if (newline == std::string_view::npos) return {std::string(message), {}};
    return {std::string(message.substr(0, newline)), std::string(trim(message.substr(newline + 1)))};
}

void sample_toggle_entry(GitClientApp& app, ChangeSection list, size_t index) {
    app.change_demonstration([&](RepoSnapshot& snapshot, DiffMap&) {
        std::vector<FileEntry>& entries = section_entries(snapshot, list);
        // An index past the end leaves the lists as they are; the first file is still selected
        // afterwards.
        if (index >= entries.size()) return;
        // Taken out before the erase, which shifts the later entries down and would leave the
        // index naming another one.
        FileEntry entry = std::move(entries[index]);
        entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(index));
        if (list == ChangeSection::Staged) {
            // The kind is kept, so an untracked file staged as Added comes back to the unstaged
            // list, still Added.
            entry.section = ChangeSection::Unstaged;
            snapshot.unstaged.push_back(std::move(entry));
        } else {
            entry.section = ChangeSection::Staged;
            if (list == ChangeSection::Untracked) entry.kind = ChangeKind::Added;
            snapshot.staged.push_back(std::move(entry));
        }
    });
    app.select_first_file();
}

void sample_stage_all(GitClientApp& app) {
    app.change_demonstration([](RepoSnapshot& snapshot, DiffMap&) {
        move_to_staged(snapshot, ChangeSection::Unstaged);
        move_to_staged(snapshot, ChangeSection::Untracked);
    });
    app.select_first_file();
}

void sample_unstage_all(GitClientApp& app) {
    app.change_demonstration([](RepoSnapshot& snapshot, DiffMap&) {
        for (auto& entry : snapshot.staged) {
            entry.section = ChangeSection::Unstaged;
            snapshot.unstaged.push_back(std::move(entry));
        }
        snapshot.staged.clear();
    });
    app.select_first_file();
}

bool sample_commit(GitClientApp& app, std::string_view message) {
    if (app.snapshot().staged.empty() || trim(message).empty()) return false;
    app.change_demonstration([&](RepoSnapshot& snapshot, DiffMap&) {
        CommitRecord commit;
        commit.files = std::move(snapshot.staged);
        snapshot.staged.clear();
        // Counted before the new commit goes in, so the number grows with each commit made here:
        // with 3 commits it is 3 * 503 + 2576 = 4085, which gives the id "0000ff5".
        const uint64_t v = snapshot.commits.size() * 503 + 2576;
        commit.id = fmt::format("{:07x}", v);
        std::tie(commit.summary, commit.body) = split_commit_message(message);
        commit.author_name = snapshot.user_name;
        commit.author_email = snapshot.user_email;
        commit.relative_time = "just now";
        commit.time = std::chrono::duration_cast<std::chrono::seconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
        if (!snapshot.commits.empty()) {
            CommitRecord& previous = snapshot.commits.front();
            commit.parents.push_back(previous.id);
            // HEAD and the current branch move on to the new commit, so the old tip loses both;
            // its other labels stay.
            std::erase_if(previous.labels, [&](const RefLabel& label) {
                return label.kind == RefLabelKind::Head || label.text == snapshot.head_label;
            });
        }
        commit.labels = {{"HEAD", RefLabelKind::Head}, {snapshot.head_label, RefLabelKind::LocalBranch}};
        // Newest first: commits.front() is the tip that the next commit takes as its parent.
        // Inserting shifts the vector, so it has to follow the relabelling through `previous`.
        snapshot.commits.insert(snapshot.commits.begin(), std::move(commit));
    });
    app.select_first_file();
    return true;
}

}  // namespace gc
