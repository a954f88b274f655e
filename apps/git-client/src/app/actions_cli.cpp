#include "app/actions_cli.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app/action_registry.hpp"
#include "app/dispatch.hpp"
#include "app/entry.hpp"
#include "app/git_client_app.hpp"
#include "app/settings.hpp"
#include "operations/lines.hpp"
#include "toolkit/actions.hpp"
#include "toolkit/state_document.hpp"

namespace gc {
namespace {

using Json = nlohmann::ordered_json;

constexpr std::string_view USAGE =
    "usage: git-client actions list [PATH] | git-client actions run RESOURCE_ID ACTION_ID [--value TEXT] [PATH]";

// A remote operation reports through the lifecycle only when asked; a person waiting at a
// terminal does not notice a tenth of a second, and the loop stays idle in between.
constexpr auto WAIT_SLICE = std::chrono::milliseconds(500);

struct ActionsCommand {
    enum class Kind { List, Run };
    Kind kind = Kind::List;
    std::string resource_id;
    std::string action_id;
    std::optional<std::string> value;
    std::optional<std::string> path;
};

// argv[1] is "actions". The error is the one-line message, without the program name.
std::expected<ActionsCommand, std::string> parse_actions_command(int argc, char** argv) {
    if (argc < 3) return std::unexpected(std::string(USAGE));
    ActionsCommand command;
    const std::string_view verb = argv[2];
    if (verb == "list") {
        command.kind = ActionsCommand::Kind::List;
    } else if (verb == "run") {
        command.kind = ActionsCommand::Kind::Run;
    } else {
        return std::unexpected(fmt::format("unknown actions command {}; {}", verb, USAGE));
    }
    const bool run = command.kind == ActionsCommand::Kind::Run;
    std::vector<std::string> positional;
    bool options_ended = false;
    for (int i = 3; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (options_ended || !arg.starts_with("-") || arg == "-") {
            positional.emplace_back(arg);
            continue;
        }
        if (arg == "--") {
            options_ended = true;
            continue;
        }
        std::optional<std::string_view> value;
        if (run && arg == "--value") {
            if (i + 1 >= argc) return std::unexpected(std::string("option --value needs a value"));
            value = argv[++i];
        } else if (run && arg.starts_with("--value=")) {
            value = arg.substr(std::strlen("--value="));
        } else {
            return std::unexpected(fmt::format("unknown option {}; {}", arg, USAGE));
        }
        if (command.value) return std::unexpected(std::string("option --value may be given only once"));
        command.value = std::string(*value);
    }
    const std::size_t required = run ? 2 : 0;
    if (positional.size() < required) return std::unexpected(fmt::format("missing RESOURCE_ID or ACTION_ID; {}", USAGE));
    if (positional.size() > required + 1) {
        return std::unexpected(fmt::format("unexpected argument {}; only one path may be given", positional[required + 1]));
    }
    if (run) {
        command.resource_id = positional[0];
        command.action_id = positional[1];
    }
    if (positional.size() == required + 1) command.path = positional[required];
    return command;
}

// The application the window would open for this command line, with PATH naming the repository
// as it does for every mode of the program.
std::expected<std::unique_ptr<GitClientApp>, std::string> open_app(const std::optional<std::string>& path) {
    if (path && setenv("GIT_CLIENT_REPO", path->c_str(), 1) != 0) {
        return std::unexpected(std::string("cannot set GIT_CLIENT_REPO"));
    }
    if (!start_opens_environment(path.has_value())) prefer_sample_without_repository();
    return open_from_environment();
}

Json action_json(const toolkit::ActionSpec& spec) {
    Json action = Json::object();
    action["id"] = spec.id();
    action["label"] = spec.label();
    action["operation_type"] = spec.operation_type();
    action["handler"] = spec.handler();
    // A parameterised action's arguments exist only once its parameter is given.
    action["arguments"] = spec.parameter() ? Json(nullptr) : Json(spec.arguments());
    action["destructive"] = spec.is_destructive();
    action["description"] = spec.description() ? Json(*spec.description()) : Json(nullptr);
    Json parameter(nullptr);
    if (const auto& text = spec.parameter()) {
        parameter = Json::object();
        parameter["label"] = text->label;
        parameter["placeholder"] = text->placeholder;
    }
    action["parameter"] = std::move(parameter);
    return action;
}

Json resource_json(const toolkit::Resource& resource) {
    Json node = Json::object();
    node["id"] = resource.id;
    node["type"] = resource.type;
    node["label"] = resource.label;
    Json actions = Json::array();
    for (const toolkit::ActionSpec& spec : resource.actions) actions.push_back(action_json(spec));
    node["actions"] = std::move(actions);
    Json children = Json::array();
    for (const toolkit::Resource& child : resource.children) children.push_back(resource_json(child));
    node["children"] = std::move(children);
    return node;
}

int refuse(const std::string& text) {
    std::fprintf(stderr, "%s\n", text.c_str());
    return ACTIONS_REFUSED;
}

int usage_error(const std::string& program, const std::string& message) {
    std::fprintf(stderr, "%s: %s\n", program.c_str(), message.c_str());
    return ACTIONS_USAGE;
}

int list_actions(const std::optional<toolkit::Resource>& tree) {
    const Json json = tree ? resource_json(*tree) : Json(nullptr);
    // Labels come from the repository; a byte that is not UTF-8 must not end the listing.
    const std::string text = json.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
    if (std::fputs(text.c_str(), stdout) == EOF || std::fflush(stdout) != 0) {
        return refuse("cannot write to standard output");
    }
    return ACTIONS_DONE;
}

// Follows a remote operation that dispatch handed to the worker until it ends.
int follow_invocation(GitClientApp& app, const InvocationId& invocation) {
    // Said as soon as the job has started, so the output does not depend on whether the job
    // ends before the first poll.
    std::printf("%s\n", remote_running_text().c_str());
    std::fflush(stdout);
    bool reported = false;
    for (;;) {
        const RemoteProgress report = poll_operation_invocation(app, invocation);
        switch (report.kind) {
            case RemoteProgress::Kind::Succeeded: return ACTIONS_DONE;
            case RemoteProgress::Kind::Failed:
                if (app.hook_output()) std::fputs(app.hook_output()->c_str(), stderr);
                return refuse(report.text);
            case RemoteProgress::Kind::Running: reported = true; break;
            case RemoteProgress::Kind::Nothing:
                // The first answer about a started operation is its running report or its end;
                // no news before either means the worker does not know this invocation, and
                // waiting would never end.
                if (!reported) return refuse("remote operation ended without a report");
                break;
        }
        wait_for_remote_outcome(app, WAIT_SLICE);
    }
}

// The stash listed now at `index`, if any.
const toolkit::Resource* stash_listed_at(const toolkit::Resource& tree, size_t index) {
    const toolkit::Resource* stashes = tree.find("git_client.stashes");
    if (stashes == nullptr) return nullptr;
    for (const toolkit::Resource& stash : stashes->children) {
        if (const auto named = parse_stash_resource_id(stash.id); named && named->index == index) return &stash;
    }
    return nullptr;
}

int run_action(const std::string& program, GitClientApp& app, toolkit::StateDocument& document,
               const ActionsCommand& command) {
    const std::optional<toolkit::Resource> tree = build_resource_tree(app, document);
    if (!tree) return usage_error(program, fmt::format("unknown resource {}: no repository is open", command.resource_id));
    const toolkit::Resource* resource = tree->find(command.resource_id);
    // A stash listed earlier whose place now holds another entry (or none) keeps the actions it
    // was listed with: the operation then refuses naming stash@{n} and the commit, instead of the
    // run acting on the entry that took its place.
    std::optional<toolkit::Resource> listed_stash;
    if (resource == nullptr) {
        if (const auto stash = parse_stash_resource_id(command.resource_id); stash && stash->id) {
            listed_stash =
                stash_resource(StashRecord{.message = {}, .branch = {}, .index = stash->index, .id = *stash->id});
            resource = &*listed_stash;
        } else if (stash) {
            // A place alone names whatever entry is there now: enough to apply it, as git stash
            // apply stash@{n} does, but never to drop one the caller did not see.
            resource = stash_listed_at(*tree, stash->index);
            if (resource != nullptr && command.action_id != "apply" && resource->find_action(command.action_id)) {
                return usage_error(program, fmt::format("resource {} names stash@{{{}}} by its place alone; {} needs "
                                                        "the id listed with it ({}{}:COMMIT, from actions list)",
                                                        command.resource_id, stash->index, command.action_id,
                                                        STASH_RESOURCE_PREFIX, stash->index));
            }
        }
    }
    // A changed file's id names its diff as listed. Line numbers mean nothing on another diff;
    // every other action of the file still finds it.
    if (const auto listed = parse_diff_resource_id(command.resource_id); resource == nullptr && listed) {
        const toolkit::Resource* now = find_changed_file(*tree, listed->area, listed->path);
        if (is_line_action(command.action_id) && !listed->fingerprint.empty()) {
            return refuse(listed_diff_changed(listed->path));
        }
        if (is_line_action(command.action_id) && now != nullptr) {
            return usage_error(program, fmt::format("resource {} names no listed diff; line actions take the id "
                                                    "that actions list prints",
                                                    command.resource_id));
        }
        resource = now;
    }
    if (resource == nullptr) return usage_error(program, fmt::format("unknown resource {}", command.resource_id));
    const toolkit::ActionSpec* spec = resource->find_action(command.action_id);
    if (spec == nullptr) {
        return usage_error(program, fmt::format("resource {} has no action {}", command.resource_id, command.action_id));
    }
    // A value for an action that has no parameter would be dropped without a word.
    if (command.value && !spec->parameter()) {
        return usage_error(program, fmt::format("action {} takes no --value", command.action_id));
    }

    toolkit::ActionArgs args;
    if (command.value) args.with_text(spec->parameter()->name, *command.value);
    const toolkit::EncodeResult encoded = spec->encode(args);
    if (!encoded) return refuse(encoded.error().message);

    const InvocationId invocation = fresh_invocation_id();
    const DispatchOutcome outcome =
        dispatch_operation(app, invocation, encoded->operation_type, encoded->handler, encoded->arguments);
    switch (outcome.kind) {
        case DispatchOutcome::Kind::Done:
            if (!outcome.text.empty()) std::fputs((outcome.text + "\n").c_str(), stdout);
            return ACTIONS_DONE;
        case DispatchOutcome::Kind::Error:
            // A hook that failed printed why, as it would under git.
            if (app.hook_output()) std::fputs(app.hook_output()->c_str(), stderr);
            return refuse(outcome.text);
        case DispatchOutcome::Kind::Started: return follow_invocation(app, invocation);
        case DispatchOutcome::Kind::NotMine: break;
    }

    // Not a repository operation: the handlers registered with the framework (the view
    // settings) run it on the persisted document, as they do for the window.
    toolkit::ActionRegistry registry;
    register_view_actions(registry);
    toolkit::ActionHost host(registry, document);
    const toolkit::ActionContext context{{APP_ID, "Git Client command line"}, spec->label()};
    if (auto dispatched = host.dispatch_with_context(*encoded, context); !dispatched) {
        return refuse(dispatched.error().message);
    }
    return ACTIONS_DONE;
}

std::string program_name(char** argv) {
    if (argv[0] == nullptr || *argv[0] == '\0') return "git-client";
    const std::string_view path = argv[0];
    const std::size_t slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

}  // namespace

int run_actions_command(int argc, char** argv) {
    const std::string program = program_name(argv);
    const auto command = parse_actions_command(argc, argv);
    if (!command) return usage_error(program, command.error());

    auto app = open_app(command->path);
    if (!app) return refuse(app.error());
    // A repository that was found but refused: its reason, not an empty listing.
    if ((*app)->no_repository() && (*app)->notice()) return refuse(*(*app)->notice());
    toolkit::StateDocument document = toolkit::StateDocument::open(APP_ID);
    if (command->kind == ActionsCommand::Kind::List) {
        // A part of the repository that could not be read would list as nothing there.
        if (const Error* failure = (*app)->snapshot().failures.first()) return refuse(error_text(*failure));
        return list_actions(build_resource_tree(**app, document));
    }
    return run_action(program, **app, document, *command);
}

}  // namespace gc
