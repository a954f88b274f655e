/*
 * Checks the path that view settings take between a JSON state file, the application's in-memory
 * ViewSettings and the actions that change them. sync_settings carries values between document and
 * application, apply_view_action stores one change and saves it, and set_view_setting_from_window
 * changes the application first and then dispatches through an ActionHost. Tests that use the disk
 * set XDG_STATE_HOME before StateDocument::open, because the location of the file depends on it.
 * That file is the shared state: tests seed it with write_all and read it back with stored(). The
 * last test drives the same path with window events and rendered frames.
 */
#include "app/settings.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>

#include <nlohmann/json.hpp>

#include "app/git_client_app.hpp"
#include "sample/sample.hpp"
#include "app_fixtures.hpp"
#include "test_support.hpp"
#include "window_controls.hpp"
#include "toolkit/actions.hpp"
#include "toolkit/frame_harness.hpp"
#include "toolkit/state_document.hpp"

namespace gc {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using toolkit::StateDocument;

// Used both to open the document and to build the path in StateHome::file(). The two must agree,
// or a test would seed one file while the document reads another.
constexpr const char* APP_NAME = "dev.gitclient.GitClient";

using test::read_all;
using test::ScopedEnv;
using test::write_all;

// Parses the file afresh on each call, so expectations see what was saved and not what a document
// holds in memory. Malformed JSON throws and so fails the test.
json stored(const fs::path& path) { return json::parse(read_all(path)); }

// A state directory of the test's own, with GIT_CLIENT_SPLIT cleared unless a test sets it.
struct StateHome {
    // Must stay the first member: the initialiser of xdg reads its path, and being destroyed last
    // it outlives both environment overrides.
    gc::test::TempDir dir;
    ScopedEnv xdg{"XDG_STATE_HOME", dir.path().string()};
    ScopedEnv split{"GIT_CLIENT_SPLIT", std::nullopt};
    fs::path file() const { return dir.path() / APP_NAME / "state.json"; }
};

using test::sample_app;

// The arguments follow the field order of ViewSettings, and since all are bool a swapped pair
// still compiles. settings(true, false, true, false) means split layout and highlighting on, with
// whitespace, wrapping and compact history off.
ViewSettings settings(bool split, bool whitespace, bool highlight, bool wrap, bool compact = false) {
    return {split, whitespace, highlight, wrap, compact};
}

// Each input is checked twice: once read directly, once through a sync into an application that
// already holds other settings. The sync must also write the full map back to the file.
TEST(Settings, ReadsTheStoredFormAndTheFirstSyncNormalisesIt) {
    struct Case {
        std::string input;      // the document on disk
        ViewSettings expected;  // what it reads as
        json normalised;        // the "settings" map after the first sync
    };
    // Syntax highlighting is the one default that is true, so a missing or mistyped key turns it
    // on while the other switches fall back to off.
    const json defaults = {{"diff_layout", "unified"}, {"show_whitespace", false}, {"syntax_highlight", true},
                           {"wrap_lines", false}, {"compact_history", false}};
    // Type and spelling must match exactly for a stored value to count. "Split" and "side-by-side"
    // read as unified, the string "false" leaves highlighting on, and the number 1 does not turn
    // whitespace on. A "settings" value that is a string or an array is replaced by the whole
    // default map.
    const Case cases[] = {
        {R"({})", ViewSettings{}, defaults},
        {R"({"settings":"foreign"})", ViewSettings{}, defaults},
        {R"({"settings":[1,2]})", ViewSettings{}, defaults},
        {R"({"settings":{"diff_layout":"split","show_whitespace":true,"syntax_highlight":false,"wrap_lines":true}})",
         settings(true, true, false, true),
         {{"diff_layout", "split"}, {"show_whitespace", true}, {"syntax_highlight", false}, {"wrap_lines", true},
          {"compact_history", false}}},
        {R"({"settings":{"compact_history":true}})", settings(false, false, true, false, true),
         {{"diff_layout", "unified"}, {"show_whitespace", false}, {"syntax_highlight", true}, {"wrap_lines", false},
          {"compact_history", true}}},
        {R"({"settings":{"diff_layout":"Split"}})", ViewSettings{}, defaults},
        {R"({"settings":{"diff_layout":"side-by-side","syntax_highlight":"false"}})", ViewSettings{}, defaults},
        {R"({"settings":{"diff_layout":true,"show_whitespace":1,"wrap_lines":null,"compact_history":"yes"}})",
         ViewSettings{}, defaults},
        // Keys the program does not know stay where they are.
        {R"({"settings":{"zoom":3,"wrap_lines":true}})", settings(false, false, true, true),
         {{"zoom", 3}, {"diff_layout", "unified"}, {"show_whitespace", false}, {"syntax_highlight", true},
          {"wrap_lines", true}, {"compact_history", false}}},
    };
    for (const Case& c : cases) {
        StateHome home;
        // Written before the document is opened, since read_settings below expects these values
        // without a sync in between.
        write_all(home.file(), c.input);
        StateDocument document = StateDocument::open(APP_NAME);
        EXPECT_EQ(read_settings(document), c.expected) << c.input;

        auto app = sample_app();
        app->take_view_settings(settings(true, true, false, true));  // start values the sync must replace
        sync_settings(*app, document);
        EXPECT_TRUE(app->settings_synced()) << c.input;
        EXPECT_EQ(app->view_settings(), c.expected) << c.input;
        EXPECT_EQ(stored(home.file())["settings"], c.normalised) << c.input;
        // Nothing may be left pending: the sync that filled in the missing keys must have saved
        // them as well.
        EXPECT_FALSE(document.modified()) << c.input;
    }
}

// Defaults come from read_settings itself and are not inserted into the document: afterwards the
// key still has no value and there is nothing to save.
TEST(Settings, ReadingNeverCreatesTheMap) {
    StateDocument document = StateDocument::in_memory();
    EXPECT_EQ(read_settings(document), ViewSettings{});
    EXPECT_FALSE(document.modified());
    EXPECT_EQ(document.get_text(SETTINGS_SECTION, "diff_layout"), std::nullopt);
}

// A layout forced by the environment reverses the first sync: the application's values win over
// the file. All five are stored, not just the layout, so the file's show_whitespace and wrap_lines
// go from true to false.
TEST(Settings, ForcedSplitLayoutStoresTheWindowsValuesOnTheFirstSync) {
    StateHome home;
    write_all(home.file(),
              R"({"settings":{"diff_layout":"unified","show_whitespace":true,"wrap_lines":true},"other":{"k":"v"}})");
    // Has to come after StateHome, which clears the same variable, and before sample_app(), whose
    // result is expected to have picked the layout up already.
    ScopedEnv split("GIT_CLIENT_SPLIT", "");
    auto app = sample_app();
    ASSERT_TRUE(app->layout_from_environment());
    ASSERT_TRUE(app->view_settings().split_layout);
    StateDocument document = StateDocument::open(APP_NAME);

    sync_settings(*app, document);
    EXPECT_EQ(app->view_settings(), settings(true, false, true, false));
    const json saved = stored(home.file());
    EXPECT_EQ(saved["settings"], json({{"diff_layout", "split"},
                                       {"show_whitespace", false},
                                       {"syntax_highlight", true},
                                       {"wrap_lines", false},
                                       {"compact_history", false}}));
    EXPECT_EQ(saved["other"], json({{"k", "v"}}));

    // From then on the document leads, the environment no longer matters.
    document.put_text(SETTINGS_SECTION, "diff_layout", "unified");
    // put_text alone does not reach the application; the new layout arrives with this sync,
    // although GIT_CLIENT_SPLIT is still set.
    sync_settings(*app, document);
    EXPECT_FALSE(app->view_settings().split_layout);
}

TEST(Settings, ASyncedApplicationPicksUpAnotherWritersChange) {
    StateHome home;
    auto app = sample_app();
    StateDocument document = StateDocument::open(APP_NAME);
    sync_settings(*app, document);
    ASSERT_EQ(app->view_settings(), ViewSettings{});

    // A second document over the same file stands in for another process. The first one still
    // holds the older contents, so the sync has to look at the file again to see the change.
    StateDocument other = StateDocument::open(APP_NAME);
    ASSERT_TRUE(apply_view_action(other, SetWrapLines{true}));
    sync_settings(*app, document);
    EXPECT_TRUE(app->view_settings().wrap_lines);

    // A hand edit that breaks the file reads as the defaults; the broken file is moved aside.
    write_all(home.file(), "{not json");
    // Wrapping was on just before, so the defaults below show that the application does not hold
    // on to its last good values when the file becomes unreadable.
    sync_settings(*app, document);
    EXPECT_EQ(app->view_settings(), ViewSettings{});
}

TEST(Settings, ApplyViewActionWritesExactlyOneKeyAndSaves) {
    struct Case {
        GitClientAction action;
        std::string key;
        json value;
    };
    // An unknown layout name is not an error: "side-by-side" and "Split" are stored as "unified",
    // the same fallback that reading applies.
    const Case cases[] = {
        {SetDiffLayout{"split"}, "diff_layout", "split"},
        {SetDiffLayout{"unified"}, "diff_layout", "unified"},
        {SetDiffLayout{"side-by-side"}, "diff_layout", "unified"},
        {SetDiffLayout{"Split"}, "diff_layout", "unified"},
        {SetShowWhitespace{true}, "show_whitespace", true},
        {SetSyntaxHighlight{false}, "syntax_highlight", false},
        {SetWrapLines{true}, "wrap_lines", true},
        {SetCompactHistory{true}, "compact_history", true},
    };
    for (const Case& c : cases) {
        StateHome home;
        // The unknown "zoom" key and the separate "window" section are witnesses: both must come
        // through the save unchanged.
        write_all(home.file(), R"({"settings":{"zoom":2},"window":{"x":"1"}})");
        StateDocument document = StateDocument::open(APP_NAME);
        ASSERT_TRUE(apply_view_action(document, c.action)) << write_action(c.action);
        const json saved = stored(home.file());
        // Comparing the whole map catches extra keys too. After SetWrapLines{true} it is
        // {"zoom":2,"wrap_lines":true}; unlike a sync, an action does not fill in the other
        // defaults.
        EXPECT_EQ(saved["settings"], json({{"zoom", 2}, {c.key, c.value}})) << write_action(c.action);
        EXPECT_EQ(saved["window"], json({{"x", "1"}})) << write_action(c.action);
    }
}

// A number cannot hold keys, so the write puts a new map in its place, containing just the key of
// this action.
TEST(Settings, ApplyViewActionReplacesAForeignSettingsValue) {
    StateHome home;
    write_all(home.file(), R"({"settings":42})");
    StateDocument document = StateDocument::open(APP_NAME);
    ASSERT_TRUE(apply_view_action(document, SetShowWhitespace{true}));
    EXPECT_EQ(stored(home.file())["settings"], json({{"show_whitespace", true}}));
}

TEST(Settings, AFailedSaveIsTheActionsError) {
    // A plain TempDir instead of StateHome, which would point XDG_STATE_HOME at a usable directory
    // and let the save succeed.
    gc::test::TempDir dir;
    write_all(dir.path() / "plain-file", "x");
    // The state directory would have to live under a regular file.
    ScopedEnv xdg("XDG_STATE_HOME", (dir.path() / "plain-file").string());
    // Keeps anything that opening prints about the unusable directory out of the test log. Opening
    // still yields a document; the failure is reported when an action tries to save.
    testing::internal::CaptureStderr();
    StateDocument document = StateDocument::open(APP_NAME);
    testing::internal::GetCapturedStderr();

    const Status applied = apply_view_action(document, SetWrapLines{true});
    ASSERT_FALSE(applied);
    // Compares just the fixed beginning, because the temporary directory differs from run to run.
    EXPECT_TRUE(error_text(applied.error()).starts_with("cannot save state to ")) << error_text(applied.error());
}

TEST(Settings, ActionJsonRoundTripsInTheCompactTaggedForm) {
    struct Case {
        GitClientAction action;
        std::string text;
    };
    // The outer key names the variant and the inner object holds its field: "layout" for
    // SetDiffLayout, "on" for the four switches. The text is compared exactly, so added spaces
    // would fail.
    const Case cases[] = {
        {SetDiffLayout{"split"}, R"({"SetDiffLayout":{"layout":"split"}})"},
        {SetShowWhitespace{false}, R"({"SetShowWhitespace":{"on":false}})"},
        {SetSyntaxHighlight{true}, R"({"SetSyntaxHighlight":{"on":true}})"},
        {SetWrapLines{true}, R"({"SetWrapLines":{"on":true}})"},
        {SetCompactHistory{false}, R"({"SetCompactHistory":{"on":false}})"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(write_action(c.action), c.text);
        auto read = read_action(c.text);
        ASSERT_TRUE(read) << c.text << ": " << error_text(read.error());
        EXPECT_EQ(*read, c.action) << c.text;
    }
    // The fields may come as an array, and unknown keys beside a field are skipped.
    EXPECT_EQ(read_action(R"({"SetWrapLines":[true]})"), GitClientAction{SetWrapLines{true}});
    // The reader accepts "x" as a layout: it checks the type of the field and not its value.
    // Unknown names are turned into "unified" later, when the action is applied.
    EXPECT_EQ(read_action(R"({"SetDiffLayout":{"extra":[1,{"a":2}],"layout":"x"}})"),
              GitClientAction{SetDiffLayout{"x"}});
}

TEST(Settings, ActionJsonRefusalsSayWhatIsWrong) {
    struct Case {
        std::string text;
        std::string message;  // a part of the reader's message
    };
    // Exactly one variant is allowed per action, so naming the same one twice is refused with
    // "invalid length 2", just as two different ones are. A repeated "on" must be noticed while
    // reading, since a parser that first builds a map would silently keep one of the two values.
    const Case cases[] = {
        {R"({"SetWordWrap":{"on":true}})",
         "unknown variant `SetWordWrap`, expected one of `SetDiffLayout`, `SetShowWhitespace`, "
         "`SetSyntaxHighlight`, `SetWrapLines`, `SetCompactHistory`"},
        {R"({"SetWrapLines":{}})", "missing field `on`"},
        {R"({"SetWrapLines":{"on":true,"on":false}})", "duplicate field `on`"},
        {R"({"SetWrapLines":{"on":"true"}})", "invalid type: string \"true\", expected a boolean for field `on`"},
        {R"({"SetDiffLayout":{"layout":1}})", "invalid type: integer `1`, expected a string for field `layout`"},
        {R"("SetWrapLines")", "expected the fields of variant `SetWrapLines`"},
        {R"({"SetWrapLines":[true,false]})", "invalid length 2"},
        {R"({"SetWrapLines":{"on":true},"SetWrapLines":{"on":true}})", "invalid length 2"},
        {R"({"SetWrapLines":{"on":true},"SetShowWhitespace":{"on":true}})", "invalid length 2"},
        {R"(17)", "invalid type: integer `17`"},
        {R"({"SetWrapLines":{"on":tru}})", "syntax error"},
    };
    for (const Case& c : cases) {
        auto read = read_action(c.text);
        ASSERT_FALSE(read) << c.text;
        EXPECT_NE(error_text(read.error()).find(c.message), std::string::npos)
            << c.text << " gave: " << error_text(read.error());
    }
}

TEST(Settings, WindowToggleFlipsAtOnceAndStoresThroughTheActionHost) {
    StateHome home;
    auto window = test::sample_window();
    GitClientApp* app = &window->app;
    StateDocument document = StateDocument::open(APP_NAME);
    sync_settings(*app, document);
    toolkit::ActionRegistry registry;
    // Without this registration the dispatch fails and the next sync takes the change back, as the
    // test after this one shows.
    register_view_actions(registry);
    toolkit::ActionHost host(registry, document);

    // Starts away from 0 so that the reset can be seen: once the layout has changed, follow_app()
    // returns the diff to its top.
    window->diff_scroll = 120;
    set_view_setting_from_window(*app, SetDiffLayout{"split"}, host);
    EXPECT_TRUE(app->view_settings().split_layout);
    window->follow_app();
    EXPECT_EQ(window->diff_scroll, 0);
    set_view_setting_from_window(*app, SetSyntaxHighlight{false}, host);
    EXPECT_FALSE(app->view_settings().syntax_highlight);

    // Read before the next sync, which shows that the dispatch itself saved both changes. The sync
    // that follows must then keep them rather than revert them.
    const json saved = stored(home.file())["settings"];
    EXPECT_EQ(saved["diff_layout"], "split");
    EXPECT_EQ(saved["syntax_highlight"], false);
    sync_settings(*app, document);
    EXPECT_EQ(app->view_settings(), settings(true, false, false, false));
}

// The window changes its own value before it dispatches and does not roll it back on failure.
// Highlighting therefore stays off until the sync, when the document's unchanged true wins.
TEST(Settings, ARefusedWindowDispatchIsLoggedAndUndoneByTheNextSync) {
    StateHome home;
    auto app = sample_app();
    StateDocument document = StateDocument::open(APP_NAME);
    sync_settings(*app, document);
    toolkit::ActionRegistry empty;  // nothing handles "git_client.action"
    toolkit::ActionHost host(empty, document);

    testing::internal::CaptureStderr();
    set_view_setting_from_window(*app, SetSyntaxHighlight{false}, host);
    const std::string logged = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(logged.starts_with("action dispatch failed")) << logged;
    // The log names the action by its readable title, in the form that window_action_context
    // gives, and not by the variant name.
    EXPECT_NE(logged.find("Set syntax highlight"), std::string::npos) << logged;
    EXPECT_FALSE(app->view_settings().syntax_highlight);

    sync_settings(*app, document);
    EXPECT_TRUE(app->view_settings().syntax_highlight);
}

// Calls the handler directly with JSON text, without an ActionHost. The error code is fixed for
// callers to match on, while the message carries the detail from the JSON reader.
TEST(Settings, RegisteredHandlerRefusesBadArgumentsWithTheFixedCode) {
    StateHome home;
    StateDocument document = StateDocument::open(APP_NAME);
    toolkit::ActionRegistry registry;
    register_view_actions(registry);
    const toolkit::ActionHandler* handler = registry.find(ACTION_HANDLER);
    ASSERT_NE(handler, nullptr);

    auto bad = (*handler)(document, R"({"SetWrapLines":{"on":1}})");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().code, "vemo.invalid_arguments");
    EXPECT_NE(bad.error().message.find("expected a boolean"), std::string::npos) << bad.error().message;
    // Arguments are checked before anything is written, so a refused action leaves the document as
    // it was and still usable for the valid call below.
    EXPECT_FALSE(document.modified());

    ASSERT_TRUE((*handler)(document, R"({"SetWrapLines":{"on":true}})"));
    EXPECT_EQ(stored(home.file())["settings"]["wrap_lines"], true);
}

// The title comes from the variant alone: the value "split" does not appear in it.
TEST(Settings, WindowActionContextNamesTheVariant) {
    const toolkit::ActionContext context = window_action_context(SetDiffLayout{"split"});
    EXPECT_EQ(context.title, "Set diff layout");
    // Not the same identifier as APP_NAME, so neither can be swapped for the other.
    EXPECT_EQ(context.source.id, "dev.gitclient.Git");
    EXPECT_EQ(context.source.display_name, "Git");
    EXPECT_EQ(window_action_context(SetShowWhitespace{true}).title, "Set show whitespace");
}

TEST(Settings, HumanizeIdentifierSplitsWords) {
    struct Case {
        std::string input, expected;
    };
    // Underscores, hyphens and dots become spaces, and a capital starts a new word. A run of
    // capitals stays together and keeps its case, so "OpenURLNow" splits into Open, URL and Now
    // and gives "Open URL now". A digit does not start a word but the capital after it does, hence
    // "Show2 lines".
    const Case cases[] = {
        {"SetDiffLayout", "Set diff layout"}, {"set_diff_layout", "Set diff layout"},
        {"stage-all", "Stage all"},           {"OpenURLNow", "Open URL now"},
        {"Commit", "Commit"},                 {"", ""},
        {"show2Lines", "Show2 lines"},        {"git_client.action", "Git client action"},
    };
    for (const Case& c : cases) EXPECT_EQ(toolkit::humanize_identifier(c.input), c.expected) << c.input;
}

}  // namespace
}  // namespace gc

