#pragma once
// The view settings kept in the persistent state document, the actions that change them,
// and the copy in the application object that the window draws from.
//
// The document is the source of truth once the application has synchronised with it: every
// update copies it into view_settings, so a change made by an action, by hand or by another
// program shows on the next frame.

#include <string>
#include <string_view>
#include <variant>

#include "app/view_settings.hpp"
#include "common/error.hpp"
#include "toolkit/actions.hpp"
#include "toolkit/state_document.hpp"

namespace gc {

class GitClientApp;

// The handler name of the view-setting actions.
inline constexpr std::string_view ACTION_HANDLER = "git_client.action";
// The section of the state document that holds the settings.
inline constexpr std::string_view SETTINGS_SECTION = "settings";
// Who the window's own setting changes come from, as the action host logs them.
inline constexpr std::string_view WINDOW_ACTION_SOURCE_ID = "dev.gitclient.Git";
inline constexpr std::string_view WINDOW_ACTION_SOURCE_NAME = "Git";

// `layout` other than "split" means unified.
struct SetDiffLayout {
    std::string layout;
    bool operator==(const SetDiffLayout&) const = default;
};
struct SetShowWhitespace {
    bool on = false;
    bool operator==(const SetShowWhitespace&) const = default;
};
struct SetSyntaxHighlight {
    bool on = false;
    bool operator==(const SetSyntaxHighlight&) const = default;
};
struct SetWrapLines {
    bool on = false;
    bool operator==(const SetWrapLines&) const = default;
};
struct SetCompactHistory {
    bool on = false;
    bool operator==(const SetCompactHistory&) const = default;
};

// The alternatives' order is part of the contract, as for GitClientOperation.
using GitClientAction =
    std::variant<SetDiffLayout, SetShowWhitespace, SetSyntaxHighlight, SetWrapLines, SetCompactHistory>;

std::string_view action_name(const GitClientAction& action);

// Compact, externally tagged JSON: {"SetDiffLayout":{"layout":"split"}}. Text that is not valid
// UTF-8 is written with U+FFFD in its place.
std::string write_action(const GitClientAction& action);
// Reads that form, and a variant's field as a one-value array ({"SetWrapLines":[true]}); keys
// beside the field are skipped. The error is one message saying what was wrong.
Result<GitClientAction> read_action(std::string_view json);

// The settings section of a document. The document makes the section on the first write through
// it, replacing a value of the "settings" key that is not a map; other keys of the map are kept.
class SettingsMap {
public:
    explicit SettingsMap(toolkit::StateDocument& document) : document_(document) {}
    void put_text(std::string_view key, std::string_view value);
    void put_bool(std::string_view key, bool value);

private:
    toolkit::StateDocument& document_;
};

SettingsMap settings_map(toolkit::StateDocument& document);

// Missing keys and values of another type read as the defaults; never creates the map.
ViewSettings read_settings(const toolkit::StateDocument& document);

// Writes every setting's key into the document (in memory; saving is the caller's).
void write_settings(toolkit::StateDocument& document, const ViewSettings& settings);

// Writes the one key the action names and saves the document. The error is the failed save's;
// the new value then stays in the document in memory and is saved with the next successful save.
Status apply_view_action(toolkit::StateDocument& document, const GitClientAction& action);

// Registers apply_view_action under ACTION_HANDLER: arguments that do not read as a
// GitClientAction answer toolkit::INVALID_ARGUMENTS with the reader's message, a failed save
// toolkit::HANDLER_FAILED.
void register_view_actions(toolkit::ActionRegistry& registry);

// The per-update synchronisation: re-reads the document when another writer changed it, then
// copies it into app.view_settings(). The first call instead normalises the document (every
// setting's key, the layout as "split" or "unified") and saves it; with the layout forced by
// GIT_CLIENT_SPLIT it stores the application's current values rather than reading the stored
// ones.
void sync_settings(GitClientApp& app, toolkit::StateDocument& document);

// A setting changed from the window (the layout control, the "d" key, the highlighting toggle):
// the window's copy changes at once (a layout change also scrolls the diff to its top), and the
// action is dispatched through `host` to the document. A failed dispatch is only logged by the
// host; the next sync_settings then brings the stored value back.
void set_view_setting_from_window(GitClientApp& app, const GitClientAction& action, toolkit::ActionHost& host);
// Only the window's copy changes (a layout change also scrolls the diff to its top): for a
// window without a document to store into.
void set_view_setting_locally(GitClientApp& app, const GitClientAction& action);

// The context the window's dispatches carry: the window's source and the humanized variant name
// as the title ("Set diff layout").
toolkit::ActionContext window_action_context(const GitClientAction& action);

}  // namespace gc
