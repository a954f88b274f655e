/*
 * Runs a modal command list: the resource tree is flattened into entries_, the query narrows these
 * to matches_, which holds indexes into entries_, and selected_ is a position in matches_. Enter
 * and a press on a row both go through activate(), which may first ask for a parameter or a second
 * confirmation before run() encodes the action and sends it to its handler. draw() also records
 * the card, the number of visible rows and the controls, and pointer handling, paging and
 * accessibility() work from what the last frame recorded. While the palette is open its handlers
 * consume every event they are given, so nothing reaches the screen underneath.
 */
#include "screens/palette.hpp"

#include <algorithm>
#include <cmath>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "app/action_registry.hpp"
#include "app/dispatch.hpp"
#include "screens/git_client_window.hpp"
#include "app/settings.hpp"
#include "toolkit/painter.hpp"
#include "toolkit/state_document.hpp"
#include "toolkit/text.hpp"
#include "toolkit/theme.hpp"
#include "toolkit/widgets.hpp"

namespace gc {
namespace {

using toolkit::Rect;

constexpr double MAX_CARD_WIDTH = 640;
constexpr double ROW_HEIGHT = 34;
constexpr double QUERY_HEIGHT = 38;
constexpr double INPUT_HEIGHT = 34;
constexpr double CARD_RADIUS = 12;
// Caps the list at 340 units of height (10 rows of 34); draw() shows fewer rows when the window is
// short.
constexpr size_t MAX_VISIBLE_ROWS = 10;
constexpr double ACTION_SIZE = 13.5;
constexpr double RESOURCE_SIZE = 12.5;
constexpr double HINT_SIZE = 12;
constexpr int LABEL_WEIGHT = 1;

// Walks the tree depth first, so a resource's own actions come before those of its children, and
// entries_ keeps that order. Ids and labels go into the entry, which is later matched back to the
// tree by id.
void collect_entries(const toolkit::Resource& resource, std::vector<PaletteEntry>& entries) {
    for (const toolkit::ActionSpec& action : resource.actions) {
        entries.push_back(PaletteEntry{resource.id, resource.label, action.id(), action.label(),
                                       action.is_destructive(), action.parameter().has_value()});
    }
    for (const toolkit::Resource& child : resource.children) collect_entries(child, entries);
}

// "Discard file changes" as the end of "Press Enter again to discard file changes".
std::string confirmation_text(std::string_view action_label) {
    std::string verb(action_label);
    // Lowers the first letter only when the second is not a capital too, so a label that starts
    // with an acronym keeps its case, as does a one-letter label. The tests cover ASCII letters
    // only.
    if (verb.size() > 1 && verb[0] >= 'A' && verb[0] <= 'Z' && !(verb[1] >= 'A' && verb[1] <= 'Z')) {
        verb[0] = static_cast<char>(verb[0] - 'A' + 'a');
    }
    return "Press Enter again to " + verb;
}

// An empty rectangle is never hit.
bool hit(const Rect& rect, toolkit::Point p) { return !rect.empty() && rect.contains(p); }

// Measured on a fixed sample, so that rows keep the same height and baseline whatever text they
// show.
double line_height(toolkit::TextRenderer& text, double size) { return text.measure("Ag", size).line_height; }

}  // namespace

// Accepts Ctrl+K without Shift and Ctrl+Shift+P. Alt or Meta rules out both, so longer
// combinations stay free for other uses.
bool is_palette_shortcut(const toolkit::KeyEvent& key) {
    if (key.modifiers & (toolkit::Alt | toolkit::Meta)) return false;
    if (!(key.modifiers & toolkit::Control)) return false;
    if (key.key == toolkit::Key::K) return !(key.modifiers & toolkit::Shift);
    if (key.key == toolkit::Key::P) return (key.modifiers & toolkit::Shift) != 0;
    return false;
}

// The parameter input gets no label or placeholder here, since activate() replaces it with one
// made for the chosen action.
CommandPalette::CommandPalette()
    : query_(toolkit::TextInput::local()
                 .with_id("git.palette.query")
                 .with_label("Command")
                 .with_placeholder("Type a command…")
                 .with_size(15.0)),
      parameter_(toolkit::TextInput::local().with_id("git.palette.parameter").with_size(14.0)) {}

// Rebuilds the tree and the entries on each opening, so the commands reflect the app's state at
// that moment; they are not refreshed while the palette stays open.
void CommandPalette::open(GitClientWindow& window, toolkit::UiState& state) {
    if (toolkit::StateDocument* document = state.document()) {
        tree_ = build_resource_tree(window.app, *document);
    } else {
        // Without a state document the tree is built against an empty temporary one, so the
        // palette still lists commands.
        const toolkit::StateDocument scratch = toolkit::StateDocument::in_memory();
        tree_ = build_resource_tree(window.app, scratch);
    }
    entries_.clear();
    if (tree_) collect_entries(*tree_, entries_);
    open_ = true;
    // Must be read before the focus is cleared on the next line, or dismiss() would have nothing
    // but None to give back.
    previous_focus_ = static_cast<std::uint8_t>(window.focused_input);
    window.set_focus(FocusedInput::None);
    window.app.notices().disarm();
    query_.set_text("");
    query_.set_focused(true);
    parameter_.set_text("");
    parameter_.set_focused(false);
    parameter_step_ = false;
    armed_ = false;
    // Comes last because it filters entries_ by the query text, and both must already be in their
    // new state.
    refilter();
}

// Drops the tree, the entries and the controls, so pointers taken from selected_entry() or from
// tree_ are invalid afterwards. It leaves the window's focus alone; dismiss() is the variant that
// restores it.
void CommandPalette::close() {
    open_ = false;
    parameter_step_ = false;
    armed_ = false;
    query_.set_focused(false);
    parameter_.set_focused(false);
    tree_.reset();
    entries_.clear();
    matches_.clear();
    controls_ = ControlSet{};
    card_ = Rect{};
}

// Leaves the palette without running anything and hands the focus back to the input that had it
// when open() was called.
void CommandPalette::dismiss(GitClientWindow& window) {
    close();
    window.set_focus(static_cast<FocusedInput>(previous_focus_));
}

// Goes back to the top of the list, because an old position would point at a different entry in
// the new matches. A pending confirmation is dropped for the same reason: it belonged to the entry
// selected before.
void CommandPalette::refilter() {
    matches_ = filter_palette(entries_, query_.text());
    selected_ = 0;
    first_visible_ = 0;
    armed_ = false;
}

// Returns null when nothing matches. Otherwise the pointer leads into entries_ and holds until
// close() or the next open().
const PaletteEntry* CommandPalette::selected_entry() const {
    if (selected_ >= matches_.size()) return nullptr;
    return &entries_[matches_[selected_]];
}

// Signed arithmetic lets a step above the first row become -1 and clamp to 0 instead of wrapping
// round. With 12 matches, paging down by 10 from position 9 gives 19, which clamps to 11. Any call
// with matches present cancels a pending confirmation, even if the selection stays where it was.
void CommandPalette::move_selection(long long delta) {
    if (matches_.empty()) return;
    const long long last = static_cast<long long>(matches_.size()) - 1;
    selected_ = static_cast<size_t>(std::clamp(static_cast<long long>(selected_) + delta, 0LL, last));
    armed_ = false;
    keep_selection_visible();
}

// Scrolls by the least amount that shows the selection. With 10 rows from position 0, selecting 12
// sets first_visible_ to 12 + 1 - 10 = 3, so rows 3 to 12 show.
void CommandPalette::keep_selection_visible() {
    // At least one row is assumed, since with 0 the second test below would scroll to just past
    // the selection.
    const size_t rows = std::max<size_t>(visible_rows_, 1);
    if (selected_ < first_visible_) first_visible_ = selected_;
    if (selected_ >= first_visible_ + rows) first_visible_ = selected_ + 1 - rows;
}

// Advances the selected entry by one stage per call: ask for its parameter, arm it if destructive,
// then run it. A destructive action with a parameter therefore takes three calls, a plain one runs
// on the first.
void CommandPalette::activate(GitClientWindow& window, toolkit::UiState& state) {
    const PaletteEntry* entry = selected_entry();
    if (entry == nullptr) return;
    if (entry->has_parameter && !parameter_step_) {
        parameter_step_ = true;
        armed_ = false;
        // The entry only knows that a parameter exists; its name, label and placeholder come from
        // the action in the tree. If the lookup fails, blank values are used here, and run()
        // repeats the lookup and closes the palette.
        const toolkit::Resource* resource = tree_ ? tree_->find(entry->resource_id) : nullptr;
        const toolkit::ActionSpec* spec = resource ? resource->find_action(entry->action_id) : nullptr;
        toolkit::TextParameter parameter = spec && spec->parameter() ? *spec->parameter() : toolkit::TextParameter{};
        parameter_label_ = parameter.label;
        parameter_name_ = parameter.name;
        // A fresh input is made each time, so text typed for one action is not carried over to
        // another.
        parameter_ = toolkit::TextInput::local()
                         .with_id("git.palette.parameter")
                         .with_label(parameter.label)
                         .with_placeholder(parameter.placeholder)
                         .with_size(14.0)
                         .with_verbatim(true);
        query_.set_focused(false);
        parameter_.set_focused(true);
        return;
    }
    // The first call only arms the entry, which makes draw() show the confirmation prompt. Moving
    // the selection, changing the query or editing the parameter disarms it again.
    if (entry->destructive && !armed_) {
        armed_ = true;
        return;
    }
    toolkit::ActionArgs args;
    if (parameter_step_) args.with_text(parameter_name_, parameter_.text());
    run(window, state, args);
}

// Looks up the selected action, encodes it with its arguments and passes it on by handler name:
// operations go to dispatch_operation(), view settings to the state document or straight to the
// app.
void CommandPalette::run(GitClientWindow& window, toolkit::UiState& state, const toolkit::ActionArgs& args) {
    const PaletteEntry* entry = selected_entry();
    const toolkit::Resource* resource = entry && tree_ ? tree_->find(entry->resource_id) : nullptr;
    const toolkit::ActionSpec* spec = resource ? resource->find_action(entry->action_id) : nullptr;
    if (spec == nullptr) {
        close();
        return;
    }
    // The encoding and the title are taken before close(), which resets the tree that spec points
    // into; spec must not be used after that.
    const toolkit::EncodeResult encoded = spec->encode(args);
    const std::string title = spec->label();
    close();
    if (!encoded) {
        window.app.notices().say(encoded.error().message);
        return;
    }
    if (encoded->handler == OPERATION_HANDLER) {
        const InvocationId invocation = fresh_invocation_id();
        const DispatchOutcome outcome =
            dispatch_operation(window.app, invocation, encoded->operation_type, encoded->handler, encoded->arguments);
        if (outcome.kind == DispatchOutcome::Kind::Error) window.app.notices().say(outcome.text);
        // The window is this invocation's lifecycle: the update ticks claim its outcome.
        if (outcome.kind == DispatchOutcome::Kind::Started) window.app.work().follow_invocation(invocation);
        return;
    }
    if (encoded->handler == ACTION_HANDLER) {
        auto action = read_action(encoded->arguments);
        toolkit::StateDocument* document = state.document();
        // With a document the action goes through the action host and the window is updated only
        // after that succeeds. Without one, the local setting below is the only change made.
        if (document != nullptr) {
            toolkit::ActionHost host(state.action_registry(), *document);
            const toolkit::ActionContext context{
                {std::string(WINDOW_ACTION_SOURCE_ID), std::string(WINDOW_ACTION_SOURCE_NAME)}, title};
            if (auto done = host.dispatch_with_context(*encoded, context); !done) {
                window.app.notices().say(done.error().message);
                return;
            }
            // The next update reads the stored value back; the window shows it already.
            if (action) set_view_setting_locally(window.app, *action);
            return;
        }
        if (!action) {
            window.app.notices().say(error_text(action.error()));
            return;
        }
        set_view_setting_locally(window.app, *action);
        return;
    }
    // Reached when the handler name is neither of the two above; the user gets a notice instead of
    // silence.
    window.app.notices().say(fmt::format("No handler for the action \"{}\"", title));
}

// Returns true on every path, so keys the palette has no use for do not reach the window. The
// shortcut that opens the palette is tested first and so also closes it, even from the parameter
// step.
bool CommandPalette::handle_key(GitClientWindow& window, const toolkit::KeyEvent& key, toolkit::UiState& state) {
    if (is_palette_shortcut(key)) {
        dismiss(window);
        return true;
    }
    // Enter with Ctrl or Alt held does not count as Enter and goes on to the focused input like
    // other keys.
    const bool enter = key.key == toolkit::Key::Enter && !(key.modifiers & (toolkit::Control | toolkit::Alt));
    if (parameter_step_) {
        if (key.key == toolkit::Key::Escape) {
            // Escape goes back one stage here, to the list with its query and selection intact; a
            // second Escape then closes the palette.
            parameter_step_ = false;
            armed_ = false;
            parameter_.set_focused(false);
            query_.set_focused(true);
            return true;
        }
        if (enter) {
            activate(window, state);
            return true;
        }
        const std::string before = parameter_.text();
        parameter_.handle_event(key, state);
        // Only a real change of the text disarms, so moving the caret keeps the confirmation,
        // while an edited value has to be confirmed anew.
        if (parameter_.text() != before) armed_ = false;
        return true;
    }
    switch (key.key) {
        case toolkit::Key::Escape: dismiss(window); return true;
        case toolkit::Key::Up: move_selection(-1); return true;
        case toolkit::Key::Down: move_selection(1); return true;
        // The cast comes before the minus sign, because negating an unsigned row count would wrap
        // to a huge number.
        case toolkit::Key::PageUp: move_selection(-static_cast<long long>(std::max<size_t>(visible_rows_, 1))); return true;
        case toolkit::Key::PageDown: move_selection(static_cast<long long>(std::max<size_t>(visible_rows_, 1))); return true;
        // Swallowed, so that Tab cannot move the focus away from the query.
        case toolkit::Key::Tab: return true;
        default: break;
    }
    if (enter) {
        activate(window, state);
        return true;
    }
    const std::string before = query_.text();
    query_.handle_event(key, state);
    // The comparison matters because refilter() resets the selection: a key that only moves the
    // caret must not send it back to the top.
    if (query_.text() != before) refilter();
    return true;
}

bool CommandPalette::handle_pointer(GitClientWindow& window, const toolkit::PointerEvent& pointer, toolkit::UiState& state) {
    toolkit::TextInput& focused = parameter_step_ ? parameter_ : query_;
    if (pointer.kind != toolkit::PointerKind::Press) {
        // Drags and releases select text in the focused input.
        if (pointer.kind != toolkit::PointerKind::Leave) focused.handle_event(pointer, state);
        return true;
    }
    // Presses of other buttons are consumed without effect, even outside the card.
    if (pointer.button != toolkit::PointerButton::Left) return true;
    const toolkit::Point p = pointer.position;
    // A left press outside the card closes the palette, and the press itself is consumed rather
    // than passed to what lies beneath.
    if (!hit(card_, p)) {
        dismiss(window);
        return true;
    }
    if (const Control* control = controls_.at(p)) {
        // Copied first: a row's command may close the palette, which forgets its controls.
        const ControlAction action = control->press;
        if (action) action(ControlPress{pointer, state, window.app.pending_confirmation()});
    }
    return true;
}

bool CommandPalette::handle_event(GitClientWindow& window, const toolkit::Event& event, toolkit::UiState& state) {
    if (const auto* key = std::get_if<toolkit::KeyEvent>(&event)) return handle_key(window, *key, state);
    if (const auto* pointer = std::get_if<toolkit::PointerEvent>(&event)) return handle_pointer(window, *pointer, state);
    if (const auto* wheel = std::get_if<toolkit::WheelEvent>(&event)) {
        if (!parameter_step_ && matches_.size() > visible_rows_ && wheel->dy != 0) {
            // Turns the wheel distance into whole rows: 68 gives 2, while 10 rounds to 0 and is
            // then taken as one row in its direction, so small movements are not lost.
            const long long steps = static_cast<long long>(std::lround(wheel->dy / ROW_HEIGHT));
            const long long moved = static_cast<long long>(first_visible_) + (steps == 0 ? (wheel->dy > 0 ? 1 : -1) : steps);
            first_visible_ = static_cast<size_t>(
                std::clamp(moved, 0LL, static_cast<long long>(matches_.size() - visible_rows_)));
        }
        return true;
    }
    // Text from an input method arrives as composition events, not keys, so the list has to be
    // refiltered here as well.
    if (std::holds_alternative<toolkit::CompositionEvent>(event)) {
        if (parameter_step_) {
            parameter_.handle_event(event, state);
            return true;
        }
        const std::string before = query_.text();
        query_.handle_event(event, state);
        if (query_.text() != before) refilter();
        return true;
    }
    return true;
}

// Lays out and paints the palette over the dimmed window. It also sets card_, visible_rows_,
// first_visible_ and controls_, which the event handlers rely on until the next frame.
void CommandPalette::draw(GitClientWindow& window, toolkit::FrameContext& f) {
    const Rect& w = f.window;
    const toolkit::Theme& theme = f.theme;
    const double P = theme.padding, Q = theme.inset, G = theme.gap;
    // Emptied first, so that rows drawn in the previous frame can no longer be pressed.
    controls_ = ControlSet{};

    f.painter.fill_rect(w, theme.black.with_alpha(theme.kind == toolkit::ThemeKind::Dark ? 0.55f : 0.32f));

    // At most 640 wide with 32 kept free, but not below 160 unless the window itself is narrower.
    // A window of 1000 gives 640, 500 gives 468, 180 gives 160 and 120 gives 120.
    const double card_width = std::max(std::min(MAX_CARD_WIDTH, w.width() - 32), std::min(w.width(), 160.0));
    const double left = w.x0 + std::round((w.width() - card_width) / 2);
    const double top = w.y0 + std::round(std::clamp(w.height() * 0.12, 12.0, 120.0));
    const double right = left + card_width;

    const Rect query_rect{left + P, top + P, right - P, top + P + QUERY_HEIGHT};
    const double list_top = query_rect.y1 + P;
    const double hint_height = line_height(f.text, HINT_SIZE);

    // The card's bottom is worked out before anything inside is drawn, since the card's surface
    // has to be painted beneath its contents.
    double bottom = 0;
    Rect parameter_rect;
    if (parameter_step_) {
        const double label_top = list_top + ROW_HEIGHT + Q;
        const double label_height = line_height(f.text, RESOURCE_SIZE);
        parameter_rect = Rect{left + P, label_top + label_height + Q, right - P, label_top + label_height + Q + INPUT_HEIGHT};
        bottom = parameter_rect.y1 + G + hint_height + P;
    } else {
        const double room = w.y1 - 12 - Q - list_top;
        // Counts the whole rows that fit: a room of 200 gives 5. Negative room is raised to 0
        // before the conversion to an unsigned type, and one row is shown even if none fits.
        visible_rows_ = std::clamp<size_t>(static_cast<size_t>(std::max(room, 0.0) / ROW_HEIGHT), 1, MAX_VISIBLE_ROWS);
        // The row count may have changed with the window's size, so the selection is brought back
        // into view before the offset is limited.
        keep_selection_visible();
        if (matches_.size() > visible_rows_) {
            // Keeps the last page full, so no blank rows appear below the final match; the test
            // above ensures the subtraction cannot wrap.
            first_visible_ = std::min(first_visible_, matches_.size() - visible_rows_);
        } else {
            first_visible_ = 0;
        }
        // An empty result still takes up one row, which holds the "No matching commands" text.
        const size_t shown = std::max<size_t>(std::min(matches_.size(), visible_rows_), 1);
        bottom = list_top + static_cast<double>(shown) * ROW_HEIGHT + Q;
    }
    card_ = Rect{left, top, right, bottom};
    toolkit::surface::card(f.painter, theme, card_, CARD_RADIUS);

    query_.apply_layout_external(query_rect);
    query_.draw(f.painter, f.text, theme, f.state);
    toolkit::AccessNode query = query_.accessibility();
    query.id = "git.palette.query";
    query.label = "Command";
    query.role = toolkit::AccessRole::TextInput;
    query.rect = query_rect;
    controls_.declare(ControlGroup::PaletteInputs, std::move(query), [this](const ControlPress& press) {
        // A press on the query while a parameter is asked goes back to the list.
        if (parameter_step_) {
            parameter_step_ = false;
            parameter_.set_focused(false);
            query_.set_focused(true);
        }
        armed_ = false;
        query_.handle_event(press.event, press.state);
    });
    f.painter.line({left + 1, list_top - P / 2}, {right - 1, list_top - P / 2}, 1, theme.border);

    // One row: the action, then its resource (or the confirmation it awaits).
    struct RowState {
        bool selected = false;
        bool armed = false;
    };
    auto draw_row = [&](const PaletteEntry& entry, const Rect& row, RowState state) {
        if (state.selected) f.painter.fill_rounded_rect(row, 7, theme.accent_subtle);
        const double inner_left = row.x0 + P - Q;
        const double inner_width = row.width() - 2 * (P - Q);
        // A row too narrow for text keeps just its selection fill. The return comes before
        // push_clip(), so the clip stack stays balanced.
        if (inner_width < theme.min_text_width) return;
        f.painter.push_clip(row);
        const toolkit::Color action_color = entry.destructive ? theme.danger : theme.text_primary;
        // The label may use up to 60% of the row, so a long one still leaves room for the resource
        // or the prompt.
        const std::string action =
            f.text.elide_to_width_weighted(entry.action_label, ACTION_SIZE, LABEL_WEIGHT, inner_width * 0.6);
        const auto am = f.text.measure_weighted(action, ACTION_SIZE, LABEL_WEIGHT);
        f.text.draw_text_weighted(f.painter, action, {inner_left, std::round(row.center().y - am.line_height / 2)},
                                  ACTION_SIZE, LABEL_WEIGHT, action_color);
        const double side_left = inner_left + am.width + 2 * G;
        const double side_width = row.x1 - (P - Q) - side_left;
        const double h = line_height(f.text, RESOURCE_SIZE);
        const double text_top = std::round(row.center().y - h / 2);
        double resource_width = side_width;
        if (state.armed && side_width >= theme.min_text_width) {
            // The confirmation keeps the right end; the resource keeps what room is left.
            const std::string prompt = confirmation_text(entry.action_label);
            const double prompt_width = f.text.measure(prompt, RESOURCE_SIZE).width;
            // Prompt and resource share the line only if both fit. With a gap of 8 and a minimum
            // text width of 40, a prompt of 200 needs 256: a side width of 300 leaves 84 for the
            // resource, while 240 shows the prompt alone.
            const bool both = side_width >= prompt_width + 2 * G + theme.min_text_width;
            const std::string shown = both ? prompt : f.text.elide_to_width(prompt, RESOURCE_SIZE, side_width);
            const double x = both ? row.x1 - (P - Q) - prompt_width : side_left;
            f.text.draw_text(f.painter, shown, {x, text_top}, RESOURCE_SIZE, theme.danger);
            resource_width = both ? side_width - prompt_width - 2 * G : 0;
        }
        if (resource_width >= theme.min_text_width) {
            const std::string side = f.text.elide_to_width(entry.resource_label, RESOURCE_SIZE, resource_width);
            f.text.draw_text(f.painter, side, {side_left, text_top}, RESOURCE_SIZE, theme.text_secondary);
        }
        f.painter.pop_clip();
    };

    // Only the chosen entry is drawn in this step, and no row control is declared for it, so
    // pressing it does nothing.
    if (parameter_step_) {
        if (const PaletteEntry* entry = selected_entry()) {
            draw_row(*entry, Rect{left + Q, list_top, right - Q, list_top + ROW_HEIGHT},
                     {.selected = true, .armed = armed_});
        }
        const double label_top = list_top + ROW_HEIGHT + Q;
        f.text.draw_text_weighted(f.painter, f.text.elide_to_width(parameter_label_, RESOURCE_SIZE, card_width - 2 * P),
                                  {left + P, label_top}, RESOURCE_SIZE, LABEL_WEIGHT, theme.text_secondary);
        parameter_.apply_layout_external(parameter_rect);
        parameter_.draw(f.painter, f.text, theme, f.state);
        toolkit::AccessNode parameter = parameter_.accessibility();
        parameter.id = "git.palette.parameter";
        parameter.label = parameter_label_;
        parameter.rect = parameter_rect;
        controls_.declare(ControlGroup::PaletteInputs, std::move(parameter), [this](const ControlPress& press) {
            parameter_.handle_event(press.event, press.state);
        });
        const std::string hint =
            f.text.elide_to_width("Enter runs · Escape goes back", HINT_SIZE, card_width - 2 * P);
        f.text.draw_text(f.painter, hint, {left + P, parameter_rect.y1 + G}, HINT_SIZE, theme.text_muted);
        return;
    }

    if (matches_.empty()) {
        const Rect row{left + Q, list_top, right - Q, list_top + ROW_HEIGHT};
        const auto m = f.text.measure("No matching commands", ACTION_SIZE);
        f.text.draw_text(f.painter, "No matching commands",
                         {std::round(row.center().x - m.width / 2), std::round(row.center().y - m.line_height / 2)},
                         ACTION_SIZE, theme.text_muted);
        return;
    }
    const size_t end = std::min(matches_.size(), first_visible_ + visible_rows_);
    for (size_t position = first_visible_; position < end; ++position) {
        const double y = list_top + static_cast<double>(position - first_visible_) * ROW_HEIGHT;
        const Rect row{left + Q, y, right - Q, y + ROW_HEIGHT};
        const bool selected = position == selected_;
        const PaletteEntry& entry = entries_[matches_[position]];
        draw_row(entry, row, {.selected = selected, .armed = selected && armed_});
        // The id is built from the resource and action ids, not the position, so an entry keeps
        // its id while filtering moves it about.
        toolkit::AccessNode item = access_node(fmt::format("git.palette.item:{}:{}", entry.resource_id, entry.action_id),
                                               fmt::format("{}, {}", entry.action_label, entry.resource_label),
                                               toolkit::AccessRole::ListItem);
        item.rect = row;
        item.selected = selected;
        if (selected && armed_) item.description = confirmation_text(entry.action_label);
        // A press selects the row and runs it, as Enter would.
        controls_.declare(ControlGroup::PaletteRows, std::move(item), [this, &window, position](const ControlPress& press) {
            // Pressing another row disarms first, so a confirmation given for one entry cannot run
            // a different one; a destructive row thus needs two presses. If the matches have
            // shrunk below this position since the frame was drawn, selected_entry() returns null
            // and nothing runs.
            if (position != selected_) {
                selected_ = position;
                armed_ = false;
            }
            activate(window, press.state);
        });
    }
    // Where the visible rows lie in the whole list.
    if (matches_.size() > visible_rows_) {
        const double track_top = list_top + 2, track_height = static_cast<double>(visible_rows_) * ROW_HEIGHT - 4;
        const double total = static_cast<double>(matches_.size());
        // The thumb mirrors the visible share of the list: with 10 of 40 rows shown from position
        // 20, the 336-high track gives a thumb 84 high, 168 below its top. The height has a floor
        // of 16 so that it stays noticeable in long lists.
        const double thumb_top = track_top + track_height * static_cast<double>(first_visible_) / total;
        const double thumb_height = std::max(track_height * static_cast<double>(visible_rows_) / total, 16.0);
        f.painter.fill_rounded_rect(Rect{right - 5, thumb_top, right - 2, thumb_top + thumb_height}, 1.5,
                                    theme.text_faint);
    }
}

// Builds the tree from the controls of the last frame, so only rows that were drawn are listed,
// not all matches. During the parameter step the list is left out altogether.
toolkit::AccessNode CommandPalette::accessibility() const {
    toolkit::AccessNode group;
    group.id = "git.palette";
    group.label = "Command palette";
    group.role = toolkit::AccessRole::Group;
    group.rect = card_;
    std::vector<toolkit::AccessNode> children;
    controls_.append_nodes(ControlGroup::PaletteInputs, children);
    if (!parameter_step_) {
        toolkit::AccessNode list;
        list.id = "git.palette.list";
        list.label = "Commands";
        list.role = toolkit::AccessRole::List;
        std::vector<toolkit::AccessNode> items;
        controls_.append_nodes(ControlGroup::PaletteRows, items);
        // The list has no rectangle of its own in draw(), so it is spanned from the first drawn
        // row to the last. This must happen before the items are moved away below.
        if (!items.empty()) list.rect = Rect{items.front().rect.x0, items.front().rect.y0, items.back().rect.x1,
                                             items.back().rect.y1};
        if (matches_.empty()) list.description = "No matching commands";
        list.with_children(std::move(items));
        children.push_back(std::move(list));
    }
    return group.with_children(std::move(children));
}

// Defined here, where CommandPalette is a complete type, so code that merely holds the pointer
// does not need the class definition.
void CommandPaletteDeleter::operator()(CommandPalette* palette) const { delete palette; }

// The palette object is created on first use and kept after closing, so a non-null pointer alone
// does not mean it is open.
bool palette_is_open(const GitClientWindow& window) { return window.palette && window.palette->is_open(); }

// Returns false when the palette is closed, which leaves the event to the caller.
bool palette_handle_event(GitClientWindow& window, const toolkit::Event& event, toolkit::UiState& state) {
    if (!palette_is_open(window)) return false;
    return window.palette->handle_event(window, event, state);
}

// Returns false and opens nothing when the app has no repository.
bool open_palette(GitClientWindow& window, toolkit::UiState& state) {
    if (window.app.no_repository()) return false;
    if (!window.palette) window.palette.reset(new CommandPalette());
    window.palette->open(window, state);
    return true;
}

}  // namespace gc