namespace gc {
namespace {

// The window's own controls, as the toolkit runs them: the document and the registry live in the
// toolkit's state, every update synchronises, and "d" and the Syntax toggle store through them.
TEST(Settings, WindowKeysAndToolbarStoreInTheDocumentAndEveryUpdateReadsItBack) {
    StateHome home;
    StateDocument document = StateDocument::open(APP_NAME);
    toolkit::UiState state;
    // The state is handed the document's address, so the document is declared first and outlives
    // it.
    state.set_document(&document);
    register_view_actions(state.action_registry());
    auto window = test::sample_window();
    GitClientApp* app = &window->app;
    toolkit::FrameHarness harness(state, *window, 1280, 800, toolkit::ThemeKind::Light);
    harness.render();
    EXPECT_EQ(stored(home.file())["settings"]["diff_layout"], "unified") << "the first update normalises";

    // A letter key arrives as Key::Other with its character in the text field. The file is checked
    // right after the event, with no frame in between, so the key press itself must store the
    // change.
    EXPECT_TRUE(window->handle_event(toolkit::KeyEvent{toolkit::Key::Other, toolkit::NoModifier, "d"}, state));
    EXPECT_TRUE(app->view_settings().split_layout);
    EXPECT_EQ(stored(home.file())["settings"]["diff_layout"], "split");
    // Controls have a rectangle once a frame has been laid out, hence the render above. The check
    // guards the dereference on the next line.
    ASSERT_TRUE(test::control_rect(*window, "git.syntax-highlight"));
    const toolkit::Point syntax = test::control_rect(*window, "git.syntax-highlight")->center();
    window->handle_event(toolkit::PointerEvent{toolkit::PointerKind::Press, syntax, toolkit::PointerButton::Left}, state);
    EXPECT_EQ(stored(home.file())["settings"]["syntax_highlight"], false);
    harness.render();
    EXPECT_EQ(app->view_settings(), settings(true, false, false, false));

    // Another program (or the command line's actions) changes the file; the next frame shows it.
    json changed = stored(home.file());
    // Starting from the stored document keeps the other keys, so only wrapping and the layout
    // differ from what the window last saved.
    changed["settings"]["wrap_lines"] = true;
    changed["settings"]["diff_layout"] = "unified";
    write_all(home.file(), changed.dump());
    harness.render();
    // Layout and wrapping come from the edited file; highlighting is still off from the earlier
    // click, because that value was stored and the edit left it alone.
    EXPECT_EQ(app->view_settings(), settings(false, false, false, true));
}

}  // namespace
}  // namespace gc
