#pragma once
// The action framework: a tree of resources, each offering named actions that users and other
// programs can list and invoke. An invoked action becomes an EncodedAction (a handler name, an
// operation type byte and JSON arguments); the ActionHost runs it with the handler registered
// under that name. The framework knows nothing of what the actions mean: the arguments are
// opaque JSON text to it, and the operation type is a byte whose values the program defines.

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace toolkit {

class StateDocument;

// The code of an error in the arguments of an action. Other programs match on it, so the
// text is fixed.
inline constexpr std::string_view INVALID_ARGUMENTS = "vemo.invalid_arguments";
// No handler is registered under the action's handler name.
inline constexpr std::string_view UNKNOWN_HANDLER = "toolkit.unknown_handler";
// The handler ran and refused or failed.
inline constexpr std::string_view HANDLER_FAILED = "toolkit.handler_failed";

struct ActionError {
    std::string code;
    std::string message;
    bool operator==(const ActionError&) const = default;
};

struct EncodedAction {
    std::uint8_t operation_type = 0;
    std::string handler;
    std::string arguments;  // JSON text
    bool operator==(const EncodedAction&) const = default;
};

using EncodeResult = std::expected<EncodedAction, ActionError>;

// The values a user or a caller gave when invoking an action.
class ActionArgs {
public:
    ActionArgs& with_text(std::string name, std::string value);
    // An absent parameter reads as the empty text.
    std::string text(std::string_view name) const;

private:
    std::map<std::string, std::string, std::less<>> texts_;
};

// The one text parameter a parameterised action asks for.
struct TextParameter {
    std::string name = "value";
    std::string label;
    std::string placeholder;
    bool operator==(const TextParameter&) const = default;
};

// Builds the encoded action of a parameterised action from the invocation's arguments.
using ParameterFactory = std::function<EncodeResult(const ActionArgs&)>;

class ActionSpec {
public:
    // An action whose arguments are fixed when it is built.
    static ActionSpec fixed(std::string id, std::string label, EncodedAction action);
    // An action whose arguments are built at invocation from the text parameter.
    static ActionSpec parameterised(std::string id, std::string label, std::uint8_t operation_type,
                                    std::string handler, TextParameter parameter, ParameterFactory factory);

    ActionSpec& with_description(std::string description);
    // Marks an action that throws work away; front ends ask before running it.
    ActionSpec& destructive();

    const std::string& id() const { return id_; }
    const std::string& label() const { return label_; }
    std::uint8_t operation_type() const { return operation_type_; }
    const std::string& handler() const { return handler_; }
    // The fixed JSON arguments; empty for a parameterised action.
    const std::string& arguments() const { return arguments_; }
    const std::optional<std::string>& description() const { return description_; }
    const std::optional<TextParameter>& parameter() const { return parameter_; }
    bool is_destructive() const { return destructive_; }

    // The action to run for an invocation with `args`: the fixed one (args ignored), or what
    // the factory builds, checked with enforce_operation_type against this spec's type.
    EncodeResult encode(const ActionArgs& args) const;

private:
    ActionSpec() = default;

    std::string id_;
    std::string label_;
    std::uint8_t operation_type_ = 0;
    std::string handler_;
    std::string arguments_;
    std::optional<std::string> description_;
    std::optional<TextParameter> parameter_;
    ParameterFactory factory_;
    bool destructive_ = false;
};

struct Resource {
    std::string id;
    std::string type;
    std::string label;
    // Identifiers are unique within one resource; the builder keeps that promise.
    std::vector<ActionSpec> actions;
    std::vector<Resource> children;

    Resource& with_action(ActionSpec action);
    Resource& with_child(Resource child);

    const ActionSpec* find_action(std::string_view action_id) const;
    // This resource or the first of its descendants (depth first, in order) with the id.
    const Resource* find(std::string_view resource_id) const;
};

// Passes `encoded` through when it is an error or carries `declared`; otherwise an
// INVALID_ARGUMENTS error, so a factory cannot turn an action into one of another kind.
EncodeResult enforce_operation_type(EncodeResult encoded, std::uint8_t declared);

// "SetDiffLayout", "set_diff_layout" and "set-diff-layout" all read "Set diff layout"; a run
// of capitals stays together ("OpenURLNow" reads "Open URL now").
std::string humanize_identifier(std::string_view identifier);

// A handler runs an encoded action's JSON arguments against the program's state document.
using ActionHandler = std::function<std::expected<void, ActionError>(StateDocument& document,
                                                                     std::string_view arguments)>;

class ActionRegistry {
public:
    // A second registration under the same name replaces the first.
    void register_handler(std::string name, ActionHandler handler);
    const ActionHandler* find(std::string_view name) const;

private:
    std::map<std::string, ActionHandler, std::less<>> handlers_;
};

// Who asked for an action, for the log and for front ends that show a history.
struct ActionSource {
    std::string id;  // reverse-domain identifier
    std::string display_name;
};

struct ActionContext {
    ActionSource source;
    std::string title;
};

// Runs encoded actions with the registered handlers. Borrows the registry and the document,
// which must outlive the host; used on the thread that owns the document.
class ActionHost {
public:
    ActionHost(const ActionRegistry& registry, StateDocument& document);

    // Runs the handler named by the action. A failure is also written to standard error as one
    // line beginning "action dispatch failed", since a window control that started it has no
    // other place to show it.
    std::expected<void, ActionError> dispatch_with_context(const EncodedAction& action,
                                                           const ActionContext& context);

private:
    const ActionRegistry& registry_;
    StateDocument& document_;
};

}  // namespace toolkit
