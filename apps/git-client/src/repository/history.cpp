#include "repository/history.hpp"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <queue>
#include <unordered_set>

#include <fmt/format.h>

#include "common/text.hpp"
#include "repository/commit_graph.hpp"
#include "repository/discovery.hpp"

namespace gc {
namespace {

int64_t now_seconds() {
    using namespace std::chrono;
    return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

void push_branch_targets(git_repository* repository, git_revwalk* walk, git_branch_t filter) {
    git_branch_iterator* raw = nullptr;
    if (git_branch_iterator_new(&raw, repository, filter) != 0) return;
    BranchIteratorPtr iterator(raw);
    git_reference* reference = nullptr;
    git_branch_t type;
    while (git_branch_next(&reference, &type, iterator.get()) == 0) {
        ReferencePtr owned(reference);
        const git_oid* target = git_reference_target(owned.get());
        // A branch that does not point at a commit cannot join the walk; that is not an error
        // for the window as a whole.
        if (target != nullptr) (void)git_revwalk_push(walk, target);
    }
}

using CommitIdSet = std::unordered_set<std::string>;

// The commits `shallow` names in the common git directory: the history a shallow clone was cut
// at. git treats each as a root; their parents were never fetched.
CommitIdSet read_shallow_boundary(git_repository* repository) {
    CommitIdSet boundary;
    const char* common = git_repository_commondir(repository);
    if (common == nullptr) return boundary;
    std::ifstream in(std::filesystem::path(common) / "shallow");
    std::string line;
    while (std::getline(in, line)) {
        if (line.size() == GIT_OID_HEXSZ) boundary.insert(line);
    }
    return boundary;
}

// Starting points of the window: HEAD and every branch, local and remote.
std::vector<git_oid> window_tips(git_repository* repository) {
    std::vector<git_oid> tips;
    git_oid head;
    if (git_reference_name_to_id(&head, repository, "HEAD") == 0) tips.push_back(head);
    git_branch_iterator* raw = nullptr;
    if (git_branch_iterator_new(&raw, repository, GIT_BRANCH_ALL) != 0) return tips;
    BranchIteratorPtr iterator(raw);
    git_reference* reference = nullptr;
    git_branch_t type;
    while (git_branch_next(&reference, &type, iterator.get()) == 0) {
        ReferencePtr owned(reference);
        if (const git_oid* target = git_reference_target(owned.get())) tips.push_back(*target);
    }
    return tips;
}

// libgit2 1.5's walk parses every parent before it looks at anything else, so in a shallow
// clone it fails at the first boundary commit and yields nothing. This walk stops at the
// boundary as git does, then orders like GIT_SORT_TOPOLOGICAL | GIT_SORT_TIME: of the commits
// whose children are all out, the newest goes next.
std::vector<git_oid> walk_shallow(git_repository* repository, const CommitIdSet& boundary) {
    struct Node {
        git_oid id;
        int64_t time = 0;
        std::vector<std::string> parents;
        size_t children = 0;
    };
    std::unordered_map<std::string, Node> nodes;
    std::vector<std::string> pending;
    for (const git_oid& tip : window_tips(repository)) pending.push_back(oid_text(tip));
    while (!pending.empty()) {
        const std::string key = std::move(pending.back());
        pending.pop_back();
        if (nodes.contains(key)) continue;
        git_oid id;
        if (git_oid_fromstr(&id, key.c_str()) != 0) continue;
        git_commit* raw = nullptr;
        // A tip that is no commit, or a parent that is missing, stays out of the window.
        if (git_commit_lookup(&raw, repository, &id) != 0) continue;
        CommitPtr commit(raw);
        Node node{id, git_commit_time(commit.get()), {}, 0};
        if (!boundary.contains(key)) {
            for (unsigned k = 0; k < git_commit_parentcount(commit.get()); ++k) {
                if (const git_oid* parent = git_commit_parent_id(commit.get(), k)) {
                    node.parents.push_back(oid_text(*parent));
                    pending.push_back(node.parents.back());
                }
            }
        }
        nodes.emplace(key, std::move(node));
    }
    for (auto& [key, node] : nodes) {
        for (const std::string& parent : node.parents) {
            if (auto it = nodes.find(parent); it != nodes.end()) ++it->second.children;
        }
    }
    auto older = [&](const std::string* a, const std::string* b) { return nodes.at(*a).time < nodes.at(*b).time; };
    std::priority_queue<const std::string*, std::vector<const std::string*>, decltype(older)> ready(older);
    for (const auto& [key, node] : nodes) {
        if (node.children == 0) ready.push(&key);
    }
    std::vector<git_oid> ids;
    while (!ready.empty() && ids.size() < HISTORY_WINDOW) {
        const std::string* key = ready.top();
        ready.pop();
        const Node& node = nodes.at(*key);
        ids.push_back(node.id);
        for (const std::string& parent : node.parents) {
            auto it = nodes.find(parent);
            if (it != nodes.end() && --it->second.children == 0) ready.push(&it->first);
        }
    }
    return ids;
}

CommitRecord read_commit(git_commit* commit, const git_oid& id, const LabelMap& labels) {
    CommitRecord record;
    record.id = oid_text(id);
    record.summary = utf8_or_none(git_commit_summary(commit)).value_or("");
    const std::string message = utf8_or_none(git_commit_message(commit)).value_or("");
    if (const size_t newline = message.find('\n'); newline != std::string::npos) {
        record.body = std::string(trim(std::string_view(message).substr(newline + 1)));
    }
    const git_signature* author = git_commit_author(commit);
    std::optional<std::string> name = author != nullptr ? utf8_or_none(author->name) : std::nullopt;
    record.author_name = name ? std::move(*name) : std::string(1, '?');
    if (author != nullptr) record.author_email = utf8_or_none(author->email).value_or("");
    const unsigned parent_count = git_commit_parentcount(commit);
    record.parents.reserve(parent_count);
    for (unsigned k = 0; k < parent_count; ++k) {
        if (const git_oid* parent = git_commit_parent_id(commit, k)) record.parents.push_back(oid_text(*parent));
    }
    record.time = git_commit_time(commit);
    record.time_offset = git_commit_time_offset(commit);
    record.relative_time = format_relative_time(record.time, now_seconds());
    if (auto it = labels.find(record.id); it != labels.end()) record.labels = it->second;
    return record;
}

std::vector<git_oid> walk_window(git_repository* repository) {
    std::vector<git_oid> ids;
    git_revwalk* raw = nullptr;
    if (git_revwalk_new(&raw, repository) != 0) return ids;
    RevwalkPtr walk(raw);
    if (git_revwalk_sorting(walk.get(), GIT_SORT_TOPOLOGICAL | GIT_SORT_TIME) != 0) return ids;
    if (git_revwalk_push_head(walk.get()) != 0) push_branch_targets(repository, walk.get(), GIT_BRANCH_LOCAL);
    push_branch_targets(repository, walk.get(), GIT_BRANCH_ALL);

    ids.reserve(HISTORY_WINDOW);
    git_oid id;
    // A failed step (a missing parent object, say) is skipped and the walk goes on; a walk that
    // only fails is given up rather than spun on.
    constexpr int MAX_FAILED_STEPS = 64;
    int failed_steps = 0;
    while (ids.size() < HISTORY_WINDOW) {
        const int rc = git_revwalk_next(&id, walk.get());
        if (rc == GIT_ITEROVER) break;
        if (rc != 0) {
            if (++failed_steps > MAX_FAILED_STEPS) break;
            continue;
        }
        failed_steps = 0;
        ids.push_back(id);
    }
    return ids;
}

// Branch tips in refname order, as git's --branches and --remotes add them. Symbolic refs are
// left out, as walk_window leaves them out; the refs they name are listed themselves.
std::vector<git_oid> branch_tips_by_name(git_repository* repository, git_branch_t filter) {
    std::vector<std::pair<std::string, git_oid>> named;
    git_branch_iterator* raw = nullptr;
    if (git_branch_iterator_new(&raw, repository, filter) == 0) {
        BranchIteratorPtr iterator(raw);
        git_reference* reference = nullptr;
        git_branch_t type;
        while (git_branch_next(&reference, &type, iterator.get()) == 0) {
            ReferencePtr owned(reference);
            if (const git_oid* target = git_reference_target(owned.get())) {
                named.emplace_back(git_reference_name(owned.get()), *target);
            }
        }
    }
    std::ranges::sort(named, {}, &std::pair<std::string, git_oid>::first);
    std::vector<git_oid> tips;
    tips.reserve(named.size());
    for (const auto& entry : named) tips.push_back(entry.second);
    return tips;
}

bool any_replace_ref(git_repository* repository) {
    git_reference_iterator* raw = nullptr;
    if (git_reference_iterator_glob_new(&raw, repository, "refs/replace/*") != 0) return false;
    ReferenceIteratorPtr iterator(raw);
    const char* name = nullptr;
    return git_reference_next_name(&name, iterator.get()) == 0;
}

// git reads no commit-graph when it is switched off, or when grafts or replace refs may give a
// commit other parents than the graph recorded; neither does this program then.
bool graph_allowed(git_repository* repository, const std::filesystem::path& common) {
    git_config* raw = nullptr;
    if (git_repository_config_snapshot(&raw, repository) == 0) {
        ConfigPtr config(raw);
        int enabled = 1;
        if (git_config_get_bool(&enabled, config.get(), "core.commitGraph") == 0 && enabled == 0) return false;
    }
    std::error_code error;
    if (std::filesystem::exists(common / "info" / "grafts", error) || error) return false;
    if (std::getenv("GIT_NO_REPLACE_OBJECTS") == nullptr && any_replace_ref(repository)) return false;
    return true;
}

struct OidHash {
    size_t operator()(const git_oid& id) const {
        size_t value = 0;
        std::memcpy(&value, id.id, sizeof value);
        return value;
    }
};
struct OidEqual {
    bool operator()(const git_oid& a, const git_oid& b) const { return git_oid_equal(&a, &b) != 0; }
};

// The window's starts in the graph's numbering, with the commits outside the graph that they
// reach numbered after it. Nothing when a commit the walk needs cannot be read or there are
// too many outside the graph: the full walk then decides.
struct GraphStarts {
    std::vector<uint32_t> starts;
    std::vector<LooseCommit> loose;
    std::vector<git_oid> loose_ids;
};

std::optional<GraphStarts> graph_starts(git_repository* repository, const CommitGraph& graph) {
    std::vector<git_oid> tips;
    git_oid head;
    if (git_reference_name_to_id(&head, repository, "HEAD") == 0) tips.push_back(head);
    for (const git_branch_t filter : {GIT_BRANCH_LOCAL, GIT_BRANCH_REMOTE}) {
        std::ranges::copy(branch_tips_by_name(repository, filter), std::back_inserter(tips));
    }

    GraphStarts out;
    std::unordered_map<git_oid, uint32_t, OidHash, OidEqual> loose_position;
    std::vector<size_t> unread;
    const auto base = uint32_t(graph.size());
    // The graph's position for `id`, else its loose position, given on first sight.
    auto position_of = [&](const git_oid& id) {
        if (const std::optional<uint32_t> in_graph = graph.position(id)) return *in_graph;
        auto [it, added] = loose_position.try_emplace(id, base + uint32_t(out.loose_ids.size()));
        if (added) {
            out.loose_ids.push_back(id);
            out.loose.emplace_back();
            unread.push_back(out.loose_ids.size() - 1);
        }
        return it->second;
    };

    for (const git_oid& tip : tips) {
        if (const std::optional<uint32_t> in_graph = graph.position(tip)) {
            out.starts.push_back(*in_graph);
            continue;
        }
        // A branch may name a tag; git and the full walk both start from the commit it tags.
        git_object* raw = nullptr;
        if (git_object_lookup(&raw, repository, &tip, GIT_OBJECT_ANY) != 0) continue;
        ObjectPtr object(raw);
        git_object* peeled_raw = nullptr;
        if (git_object_peel(&peeled_raw, object.get(), GIT_OBJECT_COMMIT) != 0) continue;
        ObjectPtr peeled(peeled_raw);
        out.starts.push_back(position_of(*git_object_id(peeled.get())));
    }

    while (!unread.empty()) {
        if (out.loose.size() > MAX_COMMITS_OUTSIDE_GRAPH) return std::nullopt;
        const size_t index = unread.back();
        unread.pop_back();
        git_commit* raw = nullptr;
        if (git_commit_lookup(&raw, repository, &out.loose_ids[index]) != 0) return std::nullopt;
        CommitPtr commit(raw);
        LooseCommit loose;
        loose.commit_time = git_commit_time(commit.get());
        const unsigned parent_count = git_commit_parentcount(commit.get());
        for (unsigned k = 0; k < parent_count; ++k) {
            const git_oid* parent = git_commit_parent_id(commit.get(), k);
            if (parent == nullptr) return std::nullopt;
            loose.parents.push_back(position_of(*parent));
        }
        out.loose[index] = std::move(loose);
    }
    if (out.loose.size() > MAX_COMMITS_OUTSIDE_GRAPH) return std::nullopt;
    return out;
}

std::optional<std::vector<git_oid>> walk_graph(git_repository* repository) {
    const char* common = git_repository_commondir(repository);
    if (common == nullptr || !graph_allowed(repository, common)) return std::nullopt;
    Result<std::optional<CommitGraph>> opened = open_commit_graph(std::filesystem::path(common) / "objects");
    // An unreadable graph is git's concern to rewrite; the window does without it.
    if (!opened || !opened->has_value()) return std::nullopt;
    const CommitGraph& graph = **opened;
    std::optional<GraphStarts> starts = graph_starts(repository, graph);
    if (!starts) return std::nullopt;
    Result<std::vector<uint32_t>> positions = newest_in_date_order(graph, starts->loose, starts->starts, HISTORY_WINDOW);
    if (!positions) return std::nullopt;
    std::vector<git_oid> ids;
    ids.reserve(positions->size());
    for (const uint32_t position : *positions) {
        if (position >= graph.size()) {
            ids.push_back(starts->loose_ids[position - graph.size()]);
            continue;
        }
        Result<GraphCommit> commit = graph.commit(position);
        if (!commit) return std::nullopt;
        ids.push_back(commit->id);
    }
    return ids;
}

WindowIds window_ids(git_repository* repository, const CommitIdSet& boundary) {
    if (!boundary.empty()) return {walk_shallow(repository, boundary), WindowSource::ShallowWalk};
    if (std::optional<std::vector<git_oid>> ids = walk_graph(repository)) {
        return {std::move(*ids), WindowSource::CommitGraph};
    }
    return {walk_window(repository), WindowSource::FullWalk};
}

}  // namespace

WindowIds history_window_ids(git_repository* repository) {
    return window_ids(repository, read_shallow_boundary(repository));
}

std::vector<CommitRecord> read_history_window(git_repository* repository, const LabelMap& labels) {
    const CommitIdSet boundary = read_shallow_boundary(repository);
    const std::vector<git_oid> ids = window_ids(repository, boundary).ids;
    std::vector<CommitRecord> commits;
    commits.reserve(ids.size());
    for (const git_oid& commit_id : ids) {
        git_commit* commit = nullptr;
        if (git_commit_lookup(&commit, repository, &commit_id) != 0) continue;
        CommitPtr owned(commit);
        CommitRecord record = read_commit(owned.get(), commit_id, labels);
        // git shows a boundary commit without parents: they are not in the repository.
        if (boundary.contains(record.id)) record.parents.clear();
        commits.push_back(std::move(record));
    }
    return commits;
}

std::string format_relative_time(int64_t commit_time, int64_t now) {
    if (now < commit_time) return "just now";
    int64_t d = 0;
    if (__builtin_sub_overflow(now, commit_time, &d)) d = std::numeric_limits<int64_t>::max();
    struct Unit {
        int64_t limit;
        int64_t size;
        const char* name;
    };
    static constexpr Unit units[] = {
        {3600, 60, "minute"},        {86400, 3600, "hour"},       {604800, 86400, "day"},
        {2592000, 604800, "week"},   {31536000, 2592000, "month"},
    };
    if (d < 60) return "just now";
    for (const auto& unit : units) {
        if (d < unit.limit) {
            const int64_t n = d / unit.size;
            return fmt::format("{} {}{} ago", n, unit.name, n == 1 ? "" : "s");
        }
    }
    const int64_t years = d / 31536000;
    return fmt::format("{} year{} ago", years, years == 1 ? "" : "s");
}

std::string format_commit_date(int64_t commit_time, int offset_minutes) {
    int64_t local = 0;
    if (__builtin_add_overflow(commit_time, int64_t{offset_minutes} * 60, &local)) local = commit_time;
    // Civil date from days since 1970-01-01 (Howard Hinnant's algorithm): no time zone database
    // and no range limit of time_t conversions.
    const int64_t days = local >= 0 ? local / 86400 : (local - 86399) / 86400;
    const int64_t seconds = local - days * 86400;
    const int64_t z = days + 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t doe = z - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    const int64_t day = doy - (153 * mp + 2) / 5 + 1;
    const int64_t month = mp < 10 ? mp + 3 : mp - 9;
    const int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
    const int offset = offset_minutes < 0 ? -offset_minutes : offset_minutes;
    return fmt::format("{:04}-{:02}-{:02} {:02}:{:02} {}{:02}{:02}", year, month, day, seconds / 3600,
                       seconds % 3600 / 60, offset_minutes < 0 ? '-' : '+', offset / 60, offset % 60);
}

HistoryGraph build_history_graph(std::vector<CommitRecord>& commits) {
    HistoryGraph graph;
    std::unordered_map<std::string_view, size_t> row_of;
    row_of.reserve(commits.size());
    for (size_t row = 0; row < commits.size(); ++row) row_of.try_emplace(commits[row].id, row);

    // Each open lane waits for one commit id, or is free (empty view). Several lanes may wait for
    // the same commit: a branch keeps its own lane down to the commit it forked from, which
    // takes the leftmost of them.
    struct Lane {
        std::string_view waiting_for;
        std::vector<size_t> edges;  // the edges running in this lane, their parent's lane unknown yet
    };
    std::vector<Lane> lanes;
    size_t max_open = 0;
    auto first_waiting_for = [&](std::string_view id) -> std::optional<size_t> {
        for (size_t k = 0; k < lanes.size(); ++k) {
            if (lanes[k].waiting_for == id) return k;
        }
        return std::nullopt;
    };
    auto first_free = [&]() {
        for (size_t k = 0; k < lanes.size(); ++k) {
            if (lanes[k].waiting_for.empty()) return k;
        }
        lanes.emplace_back();
        return lanes.size() - 1;
    };

    graph.lanes.reserve(commits.size());
    for (size_t row = 0; row < commits.size(); ++row) {
        CommitRecord& commit = commits[row];
        const std::optional<size_t> waiting = first_waiting_for(commit.id);
        const size_t lane = waiting ? *waiting : first_free();
        graph.lanes.push_back(lane);
        commit.lane = lane;
        // Every line waiting for this commit ends here, in its lane.
        for (Lane& open : lanes) {
            if (open.waiting_for != commit.id) continue;
            for (const size_t edge : open.edges) graph.edges[edge].to_lane = lane;
            open = {};
        }
        for (size_t k = 0; k < commit.parents.size(); ++k) {
            const std::string_view parent = commit.parents[k];
            const auto parent_row = row_of.find(parent);
            // A parent outside the window, or (in a list out of order) above its child, gets no line.
            if (parent_row == row_of.end() || parent_row->second <= row) continue;
            size_t run;
            if (k == 0 && lanes[lane].waiting_for.empty()) {
                run = lane;
            } else if (auto shared = first_waiting_for(parent)) {
                // A merge of a commit another line already waits for joins that line.
                run = *shared;
            } else {
                run = first_free();
            }
            lanes[run].waiting_for = parent;
            lanes[run].edges.push_back(graph.edges.size());
            graph.edges.push_back({row, lane, parent_row->second, run, run});
        }
        max_open = std::max(max_open, lanes.size());
    }
    graph.lane_count = max_open == 0 ? 1 : max_open;
    return graph;
}

}  // namespace gc
