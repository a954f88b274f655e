// Holds the source tree to the layer list in README.md: every `#include "..."` between folders
// of src/ must be an edge the list allows, and no files include each other round in a cycle.
// The README is the one place the list is written; this test reads it from there.

#include <gtest/gtest.h>

#include <algorithm>
#include <expected>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "test_support.hpp"

namespace {

namespace fs = std::filesystem;

// The README's list sits in the fenced block after this marker.
constexpr std::string_view LIST_MARKER = "<!-- layers: checked by tests/layers_test.cpp -->";
// Written on the right of a line for a folder that includes nothing of ours.
constexpr std::string_view NOTHING = "nothing of ours";
// Folders where files may include each other round: the application object and the workers it
// holds are one piece whose parts call one another.
const std::set<std::string> CYCLES_ALLOWED_WITHIN = {"app"};

struct Include {
    std::string from;  // a file, relative to src/
    int line = 0;
    std::string to;  // as written between the quotes
};

using Allowed = std::map<std::string, std::set<std::string>>;

// The note on an edge that allows only the files that bring in no Qt, neither themselves nor
// through what they include or what their piece's other files include.
constexpr std::string_view QT_FREE = "Qt-free part";

struct LayerList {
    Allowed allowed;
    std::set<std::pair<std::string, std::string>> qt_free;  // (from, to) edges with that note
    bool operator==(const LayerList&) const = default;
};

std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// "screens/diff_view.cpp" is in "screens"; a file at the top of src/ is a unit of its own.
std::string unit_of(std::string_view path) {
    const std::size_t slash = path.find('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(0, slash));
}

// A file and its header are one piece, and a private `X_impl.hpp` is X's.
std::string piece_of(std::string_view path) {
    std::string piece(path.substr(0, path.rfind('.')));
    if (piece.ends_with("_impl")) piece.resize(piece.size() - 5);
    return piece;
}

std::vector<std::string> units_of_tree(const fs::path& root) {
    std::vector<std::string> units;
    for (const fs::directory_entry& entry : fs::directory_iterator(root)) {
        units.push_back(entry.path().filename().string());
    }
    std::sort(units.begin(), units.end());
    return units;
}

std::vector<Include> read_includes(const fs::path& root) {
    static const std::regex directive(R"(^\s*#\s*include\s*"([^"]+)\")");
    std::vector<Include> includes;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root)) {
        if (!entry.is_regular_file()) continue;
        const std::string from = fs::relative(entry.path(), root).generic_string();
        std::istringstream lines(read_text(entry.path()));
        std::string text;
        for (int line = 1; std::getline(lines, text); ++line) {
            std::smatch match;
            if (std::regex_search(text, match, directive)) includes.push_back({from, line, match[1]});
        }
    }
    std::sort(includes.begin(), includes.end(),
              [](const Include& a, const Include& b) { return std::tie(a.from, a.line) < std::tie(b.from, b.line); });
    return includes;
}

// The pieces that bring in Qt: those with a file that includes a Qt header, and those that
// include such a piece, however far down.
std::set<std::string> pieces_reaching_qt(const fs::path& root, const std::vector<Include>& includes) {
    static const std::regex qt_header(R"(^\s*#\s*include\s*<Q[A-Za-z])");
    std::set<std::string> reaching;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root)) {
        if (!entry.is_regular_file()) continue;
        std::istringstream lines(read_text(entry.path()));
        std::string text;
        while (std::getline(lines, text)) {
            if (!std::regex_search(text, qt_header)) continue;
            reaching.insert(piece_of(fs::relative(entry.path(), root).generic_string()));
            break;
        }
    }
    for (bool grew = true; grew;) {
        grew = false;
        for (const Include& include : includes) {
            if (reaching.contains(piece_of(include.to)) && reaching.insert(piece_of(include.from)).second) grew = true;
        }
    }
    return reaching;
}

struct ListItem {
    std::string name;
    std::string note;  // what the parentheses after it say, if any
};

std::string trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(' ');
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

std::vector<ListItem> split_list(std::string_view text) {
    std::vector<ListItem> items;
    ListItem item;
    int depth = 0;
    auto flush = [&] {
        item.name = trimmed(item.name);
        if (!item.name.empty()) items.push_back(item);
        item = {};
    };
    for (char c : text) {
        // A note in parentheses says why an edge is there; it names no unit.
        if (c == ')' && depth > 0) --depth;
        if (depth == 0 && c == ',') {
            flush();
        } else if (depth == 0 && c != '(' && c != ')') {
            item.name += c;
        } else if (depth > 0) {
            item.note += c;
        }
        if (c == '(') ++depth;
    }
    flush();
    return items;
}

