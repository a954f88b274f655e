#include "repository/filter_drivers.hpp"

#include <git2/sys/filter.h>
#include <git2/sys/mempack.h>
#include <git2/sys/odb_backend.h>
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string_view>
#include <system_error>
#include <tuple>
#include <unordered_map>
#include <utility>

#include "common/git_handles.hpp"
#include "repository/filter_child.hpp"
#include "repository/filter_protocol.hpp"

namespace gc {
namespace {

constexpr const char* FILTER_NAME = "git-client-driver";

using OdbPtr = std::unique_ptr<git_odb, Deleter<git_odb_free>>;

// What `check` decided for one path, handed to the stream as libgit2's payload.
struct DriverChoice {
    enum class Kind { OneShot, Process };
    std::string name;
    FilterCommand command = FilterCommand::Clean;
    Kind kind = Kind::OneShot;
    std::string program;  // the configured command line
    bool required = false;
    // Set when the driver cannot run at all; reported when the content arrives. libgit2 1.5
    // leaks on some paths where the check itself fails, and a failure there is no clearer.
    std::optional<Error> problem;
};

std::string_view verb(FilterCommand command) { return command == FilterCommand::Clean ? "clean" : "smudge"; }

Error driver_error(const DriverChoice& choice, std::string_view path, Error error) {
    return add_context(std::move(error), fmt::format("filter {}: {} {}", choice.name, verb(choice.command), path));
}

// A smudge run ahead of a checkout: what went in and what came out.
struct PreparedSmudge {
    std::string input;
    std::string output;
};

// Which smudge a prepared result stands for: the path, the blob id and the driver (its name
// and command line), since the attributes that choose the driver may change during a checkout.
using PreparedKey = std::tuple<std::string, std::string, std::string>;

std::string driver_key(const DriverChoice& choice) { return choice.name + '\n' + choice.program; }

// The long-running processes of one repository handle, by command line and directory, and
// the smudges prepare_checkout ran.
struct DriverSession {
    std::mutex mutex;
    std::map<std::pair<std::string, std::string>, std::unique_ptr<LongRunningFilter>> processes;
    bool preparing = false;
    std::map<PreparedKey, PreparedSmudge> prepared;
};

// An object database backend that holds no objects: libgit2 frees its backends exactly when it
// frees the database, which gives the processes of a repository handle the handle's lifetime.
// Every lookup skips a backend whose callbacks are null, except foreach, so that one answers.
struct SessionBackend {
    git_odb_backend parent;  // first: libgit2 hands back a pointer to it
    git_odb* odb = nullptr;
    DriverSession session;
};

// Sessions by the database they are attached to. Never destroyed: a repository may be freed
// by a worker thread while the process exits, after static destructors have run.
//
// libgit2 holds a database's own lock while it frees its backends, and the backend's free takes
// `mutex`; so `mutex` is never held while calling into libgit2. `attaching` keeps two threads
// from attaching two sessions to one database; the free never takes it.
struct SessionRegistry {
    std::mutex mutex;
    std::mutex attaching;
    std::unordered_map<git_odb*, DriverSession*> sessions;

