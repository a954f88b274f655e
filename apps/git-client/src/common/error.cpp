/*
 * Builds error values, wraps them in further messages and turns libgit2's return codes into them.
 * A failing call goes through git_check to git_error, which reads the thread's last error, renders
 * its class and code with the two name tables and picks an ErrorKind. Callers then add messages
 * with add_context or add_reason, which both insert at the front of the chain, so the root cause
 * stays last, where add_reason looks for it.
 */
#include "common/error.hpp"
#include "common/git_handles.hpp"

#include <git2.h>

#include <array>

namespace gc {

Error make_error(std::string message) {
    Error error;
    error.chain.push_back(std::move(message));
    return error;
}

Error make_error(ErrorKind kind, std::string message) {
    Error error = make_error(std::move(message));
    error.kind = kind;
    return error;
}

Error add_context(Error error, std::string context) {
    error.chain.insert(error.chain.begin(), std::move(context));
    return error;
}

Error add_reason(Error error, std::string context) {
    // A copy, because `error` is moved into add_context below with its chain intact, so full_text
    // still shows the class and code removed here.
    std::string cause = error.chain.empty() ? std::string() : error.chain.back();
    // libgit2's class and code name the failure for a log, not for the person reading why.
    if (const size_t suffix = cause.find("; class="); suffix != std::string::npos) cause.resize(suffix);
    // Searched for separately because git_error leaves out the class part when libgit2 gave none:
    // "no such ref; code=NotFound (-3)" becomes "no such ref".
    if (const size_t suffix = cause.find("; code="); suffix != std::string::npos) cause.resize(suffix);
    while (!cause.empty() && (cause.back() == '.' || cause.back() == ' ')) cause.pop_back();
    // With nothing left of the cause, the context stands alone rather than ending in a dangling ":
    // ".
    return add_context(std::move(error), cause.empty() ? std::move(context) : std::move(context) + ": " + cause);
}

std::string error_text(const Error& error) { return error.chain.empty() ? std::string() : error.chain.front(); }

std::string full_text(const Error& error) {
    std::string text;
    for (const auto& message : error.chain) {
        if (!text.empty()) text += ": ";
        text += message;
    }
    return text;
}

std::string_view git_error_code_name(int code) {
    switch (code) {
        case GIT_OK: return "Ok";
        case GIT_ERROR: return "GenericError";
        case GIT_ENOTFOUND: return "NotFound";
        case GIT_EEXISTS: return "Exists";
        case GIT_EAMBIGUOUS: return "Ambiguous";
        case GIT_EBUFS: return "BufSize";
        case GIT_EUSER: return "User";
        case GIT_EBAREREPO: return "BareRepo";
        case GIT_EUNBORNBRANCH: return "UnbornBranch";
        case GIT_EUNMERGED: return "Unmerged";
        case GIT_ENONFASTFORWARD: return "NotFastForward";
        case GIT_EINVALIDSPEC: return "InvalidSpec";
        case GIT_ECONFLICT: return "Conflict";
        case GIT_ELOCKED: return "Locked";
        case GIT_EMODIFIED: return "Modified";
        case GIT_EAUTH: return "Auth";
        case GIT_ECERTIFICATE: return "Certificate";
        case GIT_EAPPLIED: return "Applied";
        case GIT_EPEEL: return "Peel";
        case GIT_EEOF: return "Eof";
        case GIT_EINVALID: return "Invalid";
        case GIT_EUNCOMMITTED: return "Uncommitted";
        case GIT_EDIRECTORY: return "Directory";
        case GIT_EMERGECONFLICT: return "MergeConflict";
        case GIT_PASSTHROUGH: return "PassThrough";
        case GIT_ITEROVER: return "IterOver";
        case GIT_RETRY: return "Retry";
        case GIT_EMISMATCH: return "HashsumMismatch";
        case GIT_EINDEXDIRTY: return "IndexDirty";
        case GIT_EAPPLYFAIL: return "ApplyFail";
        case GIT_EOWNER: return "Owner";
        default: return "Unknown";
    }
}

std::string_view git_error_class_name(int klass) {
    // Indexed by git_error_t; the static_assert below keeps it in step with the linked headers.
    static constexpr std::array<std::string_view, GIT_ERROR_INTERNAL + 1> names = {
        "None",     "NoMemory",  "Os",        "Invalid",  "Reference",  "Zlib",     "Repository",
        "Config",   "Regex",     "Odb",       "Index",    "Object",     "Net",      "Tag",
        "Tree",     "Indexer",   "Ssl",       "Submodule", "Thread",    "Stash",    "Checkout",
        "FetchHead", "Merge",    "Ssh",       "Filter",   "Revert",     "Callback", "CherryPick",
        "Describe", "Rebase",    "Filesystem", "Patch",   "Worktree",   "Sha",      "Http",
        "Internal",
    };
    // Names are found by position, so one missing or extra entry would shift all that follow. A
    // list that is too short still compiles and leaves empty names at the end; a new class needs
    // its name at its own index.
    static_assert(GIT_ERROR_CHERRYPICK == 27 && GIT_ERROR_INTERNAL == 35);
    if (klass < 0 || klass >= static_cast<int>(names.size())) return "Unknown";
    return names[static_cast<size_t>(klass)];
}

Error git_error(int code) {
    const ::git_error* last = git_error_last();
    std::string text;
    int klass = GIT_ERROR_NONE;
    if (last != nullptr && last->message != nullptr) {
        // Copied at once: libgit2 owns the message and a later call on this thread may replace it.
        text = last->message;
        klass = last->klass;
    } else {
        text = "an unknown error occurred";
    }
    // add_reason cuts at these exact separators and relies on the class coming before the code, so
    // change both places together. Class 4 with code -3 appends "; class=Reference (4);
    // code=NotFound (-3)".
    if (klass != GIT_ERROR_NONE) text += fmt::format("; class={} ({})", git_error_class_name(klass), klass);
    if (code != GIT_ERROR) text += fmt::format("; code={} ({})", git_error_code_name(code), code);
    Error error = make_error(std::move(text));
    error.git_code = code;
    // Other codes keep ErrorKind::Failed; git_code still holds the exact value for a caller that
    // needs to tell them apart.
    switch (code) {
        case GIT_ELOCKED: error.kind = ErrorKind::LockHeld; break;
        case GIT_ENOTFOUND: error.kind = ErrorKind::NotFound; break;
        case GIT_EUSER: error.kind = ErrorKind::Cancelled; break;
        default: break;
    }
    return error;
}

Error os_error(const std::error_code& code) { return make_error(code.message()); }

Status git_check(int code) {
    if (code < 0) return std::unexpected(git_error(code));
    return ok();
}

}  // namespace gc

namespace gc {
void ensure_libgit2() {
    // A function-local static runs its initialiser once even when several threads arrive together,
    // and the others wait for it, so no caller returns before the option below is set.
    static const int initialised = [] {
        const int count = git_libgit2_init();
        // The repository layer applies git's own safe.directory rule; libgit2's check differs
        // from git's (exact paths only, repository configuration counted).
        git_libgit2_opts(GIT_OPT_SET_OWNER_VALIDATION, 0);
        return count;
    }();
    (void)initialised;
}
}  // namespace gc
