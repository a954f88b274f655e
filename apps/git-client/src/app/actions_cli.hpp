#pragma once
// `git-client actions …`: the repository's resources and actions for other programs, on the
// command line of the same executable and without a window:
//
//   git-client actions list [PATH]
//       prints the resource tree as JSON on standard output ("null" with no repository open);
//   git-client actions run RESOURCE_ID ACTION_ID [--value TEXT] [PATH]
//       runs one action, TEXT being the text parameter of a parameterised action.
//
// The repository is chosen as the window chooses it: PATH, else GIT_CLIENT_REPO, else the
// repository at or above the current directory, else the demonstration repository (whose
// changes live only as long as the process).

namespace gc {

// Exit statuses of the actions command.
inline constexpr int ACTIONS_DONE = 0;
// A refusal or failure; its text is the only line on standard error.
inline constexpr int ACTIONS_REFUSED = 1;
// An unknown resource or action, or a command line that does not parse; one line on standard
// error.
inline constexpr int ACTIONS_USAGE = 2;

// Runs the command whose argv[1] is "actions" and answers the process's exit status. May set
// GIT_CLIENT_REPO (from PATH) and GIT_CLIENT_SAMPLE in the process environment, as the window's
// launch does.
int run_actions_command(int argc, char** argv);

}  // namespace gc