    DriverSession* find(git_odb* odb) {
        std::lock_guard lock(mutex);
        const auto found = sessions.find(odb);
        return found == sessions.end() ? nullptr : found->second;
    }
};
SessionRegistry* const registry = new SessionRegistry;

// Below every real backend, so lookups reach it last.
constexpr int SESSION_BACKEND_PRIORITY = -1000;
// Above every real backend, so writes reach it first.
constexpr int MEMORY_BACKEND_PRIORITY = 1000;

int session_backend_foreach(git_odb_backend*, git_odb_foreach_cb, void*) { return 0; }

void session_backend_free(git_odb_backend* backend) {
    auto* owner = reinterpret_cast<SessionBackend*>(backend);
    {
        std::lock_guard lock(registry->mutex);
        registry->sessions.erase(owner->odb);
    }
    // Ends the processes, waiting briefly for each, outside the registry's lock.
    delete owner;
}

// The session of the repository's object database, attached on first use; null when none can
// be attached, and then a process serves one file only.
DriverSession* session_for(git_repository* repository) {
    git_odb* raw = nullptr;
    if (git_repository_odb(&raw, repository) < 0) {
        // Without a session the filter still runs, one process per file.
        git_error_clear();
        return nullptr;
    }
    // The reference held keeps this database, and so its session, alive while it is looked up.
    const OdbPtr odb(raw);
    if (DriverSession* found = registry->find(raw)) return found;
    std::lock_guard attach(registry->attaching);
    if (DriverSession* found = registry->find(raw)) return found;
    auto owner = std::make_unique<SessionBackend>();
    if (git_odb_init_backend(&owner->parent, GIT_ODB_BACKEND_VERSION) < 0) {
        git_error_clear();
        return nullptr;
    }
    owner->parent.foreach = session_backend_foreach;
    owner->parent.free = session_backend_free;
    owner->odb = raw;
    if (git_odb_add_backend(raw, &owner->parent, SESSION_BACKEND_PRIORITY) < 0) {
        git_error_clear();
        return nullptr;
    }
    SessionBackend* attached = owner.release();
    std::lock_guard lock(registry->mutex);
    registry->sessions.emplace(raw, &attached->session);
    return &attached->session;
}

std::string strip_trailing_slash(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

FilterLaunch launch_for(git_repository* repository, std::string command) {
    const char* workdir = git_repository_workdir(repository);
    const std::string git_dir = strip_trailing_slash(git_repository_path(repository));
    return FilterLaunch{.command = std::move(command),
                        .directory = workdir != nullptr ? std::filesystem::path(workdir) : std::filesystem::path(git_dir),
                        .git_dir = git_dir};
}

// nullopt: pass the content through unchanged.
using Filtered = std::optional<std::string>;

Result<Filtered> run_one_shot(const DriverChoice& choice, git_repository* repository, std::string_view path,
                              std::string_view content) {
    const FilterLaunch launch = launch_for(repository, expand_filter_command(choice.program, path));
    auto child = TRY(with_contextf(FilterChild::start(launch, FILTER_SILENCE_LIMIT), "cannot run {}", launch.command));
    // A filter may stop reading early (it needs no more of the content); git accepts that.
    TRY(with_contextf(child->send(content), "{} failed", launch.command));
    const int status = TRY(with_contextf(child->finish(), "{} failed", launch.command));
    if (status != 0) {
        std::string said = child->diagnostics();
        return fail(fmt::format("{} exited with status {}{}{}", launch.command, status, said.empty() ? "" : ": ", said));
    }
    std::string filtered(child->buffered());
    return Filtered(std::move(filtered));
}

// Takes the reply of a process (started afresh when `process` is empty) for one file. On a
// failure of the process itself `process` is reset, which ends it.
Result<Filtered> ask_process(const DriverChoice& choice, const FilterLaunch& launch,
                             std::unique_ptr<LongRunningFilter>& process, std::string_view path,
                             std::string_view blob, std::string_view content) {
    if (!process) {
        process = TRY(with_context(LongRunningFilter::start(launch, FILTER_SILENCE_LIMIT),
                                   fmt::format("cannot run {}", launch.command)));
    }
    if (!process->supports(choice.command)) {
        if (!choice.required) return Filtered();
        return fail(fmt::format("{} does not offer {}, and filter.{}.required is set", launch.command, verb(choice.command),
                                choice.name));
    }
    if (path.size() + 10 > pkt_line::MAX_DATA) return fail("path too long for a filter process");
    auto reply = process->filter(choice.command, path, blob, content);
    if (!reply) {
        std::string said = process->diagnostics();
        process.reset();
        Error error = add_context(std::move(reply).error(), fmt::format("{} failed", launch.command));
        if (!said.empty()) error.chain.push_back(said);
        return std::unexpected(std::move(error));
    }
    switch (reply->outcome) {
        case FilterReply::Outcome::Success: return Filtered(std::move(reply->content));
        case FilterReply::Outcome::Error: return fail(fmt::format("{} reported an error", launch.command));
        case FilterReply::Outcome::Abort:
            process->drop(choice.command);
            return fail(fmt::format("{} aborted {}", launch.command, verb(choice.command)));
    }
    return fail("unknown reply");
}

Result<Filtered> run_process(const DriverChoice& choice, git_repository* repository, std::string_view path,
                             std::string_view blob, std::string_view content) {
    const FilterLaunch launch = launch_for(repository, choice.program);
    DriverSession* session = session_for(repository);
    if (session == nullptr) {
        std::unique_ptr<LongRunningFilter> process;
        return ask_process(choice, launch, process, path, blob, content);
    }
    std::lock_guard lock(session->mutex);
    auto& process = session->processes[{launch.command, launch.directory.string()}];
    auto result = ask_process(choice, launch, process, path, blob, content);
    if (!process) session->processes.erase({launch.command, launch.directory.string()});
    return result;
}

Result<Filtered> run_command(const DriverChoice& choice, git_repository* repository, std::string_view path,
                             std::string_view blob, std::string_view content) {
    if (choice.kind == DriverChoice::Kind::OneShot) return run_one_shot(choice, repository, path, content);
    return run_process(choice, repository, path, blob, content);
}

// Runs the driver, or takes the result prepare_checkout kept for this very input.
Result<Filtered> run_driver(const DriverChoice& choice, const git_filter_source* source, std::string_view content) {
    if (choice.problem) return std::unexpected(*choice.problem);
    git_repository* repository = git_filter_source_repo(source);
    const std::string path = git_filter_source_path(source);
    std::string blob;
    if (const git_oid* id = git_filter_source_id(source); id != nullptr && choice.command == FilterCommand::Smudge) {
        char hex[GIT_OID_HEXSZ + 1];
        git_oid_tostr(hex, sizeof hex, id);
        blob = hex;
    }
    DriverSession* session = blob.empty() ? nullptr : session_for(repository);
    if (session == nullptr) return run_command(choice, repository, path, blob, content);
    {
        std::lock_guard lock(session->mutex);
        auto found = session->prepared.find({path, blob, driver_key(choice)});
        if (found != session->prepared.end()) {
            auto kept = std::move(found->second);
            session->prepared.erase(found);
            if (kept.input == content) return Filtered(std::move(kept.output));
        }
    }
    auto filtered = run_command(choice, repository, path, blob, content);
    std::lock_guard lock(session->mutex);
    if (filtered && session->preparing) {
        session->prepared[{path, blob, driver_key(choice)}] =
            PreparedSmudge{std::string(content), filtered->has_value() ? **filtered : std::string(content)};
    }
    return filtered;
}

// Sets libgit2's error text for the failure a callback is about to return.
int report(const Error& error) {
    git_error_set_str(GIT_ERROR_FILTER, full_text(error).c_str());
    return GIT_ERROR;
}

int report_exception() {
    git_error_set_str(GIT_ERROR_FILTER, "filter driver: internal error");
    return GIT_ERROR;
}

Result<std::optional<bool>> config_bool(git_config* config, const std::string& key) {
    int value = 0;
    const int code = git_config_get_bool(&value, config, key.c_str());
    if (code == GIT_ENOTFOUND) {
        git_error_clear();
        return std::optional<bool>();
    }
    TRY(git_check(code));
    return std::optional<bool>(value != 0);
}

// The driver for `name` as git's convert.c chooses it; nullopt when there is nothing to run
// and git would pass the content through.
Result<std::optional<DriverChoice>> choose_driver(const git_filter_source* source, std::string_view name) {
    git_config* raw = nullptr;
    TRY(git_check(git_repository_config_snapshot(&raw, git_filter_source_repo(source))));
    const ConfigPtr config(raw);
    DriverChoice choice;
    choice.name = name;
    choice.command = git_filter_source_mode(source) == GIT_FILTER_TO_ODB ? FilterCommand::Clean : FilterCommand::Smudge;
    const std::string prefix = fmt::format("filter.{}.", name);
    choice.required = TRY(config_bool(config.get(), prefix + "required")).value_or(false);
    // A process, when configured, replaces the one-file commands, even when it turns out not
    // to offer this direction.
    const auto process = config_string(config.get(), (prefix + "process").c_str());
    const auto one_shot = config_string(config.get(), (prefix + std::string(verb(choice.command))).c_str());
    if (process) {
        choice.kind = DriverChoice::Kind::Process;
        choice.program = *process;
    } else if (one_shot) {
        choice.program = *one_shot;
    }
    if (!choice.program.empty()) return std::optional<DriverChoice>(std::move(choice));
    if (!choice.required) return std::optional<DriverChoice>();
    choice.problem = make_error(fmt::format("filter.{}.required is set, but neither filter.{}.{} nor filter.{}.process is",
                                            name, name, verb(choice.command), name));
    return std::optional<DriverChoice>(std::move(choice));
}

int driver_check(git_filter*, void** payload, const git_filter_source* source, const char** attribute_values) noexcept {
    try {
        if (attribute_values == nullptr || attribute_values[0] == nullptr) return GIT_PASSTHROUGH;
        const std::string_view name = attribute_values[0];
        auto choice = choose_driver(source, name);
        if (!choice) {
            DriverChoice unusable;
            unusable.name = name;
            unusable.command = git_filter_source_mode(source) == GIT_FILTER_TO_ODB ? FilterCommand::Clean : FilterCommand::Smudge;
            unusable.problem = std::move(choice).error();
            *payload = new DriverChoice(std::move(unusable));
            return 0;
        }
        if (!*choice) return GIT_PASSTHROUGH;
        *payload = new DriverChoice(std::move(**choice));
        return 0;
    } catch (...) {
        return report_exception();
    }
}

void driver_cleanup(git_filter*, void* payload) noexcept { delete static_cast<DriverChoice*>(payload); }

// Collects the whole content (drivers take whole files), filters it on close and hands the
// result to the next stream.
struct DriverStream {
    git_writestream parent;  // first: libgit2 hands back a pointer to it
    const DriverChoice* choice = nullptr;
    const git_filter_source* source = nullptr;
    git_writestream* next = nullptr;
    std::string content;
};

int stream_write(git_writestream* stream, const char* buffer, size_t length) noexcept {
    try {
        reinterpret_cast<DriverStream*>(stream)->content.append(buffer, length);
        return 0;
    } catch (const std::bad_alloc&) {
        git_error_set_oom();
        return GIT_ERROR;
    } catch (...) {
        return report_exception();
    }
}

// libgit2's writers expect close exactly once whatever happened (checkout asserts it), so the
// next stream is closed on failure too; the first failure's text is the one kept.
int close_next_after_failure(git_writestream* next, int code) {
    std::string text;
    if (const ::git_error* last = git_error_last(); last != nullptr && last->message != nullptr) text = last->message;
    next->close(next);
    git_error_set_str(GIT_ERROR_FILTER, text.c_str());
    return code;
}

int stream_close(git_writestream* base) noexcept {
    auto* stream = reinterpret_cast<DriverStream*>(base);
    int code = 0;
    try {
        auto filtered = run_driver(*stream->choice, stream->source, stream->content);
        if (!filtered) {
            code = report(driver_error(*stream->choice, git_filter_source_path(stream->source), std::move(filtered).error()));
        } else {
            const std::string& out = filtered->has_value() ? **filtered : stream->content;
            code = stream->next->write(stream->next, out.data(), out.size());
        }
    } catch (...) {
        code = report_exception();
    }
    if (code < 0) return close_next_after_failure(stream->next, code);
    return stream->next->close(stream->next);
}

void stream_free(git_writestream* stream) noexcept { delete reinterpret_cast<DriverStream*>(stream); }

int driver_stream(git_writestream** out, git_filter*, void** payload, const git_filter_source* source,
                  git_writestream* next) noexcept {
    try {
        auto stream = std::make_unique<DriverStream>();
        stream->parent.write = stream_write;
        stream->parent.close = stream_close;
        stream->parent.free = stream_free;
        stream->choice = static_cast<const DriverChoice*>(*payload);
        stream->source = source;
        stream->next = next;
        *out = &stream.release()->parent;
        return 0;
    } catch (const std::bad_alloc&) {
        git_error_set_oom();
        return GIT_ERROR;
    } catch (...) {
        return report_exception();
    }
}

git_filter driver_filter = [] {
    git_filter filter{};
    filter.version = GIT_FILTER_VERSION;
    filter.attributes = "filter=*";
    filter.check = driver_check;
    filter.stream = driver_stream;
    filter.cleanup = driver_cleanup;
    return filter;
}();

std::once_flag registration_once;
// The first registration's failure text; empty when it succeeded.
std::string registration_failure;

bool is_regular_blob(uint32_t mode) { return mode == GIT_FILEMODE_BLOB || mode == GIT_FILEMODE_BLOB_EXECUTABLE; }

// The filters libgit2 would run for `path` in `mode`; null when none of them is a driver, so a
// path without one costs no read of its content.
Result<FilterListPtr> driver_filters(git_repository* repository, git_blob* blob, const std::string& path,
                                     git_filter_mode_t mode) {
    git_filter_list* raw = nullptr;
    TRY(git_check(git_filter_list_load(&raw, repository, blob, path.c_str(), mode, GIT_FILTER_DEFAULT)));
    FilterListPtr filters(raw);
    if (!filters || git_filter_list_contains(filters.get(), FILTER_NAME) == 0) return FilterListPtr();
    return filters;
}

// Runs the clean of the work-tree file, when it is a regular file with a driver, so that a
// failure shows before the checkout decides the file is unchanged.
Status clean_work_file(git_repository* repository, const char* workdir, const std::string& path) {
    struct stat info {};
    if (::lstat((std::filesystem::path(workdir) / path).c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return ok();
    const FilterListPtr filters = TRY(driver_filters(repository, nullptr, path, GIT_FILTER_TO_ODB));
    if (!filters) return ok();
    // Not git_repository_hashfile: libgit2 1.5 leaks the file's content there when a filter fails.
    Buf cleaned;
    return git_check(git_filter_list_apply_to_file(&cleaned.value, filters.get(), repository, path.c_str()));
}

// Marks the smudges run while it lives as ones to keep for the checkout.
class Preparing {
public:
    explicit Preparing(DriverSession& session) : session_(session) {
        std::lock_guard lock(session_.mutex);
        session_.preparing = true;
    }
    Preparing(const Preparing&) = delete;
    Preparing& operator=(const Preparing&) = delete;
    ~Preparing() {
        std::lock_guard lock(session_.mutex);
        session_.preparing = false;
    }

private:
    DriverSession& session_;
};

// The filter attribute of `path` as the checkout reads it now, or with the .gitattributes of
// `commit` added, whose rules count where the work tree's and the index's say nothing.
Result<std::string> filter_attribute(git_repository* repository, const std::string& path, const git_oid* commit) {
    git_attr_options options = GIT_ATTR_OPTIONS_INIT;
    if (commit != nullptr) {
        options.flags |= GIT_ATTR_CHECK_INCLUDE_COMMIT;
        options.attr_commit_id = *commit;
    }
    const char* value = nullptr;
    TRY(git_check(git_attr_get_ext(&value, repository, &options, path.c_str(), "filter")));
    return std::string(value != nullptr && GIT_ATTR_IS_TRUE(value) == 0 && GIT_ATTR_IS_FALSE(value) == 0 ? value : "");
}

// The blob is read only once a driver is known to run for it.
Status run_prepared_smudge(git_repository* repository, const std::string& path, const git_oid& id,
                           const git_oid* commit) {
    git_filter_options options = GIT_FILTER_OPTIONS_INIT;
    if (commit != nullptr) {
        options.flags |= GIT_FILTER_ATTRIBUTES_FROM_COMMIT;
        options.attr_commit_id = *commit;
    }
    git_filter_list* raw = nullptr;
    TRY(git_check(git_filter_list_load_ext(&raw, repository, nullptr, path.c_str(), GIT_FILTER_TO_WORKTREE, &options)));
    const FilterListPtr filters(raw);
    if (!filters || git_filter_list_contains(filters.get(), FILTER_NAME) == 0) return ok();
    git_blob* raw_blob = nullptr;
    TRY(git_check(git_blob_lookup(&raw_blob, repository, &id)));
    const std::unique_ptr<git_blob, Deleter<git_blob_free>> blob(raw_blob);
    // Checkout filters binary content too, so no binary check here either. The drivers see the
    // blob's id, as in the checkout.
    Buf smudged;
    return git_check(git_filter_list_apply_to_blob(&smudged.value, filters.get(), blob.get()));
}

// Smudges `id` for `path` with the driver the checkout would choose now, and, when `attributes`
// names the commit being checked out and its .gitattributes choose another driver, with that
// one too: libgit2 reads a .gitattributes it has just written for the files after it.
Status prepare_smudge(git_repository* repository, const std::string& path, const git_oid& id,
                      const std::optional<git_oid>& attributes) {
    TRY(run_prepared_smudge(repository, path, id, nullptr));
    if (!attributes) return ok();
    const std::string now = TRY(filter_attribute(repository, path, nullptr));
    const std::string then = TRY(filter_attribute(repository, path, &*attributes));
    if (now == then) return ok();
    return run_prepared_smudge(repository, path, id, &*attributes);
}

// New objects of `repository` go to memory from now on, and are gone with the handle.
Status keep_new_objects_in_memory(git_repository* repository) {
    git_odb* raw = nullptr;
    TRY(git_check(git_repository_odb(&raw, repository)));
    const OdbPtr odb(raw);
    git_odb_backend* backend = nullptr;
    TRY(git_check(git_mempack_new(&backend)));
    if (const int code = git_odb_add_backend(odb.get(), backend, MEMORY_BACKEND_PRIORITY); code < 0) {
        Error error = git_error(code);
        backend->free(backend);
        return std::unexpected(std::move(error));
    }
    return ok();
}

// Adds the work-tree file at `path` to `index` as git_apply's work-tree reader reads it: a
// regular file cleaned, a symbolic link as its target. A missing file is left out; the apply
// then fails on it as it would have.
Status add_work_file(git_repository* repository, const char* workdir, git_index* index, const std::string& path) {
    const std::filesystem::path file = std::filesystem::path(workdir) / path;
    struct stat info {};
    if (::lstat(file.c_str(), &info) != 0) return ok();
    git_index_entry entry{};
    entry.path = path.c_str();
    std::string content;
    if (S_ISLNK(info.st_mode)) {
        std::error_code failed;
        content = std::filesystem::read_symlink(file, failed).string();
        if (failed) return std::unexpected(add_context(os_error(failed), fmt::format("read link {}", path)));
        entry.mode = GIT_FILEMODE_LINK;
    } else if (S_ISREG(info.st_mode)) {
        git_filter_list* raw = nullptr;
        TRY(git_check(git_filter_list_load(&raw, repository, nullptr, path.c_str(), GIT_FILTER_TO_ODB, GIT_FILTER_DEFAULT)));
        const FilterListPtr filters(raw);
        Buf cleaned;
        TRY(git_check(git_filter_list_apply_to_file(&cleaned.value, filters.get(), repository, path.c_str())));
        content.assign(cleaned.value.ptr, cleaned.value.size);
        entry.mode = (info.st_mode & S_IXUSR) != 0 ? GIT_FILEMODE_BLOB_EXECUTABLE : GIT_FILEMODE_BLOB;
    } else {
        return ok();
    }
    TRY(git_check(git_blob_create_from_buffer(&entry.id, repository, content.data(), content.size())));
    return git_check(git_index_add(index, &entry));
}

}  // namespace

Status register_filter_drivers() {
    std::call_once(registration_once, [] {
        ensure_libgit2();
        if (int code = git_filter_register(FILTER_NAME, &driver_filter, GIT_FILTER_DRIVER_PRIORITY); code < 0) {
            registration_failure = full_text(add_context(git_error(code), "cannot register the filter drivers"));
        }
    });
    if (!registration_failure.empty()) return fail(registration_failure);
    return ok();
}

Status prepare_checkout(git_repository* repository, std::span<const CheckoutPath> paths,
                        const std::optional<git_oid>& attributes) {
    const char* workdir = git_repository_workdir(repository);
    if (workdir == nullptr) return ok();
    for (const CheckoutPath& change : paths) TRY(clean_work_file(repository, workdir, change.path));
    DriverSession* session = session_for(repository);
    // Without a session nothing could be kept for the checkout, so the smudges run there only.
    if (session == nullptr) return ok();
    const Preparing preparing(*session);
    for (const CheckoutPath& change : paths) {
        for (const git_oid& blob : change.blobs) TRY(prepare_smudge(repository, change.path, blob, attributes));
    }
    return ok();
}

Status prepare_checkout(git_repository* repository, std::string_view path) {
    CheckoutPath change{.path = std::string(path), .blobs = {}};
    git_index* index = nullptr;
    TRY(git_check(git_repository_index(&index, repository)));
    const IndexPtr index_owner(index);
    const git_index_entry* entry = git_index_get_bypath(index, change.path.c_str(), 0);
    if (entry != nullptr && is_regular_blob(entry->mode)) change.blobs.push_back(entry->id);
    return prepare_checkout(repository, std::span(&change, 1), std::nullopt);
}

std::vector<CheckoutPath> checkout_paths(git_diff* diff, DiffSide target) {
    std::vector<CheckoutPath> paths;
    const size_t count = git_diff_num_deltas(diff);
    for (size_t i = 0; i < count; ++i) {
        const git_diff_delta* delta = git_diff_get_delta(diff, i);
        switch (delta->status) {
            case GIT_DELTA_UNMODIFIED:
            case GIT_DELTA_IGNORED:
            case GIT_DELTA_UNTRACKED:
            case GIT_DELTA_UNREADABLE:
            case GIT_DELTA_CONFLICTED: continue;
            default: break;
        }
        const git_diff_file& wanted = target == DiffSide::New ? delta->new_file : delta->old_file;
        const git_diff_file& other = target == DiffSide::New ? delta->old_file : delta->new_file;
        const git_delta_t gone = target == DiffSide::New ? GIT_DELTA_DELETED : GIT_DELTA_ADDED;
        CheckoutPath change{.path = wanted.path, .blobs = {}};
        if (delta->status != gone && is_regular_blob(wanted.mode)) change.blobs.push_back(wanted.id);
        if (std::string_view(other.path) != wanted.path) paths.push_back(CheckoutPath{.path = other.path, .blobs = {}});
        paths.push_back(std::move(change));
    }
    return paths;
}

Status prepare_apply(git_repository* repository, git_diff* diff, const git_apply_options& options) {
    const char* workdir = git_repository_workdir(repository);
    if (workdir == nullptr) return ok();
    TRY(keep_new_objects_in_memory(repository));
    // The preimage as git_apply's work-tree reader takes it: each old file, cleaned.
    git_index* raw_index = nullptr;
    TRY(git_check(git_index_new(&raw_index)));
    const IndexPtr preimage(raw_index);
    const size_t count = git_diff_num_deltas(diff);
    for (size_t i = 0; i < count; ++i) {
        const git_diff_delta* delta = git_diff_get_delta(diff, i);
        if (delta->status == GIT_DELTA_ADDED) continue;
        TRY(add_work_file(repository, workdir, preimage.get(), delta->old_file.path));
    }
    git_oid tree_id;
    TRY(git_check(git_index_write_tree_to(&tree_id, preimage.get(), repository)));
    git_tree* raw_tree = nullptr;
    TRY(git_check(git_tree_lookup(&raw_tree, repository, &tree_id)));
    const TreePtr tree(raw_tree);
    git_index* raw_post = nullptr;
    TRY(git_check(git_apply_to_tree(&raw_post, repository, tree.get(), diff, &options)));
    const IndexPtr postimage(raw_post);
    // Only the files the apply changes are written; the rest of the postimage is the preimage.
    std::vector<CheckoutPath> paths;
    for (size_t i = 0; i < count; ++i) {
        const git_diff_delta* delta = git_diff_get_delta(diff, i);
        const git_index_entry* entry = git_index_get_bypath(postimage.get(), delta->new_file.path, 0);
        if (entry == nullptr || !is_regular_blob(entry->mode)) continue;
        const git_index_entry* before = git_index_get_bypath(preimage.get(), delta->new_file.path, 0);
        if (before != nullptr && git_oid_equal(&before->id, &entry->id)) continue;
        paths.push_back(CheckoutPath{.path = entry->path, .blobs = {entry->id}});
    }
    DriverSession* session = session_for(repository);
    if (session == nullptr) return ok();
    const Preparing preparing(*session);
    for (const CheckoutPath& change : paths) TRY(prepare_smudge(repository, change.path, change.blobs.front(), std::nullopt));
    return ok();
}

std::string expand_filter_command(std::string_view command, std::string_view path) {
    // git's sq_quote_buf: single quotes around, and ' and ! each closed out and escaped.
    std::string quoted = "'";
    for (char c : path) {
        if (c == '\'' || c == '!') {
            quoted += "'\\";
            quoted += c;
            quoted += '\'';
        } else {
            quoted += c;
        }
    }
    quoted += '\'';
    std::string expanded;
    for (std::size_t at = 0; at < command.size(); ++at) {
        if (command[at] != '%' || at + 1 == command.size()) {
            expanded += command[at];
        } else if (command[at + 1] == '%') {
            expanded += '%';
            ++at;
        } else if (command[at + 1] == 'f') {
            expanded += quoted;
            ++at;
        } else {
            expanded += '%';
        }
    }
    return expanded;
}

}  // namespace gc
