/*
 * Turns view-setting actions into JSON and back, and keeps the view settings of the application
 * and of the state document in step. An action read from text passes through a parse that notes
 * repeated keys, a lookup of its variant in one table, and a type check of its single field; it is
 * then written to the document under that setting's key and saved. A change from the window alters
 * the application's copy first and then goes through the action host as JSON. The per-update
 * synchronisation copies the document back into the application, after a first call that
 * normalises what is stored.
 */
#include "app/settings.hpp"

#include <array>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app/git_client_app.hpp"
#include "common/text.hpp"

namespace gc {

namespace {

using json = nlohmann::json;

// These keys are the stored format: read_settings, write_settings and apply_view_action share
// them, and after a rename the value stored under the old key is no longer found.
constexpr std::string_view KEY_LAYOUT = "diff_layout";
constexpr std::string_view KEY_WHITESPACE = "show_whitespace";
constexpr std::string_view KEY_HIGHLIGHT = "syntax_highlight";
constexpr std::string_view KEY_WRAP = "wrap_lines";
constexpr std::string_view KEY_COMPACT_HISTORY = "compact_history";

constexpr std::string_view LAYOUT_SPLIT = "split";
constexpr std::string_view LAYOUT_UNIFIED = "unified";

enum class FieldType { String, Boolean };

// Each variant has exactly one field; its name and JSON type.
struct VariantShape {
    std::string_view name;
    std::string_view field;
    FieldType type;
};

// The rows stand in the order of GitClientAction's alternatives: action_name picks a row by the
// variant's index, and read_variant's switch picks the type by the row's index. A row left out
// would still compile, as an empty shape at the end.
constexpr std::array<VariantShape, std::variant_size_v<GitClientAction>> SHAPES = {{
    {"SetDiffLayout", "layout", FieldType::String},
    {"SetShowWhitespace", "on", FieldType::Boolean},
    {"SetSyntaxHighlight", "on", FieldType::Boolean},
    {"SetWrapLines", "on", FieldType::Boolean},
    {"SetCompactHistory", "on", FieldType::Boolean},
}};

// ---------------------------------------------------------------------------------------------
// Reading. nlohmann's tree keeps one of two equal keys, so the parser callback notes repeated
// keys of the outer object (one member too many) and of the fields object (a repeated field).

struct Repeats {
    // One set of seen keys for each object still open, innermost last, so the size is the object
    // depth: 1 in the outer object, 2 in an object inside it. Arrays do not count towards the
    // depth.
    std::vector<std::set<std::string>> open_objects;
    std::optional<std::string> outer;   // a key repeated in the outer object
    std::set<std::string> in_fields;    // keys repeated in an object directly inside it
};

// Names a value's type for an error message, with the value itself where it is short to show:
// `true` becomes "boolean `true`", while arrays and objects are named by type alone.
std::string describe(const json& value) {
    switch (value.type()) {
        case json::value_t::null: return "null";
        case json::value_t::boolean: return fmt::format("boolean `{}`", value.get<bool>());
        case json::value_t::number_integer: return fmt::format("integer `{}`", value.get<std::int64_t>());
        case json::value_t::number_unsigned: return fmt::format("integer `{}`", value.get<std::uint64_t>());
        case json::value_t::number_float: return fmt::format("floating point `{}`", value.dump());
        case json::value_t::string: return fmt::format("string {}", value.dump());
        case json::value_t::array: return "array";
        case json::value_t::object: return "object";
        default: return "value";
    }
}

// Parses the text and fills `repeats` on the way, since the finished tree no longer shows that a
// key came twice. Malformed text comes back as a failure, not as an exception.
Result<json> parse_noting_repeats(std::string_view text, Repeats& repeats) {
    json::parser_callback_t note = [&repeats](int, json::parse_event_t event, json& parsed) {
        if (event == json::parse_event_t::object_start) {
            repeats.open_objects.emplace_back();
        } else if (event == json::parse_event_t::object_end) {
            repeats.open_objects.pop_back();
        } else if (event == json::parse_event_t::key) {
            const std::string& key = parsed.get_ref<const std::string&>();
            // insert reports false for a key already in the set. In
            // {"SetWrapLines":{"on":true,"on":false}} the second "on" is met at depth 2, so it
            // lands in in_fields.
            const bool repeated = !repeats.open_objects.back().insert(key).second;
            if (repeated && repeats.open_objects.size() == 1 && !repeats.outer) repeats.outer = key;
            if (repeated && repeats.open_objects.size() == 2) repeats.in_fields.insert(key);
        }
        // True keeps the element in the tree; the callback observes and filters nothing.
        return true;
    };
    try {
        return json::parse(text.begin(), text.end(), note);
    } catch (const json::exception& e) {
        std::string_view message = e.what();
        // The "[json.exception.parse_error.101] " tag names the library, not the fault.
        if (auto end = message.find("] "); message.starts_with("[json.exception.") && end != message.npos) {
            message.remove_prefix(end + 2);
        }
        // The lexer quotes the bytes it stopped at, which may be invalid UTF-8.
        return fail(utf8_lossy(message));
    }
}

// Finds the JSON value of the variant's field in whichever form the fields were given; its type is
// left to read_variant. `fields` is null when the text was a bare variant name, which fails here
// because a variant needs its field.
Result<json> field_value(const VariantShape& shape, const json* fields, const Repeats& repeats) {
    if (fields == nullptr) {
        return fail(fmt::format("invalid type: string \"{}\", expected the fields of variant `{}`", shape.name,
                                shape.name));
    }
    if (fields->is_array()) {
        if (fields->size() != 1) {
            return fail(fmt::format("invalid length {}, expected an array of 1 for variant `{}`", fields->size(),
                                    shape.name));
        }
        return fields->front();
    }
    if (!fields->is_object()) {
        return fail(fmt::format("invalid type: {}, expected an object or array of the fields of variant `{}`",
                                describe(*fields), shape.name));
    }
    // Checked before the lookup, which would quietly return one of the two values. A repeat of
    // some other key does not matter, as such keys are skipped. The set has no lookup by
    // string_view, hence the string.
    if (repeats.in_fields.contains(std::string(shape.field))) {
        return fail(fmt::format("duplicate field `{}`", shape.field));
    }
    auto found = fields->find(shape.field);
    if (found == fields->end()) return fail(fmt::format("missing field `{}`", shape.field));
    return *found;
}

Result<GitClientAction> read_variant(std::size_t index, const json& value) {
    const VariantShape& shape = SHAPES[index];
    const bool wants_string = shape.type == FieldType::String;
    // The type is settled before the switch, because get<> throws on a value of another type.
    if (wants_string ? !value.is_string() : !value.is_boolean()) {
        return fail(fmt::format("invalid type: {}, expected a {} for field `{}`", describe(value),
                                wants_string ? "string" : "boolean", shape.field));
    }
    // The cases follow the rows of SHAPES, and the default stands for the last one. A new
    // alternative needs its own case here, or it would be read as SetCompactHistory.
    switch (index) {
        case 0: return SetDiffLayout{value.get<std::string>()};
        case 1: return SetShowWhitespace{value.get<bool>()};
        case 2: return SetSyntaxHighlight{value.get<bool>()};
        case 3: return SetWrapLines{value.get<bool>()};
        default: return SetCompactHistory{value.get<bool>()};
    }
}

Result<GitClientAction> read_named(std::string_view name, const json* fields, const Repeats& repeats) {
    for (std::size_t i = 0; i < SHAPES.size(); ++i) {
        if (SHAPES[i].name != name) continue;
        const json value = TRY(field_value(SHAPES[i], fields, repeats));
        return read_variant(i, value);
    }
    // No row matched, so the message lists the known names in table order, each in backquotes and
    // separated by commas.
    std::string expected;
    for (const VariantShape& shape : SHAPES) expected += fmt::format("{}`{}`", expected.empty() ? "" : ", ", shape.name);
    return fail(fmt::format("unknown variant `{}`, expected one of {}", name, expected));
}

}  // namespace

std::string_view action_name(const GitClientAction& action) { return SHAPES[action.index()].name; }

std::string write_action(const GitClientAction& action) {
    using ordered_json = nlohmann::ordered_json;
    ordered_json fields = ordered_json::object();
    std::visit(
        [&fields](const auto& value) {
            using T = std::remove_cvref_t<decltype(value)>;
            if constexpr (std::is_same_v<T, SetDiffLayout>) {
                fields["layout"] = value.layout;
            } else {
                fields["on"] = value.on;
            }
        },
        action);
    ordered_json outer = ordered_json::object();
    outer[std::string(action_name(action))] = std::move(fields);
    // An indent of -1 puts everything on one line, and non-ASCII text stays unescaped. With the
    // default error handler dump would throw on a layout that is not valid UTF-8.
    return outer.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

Result<GitClientAction> read_action(std::string_view text) {
    Repeats repeats;
    const json root = TRY(parse_noting_repeats(text, repeats));
    // A bare name still goes through the lookup, so an unknown name and a known one without its
    // fields get different messages.
    if (root.is_string()) return read_named(root.get_ref<const std::string&>(), nullptr, repeats);
    if (!root.is_object()) {
        return fail(fmt::format("invalid type: {}, expected a variant name or an object with one member",
                                describe(root)));
    }
    if (root.size() != 1 || repeats.outer) {
        // The tree holds two equal keys as one member, so the repeat is added back: "SetWrapLines"
        // given twice makes 1 + 1 = 2 in the message.
        const std::size_t members = root.size() + (repeats.outer ? 1 : 0);
        return fail(fmt::format("invalid length {}, expected an object with exactly one member naming the variant",
                                members));
    }
    return read_named(root.begin().key(), &root.begin().value(), repeats);
}

void SettingsMap::put_text(std::string_view key, std::string_view value) {
    document_.put_text(SETTINGS_SECTION, key, value);
}

void SettingsMap::put_bool(std::string_view key, bool value) { document_.put_bool(SETTINGS_SECTION, key, value); }

SettingsMap settings_map(toolkit::StateDocument& document) { return SettingsMap(document); }

ViewSettings read_settings(const toolkit::StateDocument& document) {
    const ViewSettings defaults;
    ViewSettings settings;
    // Missing or unknown text compares unequal and so means unified; unlike the switches below,
    // the layout does not consult `defaults`.
    settings.split_layout = document.get_text(SETTINGS_SECTION, KEY_LAYOUT) == LAYOUT_SPLIT;
    settings.show_whitespace = document.get_bool(SETTINGS_SECTION, KEY_WHITESPACE).value_or(defaults.show_whitespace);
    settings.syntax_highlight = document.get_bool(SETTINGS_SECTION, KEY_HIGHLIGHT).value_or(defaults.syntax_highlight);
    settings.wrap_lines = document.get_bool(SETTINGS_SECTION, KEY_WRAP).value_or(defaults.wrap_lines);
    settings.compact_history =
        document.get_bool(SETTINGS_SECTION, KEY_COMPACT_HISTORY).value_or(defaults.compact_history);
    return settings;
}

void write_settings(toolkit::StateDocument& document, const ViewSettings& settings) {
    SettingsMap map = settings_map(document);
    map.put_text(KEY_LAYOUT, settings.split_layout ? LAYOUT_SPLIT : LAYOUT_UNIFIED);
    map.put_bool(KEY_WHITESPACE, settings.show_whitespace);
    map.put_bool(KEY_HIGHLIGHT, settings.syntax_highlight);
    map.put_bool(KEY_WRAP, settings.wrap_lines);
    map.put_bool(KEY_COMPACT_HISTORY, settings.compact_history);
}

Status apply_view_action(toolkit::StateDocument& document, const GitClientAction& action) {
    SettingsMap map = settings_map(document);
    std::visit(
        [&map](const auto& value) {
            using T = std::remove_cvref_t<decltype(value)>;
            if constexpr (std::is_same_v<T, SetDiffLayout>) {
                // Normalised on the way in, so that a layout such as "columns" is stored as
                // "unified" and not as given.
                map.put_text(KEY_LAYOUT, value.layout == LAYOUT_SPLIT ? LAYOUT_SPLIT : LAYOUT_UNIFIED);
            } else if constexpr (std::is_same_v<T, SetShowWhitespace>) {
                map.put_bool(KEY_WHITESPACE, value.on);
            } else if constexpr (std::is_same_v<T, SetSyntaxHighlight>) {
                map.put_bool(KEY_HIGHLIGHT, value.on);
            } else if constexpr (std::is_same_v<T, SetWrapLines>) {
                map.put_bool(KEY_WRAP, value.on);
            } else {
                map.put_bool(KEY_COMPACT_HISTORY, value.on);
            }
        },
        action);
    // The document's own flag decides, so a change left over from an earlier failed save is also
    // written now.
    if (!document.modified()) return ok();
    if (auto saved = document.save(); !saved) return fail(saved.error());
    return ok();
}

void register_view_actions(toolkit::ActionRegistry& registry) {
    registry.register_handler(
        std::string(ACTION_HANDLER),
        [](toolkit::StateDocument& document, std::string_view arguments) -> std::expected<void, toolkit::ActionError> {
            // Arguments are read in full before the document is touched, so a bad action changes
            // nothing.
            auto action = read_action(arguments);
            if (!action) {
                return std::unexpected(
                    toolkit::ActionError{std::string(toolkit::INVALID_ARGUMENTS), error_text(action.error())});
            }
            if (auto applied = apply_view_action(document, *action); !applied) {
                return std::unexpected(
                    toolkit::ActionError{std::string(toolkit::HANDLER_FAILED), error_text(applied.error())});
            }
            return {};
        });
}

void sync_settings(GitClientApp& app, toolkit::StateDocument& document) {
    // Comes first so that both paths below work on what another writer may have stored.
    document.reload();
    if (app.settings_synced()) {
        app.take_view_settings(read_settings(document));
        return;
    }
    // With the layout forced, none of the stored settings are read: the write below replaces them
    // all with the application's values, which later syncs then read back.
    if (!app.layout_from_environment()) app.take_view_settings(read_settings(document));
    write_settings(document, app.view_settings());
    if (document.modified()) {
        // A failed save is dropped: the normalised values are in the document in memory, which
        // every later sync reads, and the next settings action saves them with its own change.
        (void)document.save();
    }
    // Marked even when the save failed, so the normalising happens once and later updates just
    // read.
    app.settings_were_synced();
}

toolkit::ActionContext window_action_context(const GitClientAction& action) {
    // The title names the variant, as the single key of its JSON object; anything else is a
    // generic update.
    std::string title = "Update";
    // Without exceptions a failed parse gives a discarded value, which is not an object, so the
    // title stays "Update".
    const json written = json::parse(write_action(action), nullptr, /*allow_exceptions=*/false);
    if (written.is_object() && written.size() == 1) title = toolkit::humanize_identifier(written.begin().key());
    return {{std::string(WINDOW_ACTION_SOURCE_ID), std::string(WINDOW_ACTION_SOURCE_NAME)}, std::move(title)};
}

void set_view_setting_locally(GitClientApp& app, const GitClientAction& action) {
    std::visit(
        [&app](const auto& value) {
            using T = std::remove_cvref_t<decltype(value)>;
            if constexpr (std::is_same_v<T, SetDiffLayout>) {
                app.choose_diff_layout(value.layout == LAYOUT_SPLIT);
            } else {
                // The settings are handed over as a whole, so the change is made on a copy of the
                // current ones and the other fields keep their values.
                ViewSettings next = app.view_settings();
                if constexpr (std::is_same_v<T, SetShowWhitespace>) {
                    next.show_whitespace = value.on;
                } else if constexpr (std::is_same_v<T, SetSyntaxHighlight>) {
                    next.syntax_highlight = value.on;
                } else if constexpr (std::is_same_v<T, SetWrapLines>) {
                    next.wrap_lines = value.on;
                } else {
                    // The last branch takes whatever is left; a new action with an `on` field
                    // would compile and end up here unless it gets a branch of its own. The same
                    // holds in apply_view_action.
                    next.compact_history = value.on;
                }
                app.take_view_settings(next);
            }
        },
        action);
}

void set_view_setting_from_window(GitClientApp& app, const GitClientAction& action, toolkit::ActionHost& host) {
    // Done before the dispatch, so the window shows the new state whatever becomes of the save.
    set_view_setting_locally(app, action);
    // The arguments are the JSON that read_action accepts, under the name register_view_actions
    // uses, so the form written and the form read must change together.
    const toolkit::EncodedAction encoded{0, std::string(ACTION_HANDLER), write_action(action)};
    // The host has logged a failure; the window keeps the new state until the next sync reads
    // the document back.
    (void)host.dispatch_with_context(encoded, window_action_context(action));
}

}  // namespace gc
