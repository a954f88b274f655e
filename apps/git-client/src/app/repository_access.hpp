#pragma once
// The repository the handlers change, whichever it is: one on disk, whose operations run as
// local jobs (local_worker.hpp), or the demonstration repository, which lives in memory and
// pretends what it can and refuses the rest with its reason. The handlers (dispatch.hpp) build
// each operation once, with what the demonstration does instead, and hand it here; they never
// ask which repository is open. The application holds the one that fits what it shows.

#include <string>

#include "app/local_worker.hpp"
#include "common/error.hpp"
#include "remote/remote_job.hpp"

namespace gc {

class GitClientApp;

class RepositoryAccess {
public:
    virtual ~RepositoryAccess() = default;
    // Runs the job: on a repository on disk as run_local_job does (off the UI thread in a window
    // that can be woken); on the demonstration, its pretended change or its refusal. True when
    // it ran here and its operation succeeded.
    virtual bool run(GitClientApp& app, LocalJob job) const = 0;
    // The message of the commit an amend would replace.
    virtual Result<std::string> head_message(const GitClientApp& app) const = 0;
    // Fetch, Pull or Push from the window's buttons; a refusal is the error.
    virtual Status start_remote(GitClientApp& app, RemoteKind which) const = 0;
};

// The repository at the application's repository path.
const RepositoryAccess& repository_on_disk();
// The repository built in memory (and the empty one shown when none is open).
const RepositoryAccess& demonstration_repository();

}  // namespace gc
