#pragma once
// The libgit2 side of the program's transports: the factories registered for the http(s) and
// ssh schemes, and the adapter that presents a SmartSubtransport to libgit2's smart protocol.

#include <git2.h>
#include <git2/sys/transport.h>

namespace gc {

// For "ssh", "git+ssh" and "ssh+git" (and scp-like remotes, which libgit2 sends to "ssh").
// Refuses custom SSH commands (core.sshCommand, GIT_SSH_COMMAND, GIT_SSH), since they would
// bypass host trust and agent-only authentication.
int ssh_transport_factory(git_transport** out, git_remote* owner, void* param);

// For "http" and "https": verified TLS and the credential helpers of the remote's URLs.
int http_transport_factory(git_transport** out, git_remote* owner, void* param);

}  // namespace gc
