// The accessibility bridge: actions on tree nodes become the pointer presses a user would make,
// and a real screen-reader client (AT-SPI under Xvfb) reads the tree, its states and its changes
// and drives the window through it.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <variant>
#include <vector>

#include "test_support.hpp"
#include "toolkit/access_actions.hpp"

namespace gc {
namespace {

using namespace toolkit;

// Records the pointer events it gets; uses presses only when `use_presses` says so.
class RecordingApp final : public Application {
public:
    // Decides the answer alone: handle_event stores the event before it looks at this flag, so a
    // test that clears it still sees what was sent.
    bool use_presses = true;
    std::vector<PointerEvent> events;

    void draw(FrameContext&) override {}
    // Keeps pointer events in arrival order and ignores other kinds. A release is always answered
    // with false, so when click_access_node reports true, that answer must come from the press.
    bool handle_event(const Event& event, UiState&) override {
        const auto* pointer = std::get_if<PointerEvent>(&event);
        if (pointer == nullptr) return false;
        events.push_back(*pointer);
        return pointer->kind == PointerKind::Press && use_presses;
    }
};

// Sets the identifier, rectangle and children and leaves label, role and states at their defaults,
// since these tests look nodes up by identifier and click them by rectangle.
AccessNode node(std::string id, Rect rect, std::vector<AccessNode> children = {}) {
    AccessNode n;
    n.id = std::move(id);
    n.rect = rect;
    n.children = std::move(children);
    return n;
}

// Rectangles are given as left, top, width and height, so "app.row:2" spans y 104 to 136 and its
// centre lies at y 120. Moving or resizing a node here changes the centres and rectangles expected
// in the tests below.
AccessNode sample_tree() {
    return node("", Rect::from_size(0, 0, 800, 600),
                {node("app.toolbar", Rect::from_size(0, 0, 800, 40),
                      {node("app.open", Rect::from_size(10, 5, 80, 30)),
                       node("app.hidden", Rect::from_size(100, 5, 0, 30))}),
                 node("app.list", Rect::from_size(0, 40, 300, 560),
                      {node("app.row:2", Rect::from_size(0, 104, 300, 32))}),
                 // A repeated identifier: the first in tree order is the one asked for.
                 node("app.open", Rect::from_size(500, 500, 20, 20))});
}

// The point is worked out from the node's own rectangle: "app.open" starts at 10,5 and measures
// 80x30, which gives 10 + 40 and 5 + 15, so 50,20. The later node with the same identifier would
// give 510,510 instead. "app.toolbar" shows that a node with children can be clicked as well.
TEST(ClickAccessNode, PressesAndReleasesAtTheCentreOfTheNamedNode) {
    struct Case {
        std::string id;
        bool found;
        Point centre;
    };
    const Case cases[] = {
        {"app.open", true, {50, 20}},
        {"app.row:2", true, {150, 120}},
        {"app.toolbar", true, {400, 20}},
        {"app.hidden", false, {}},   // an empty rectangle cannot be clicked
        {"app.missing", false, {}},  // not in the tree
        {"", false, {}},             // the root has no identifier; nothing answers to ""
    };
    const AccessNode tree = sample_tree();
    for (const Case& c : cases) {
        // A new recorder for each case keeps the event count below from including the events of an
        // earlier click.
        RecordingApp app;
        UiState state;
        EXPECT_EQ(click_access_node(app, tree, c.id, state), c.found) << c.id;
        // A node that cannot be clicked must send nothing at all, not even a stray release, so the
        // false answer is checked together with an empty record.
        if (!c.found) {
            EXPECT_TRUE(app.events.empty()) << c.id;
            continue;
        }
        // Fatal on a wrong count, because the next lines read elements 0 and 1.
        ASSERT_EQ(app.events.size(), 2u) << c.id;
        EXPECT_EQ(app.events[0].kind, PointerKind::Press) << c.id;
        EXPECT_EQ(app.events[1].kind, PointerKind::Release) << c.id;
        // Press and release must agree in position, button, click count and modifiers; together
        // they form one plain left click.
        for (const PointerEvent& e : app.events) {
            EXPECT_EQ(e.position, c.centre) << c.id;
            EXPECT_EQ(e.button, PointerButton::Left) << c.id;
            EXPECT_EQ(e.click_count, 1) << c.id;
            EXPECT_EQ(e.modifiers, NoModifier) << c.id;
        }
    }
}

// The node exists and both events are sent, yet the answer is false: a true result means that the
// press was used, not merely that the node was found.
TEST(ClickAccessNode, AnswersWhetherTheApplicationUsedThePress) {
    const AccessNode tree = sample_tree();
    RecordingApp app;
    app.use_presses = false;
    UiState state;
    EXPECT_FALSE(click_access_node(app, tree, "app.open", state));
    EXPECT_EQ(app.events.size(), 2u) << "the release still follows the unused press";
}

TEST(FindAccessNode, FindsNestedNodesAndTheFirstOfARepeatedIdentifier) {
    const AccessNode tree = sample_tree();
    const AccessNode* open = find_access_node(tree, "app.open");
    ASSERT_NE(open, nullptr);
    // The rectangle tells the two "app.open" nodes apart, as the second one starts at 500,500.
    EXPECT_EQ(open->rect, Rect::from_size(10, 5, 80, 30));
    ASSERT_NE(find_access_node(tree, "app.row:2"), nullptr);
    EXPECT_EQ(find_access_node(tree, "app.row:2")->rect.y0, 104);
    // Identifiers are compared whole: "app.row" is a prefix of "app.row:2" and must not match it.
    EXPECT_EQ(find_access_node(tree, "app.row"), nullptr);
}

// ---- end to end over AT-SPI ---------------------------------------------------------------

bool have(const std::string& program) {
    // The shell's command -v exits with 0 when it can resolve the name. The name is joined into
    // the shell text as it stands, so pass a plain command name without spaces or shell
    // characters.
    return test::run_command({"sh", "-c", "command -v " + program}, "/").status == 0;
}

// getline drops the line ends, and a final newline adds no empty element: "a\nb\n" gives two
// lines, "a" and "b".
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The lines from the one after `title` up to the next title.
std::vector<std::string> section(const std::vector<std::string>& lines, const std::string& title) {
    auto it = std::find(lines.begin(), lines.end(), "== " + title);
    std::vector<std::string> out;
    // A missing title gives an empty list, which then fails against the expected lines and prints
    // the whole output.
    if (it == lines.end()) return out;
    // The probe's output mixes tree dumps with one-line reports and has no closing marker, so the
    // start of a report ends a section just as the next title does. A new kind of report line that
    // can follow a dump needs its prefix added here.
    for (++it; it != lines.end() && !it->starts_with("== ") && !it->starts_with("window description") &&
               !it->starts_with("event: ") && !it->starts_with("window said: ");
         ++it)
        out.push_back(*it);
    return out;
}

// Compares whole lines, so a line with extra text before or after the wanted one does not count.
bool contains(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// Strips the prefix and keeps the order of the output, which lets a caller compare a sequence of
// reports as well as their content.
std::vector<std::string> with_prefix(const std::vector<std::string>& lines, const std::string& prefix) {
    std::vector<std::string> out;
    for (const auto& line : lines) {
        if (line.starts_with(prefix)) out.push_back(line.substr(prefix.size()));
    }
    return out;
}

// Runs the probe script once on a private session bus, with the small test window as its argument,
// and then judges everything from the text it printed. Because the whole run is one process, the
// checks below can be read as successive stages of a single session.
TEST(AccessBridge, ScreenReaderReadsTheTreeAndDrivesTheWindow) {
    if (!have("Xvfb") || !have("dbus-run-session") || !std::filesystem::exists("/usr/libexec/at-spi-bus-launcher"))
        GTEST_SKIP() << "Xvfb, dbus-run-session or at-spi-bus-launcher (packages xvfb, dbus, at-spi2-core) is missing";
    // The interpreter is named by its full path, the same one that runs the probe below, so this
    // import check speaks for the Python that will be used.
    if (test::run_command({"/usr/bin/python3", "-c", "import pyatspi"}, "/").status != 0)
        GTEST_SKIP() << "Debian's python3 has no pyatspi (package python3-pyatspi)";

    test::TempDir scratch;
    const auto run = test::run_command(
        {"dbus-run-session", "--", "/usr/bin/python3", ATSPI_PROBE_SCRIPT, ACCESS_WINDOW_BINARY}, scratch.path());
    const std::vector<std::string> lines = lines_of(run.out);
    // Stops here when the probe failed, since its partial output would only produce misleading
    // differences further down.
    ASSERT_EQ(run.status, 0) << run.out << run.err;

    // Roles, names, states, actions and a text input's text, as the screen reader sees them.
    EXPECT_EQ(section(lines, "first frame"), (std::vector<std::string>{
                                                 "frame | Probe Window | focusable | SetFocus",
                                                 "  push button | Press me |  | Press",
                                                 "  text | Name | focusable | SetFocus | text=Ada Lovelace",
                                                 "  list | Fruit |  | ",
                                                 "    list item | Apple | selectable,selected | Press",
                                                 "    list item | Pear | selectable | Press",
                                                 "  push button | Unavailable | disabled | Press",
                                                 "  check box | Wrap lines |  | Toggle,Press",
                                             }))
        << run.out;
    // One press on the button, a focus request, a press on Pear and a press on the toggle explain
    // each difference from the first dump. The new label has no states or actions, which leaves
    // its last two columns empty.
    EXPECT_EQ(section(lines, "after the actions"), (std::vector<std::string>{
                                                       "frame | Probe Window | focusable | SetFocus",
                                                       "  push button | Pressed 1 times |  | Press",
                                                       "  text | Name | focusable,focused | SetFocus | text=Ada Lovelace",
                                                       "  list | Fruit |  | ",
                                                       "    list item | Apple | selectable | Press",
                                                       "    list item | Pear | selectable,selected | Press",
                                                       "  push button | Unavailable | disabled | Press",
                                                       "  check box | Wrap lines | checked | Toggle,Press",
                                                       "  label | Thank you |  | ",
                                                   }))
        << run.out;
    EXPECT_TRUE(contains(lines, "window description: A window for screen readers")) << run.out;
    // Node rectangles are in screen coordinates: the window's offset cancels out.
    EXPECT_TRUE(contains(lines, "button at 20,20 size 160x36 from the window")) << run.out;

    // Presses arrive at the application as pointer presses on the node's centre; a focus
    // request arrives as itself; each in the order asked.
    EXPECT_EQ(with_prefix(lines, "window said: "), (std::vector<std::string>{
                                                       "press request on probe.button",
                                                       "pointer press on probe.button, presses 1",
                                                       "focus request on probe.name",
                                                       "press request on probe.item:1",
                                                       "pointer press on probe.item:1",
                                                       "press request on probe.disabled",
                                                       "pointer press on probe.disabled",
                                                       "press request on probe.wrap",
                                                       "pointer press on probe.wrap",
                                                   }))
        << run.out;
    EXPECT_EQ(with_prefix(lines, "window exit status: "), std::vector<std::string>{"0"}) << run.out;

    // What changed between frames was announced, so clients that cache need not poll.
    const std::vector<std::string> events = with_prefix(lines, "event: ");
    // Looks for each announcement without regard to order or to other events around it. In the
    // state-changed lines the last column is 1 for a state that was set and 0 for one that was
    // cleared, so moving the selection from Apple to Pear takes two events.
    for (const std::string wanted : {
             "object:property-change:accessible-name | push button | Pressed 1 times | 0",
             "object:children-changed:add | frame | Probe Window | Thank you",
             "object:state-changed:focused | text | Name | 1",
             "object:state-changed:selected | list item | Apple | 0",
             "object:state-changed:selected | list item | Pear | 1",
             "object:state-changed:checked | check box | Wrap lines | 1",
         }) {
        EXPECT_TRUE(contains(events, wanted)) << wanted << "\n" << run.out;
    }
}

}  // namespace
}  // namespace gc

namespace gc {
namespace {

// Drives the real client on a temporary repository and then asks git what happened, so the press
// is judged by its effect on the index and not just by what the tree shows.
TEST(AccessBridge, ScreenReaderFindsTheCommitButtonAndStagesAFileByItsRow) {
    if (!have("Xvfb") || !have("dbus-run-session") || !std::filesystem::exists("/usr/libexec/at-spi-bus-launcher"))
        GTEST_SKIP() << "Xvfb, dbus-run-session or at-spi-bus-launcher (packages xvfb, dbus, at-spi2-core) is missing";
    if (test::run_command({"/usr/bin/python3", "-c", "import pyatspi"}, "/").status != 0)
        GTEST_SKIP() << "Debian's python3 has no pyatspi (package python3-pyatspi)";
    test::TempRepo repo;
    test::commit_notes_then_change_them(repo);

    const auto run = test::run_command({"dbus-run-session", "--", "/usr/bin/python3", ATSPI_PROBE_SCRIPT,
                                        "--git-client", GIT_CLIENT_BINARY, repo.path().string()},
                                       repo.path());
    const std::vector<std::string> lines = lines_of(run.out);
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    // A disabled button still lists its Press action, so the state column is what tells a reader
    // that it is unavailable.
    EXPECT_TRUE(contains(lines, "commit button: push button | Commit staged changes | disabled | Press")) << run.out;
    EXPECT_TRUE(contains(lines, "window description: Repository changes, history, branches and remotes")) << run.out;
    EXPECT_TRUE(contains(lines, "selected: list item | Open other.txt diff, M | selectable,selected | Press"))
        << run.out;
    // The two diffs together show that the press reached the right row: other.txt is now in the
    // index, while notes.txt is still changed in the working tree alone.
    EXPECT_EQ(repo.git({"diff", "--cached", "--name-only"}), "other.txt\n");
    EXPECT_EQ(repo.git({"diff", "--name-only"}), "notes.txt\n");
    repo.expect_fsck_clean();
}

}  // namespace
}  // namespace gc