// Reads the list: one line per folder (or several folders before one arrow), "FOLDER -> A, B (why)".
// Every folder of `units` must have its line, and the list names nothing else.
std::expected<LayerList, std::string> parse_layer_list(std::string_view readme, const std::vector<std::string>& units) {
    const std::size_t marker = readme.find(LIST_MARKER);
    if (marker == std::string_view::npos) return std::unexpected("no line \"" + std::string(LIST_MARKER) + "\"");
    const std::size_t open = readme.find("```", marker);
    const std::size_t body = readme.find('\n', open);
    const std::size_t close = readme.find("\n```", body);
    if (open == std::string_view::npos || body == std::string_view::npos || close == std::string_view::npos) {
        return std::unexpected(std::string("no fenced block after the marker"));
    }
    const std::set<std::string> known(units.begin(), units.end());
    LayerList list;
    Allowed& allowed = list.allowed;
    std::set<std::string> qt_free_targets;
    std::istringstream lines(std::string(readme.substr(body + 1, close - body)));
    std::string line;
    while (std::getline(lines, line)) {
        if (line.find_first_not_of(' ') == std::string::npos) continue;
        const std::size_t arrow = line.find("->");
        if (arrow == std::string::npos) return std::unexpected("no \"->\" in \"" + line + "\"");
        const std::string right = line.substr(arrow + 2);
        std::set<std::string> targets;
        qt_free_targets.clear();
        if (right.find(NOTHING) == std::string::npos) {
            for (const auto& [target, note] : split_list(right)) {
                if (!known.contains(target)) return std::unexpected("unknown folder \"" + target + "\" in \"" + line + "\"");
                targets.insert(target);
                if (note == QT_FREE) qt_free_targets.insert(target);
            }
        }
        for (const auto& [source, note] : split_list(line.substr(0, arrow))) {
            if (!known.contains(source)) return std::unexpected("unknown folder \"" + source + "\" in \"" + line + "\"");
            if (!allowed.emplace(source, targets).second) return std::unexpected("\"" + source + "\" has two lines");
            for (const std::string& target : qt_free_targets) list.qt_free.emplace(source, target);
        }
    }
    for (const std::string& unit : units) {
        if (!allowed.contains(unit)) return std::unexpected("no line for \"" + unit + "\"");
    }
    return list;
}

// Every include from one folder into another that the list does not allow, or that names a
// file outside src/'s folders; through an edge for the Qt-free part, every include of a piece
// in `qt_pieces`.
std::vector<std::string> forbidden_edges(const std::vector<Include>& includes, const LayerList& list,
                                         const std::set<std::string>& qt_pieces) {
    std::vector<std::string> found;
    for (const Include& include : includes) {
        const std::string from = unit_of(include.from);
        const std::string to = unit_of(include.to);
        if (from == to) continue;
        const std::string where = include.from + ":" + std::to_string(include.line) + " includes " + include.to;
        const auto rule = list.allowed.find(from);
        if (rule == list.allowed.end() || !rule->second.contains(to)) {
            found.push_back(where + " (" + from + " -> " + to + ")");
        } else if (list.qt_free.contains({from, to}) && qt_pieces.contains(piece_of(include.to))) {
            found.push_back(where + ", which brings in Qt (" + from + " -> " + to + " is for its " +
                            std::string(QT_FREE) + ")");
        }
    }
    return found;
}

