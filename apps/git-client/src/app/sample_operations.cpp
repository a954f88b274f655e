// The operations that work on the demonstration repository, in memory. Nothing here touches
// the disk, and the diff map stays as built, so moved entries show no diff on their new side.

#include <chrono>
#include <tuple>

#include <fmt/format.h>

#include "app/git_client_app.hpp"
#include "common/text.hpp"

namespace gc {
namespace {


void reset_selection(GitClientApp& app) {
    app.selected_section = first_nonempty_section(app.snapshot);
    app.selected_file = 0;
}

// An untracked file enters the staged list as an addition; any other keeps its kind.
void move_to_staged(RepoSnapshot& snapshot, ChangeSection from) {
    std::vector<FileEntry>& entries = section_entries(snapshot, from);
    for (auto& entry : entries) {
        entry.section = ChangeSection::Staged;
        if (from == ChangeSection::Untracked) entry.kind = ChangeKind::Added;
        snapshot.staged.push_back(std::move(entry));
    }
    entries.clear();
}

}  // namespace

std::pair<std::string, std::string> split_commit_message(std::string_view message) {
    const size_t newline = message.find('\n');
    if (newline == std::string_view::npos) return {std::string(message), {}};
    return {std::string(message.substr(0, newline)), std::string(trim(message.substr(newline + 1)))};
}

void sample_toggle_entry(GitClientApp& app, ChangeSection list, size_t index) {
    std::vector<FileEntry>& entries = section_entries(app.snapshot, list);
    if (index < entries.size()) {
        FileEntry entry = std::move(entries[index]);
        entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(index));
        if (list == ChangeSection::Staged) {
            entry.section = ChangeSection::Unstaged;
            app.snapshot.unstaged.push_back(std::move(entry));
        } else {
            entry.section = ChangeSection::Staged;
            if (list == ChangeSection::Untracked) entry.kind = ChangeKind::Added;
            app.snapshot.staged.push_back(std::move(entry));
        }
    }
    reset_selection(app);
}

void sample_stage_all(GitClientApp& app) {
    move_to_staged(app.snapshot, ChangeSection::Unstaged);
    move_to_staged(app.snapshot, ChangeSection::Untracked);
    reset_selection(app);
}

void sample_unstage_all(GitClientApp& app) {
    for (auto& entry : app.snapshot.staged) {
        entry.section = ChangeSection::Unstaged;
        app.snapshot.unstaged.push_back(std::move(entry));
    }
    app.snapshot.staged.clear();
    reset_selection(app);
}

bool sample_commit(GitClientApp& app, std::string_view message) {
    if (app.snapshot.staged.empty() || trim(message).empty()) return false;

    CommitRecord commit;
    commit.files = std::move(app.snapshot.staged);
    app.snapshot.staged.clear();
    const uint64_t v = app.snapshot.commits.size() * 503 + 2576;
    commit.id = fmt::format("{:07x}", v);
    std::tie(commit.summary, commit.body) = split_commit_message(message);
    commit.author_name = app.snapshot.user_name;
    commit.author_email = app.snapshot.user_email;
    commit.relative_time = "just now";
    commit.time = std::chrono::duration_cast<std::chrono::seconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
    if (!app.snapshot.commits.empty()) {
        CommitRecord& previous = app.snapshot.commits.front();
        commit.parents.push_back(previous.id);
        std::erase_if(previous.labels, [&](const RefLabel& label) {
            return label.kind == RefLabelKind::Head || label.text == app.snapshot.head_label;
        });
    }
    commit.labels = {{"HEAD", RefLabelKind::Head}, {app.snapshot.head_label, RefLabelKind::LocalBranch}};
    app.snapshot.commits.insert(app.snapshot.commits.begin(), std::move(commit));
    app.history_graph = build_history_graph(app.snapshot.commits);
    app.snapshot.graph_width = app.history_graph.lane_count;

    reset_selection(app);
    return true;
}

}  // namespace gc
