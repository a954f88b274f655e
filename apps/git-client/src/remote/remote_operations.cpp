/*
 * Fetches, pulls and pushes through libgit2, with one network call per transfer. An operation
 * opens the repository from its path, settles on a remote, checks that remote's URL and only then
 * connects. Pull is a fetch followed by a merge analysis, and it goes on to change files only when
 * the branch can be fast-forwarded. libgit2 hands its callbacks a pointer to a struct on the
 * operation's own stack; they record credential attempts, a hook failure or a refused reference
 * there. Push reads that record after the call returns, to choose which error to report.
 */
#include "remote/remote_operations.hpp"

#include <string.h>

#include <chrono>
#include <span>
#include <string_view>

#include "common/git_handles.hpp"
#include "operations/index_lock.hpp"
#include "operations/ref_update.hpp"
#include "operations/repository_steps.hpp"
#include "repository/discovery.hpp"
#include "repository/repo_state.hpp"
#include "repository/snapshot.hpp"
#include "transport/credential_helpers.hpp"
#include "transport/network_config.hpp"
#include "transport/network_context.hpp"
#include "transport/ssh_url.hpp"

namespace gc {
namespace {

constexpr const char* AUTHENTICATION_FAILED = "authentication failed: configure a Git credential helper or SSH agent";

// libgit2 answers null for a remote without a URL, and a string_view must not be built from a null
// pointer, so null becomes an empty view. The view borrows the remote's own string and must not
// outlive the remote handle.
std::string_view optional_url(const char* url) { return url != nullptr ? url : ""; }

// The raw handle gets its owner only after the lookup succeeded; on failure TRY returns libgit2's
// error and nothing is left to free. The caller owns the returned handle.
Result<RemotePtr> lookup_remote(git_repository* repository, const std::string& name) {
    git_remote* raw = nullptr;
    TRY(git_check(git_remote_lookup(&raw, repository, name.c_str())));
    return RemotePtr(raw);
}

Result<ConfigPtr> repository_config(git_repository* repository) {
    git_config* raw = nullptr;
    TRY(git_check(git_repository_config(&raw, repository)));
    return ConfigPtr(raw);
}

// The one libgit2 call that talks to the remote, with the program's transports registered and
// the repository's configuration as the thread's network context for exactly that call.
template <class NetworkCall>
Status run_network_call(git_repository* repository, NetworkCall call) {
    // Declared before the guard and so destroyed after it: the context was installed with this raw
    // pointer, which has to stay valid until the guard is gone. If the configuration or the
    // transports fail, `call` is not run at all.
    const ConfigPtr config = TRY(repository_config(repository));
    TRY(ensure_transports());
    const NetworkContextGuard guard = install_network_context(config.get());
    return git_check(call());
}

// HEAD as a local branch, for pull and push: its reference and short name.
struct CurrentBranch {
    ReferencePtr reference;
    std::string name;
};

// `unreadable` is the context put on libgit2's error when HEAD cannot be resolved, as in a
// repository without a first commit. `detached` is the whole error when HEAD resolves to something
// other than a local branch. Pull and push pass their own wording for both.
Result<CurrentBranch> current_branch(git_repository* repository, const char* unreadable, const char* detached) {
    git_reference* raw = nullptr;
    TRY(with_context(git_check(git_repository_head(&raw, repository)), unreadable));
    ReferencePtr head(raw);
    if (!git_reference_is_branch(head.get())) return fail(detached);
    // The shorthand points into the reference, so it is copied before the reference moves into the
    // result. For refs/heads/topic/a the name is "topic/a", slashes kept.
    std::string name = git_reference_shorthand(head.get());
    return CurrentBranch{std::move(head), std::move(name)};
}

Result<ReferencePtr> upstream_of(git_repository* repository, const std::string& branch) {
    git_reference* raw_local = nullptr;
    TRY(git_check(git_branch_lookup(&raw_local, repository, branch.c_str(), GIT_BRANCH_LOCAL)));
    const ReferencePtr local(raw_local);
    git_reference* raw_upstream = nullptr;
    const int code = git_branch_upstream(&raw_upstream, local.get());
    // A missing upstream gets the NotFound kind, so a caller can tell it from other failures by
    // kind; any other error code keeps libgit2's error beneath the same words.
    if (code == GIT_ENOTFOUND) return fail(ErrorKind::NotFound, fmt::format("branch {} has no upstream", branch));
    TRY(with_contextf(git_check(code), "branch {} has no upstream", branch));
    return ReferencePtr(raw_upstream);
}

// The files a fast-forward from HEAD to `commit` writes or removes, each checked before libgit2
// writes it by its full path.
Status refuse_tree_change_beyond_links(git_repository* repository, const git_commit* commit) {
    // The head tree may be absent. A null old tree then goes into the diff, which libgit2 reads as
    // the empty tree, so all files of the commit count as added and get checked.
    const auto head_tree = TRY(peeled_head(repository, GIT_OBJECT_TREE));
    git_tree* raw_tree = nullptr;
    TRY(git_check(git_commit_tree(&raw_tree, commit)));
    const TreePtr tree(raw_tree);
    git_diff* raw_diff = nullptr;
    TRY(git_check(git_diff_tree_to_tree(&raw_diff, repository,
                                        head_tree ? reinterpret_cast<git_tree*>(head_tree->get()) : nullptr,
                                        tree.get(), nullptr)));
    const DiffPtr diff(raw_diff);
    return refuse_diff_paths_beyond_links(repository, diff.get());
}

// The branch and the index are locked before the first file changes, so the files of the new
// commit never end up under a branch that did not move.
Status fast_forward(git_repository* repository, const std::string& branch, const git_oid& target) {
    const std::string full_name = "refs/heads/" + branch;
    git_commit* raw_commit = nullptr;
    TRY(git_check(git_commit_lookup(&raw_commit, repository, &target)));
    const CommitPtr commit(raw_commit);

    // Both locks come before the link check and the checkout, so neither the branch nor the index
    // can be changed by another Git process between the check and the writes. A step that fails
    // returns at once and the later ones do not run.
    RefTransaction transaction = TRY(RefTransaction::begin(repository));
    TRY(transaction.lock(full_name));
    const auto locked = TRY(LockedIndex::acquire(repository));
    TRY(with_reasonf(refuse_tree_change_beyond_links(repository, commit.get()), "cannot pull"));
    git_checkout_options options;
    TRY(git_check(git_checkout_options_init(&options, GIT_CHECKOUT_OPTIONS_VERSION)));
    options.checkout_strategy = GIT_CHECKOUT_SAFE;
    OverwriteWatch watch;
    // Attached after the options were initialised, because the initialiser fills in the whole
    // struct and would wipe what the watch set. The watch must live through the checkout, since
    // `explain` is asked about the error code afterwards.
    watch.attach(options);
    if (const int code = git_checkout_tree(repository, reinterpret_cast<const git_object*>(commit.get()), &options);
        code < 0) {
        return std::unexpected(add_context(watch.explain(git_error(code), "pull"), "cannot pull over local changes"));
    }
    TRY(locked->commit());
    // `target` points into the upstream reference that pull_current_branch still holds, so it
    // stays valid here. The index has been committed by now, and the hook below is reached only
    // once the branch has moved as well.
    TRY(transaction.set_target(full_name, target, nullptr, "pull: fast-forward"));
    TRY(transaction.commit());
    // git pull's merge runs post-merge after a fast-forward too ("0": not a squash); its exit
    // status changes nothing.
    run_hook_ignoring_status(repository,
                             HookCall{.name = "post-merge", .arguments = {"0"}, .standard_input = {}, .index_file = {},
                                      .environment = {}},
                             nullptr);
    return ok();
}

// libgit2 calls the credential, negotiation and update callbacks of a push with one payload.
struct PushState {
    // Only this member is passed on to acquire_credential, which expects a CredentialRequest and
    // knows nothing of the rest of the payload.
    CredentialRequest credentials;
    std::optional<std::string> rejected;  // "remote rejected {ref}: {status}" of the first refusal
    // For the pre-push hook: the repository, the remote as git names it to the hook, and the
    // caller's control of hooks (may be null).
    git_repository* repository = nullptr;
    std::string remote_name;
    std::string remote_url;
    HookControl* hooks = nullptr;
    // A callback can give libgit2 only a number, so the full error waits here until
    // push_current_branch picks it up after the call.
    std::optional<Error> hook_failure;
};

// git runs pre-push once it knows what the remote has and before anything is sent, with one
// line per reference to update: "<local ref> <local id> <remote ref> <remote id>", zeros for a
// side that does not exist.
int push_negotiation(const git_push_update** updates, size_t count, void* payload) {
    auto& state = *static_cast<PushState*>(payload);
    std::string lines;
    for (size_t i = 0; i < count; ++i) {
        const git_push_update& update = *updates[i];
        // In libgit2's update, `src` is the id the remote reference has now and `dst` the id it
        // will get, while the names run from local to remote. The ids are therefore crossed:
        // pushing main gives "refs/heads/main <new id> refs/heads/main <old id>".
        lines += fmt::format("{} {} {} {}\n", update.src_refname, oid_text(update.dst), update.dst_refname,
                             oid_text(update.src));
    }
    const Result<bool> ran =
        run_hook(state.repository,
                 HookCall{.name = "pre-push",
                          .arguments = {state.remote_name, state.remote_url},
                          .standard_input = std::move(lines),
                          .index_file = {},
                          .environment = {}},
                 state.hooks);
    if (ran) return 0;
    // A non-zero return makes libgit2 abandon the push before it sends objects. The text is also
    // set as libgit2's own last error, so the failed call does not carry a stale message.
    state.hook_failure = ran.error();
    git_error_set_str(GIT_ERROR_CALLBACK, error_text(ran.error()).c_str());
    return GIT_EUSER;
}

int push_credential(git_credential** out, const char* url, const char* username_from_url, unsigned int allowed_types,
                    void* payload) {
    return acquire_credential(out, url, username_from_url, allowed_types,
                              &static_cast<PushState*>(payload)->credentials);
}

int push_update_reference(const char* refname, const char* status, void* payload) {
    // A null status means the remote accepted the reference. Otherwise the first refusal is kept,
    // and returning an error turns a transfer that did complete into a failed push.
    if (status == nullptr) return 0;
    auto& state = *static_cast<PushState*>(payload);
    if (!state.rejected) state.rejected = fmt::format("remote rejected {}: {}", refname, status);
    git_error_set_str(GIT_ERROR_NET, state.rejected->c_str());
    return GIT_EUSER;
}

// libgit2's own transports ask for a password through the credential callback; the answer comes
// from the same helpers, with the same bounds, as the program's HTTP transport uses.
constexpr auto HELPER_BUDGET = std::chrono::seconds(5);

PasswordLookup helper_password(git_config* config) {
    // The lookup captures the raw configuration pointer, so it must not be called after its owner
    // is gone. Fetch and push both keep the ConfigPtr in the same function as the request that
    // holds this lookup.
    return [config](const std::string& url, const std::string& username) -> std::optional<PasswordCredential> {
        const Result<std::vector<CredentialScope>> scopes = build_credential_scopes(config, url, std::nullopt);
        // A failure here or in the helpers counts as "no answer" and not as an error, which lets
        // acquire_credential move on to the next kind of credential.
        if (!scopes || scopes->empty()) return std::nullopt;
        const std::optional<std::string> known = username.empty() ? std::nullopt : std::optional(username);
        Result<SecretCredentials> found =
            run_credential_helpers(scopes->front(), known, std::chrono::steady_clock::now() + HELPER_BUDGET);
        if (!found) return std::nullopt;
        return PasswordCredential{found->username, found->password};
    };
}

}  // namespace

Result<std::string> choose_remote(git_repository* repository, const std::optional<std::string>& requested) {
    StrArray names;
    TRY(git_check(git_remote_list(&names.value, repository)));
    const std::span<char*> list(names.value.strings, names.value.count);
    if (requested) {
        for (const char* name : list) {
            // The request must equal a configured name exactly, so a URL given in place of a name
            // is refused.
            if (std::string_view(name) == *requested) return *requested;
        }
        return fail(fmt::format("no remote named {}", *requested));
    }
    for (const char* name : list) {
        if (std::string_view(name) == "origin") return std::string("origin");
    }
    if (list.empty()) return fail("no remotes configured");
    return std::string(list.front());
}

Result<std::string> fetch_remote(const std::filesystem::path& repository_path,
                                 const std::optional<std::string>& remote) {
    const RepositoryPtr repository = TRY(open_repository(repository_path));
    const std::string name = TRY(choose_remote(repository.get(), remote));
    const RemotePtr handle = TRY(lookup_remote(repository.get(), name));
    const ConfigPtr config = TRY(repository_config(repository.get()));

    CredentialRequest credentials;
    credentials.config = config.get();
    credentials.helpers = helper_password(config.get());
    git_fetch_options options;
    TRY(git_check(git_fetch_options_init(&options, GIT_FETCH_OPTIONS_VERSION)));
    options.callbacks.credentials = acquire_credential;
    // The payload is a local of this function. That is enough because the fetch runs its callbacks
    // before it returns.
    options.callbacks.payload = &credentials;
    StrArray refspecs;
    TRY(git_check(git_remote_get_fetch_refspecs(&refspecs.value, handle.get())));
    // Decided from the URL alone, before the network call, so a refused remote is not contacted.
    if (const auto refusal = remote_helper_refusal(optional_url(git_remote_url(handle.get())))) {
        return fail(fmt::format("git fetch {}: {}", name, *refusal));
    }

    TRY(with_contextf(run_network_call(repository.get(),
                                       [&] { return git_remote_fetch(handle.get(), &refspecs.value, &options, nullptr); }),
                      "git fetch {}", name));
    return name;
}

Status pull_current_branch(const std::filesystem::path& repository_path, const std::optional<std::string>& remote) {
    {
        // As git pull, refused before anything is fetched.
        const RepositoryPtr repository = TRY(open_work_tree(repository_path));
        const InProgress state = read_in_progress(repository.get());
        if (const auto refusal = unmerged_refusal(state, "pull")) return fail(*refusal);
        if (state.kind == InProgressKind::Merge) {
            return fail("cannot pull: you have not concluded your merge (MERGE_HEAD exists; commit it first)");
        }
    }
    // The handle used for the checks is closed with its block, and a new one is opened after the
    // fetch. HEAD and the upstream are thus read from the repository as it stands once the fetch
    // is done.
    TRY(fetch_remote(repository_path, remote));
    const RepositoryPtr repository = TRY(open_repository(repository_path));
    const CurrentBranch head = TRY(current_branch(repository.get(), "no HEAD to pull into", "not on a branch — cannot pull"));
    // The branch's configured upstream decides what is pulled, even when `remote` named another
    // remote to fetch from.
    const ReferencePtr upstream = TRY(upstream_of(repository.get(), head.name));
    const git_oid* target = git_reference_target(upstream.get());
    // A symbolic reference has no direct target, and libgit2 answers null for it.
    if (target == nullptr) return fail("upstream has no target");

    git_annotated_commit* raw_theirs = nullptr;
    TRY(git_check(git_annotated_commit_from_ref(&raw_theirs, repository.get(), upstream.get())));
    const AnnotatedCommitPtr theirs(raw_theirs);
    const git_annotated_commit* heads[] = {theirs.get()};
    git_merge_analysis_t analysis = GIT_MERGE_ANALYSIS_NONE;
    git_merge_preference_t preference = GIT_MERGE_PREFERENCE_NONE;
    TRY(git_check(git_merge_analysis(&analysis, &preference, repository.get(), heads, 1)));
    // The analysis is a set of flags: a fast-forward also carries the flag for a normal merge, so
    // bits are tested instead of comparing for equality. Being up to date ends the pull as a
    // success, with no checkout and no post-merge hook.
    if (analysis & GIT_MERGE_ANALYSIS_UP_TO_DATE) return ok();
    if (!(analysis & GIT_MERGE_ANALYSIS_FASTFORWARD)) {
        return fail(fmt::format("non-fast-forward: {} has diverged from its upstream", head.name));
    }
    return fast_forward(repository.get(), head.name, *target);
}

Status push_current_branch(const std::filesystem::path& repository_path, const std::optional<std::string>& remote,
                           HookControl* hooks) {
    const RepositoryPtr repository = TRY(open_repository(repository_path));
    const CurrentBranch head = TRY(current_branch(repository.get(), "no HEAD to push", "not on a branch — cannot push"));
    const std::string name = TRY(choose_remote(repository.get(), remote));
    const RemotePtr handle = TRY(lookup_remote(repository.get(), name));
    const ConfigPtr config = TRY(repository_config(repository.get()));

    PushState state;
    state.credentials.config = config.get();
    state.credentials.helpers = helper_password(config.get());
    state.repository = repository.get();
    state.remote_name = name;
    // A separate push URL wins over the fetch URL. The same choice is what the refusal check tests
    // and what the pre-push hook gets as its second argument.
    const char* url = git_remote_pushurl(handle.get()) != nullptr ? git_remote_pushurl(handle.get())
                                                                  : git_remote_url(handle.get());
    state.remote_url = url != nullptr ? url : "";
    if (const auto refusal = remote_helper_refusal(state.remote_url)) {
        return fail(fmt::format("git push {} {}: {}", name, head.name, *refusal));
    }
    state.hooks = hooks;
    git_push_options options;
    TRY(git_check(git_push_options_init(&options, GIT_PUSH_OPTIONS_VERSION)));
    options.callbacks.credentials = push_credential;
    options.callbacks.push_update_reference = push_update_reference;
    options.callbacks.push_negotiation = push_negotiation;
    options.callbacks.payload = &state;
    // For branch topic this is "refs/heads/topic:refs/heads/topic"; without a leading plus libgit2
    // refuses an update that is not a fast-forward. The string owns the characters the list points
    // to, so it has to outlive the push.
    std::string refspec = fmt::format("refs/heads/{0}:refs/heads/{0}", head.name);
    char* refspecs[] = {refspec.data()};
    const git_strarray list{refspecs, 1};

    const Status pushed =
        run_network_call(repository.get(), [&] { return git_remote_push(handle.get(), &list, &options); });
    if (pushed) return ok();
    // A refusal by the hook is the whole story; nothing was sent.
    if (state.hook_failure) return std::unexpected(std::move(*state.hook_failure));
    // libgit2 reports a refused reference as a callback failure; the server's refusal is the cause.
    if (state.rejected) return std::unexpected(add_context(make_error(*state.rejected), fmt::format("git push {} {}", name, head.name)));
    return with_contextf(pushed, "git push {} {}", name, head.name);
}

int acquire_credential(git_credential** out, const char* url, const char* username_from_url,
                       unsigned int allowed_types, void* payload) {
    auto& request = *static_cast<CredentialRequest*>(payload);
    const std::string passed = username_from_url != nullptr ? username_from_url : "";

    // The flag is set before the helpers are asked, so helpers without an answer are not asked
    // again when libgit2 calls back. When nothing is found, control falls through to the next
    // allowed kind in the same call.
    if ((allowed_types & GIT_CREDENTIAL_USERPASS_PLAINTEXT) && !request.tried_password) {
        request.tried_password = true;
        std::optional<PasswordCredential> found;
        if (request.helpers) found = request.helpers(url != nullptr ? url : "", passed);
        if (found) {
            const int code = git_credential_userpass_plaintext_new(out, found->username.c_str(), found->password.c_str());
            // libgit2 has made its own copy by now, so this buffer is wiped whether or not the
            // credential was created. explicit_bzero is used because a plain memset before
            // destruction may be optimised away.
            explicit_bzero(found->password.data(), found->password.size());
            return code;
        }
    }
    // An agent key needs a user name. For an SSH URL without one, libgit2 first asks for a user
    // name alone, answered below, and then calls again with that name, which lets this branch run.
    if ((allowed_types & GIT_CREDENTIAL_SSH_KEY) && !request.tried_agent && username_from_url != nullptr) {
        request.tried_agent = true;
        return git_credential_ssh_key_from_agent(out, username_from_url);
    }
    if ((allowed_types & GIT_CREDENTIAL_USERNAME) && !request.tried_username) {
        request.tried_username = true;
        // A configured credential.username wins over the name libgit2 passed. If both are empty,
        // nothing is created and the default credentials are tried next.
        const std::string name = config_string(request.config, "credential.username").value_or(passed);
        if (!name.empty()) return git_credential_username_new(out, name.c_str());
    }
    if ((allowed_types & GIT_CREDENTIAL_DEFAULT) && !request.tried_default) {
        request.tried_default = true;
        return git_credential_default_new(out);
    }
    git_error_set_str(GIT_ERROR_NET, AUTHENTICATION_FAILED);
    return GIT_EAUTH;
}

}  // namespace gc