// Each cycle among the pieces, as one walk round it with the include that makes each step, for
// every strongly connected group of two or more pieces (a cycle within a folder of `exempt`
// excepted).
std::vector<std::string> include_cycles(const std::vector<Include>& includes, const std::set<std::string>& exempt) {
    std::map<std::string, std::map<std::string, std::string>> edges;  // piece -> piece -> why
    for (const Include& include : includes) {
        const std::string from = piece_of(include.from);
        const std::string to = piece_of(include.to);
        if (from == to) continue;
        if (unit_of(from) == unit_of(to) && exempt.contains(unit_of(from))) continue;
        edges[from].emplace(to, include.from + ":" + std::to_string(include.line) + " includes " + include.to);
        edges[to];
    }

    // Tarjan's strongly connected components.
    std::map<std::string, int> index, low;
    std::vector<std::string> stack;
    std::set<std::string> on_stack;
    std::vector<std::set<std::string>> groups;
    int next = 0;
    std::function<void(const std::string&)> visit = [&](const std::string& piece) {
        index[piece] = low[piece] = next++;
        stack.push_back(piece);
        on_stack.insert(piece);
        for (const auto& [to, why] : edges[piece]) {
            if (!index.contains(to)) {
                visit(to);
                low[piece] = std::min(low[piece], low[to]);
            } else if (on_stack.contains(to)) {
                low[piece] = std::min(low[piece], index[to]);
            }
        }
        if (low[piece] != index[piece]) return;
        std::set<std::string> group;
        std::string member;
        do {
            member = stack.back();
            stack.pop_back();
            on_stack.erase(member);
            group.insert(member);
        } while (member != piece);
        if (group.size() > 1) groups.push_back(group);
    };
    for (const auto& [piece, targets] : edges) {
        if (!index.contains(piece)) visit(piece);
    }

    std::vector<std::string> found;
    for (const std::set<std::string>& group : groups) {
        // The shortest way from the group's first piece back to itself, inside the group.
        const std::string start = *group.begin();
        std::map<std::string, std::string> came_from;
        std::vector<std::string> frontier = {start};
        while (!frontier.empty() && !came_from.contains(start)) {
            std::vector<std::string> following;
            for (const std::string& piece : frontier) {
                for (const auto& [to, why] : edges[piece]) {
                    if (!group.contains(to) || came_from.contains(to)) continue;
                    came_from[to] = piece;
                    following.push_back(to);
                }
            }
            frontier = std::move(following);
        }
        std::vector<std::string> walk = {start};
        for (std::string piece = came_from[start]; piece != start; piece = came_from[piece]) walk.push_back(piece);
        walk.push_back(start);
        std::reverse(walk.begin(), walk.end());
        std::string text;
        for (std::size_t i = 0; i < walk.size(); ++i) text += (i == 0 ? "" : " -> ") + walk[i];
        for (std::size_t i = 0; i + 1 < walk.size(); ++i) text += "\n    " + edges[walk[i]][walk[i + 1]];
        if (group.size() > walk.size() - 1) {
            // Breaking this one cycle may leave others among the same pieces.
            text += "\n    (one cycle among";
            for (const std::string& piece : group) text += " " + piece;
            text += ")";
        }
        found.push_back(text);
    }
    return found;
}

std::string listed(const std::vector<std::string>& items) {
    std::string text;
    for (const std::string& item : items) text += "\n  " + item;
    return text;
}

struct Tree {
    fs::path root;
    std::vector<std::string> units;
    std::vector<Include> includes;
    std::set<std::string> qt_pieces;
    LayerList list;
};

Tree real_tree() {
    Tree tree;
    tree.root = GIT_CLIENT_SOURCE_DIR;
    tree.units = units_of_tree(tree.root);
    tree.includes = read_includes(tree.root);
    tree.qt_pieces = pieces_reaching_qt(tree.root, tree.includes);
    auto list = parse_layer_list(read_text(GIT_CLIENT_README), tree.units);
    EXPECT_TRUE(list.has_value()) << "the layer list of README.md: " << list.error();
    if (list) tree.list = *list;
    return tree;
}

TEST(Layers, EveryIncludeBetweenFoldersIsOnTheList) {
    const Tree tree = real_tree();
    ASSERT_FALSE(tree.list.allowed.empty());
    ASSERT_GT(tree.includes.size(), 100u) << "the tree under " << tree.root << " was not read";
    const std::vector<std::string> found = forbidden_edges(tree.includes, tree.list, tree.qt_pieces);
    EXPECT_TRUE(found.empty()) << "includes the layer list of README.md does not allow:" << listed(found);
}

TEST(Layers, NoFilesIncludeEachOtherRound) {
    const Tree tree = real_tree();
    const std::vector<std::string> found = include_cycles(tree.includes, CYCLES_ALLOWED_WITHIN);
    EXPECT_TRUE(found.empty()) << "include cycles:" << listed(found);
}

// The list itself: folders stacked, so no two reach each other even through others, and the
// window reaches repository changes only through the application.
TEST(Layers, TheListIsAStack) {
    const Tree tree = real_tree();
    ASSERT_FALSE(tree.list.allowed.empty());
    std::function<bool(const std::string&, const std::string&, std::set<std::string>&)> reaches =
        [&](const std::string& from, const std::string& to, std::set<std::string>& seen) {
            if (!seen.insert(from).second) return false;
            for (const std::string& next : tree.list.allowed.at(from)) {
                if (next == to || reaches(next, to, seen)) return true;
            }
            return false;
        };
    for (const auto& [unit, targets] : tree.list.allowed) {
        std::set<std::string> seen;
        EXPECT_FALSE(reaches(unit, unit, seen)) << unit << " reaches itself through the list";
    }
    EXPECT_FALSE(tree.list.allowed.at("screens").contains("operations")) << "screens reach operations only through app";
    EXPECT_TRUE(tree.list.allowed.at("common").empty()) << "common includes nothing of ours";
    EXPECT_TRUE(tree.list.qt_free.contains({"app", "toolkit"})) << "the core reaches only the toolkit's Qt-free part";
}

