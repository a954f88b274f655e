/*
 * Turns the controls a window recorded while drawing into typed hits that a test can search and
 * click. Each `_hits` function scans the recorded list in order, matches identifiers by prefix or
 * whole, decodes the rest through helpers such as `number_at` and `entry_named`, and copies out
 * the rectangle. An identifier that does not decode yields no hit instead of an error, so a test
 * notices it as a missing button. The window must have been rendered first, and file positions are
 * looked up in the app's current snapshot, so frame and snapshot have to belong together.
 */
#pragma once
// The controls the window's last frame declared, read back by what they act on: tests find a
// button by its file, hunk, branch or stash the way a person finds it on screen, while the
// window keeps one declaration per control (screens/controls.hpp). Each reader decodes the
// accessibility identifier, so a test that finds its control also holds that identifier to its
// form.

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "screens/git_client_window.hpp"

namespace gc::test {

inline const Control* control(const GitClientWindow& window, std::string_view id) {
    return window.records.controls.find(id);
}

// Returns a copy of the rectangle, which stays usable after the window draws again; no value means
// the control was not declared.
inline std::optional<toolkit::Rect> control_rect(const GitClientWindow& window, std::string_view id) {
    const Control* found = control(window, id);
    if (found == nullptr) return std::nullopt;
    return found->node.rect;
}

// The pointers lead into the window's own list, so use them before that list changes.
inline std::vector<const Control*> controls_with_prefix(const GitClientWindow& window, std::string_view prefix) {
    std::vector<const Control*> found;
    // Has to be a reference: the address of a loop copy would dangle once the iteration ends.
    for (const Control& c : window.records.controls.all()) {
        if (c.node.id.starts_with(prefix)) found.push_back(&c);
    }
    return found;
}

// Reads the leading decimal digits and ignores what follows, so "3:Toggle" gives 3. Empty text, a
// first character that is not a digit, and a number too large for size_t all give no value.
inline std::optional<size_t> number_at(std::string_view text) {
    size_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end == text.data()) return std::nullopt;
    return value;
}

// ---- the changes panel

struct ChangesHit {
    enum class Kind : uint8_t { Row, RowButton, StageAll, UnstageAll, Commit, MessageInput, AmendToggle, UndoCommit };
    Kind kind = Kind::Row;
    // Set for rows, row buttons and the two section-wide buttons; for the other kinds it keeps its
    // default and means nothing.
    ChangeSection section = ChangeSection::Staged;
    size_t index = 0;  // the entry within its section (rows and row buttons)
    toolkit::Rect rect;
};

inline std::optional<ChangeSection> section_named(std::string_view name) {
    if (name == "Staged") return ChangeSection::Staged;
    if (name == "Unstaged") return ChangeSection::Unstaged;
    if (name == "Untracked") return ChangeSection::Untracked;
    if (name == "Conflicts") return ChangeSection::Conflicts;
    return std::nullopt;
}

// "{Section}:{token}" → the section and the entry's place in it.
inline std::optional<std::pair<ChangeSection, size_t>> entry_named(const GitClientWindow& window, std::string_view rest) {
    // Only the first colon splits; no section name holds one, so any later colon stays in the
    // token.
    const size_t colon = rest.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    const auto section = section_named(rest.substr(0, colon));
    if (!section) return std::nullopt;
    const auto& entries = section_entries(window.app.snapshot(), *section);
    for (size_t i = 0; i < entries.size(); ++i) {
        // Encodes each entry's path and compares tokens, so the token never has to be decoded
        // here. The index is the one `section_entries` gives now.
        if (path_token(path_bytes(entries[i])) == rest.substr(colon + 1)) return std::pair{*section, i};
    }
    return std::nullopt;
}

inline std::vector<ChangesHit> changes_hits(const GitClientWindow& window) {
    using Kind = ChangesHit::Kind;
    std::vector<ChangesHit> hits;
    for (const Control& c : window.records.controls.all()) {
        const std::string_view id = c.node.id;
        // A fresh hit for each control, so no section or index carries over from the one before.
        ChangesHit hit;
        hit.rect = c.node.rect;
        if (id.starts_with("git.change.open:") || id.starts_with("git.change.Stage:") ||
            id.starts_with("git.change.Unstage:")) {
            // Cuts after the first colon: "git.change.open:Unstaged:" plus a token leaves
            // "Unstaged:" plus that token for `entry_named`.
            const auto entry = entry_named(window, id.substr(id.find(':') + 1));
            if (!entry) continue;
            // Stage and Unstage both become RowButton; the verb itself is not kept.
            hit.kind = id.starts_with("git.change.open:") ? Kind::Row : Kind::RowButton;
            hit.section = entry->first;
            hit.index = entry->second;
        } else if (id.starts_with("git.changes.stage-all:") || id.starts_with("git.changes.unstage-all:")) {
            const auto section = section_named(id.substr(id.find(':') + 1));
            if (!section) continue;
            hit.kind = id.starts_with("git.changes.stage-all:") ? Kind::StageAll : Kind::UnstageAll;
            hit.section = *section;
        } else if (id == "git.changes.commit") {
            hit.kind = Kind::Commit;
        } else if (id == "git.commit-message") {
            hit.kind = Kind::MessageInput;
        } else if (id == "git.changes.amend") {
            hit.kind = Kind::AmendToggle;
        } else if (id == "git.changes.undo-commit") {
            hit.kind = Kind::UndoCommit;
        } else {
            continue;
        }
        hits.push_back(hit);
    }
    return hits;
}

