// The references part of a snapshot (branches, tags, stashes, remotes) and the labels the
// history shows on its commits.
#include "repository/snapshot.hpp"
#include "repository/snapshot_impl.hpp"

#include <algorithm>

#include "common/git_handles.hpp"
#include "common/text.hpp"
#include "repository/discovery.hpp"

namespace gc {

// Builds a map from commit id text to the labels drawn on that commit. HEAD is pushed before the
// references are walked, so it comes first among its commit's labels. When HEAD can't be resolved,
// as in a repository with no commits, there is simply no HEAD label; only failing to start the
// reference walk makes the whole call fail.
Result<LabelMap> read_labels(git_repository* repository) {
    LabelMap labels;
    git_reference* raw_head = nullptr;
    if (git_repository_head(&raw_head, repository) == 0) {
        ReferencePtr head(raw_head);
        if (const git_oid* target = git_reference_target(head.get())) {
            labels[oid_text(*target)].push_back({"HEAD", RefLabelKind::Head});
        }
    }
    git_reference_iterator* raw_iterator = nullptr;
    TRY(with_context(git_check(git_reference_iterator_new(&raw_iterator, repository)), "cannot list the references"));
    ReferenceIteratorPtr iterator(raw_iterator);
    git_reference* raw = nullptr;
    for (;;) {
        const int rc = git_reference_next(&raw, iterator.get());
        if (rc == GIT_ITEROVER) break;
        if (rc != 0) continue;  // an unreadable reference drops only its own label
        ReferencePtr reference(raw);
        const git_oid* target = git_reference_target(reference.get());
        // A symbolic reference has no direct target. Skipping it keeps a remote's HEAD from
        // putting a second label on the commit its branch already labels.
        if (target == nullptr) continue;
        const std::string text = utf8_or_none(git_reference_shorthand(reference.get())).value_or("");
        // A name that is not valid UTF-8 becomes empty here and is dropped, as an empty label
        // would tell the reader nothing.
        if (text.empty() || text == "HEAD") continue;
        const bool tag = git_reference_is_tag(reference.get());
        const RefLabelKind kind = tag                                        ? RefLabelKind::Tag
                                  : git_reference_is_remote(reference.get()) ? RefLabelKind::RemoteBranch
                                                                             : RefLabelKind::LocalBranch;
        // An annotated tag names a tag object; it labels the commit that object leads to, as
        // git's decorations do.
        git_oid labelled = *target;
        if (tag) {
            git_object* raw_peeled = nullptr;
            // GIT_OBJECT_ANY peels through nested tags until something other than a tag is
            // reached; a lightweight tag gives back the object it already names. If peeling fails,
            // the label stays under the reference's own target.
            if (git_reference_peel(&raw_peeled, reference.get(), GIT_OBJECT_ANY) == 0) {
                ObjectPtr peeled(raw_peeled);
                labelled = *git_object_id(peeled.get());
            }
        }
        labels[oid_text(labelled)].push_back({text, kind});
    }
    return labels;
}

namespace {

// A remote's HEAD and other symbolic references under refs/heads or refs/remotes name another
// branch rather than a commit; they are listed as a pointer to that branch.
std::optional<std::string> symbolic_branch_target(git_reference* reference) {
    if (git_reference_type(reference) != GIT_REFERENCE_SYMBOLIC) return std::nullopt;
    std::string_view target = git_reference_symbolic_target(reference);
    // At most one prefix is removed: "refs/remotes/origin/main" becomes "origin/main" and
    // "refs/heads/main" becomes "main". A target outside both namespaces keeps its full name.
    for (std::string_view prefix : {"refs/heads/", "refs/remotes/"}) {
        if (target.starts_with(prefix)) {
            target.remove_prefix(prefix.size());
            break;
        }
    }
    return utf8_lossy(target);
}

// Both libgit2 calls answer 1 for yes and a negative code for an error, so comparing with 1 lets
// an error fall through to Branch instead of being taken for a yes.
HeadKind read_head_kind(git_repository* repository) {
    if (git_repository_head_unborn(repository) == 1) return HeadKind::Unborn;
    if (git_repository_head_detached(repository) == 1) return HeadKind::Detached;
    return HeadKind::Branch;
}

// Appends one record per branch, local and remote. Unlike the label and tag walks, an iteration
// error here ends the read; the rows already appended are then cleared by read_refs_part. A branch
// whose name can't be read or is not UTF-8 loses only its own row.
Status read_branches(git_repository* repository, const std::string& head_label, RepoSnapshot& snapshot) {
    git_branch_iterator* raw_iterator = nullptr;
    TRY(with_context(git_check(git_branch_iterator_new(&raw_iterator, repository, GIT_BRANCH_ALL)),
                     "cannot list the branches"));
    BranchIteratorPtr iterator(raw_iterator);
    git_reference* raw = nullptr;
    git_branch_t type;
    for (;;) {
        const int rc = git_branch_next(&raw, &type, iterator.get());
        if (rc == GIT_ITEROVER) break;
        TRY(with_context(git_check(rc), "cannot list the branches"));
        ReferencePtr branch(raw);
        const char* raw_name = nullptr;
        if (git_branch_name(&raw_name, branch.get()) != 0) continue;
        const std::string name = utf8_or_none(raw_name).value_or("");
        if (name.empty()) continue;
        BranchRecord record;
        record.name = name;
        record.is_remote = type == GIT_BRANCH_REMOTE;
        record.points_to = symbolic_branch_target(branch.get());
        // A pointer to another branch carries just its name, its side and what it points to. It
        // has no commit of its own to abbreviate or to compare with an upstream.
        if (record.points_to) {
            snapshot.branches.push_back(std::move(record));
            continue;
        }
        const git_oid* target = git_reference_target(branch.get());
        if (target != nullptr) record.short_id = short_id(*target);
        git_reference* raw_upstream = nullptr;
        // This fails for a remote branch, for a local one with no upstream configured, and for one
        // whose upstream reference is gone. None of these is an error for the list: the record
        // keeps its upstream and counts unset.
        if (git_branch_upstream(&raw_upstream, branch.get()) == 0) {
            ReferencePtr upstream(raw_upstream);
            const char* upstream_name = nullptr;
            if (git_branch_name(&upstream_name, upstream.get()) == 0) record.upstream = utf8_or_none(upstream_name);
            const git_oid* upstream_target = git_reference_target(upstream.get());
            size_t ahead = 0, behind = 0;
            // The local tip goes first and the upstream second, which decides the meaning of the
            // counts: with 2 commits only on the branch and 3 only on its upstream, ahead is 2 and
            // behind is 3. Swapping the arguments would swap the numbers.
            if (target != nullptr && upstream_target != nullptr &&
                git_graph_ahead_behind(&ahead, &behind, repository, target, upstream_target) == 0) {
                record.ahead = static_cast<uint32_t>(ahead);
                record.behind = static_cast<uint32_t>(behind);
            }
        }
        // The labels for a detached HEAD and for no commits contain spaces, which a branch name
        // can't, so no branch is marked in those states. The is_remote test keeps a remote branch
        // from being marked by an equal name.
        record.is_head = !record.is_remote && record.name == head_label;
        snapshot.branches.push_back(std::move(record));
    }
    return ok();
}

// A tag as the list orders it: by the date git's `creatordate` reads (the tagger's for an
// annotated tag, else the committer's of the commit it names), newest first, then by name.
struct DatedTag {
    TagRecord record;
    // Seconds since the epoch. It stays 0 when no date is found, as for a tag without a tagger or
    // one naming a tree or blob, which sorts such tags below those dated after 1970.
    int64_t time = 0;
};

// Every failure returns what has been gathered so far, so a tag that can't be followed still gets
// a row, if need be with its name alone.
DatedTag read_tag(git_repository* repository, git_reference* reference, std::string name) {
    DatedTag dated;
    dated.record.name = std::move(name);
    git_reference* raw_resolved = nullptr;
    if (git_reference_resolve(&raw_resolved, reference) != 0) return dated;
    const ReferencePtr resolved(raw_resolved);
    const git_oid* id = git_reference_target(resolved.get());
    git_object* raw_object = nullptr;
    if (id == nullptr || git_object_lookup(&raw_object, repository, id, GIT_OBJECT_ANY) != 0) return dated;
    ObjectPtr object(raw_object);
    // Set before the object's type is looked at, so an annotated tag whose target can't be peeled
    // still shows an id, its own. A successful peel below replaces it.
    dated.record.short_id = short_id(*id);
    if (git_object_type(object.get()) == GIT_OBJECT_TAG) {
        const auto* tag = reinterpret_cast<const git_tag*>(object.get());
        // For a tag of a tag, the date and message come from the outermost tag, while the id comes
        // from the object at the end of the chain.
        if (const git_signature* tagger = git_tag_tagger(tag)) dated.time = tagger->when.time;
        if (const char* message = git_tag_message(tag)) {
            dated.record.message = utf8_lossy(tag_message_subject(message));
        }
        // The id shown is what the tag stands for, the commit, not the tag object's own.
        git_object* raw_target = nullptr;
        if (git_tag_peel(&raw_target, tag) != 0) return dated;
        const ObjectPtr target(raw_target);
        dated.record.short_id = short_id(*git_object_id(target.get()));
        return dated;
    }
    if (git_object_type(object.get()) == GIT_OBJECT_COMMIT) {
        dated.time = git_commit_time(reinterpret_cast<const git_commit*>(object.get()));
    }
    return dated;
}

Status read_tags(git_repository* repository, RepoSnapshot& snapshot) {
    git_reference_iterator* raw_iterator = nullptr;
    TRY(with_context(git_check(git_reference_iterator_glob_new(&raw_iterator, repository, "refs/tags/*")),
                     "cannot list the tags"));
    ReferenceIteratorPtr iterator(raw_iterator);
    std::vector<DatedTag> tags;
    git_reference* raw = nullptr;
    for (;;) {
        const int rc = git_reference_next(&raw, iterator.get());
        if (rc == GIT_ITEROVER) break;
        if (rc != 0) continue;  // an unreadable reference drops only its own row
        const ReferencePtr reference(raw);
        std::string_view full = git_reference_name(reference.get());
        // The glob admits only names that start with this prefix, so there is always enough to
        // remove: "refs/tags/v1.0" becomes "v1.0".
        full.remove_prefix(std::string_view("refs/tags/").size());
        auto name = utf8_or_none(full);
        if (!name) continue;
        tags.push_back(read_tag(repository, reference.get(), std::move(*name)));
    }
    // Sorting happens on the dated wrappers because the time is not passed on to the snapshot.
    // Tags a and b at time 100 and c at 200 come out as c, a, b.
    std::sort(tags.begin(), tags.end(), [](const DatedTag& a, const DatedTag& b) {
        if (a.time != b.time) return a.time > b.time;
        return a.record.name < b.record.name;
    });
    snapshot.tags.reserve(tags.size());
    for (DatedTag& tag : tags) snapshot.tags.push_back(std::move(tag.record));
    return ok();
}

// Called by git_stash_foreach for each stash, with the snapshot's stash vector as payload.
// Returning 0 continues the walk; any other value would stop it.
int collect_stash(size_t index, const char* message, const git_oid* id, void* payload) {
    auto& stashes = *static_cast<std::vector<StashRecord>*>(payload);
    StashRecord record;
    record.index = index;
    if (id != nullptr) record.id = oid_text(*id);
    record.message = utf8_lossy(message != nullptr ? message : "");
    constexpr std::string_view prefix = "WIP on ";
    if (record.message.starts_with(prefix)) {
        // In "WIP on main: 1a2b3c4 Fix" the prefix is 7 characters and the colon is at 11, so 4
        // characters, "main", are taken. A ref name can't contain a colon, so the first one ends
        // the branch. Without a colon the rest of the message is taken.
        const size_t colon = record.message.find(':', prefix.size());
        record.branch = record.message.substr(prefix.size(), colon == std::string::npos ? std::string::npos
                                                                                           : colon - prefix.size());
    }
    stashes.push_back(std::move(record));
    return 0;
}

Status read_stashes(git_repository* repository, RepoSnapshot& snapshot) {
    // git_stash_foreach wants a handle it may write to; a second handle keeps the snapshot's
    // own reads apart from it.
    git_repository* raw = nullptr;
    TRY(with_context(git_check(git_repository_open(&raw, git_repository_path(repository))), "cannot list the stashes"));
    RepositoryPtr second(raw);
    // No refs/stash is no stash at all.
    if (const int rc = git_stash_foreach(second.get(), collect_stash, &snapshot.stashes); rc != GIT_ENOTFOUND) {
        TRY(with_context(git_check(rc), "cannot list the stashes"));
    }
    return ok();
}

Status read_remotes(git_repository* repository, RepoSnapshot& snapshot) {
    StrArray names;
    TRY(with_context(git_check(git_remote_list(&names.value, repository)), "cannot list the remotes"));
    for (size_t i = 0; i < names.value.count; ++i) {
        git_remote* raw = nullptr;
        // A remote that can't be looked up is left out without failing the others, and a URL that
        // is not UTF-8 is shown as empty text.
        if (git_remote_lookup(&raw, repository, names.value.strings[i]) != 0) continue;
        RemotePtr remote(raw);
        snapshot.remotes.push_back({utf8_lossy(names.value.strings[i]), utf8_or_none(git_remote_url(remote.get())).value_or("")});
    }
    return ok();
}

// Stops at the first list that fails. The head kind is set before anything can fail and is not
// among the fields read_refs_part clears, so it outlives a failed read.
Status read_refs(git_repository* repository, RepoSnapshot& snapshot) {
    snapshot.head_kind = read_head_kind(repository);
    TRY(read_branches(repository, read_head_label(repository), snapshot));
    TRY(read_tags(repository, snapshot));
    TRY(read_stashes(repository, snapshot));
    return read_remotes(repository, snapshot);
}

}  // namespace

// Returns a view into `message`, valid only as long as that text is; read_tag copies it at once. A
// message holding nothing but a signature gives an empty subject.
std::string_view tag_message_subject(std::string_view message) {
    // As git's parse_signed_buffer: the signature starts at the last line that opens one, and
    // everything from there on is the signature.
    constexpr std::string_view SIGNATURE_STARTS[] = {
        "-----BEGIN PGP SIGNATURE-----",
        "-----BEGIN PGP MESSAGE-----",
        "-----BEGIN SIGNED MESSAGE-----",
        "-----BEGIN SSH SIGNATURE-----",
    };
    // The message's full length stands for "no signature found", so the cut below then removes
    // nothing.
    size_t signature = message.size();
    for (size_t line = 0; line < message.size();) {
        const std::string_view rest = message.substr(line);
        if (std::ranges::any_of(SIGNATURE_STARTS, [&](std::string_view start) { return rest.starts_with(start); })) {
            // No break here: a later opening line must override an earlier one, so that a
            // signature block quoted in the text doesn't cut the message short.
            signature = line;
        }
        const size_t end = message.find('\n', line);
        line = end == std::string_view::npos ? message.size() : end + 1;
    }
    // For "v1.0\n\nNotes\n" followed by a signature, the signature starts at 12, the text is
    // "v1.0\n\nNotes" and its first newline is at 4, giving "v1.0". Trimming before looking for
    // the newline keeps leading blank lines from producing an empty subject.
    const std::string_view text = trim(message.substr(0, signature));
    return trim(text.substr(0, text.find('\n')));
}

void read_refs_part(git_repository* repository, RepoSnapshot& snapshot) {
    if (Status read = read_refs(repository, snapshot); !read) {
        // The readers append straight into the snapshot, so a failure in a later one leaves
        // earlier lists filled. Clearing all four keeps a partial read from passing for a complete
        // one.
        snapshot.branches.clear();
        snapshot.tags.clear();
        snapshot.stashes.clear();
        snapshot.remotes.clear();
        snapshot.failures.refs = add_reason(std::move(read).error(), "cannot read the branches and tags");
    }
}

}  // namespace gc