// The checks themselves, on a small tree that has each fault once.
class LayersOnAFixture : public ::testing::Test {
protected:
    void write(const std::string& path, const std::string& text) {
        fs::create_directories((dir.path() / path).parent_path());
        std::ofstream(dir.path() / path) << text;
    }
    gc::test::TempDir dir;
};

TEST_F(LayersOnAFixture, FindsTheForbiddenEdgeAndEachCycle) {
    write("low/base.hpp", "#pragma once\n");
    write("low/base.cpp", "#include \"low/base.hpp\"\n");
    write("low/ring_a.cpp", "#include \"low/ring_a.hpp\"\n#include \"low/ring_b.hpp\"\n");
    write("low/ring_a.hpp", "#pragma once\n");
    write("low/ring_b.cpp", "#include \"low/ring_b.hpp\"\n  #  include \"low/ring_a.hpp\"  // spaced\n");
    write("low/ring_b.hpp", "#pragma once\n");
    // A private half including its public half is no cycle.
    write("low/paint.cpp", "#include \"low/paint.hpp\"\n#include \"low/paint_impl.hpp\"\n");
    write("low/paint_impl.hpp", "#include \"low/paint.hpp\"\n");
    write("low/paint.hpp", "#pragma once\n");
    write("low/quiet.cpp", "// #include \"high/top.hpp\"\n#include <high/top.hpp>\n");
    write("high/top.hpp", "#include \"low/base.hpp\"\n");
    write("high/top.cpp", "#include \"high/top.hpp\"\n#include \"low/ring_a.hpp\"\n#include \"low/back.hpp\"\n");
    write("high/mutual_a.cpp", "#include \"high/mutual_b.hpp\"\n");
    write("high/mutual_b.cpp", "#include \"high/mutual_a.hpp\"\n");
    write("high/mutual_a.hpp", "");
    write("high/mutual_b.hpp", "");
    write("high/x.cpp", "#include \"high/y.hpp\"\n");
    write("high/y.cpp", "#include \"high/z.hpp\"\n");
    write("high/z.cpp", "#include \"high/x.hpp\"\n");
    // Across folders: the forbidden edge closes a cycle with an allowed one.
    write("low/back.cpp", "#include \"high/top.hpp\"\n");
    write("low/back.hpp", "");
    write("main.cpp", "#include \"high/top.hpp\"\n");

    const std::vector<std::string> units = units_of_tree(dir.path());
    const auto allowed = parse_layer_list(
        std::string(LIST_MARKER) + "\n```\nmain.cpp -> high\nhigh     -> low (below)\nlow -> nothing of ours\n```\n", units);
    ASSERT_TRUE(allowed.has_value()) << allowed.error();

    const std::vector<Include> includes = read_includes(dir.path());
    EXPECT_EQ(forbidden_edges(includes, *allowed, {}),
              std::vector<std::string>{"low/back.cpp:1 includes high/top.hpp (low -> high)"});

    const std::vector<std::string> exempt_none = include_cycles(includes, {});
    const std::vector<std::string> expected = {
        "high/mutual_a -> high/mutual_b -> high/mutual_a"
        "\n    high/mutual_a.cpp:1 includes high/mutual_b.hpp"
        "\n    high/mutual_b.cpp:1 includes high/mutual_a.hpp",
        "high/top -> low/back -> high/top"
        "\n    high/top.cpp:3 includes low/back.hpp"
        "\n    low/back.cpp:1 includes high/top.hpp",
        "high/x -> high/y -> high/z -> high/x"
        "\n    high/x.cpp:1 includes high/y.hpp"
        "\n    high/y.cpp:1 includes high/z.hpp"
        "\n    high/z.cpp:1 includes high/x.hpp",
        "low/ring_a -> low/ring_b -> low/ring_a"
        "\n    low/ring_a.cpp:2 includes low/ring_b.hpp"
        "\n    low/ring_b.cpp:2 includes low/ring_a.hpp",
    };
    std::vector<std::string> sorted = exempt_none;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, expected) << listed(exempt_none);

    // Exempting a folder lets its own cycles be, never one that crosses into it.
    std::vector<std::string> exempt_high = include_cycles(includes, {"high"});
    std::sort(exempt_high.begin(), exempt_high.end());
    EXPECT_EQ(exempt_high, (std::vector<std::string>{expected[1], expected[3]})) << listed(exempt_high);
}

