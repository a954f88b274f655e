/*
 * Describes actions, encodes them with their arguments, and runs the encoded form against a state
 * document. A fixed spec carries its handler name and arguments ready made, while a parameterised
 * one has its factory build them at encode time. Specs hang on a tree of resources that is
 * searched by identifier. Dispatch looks the handler up by name, so it must be registered before
 * the action is dispatched. Failures travel back as error values, and those of a dispatch are also
 * printed to stderr.
 */
#include "toolkit/actions.hpp"

#include <cstdio>
#include <utility>

#include "toolkit/state_document.hpp"

namespace toolkit {

namespace {

// These helpers know ASCII alone and ignore the locale. Bytes of a multi-byte UTF-8 character
// match none of the classes and pass through unchanged.
bool is_upper(char c) { return c >= 'A' && c <= 'Z'; }
bool is_lower(char c) { return c >= 'a' && c <= 'z'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
char to_lower(char c) { return is_upper(c) ? static_cast<char>(c - 'A' + 'a') : c; }
char to_upper(char c) { return is_lower(c) ? static_cast<char>(c - 'a' + 'A') : c; }
bool is_separator(char c) { return c == '-' || c == '_' || c == ' ' || c == '.' || c == ':'; }

// Splits at separators, before a capital that follows a lower-case letter or digit, and before the
// last capital of a run when a lower-case letter comes next. "HTTPServer2Name" gives "HTTP",
// "Server2" and "Name"; in "userID" the D has no successor, so "ID" stays whole.
std::vector<std::string> identifier_words(std::string_view identifier) {
    std::vector<std::string> words;
    std::string word;
    // Skipping empty words makes "a--b" two words, not three. The clear is needed because a
    // moved-from string has unspecified contents.
    auto finish = [&] {
        if (!word.empty()) words.push_back(std::move(word));
        word.clear();
    };
    for (size_t i = 0; i < identifier.size(); ++i) {
        const char c = identifier[i];
        if (is_separator(c)) {
            finish();
            continue;
        }
        if (is_upper(c) && !word.empty()) {
            const char previous = word.back();
            const bool next_lower = i + 1 < identifier.size() && is_lower(identifier[i + 1]);
            if (is_lower(previous) || is_digit(previous) || (is_upper(previous) && next_lower)) finish();
        }
        word.push_back(c);
    }
    finish();
    return words;
}

// A single capital does not count, so "planA" is titled "Plan a". Digits do not disqualify a word.
bool is_acronym(const std::string& word) {
    if (word.size() < 2) return false;
    for (char c : word) {
        if (is_lower(c)) return false;
    }
    return true;
}

}  // namespace

ActionArgs& ActionArgs::with_text(std::string name, std::string value) {
    texts_[std::move(name)] = std::move(value);
    return *this;
}

std::string ActionArgs::text(std::string_view name) const {
    auto found = texts_.find(name);
    return found == texts_.end() ? std::string() : found->second;
}

ActionSpec ActionSpec::fixed(std::string id, std::string label, EncodedAction action) {
    ActionSpec spec;
    spec.id_ = std::move(id);
    spec.label_ = std::move(label);
    spec.operation_type_ = action.operation_type;
    spec.handler_ = std::move(action.handler);
    spec.arguments_ = std::move(action.arguments);
    return spec;
}

ActionSpec ActionSpec::parameterised(std::string id, std::string label, std::uint8_t operation_type,
                                     std::string handler, TextParameter parameter, ParameterFactory factory) {
    ActionSpec spec;
    spec.id_ = std::move(id);
    spec.label_ = std::move(label);
    spec.operation_type_ = operation_type;
    spec.handler_ = std::move(handler);
    spec.parameter_ = std::move(parameter);
    spec.factory_ = std::move(factory);
    return spec;
}

ActionSpec& ActionSpec::with_description(std::string description) {
    description_ = std::move(description);
    return *this;
}

ActionSpec& ActionSpec::destructive() {
    destructive_ = true;
    return *this;
}

// An unset factory marks a fixed spec, whose stored action is returned and `args` ignored. A
// factory's result must match the declared operation type.
EncodeResult ActionSpec::encode(const ActionArgs& args) const {
    if (!factory_) return EncodedAction{operation_type_, handler_, arguments_};
    return enforce_operation_type(factory_(args), operation_type_);
}

Resource& Resource::with_action(ActionSpec action) {
    actions.push_back(std::move(action));
    return *this;
}

Resource& Resource::with_child(Resource child) {
    children.push_back(std::move(child));
    return *this;
}

const ActionSpec* Resource::find_action(std::string_view action_id) const {
    for (const ActionSpec& action : actions) {
        if (action.id() == action_id) return &action;
    }
    return nullptr;
}

// Tests the resource itself before its children, so with repeated identifiers an ancestor wins
// over its descendants.
const Resource* Resource::find(std::string_view resource_id) const {
    if (id == resource_id) return this;
    for (const Resource& child : children) {
        if (const Resource* found = child.find(resource_id)) return found;
    }
    return nullptr;
}

// An error already present passes through untouched, and is tested first because there is no
// operation type to read then. Declared 1 but produced 2 becomes an INVALID_ARGUMENTS error naming
// both numbers.
EncodeResult enforce_operation_type(EncodeResult encoded, std::uint8_t declared) {
    if (!encoded || encoded->operation_type == declared) return encoded;
    return std::unexpected(ActionError{
        std::string(INVALID_ARGUMENTS),
        "action declared operation type " + std::to_string(declared) + " but produced operation type " +
            std::to_string(encoded->operation_type)});
}

// Acronyms keep their capitals: "parseHTTPHeader" becomes "Parse HTTP header". An identifier made
// of separators alone gives an empty title.
std::string humanize_identifier(std::string_view identifier) {
    std::string text;
    for (const std::string& word : identifier_words(identifier)) {
        if (!text.empty()) text.push_back(' ');
        if (is_acronym(word)) {
            text += word;
            continue;
        }
        // Only the first letter of the whole title is a capital.
        for (char c : word) text.push_back(text.empty() ? to_upper(c) : to_lower(c));
    }
    return text;
}

// Registering a name again replaces its earlier handler.
void ActionRegistry::register_handler(std::string name, ActionHandler handler) {
    handlers_[std::move(name)] = std::move(handler);
}

const ActionHandler* ActionRegistry::find(std::string_view name) const {
    auto found = handlers_.find(name);
    return found == handlers_.end() ? nullptr : &found->second;
}

ActionHost::ActionHost(const ActionRegistry& registry, StateDocument& document)
    : registry_(registry), document_(document) {}

std::expected<void, ActionError> ActionHost::dispatch_with_context(const EncodedAction& action,
                                                                   const ActionContext& context) {
    std::expected<void, ActionError> result;
    if (const ActionHandler* handler = registry_.find(action.handler)) {
        result = (*handler)(document_, action.arguments);
    } else {
        result = std::unexpected(
            ActionError{std::string(UNKNOWN_HANDLER), "no handler is registered for \"" + action.handler + "\""});
    }
    // The context serves this message alone and does not reach the handler. The error is returned
    // as well, so the caller can still react to it.
    if (!result) {
        std::fprintf(stderr, "action dispatch failed: %s (%s): %s: %s\n", context.title.c_str(),
                     context.source.display_name.c_str(), result.error().code.c_str(),
                     result.error().message.c_str());
    }
    return result;
}

}  // namespace toolkit