// ---- the diff view

struct HunkHit {
    enum class Kind : uint8_t { Stage = 0, Discard = 1 };  // Stage also unstages in the staged section
    size_t hunk = 0;
    Kind kind = Kind::Stage;
    toolkit::Rect rect;
};

inline std::vector<HunkHit> hunk_hits(const GitClientWindow& window) {
    std::vector<HunkHit> hits;
    for (const Control* c : controls_with_prefix(window, "git.hunk:")) {
        // 9 is the length of "git.hunk:", so "git.hunk:2:Discard" leaves "2:Discard", read as hunk
        // 2 and verb "Discard".
        const std::string_view rest = std::string_view(c->node.id).substr(9);
        const auto hunk = number_at(rest);
        // Without a colon, npos + 1 wraps to 0 and the verb is the whole rest, which the check
        // below then drops.
        const std::string_view verb = rest.substr(rest.find(':') + 1);
        if (!hunk || (verb != "Toggle" && verb != "Discard")) continue;
        hits.push_back({*hunk, verb == "Toggle" ? HunkHit::Kind::Stage : HunkHit::Kind::Discard, c->node.rect});
    }
    return hits;
}

// Carries no line number because the identifier holds only the verb; the label is copied so that a
// test can read the button's text.
struct LineHit {
    enum class Kind : uint8_t { Stage = 0, Discard = 1 };
    Kind kind = Kind::Stage;
    toolkit::Rect rect = {};
    std::string label = {};
};

inline std::vector<LineHit> line_hits(const GitClientWindow& window) {
    std::vector<LineHit> hits;
    for (const Control* c : controls_with_prefix(window, "git.lines:")) {
        const bool stage = c->node.id == "git.lines:Toggle";
        if (!stage && c->node.id != "git.lines:Discard") continue;
        hits.push_back({stage ? LineHit::Kind::Stage : LineHit::Kind::Discard, c->node.rect, c->node.label});
    }
    return hits;
}

// ---- the Branches & Remotes screen

struct BranchHit {
    enum class Kind : uint8_t { RemoteOperation = 0, Checkout = 1, Delete = 2, ApplyStash = 3, PopStash = 4, DropStash = 5 };
    Kind kind = Kind::RemoteOperation;
    RemoteKind remote = RemoteKind::Fetch;  // RemoteOperation: which one
    size_t stash_index = 0;                 // the stash buttons: the stash's place in the list
    std::string name = {};                  // Checkout and Delete: the branch
    toolkit::Rect rect = {};
};

inline std::vector<BranchHit> branch_hits(const GitClientWindow& window) {
    using Kind = BranchHit::Kind;
    std::vector<BranchHit> hits;
    for (const Control& c : window.records.controls.all()) {
        const std::string_view id = c.node.id;
        BranchHit hit;
        hit.rect = c.node.rect;
        // Call it only with a prefix that `id` is known to start with, since it cuts by length
        // alone: "git.branch.delete:topic" gives "topic".
        const auto after = [&](std::string_view prefix) { return id.substr(prefix.size()); };
        if (id == "git.remote.fetch" || id == "git.remote.pull" || id == "git.remote.push") {
            hit.kind = Kind::RemoteOperation;
            hit.remote = id == "git.remote.fetch" ? RemoteKind::Fetch
                         : id == "git.remote.pull" ? RemoteKind::Pull
                                                   : RemoteKind::Push;
        } else if (id.starts_with("git.branch.checkout:")) {
            hit.kind = Kind::Checkout;
            hit.name = after("git.branch.checkout:");
        } else if (id.starts_with("git.branch.delete:")) {
            hit.kind = Kind::Delete;
            hit.name = after("git.branch.delete:");
        } else if (id.starts_with("git.stash.apply:") || id.starts_with("git.stash.pop:") ||
                   id.starts_with("git.stash.drop:")) {
            const auto index = number_at(id.substr(id.find(':') + 1));
            if (!index) continue;
            hit.kind = id.starts_with("git.stash.apply:") ? Kind::ApplyStash
                       : id.starts_with("git.stash.pop:") ? Kind::PopStash
                                                          : Kind::DropStash;
            // Taken straight from the identifier, so "git.stash.apply:0" gives 0, with no lookup
            // in the snapshot as for changed files.
            hit.stash_index = *index;
        } else {
            continue;
        }
        hits.push_back(std::move(hit));
    }
    return hits;
}

}  // namespace gc::test