TEST_F(LayersOnAFixture, TheQtFreePartIsWhatBringsInNoQt) {
    write("kit/actions.hpp", "#pragma once\n#include <string>\n");
    write("kit/actions.cpp", "#include \"kit/actions.hpp\"\n");
    // Qt only in the piece's source file: its header alone is no way round.
    write("kit/painter.hpp", "#pragma once\n");
    write("kit/painter.cpp", "#include \"kit/painter.hpp\"\n#include <QPainter>\n");
    write("kit/scene.hpp", "#include \"kit/painter.hpp\"\n");
    write("core/a.cpp", "#include \"kit/actions.hpp\"\n");
    write("core/b.cpp", "#include \"kit/scene.hpp\"\n");
    write("core/c.cpp", "#include \"kit/painter.hpp\"\n");
    write("window/w.cpp", "#include \"kit/scene.hpp\"\n");
    const std::vector<std::string> units = units_of_tree(dir.path());
    const auto list = parse_layer_list(std::string(LIST_MARKER) +
                                           "\n```\nwindow -> kit\ncore -> kit (Qt-free part)\nkit -> nothing of ours\n```\n",
                                       units);
    ASSERT_TRUE(list.has_value()) << list.error();
    const std::vector<Include> includes = read_includes(dir.path());
    const std::set<std::string> qt = pieces_reaching_qt(dir.path(), includes);
    EXPECT_EQ(qt, (std::set<std::string>{"kit/painter", "kit/scene", "core/b", "core/c", "window/w"}));
    EXPECT_EQ(forbidden_edges(includes, *list, qt),
              (std::vector<std::string>{
                  "core/b.cpp:1 includes kit/scene.hpp, which brings in Qt (core -> kit is for its Qt-free part)",
                  "core/c.cpp:1 includes kit/painter.hpp, which brings in Qt (core -> kit is for its Qt-free part)"}));
}

TEST_F(LayersOnAFixture, AListThatDoesNotFitTheTreeIsRefused) {
    fs::create_directories(dir.path() / "high");
    fs::create_directories(dir.path() / "low");
    write("main.cpp", "");
    const std::vector<std::string> units = units_of_tree(dir.path());
    struct Case {
        std::string name;
        std::string readme;
        std::string error;
    };
    const std::string open = std::string(LIST_MARKER) + "\n\n```\n";
    const Case cases[] = {
        {"no marker", "```\nhigh -> low\n```\n", "no line \"" + std::string(LIST_MARKER) + "\""},
        {"no block", std::string(LIST_MARKER) + "\nhigh -> low\n", "no fenced block after the marker"},
        {"no arrow", open + "main.cpp -> high\nhigh low\nlow -> nothing of ours\n```\n", "no \"->\" in \"high low\""},
        {"unknown target", open + "main.cpp -> high\nhigh -> lower\nlow -> nothing of ours\n```\n",
         "unknown folder \"lower\" in \"high -> lower\""},
        {"unknown source", open + "main.cpp -> high\nhigh -> low\nlow, side -> nothing of ours\n```\n",
         "unknown folder \"side\" in \"low, side -> nothing of ours\""},
        {"folder twice", open + "main.cpp -> high\nhigh -> low\nhigh, low -> nothing of ours\n```\n",
         "\"high\" has two lines"},
        {"folder missing", open + "main.cpp -> high\nhigh -> low\n```\n", "no line for \"low\""},
    };
    for (const Case& c : cases) {
        const auto parsed = parse_layer_list(c.readme, units);
        ASSERT_FALSE(parsed.has_value()) << c.name;
        EXPECT_EQ(parsed.error(), c.error) << c.name;
    }
    const auto parsed = parse_layer_list(open + "main.cpp -> high (its window), low\nhigh -> low (Qt-free part)\nlow -> nothing of ours\n```\n",
                                         units);
    ASSERT_TRUE(parsed.has_value()) << parsed.error();
    EXPECT_EQ(*parsed, (LayerList{{{"main.cpp", {"high", "low"}}, {"high", {"low"}}, {"low", {}}}, {{"high", "low"}}}));
}

}  // namespace
