/*
 * Answers Qt's accessibility queries from a private copy of the application's latest accessibility
 * tree. An update flattens that copy into an index from string keys to nodes; the interface
 * objects handed to Qt hold a key instead of a node pointer, so they can outlive one tree and find
 * their node in the next. The canvas widget stands for the root and reaches its bridge through a
 * map that the interface factory also consults. While a screen reader listens, an update compares
 * the old and new index and reports the differences. Requested actions are queued to the owner's
 * callback.
 */
#include "toolkit/access_bridge.hpp"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QMetaObject>
#include <QWidget>
#include <QWindow>

#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "toolkit/qt_runtime.hpp"

namespace toolkit::detail {

namespace {

// Where a node sits in the current tree. Keys are the node identifiers; a node without one (or
// repeating one) gets a key made from its parent's key and its position.
struct Entry {
    const AccessNode* node = nullptr;
    std::string parent;  // "" for a child of the root
    int position = 0;
    std::vector<std::string> children;
};

struct Index {
    std::unordered_map<std::string, Entry> entries;
    std::vector<std::string> top;    // the root's children
    std::vector<std::string> order;  // every key, parents before children
};

// Gives a key not yet in the index. A node without an identifier at position 2 under "git.changes"
// becomes "git.changes/2", and one at position 0 under the root "/0", so a key is never empty and
// "" can stand for the root. When "x" is taken the next node gets "x#2", then "x#3".
std::string unique_key(const Index& index, const AccessNode& node, const std::string& parent, int position) {
    std::string key = node.id.empty() ? parent + "/" + std::to_string(position) : node.id;
    if (!index.entries.contains(key)) return key;
    for (int n = 2;; ++n) {
        std::string again = key + "#" + std::to_string(n);
        if (!index.entries.contains(again)) return again;
    }
}

// Adds a node before its children, so the parent's entry exists when a child's key is appended to
// it. The recursion passes down the key, not the identifier, since the two differ for unnamed and
// repeated nodes.
void add_children(Index& index, const AccessNode& parent_node, const std::string& parent) {
    for (int i = 0; i < static_cast<int>(parent_node.children.size()); ++i) {
        const AccessNode& node = parent_node.children[i];
        std::string key = unique_key(index, node, parent, i);
        index.entries[key] = Entry{&node, parent, i, {}};
        // Element references of an unordered_map survive insertions.
        (parent.empty() ? index.top : index.entries[parent].children).push_back(key);
        index.order.push_back(key);
        add_children(index, node, key);
    }
}

// The root itself gets no entry, because the canvas widget's interface speaks for it. The entries
// point into `root`, which must stay alive and in place as long as the index is used.
Index index_tree(const AccessNode& root) {
    Index index;
    add_children(index, root, "");
    return index;
}

QAccessible::Role role_of(AccessRole role) {
    switch (role) {
        case AccessRole::Window: return QAccessible::Window;
        case AccessRole::Group: return QAccessible::Grouping;
        case AccessRole::Button: return QAccessible::Button;
        case AccessRole::Toggle: return QAccessible::CheckBox;
        case AccessRole::Tab: return QAccessible::PageTab;
        case AccessRole::List: return QAccessible::List;
        case AccessRole::ListItem: return QAccessible::ListItem;
        case AccessRole::TextInput: return QAccessible::EditableText;
        case AccessRole::Label: return QAccessible::StaticText;
        case AccessRole::Status: return QAccessible::StatusBar;
        case AccessRole::Control: return QAccessible::Button;
        case AccessRole::Image: return QAccessible::Graphic;
    }
    return QAccessible::Grouping;
}

bool pressable(AccessRole role) {
    switch (role) {
        case AccessRole::Button: case AccessRole::Toggle: case AccessRole::Tab: case AccessRole::ListItem:
        case AccessRole::Control:
            return true;
        default:
            return false;
    }
}

void send(QAccessibleEvent& event) { QAccessible::updateAccessibility(&event); }

void send(QAccessibleInterface* iface, QAccessible::Event type) {
    QAccessibleEvent event(iface, type);
    send(event);
}

class NodeInterface;

// The deepest focused node at or under `key` ("" for the whole tree), or "".
std::string focused_under(const Index& index, const std::vector<std::string>& keys) {
    // Searches a node's children before looking at its own flag: if a list and one of its rows are
    // both marked focused, the row is the answer. Among siblings the first match wins.
    for (const std::string& key : keys) {
        const Entry& entry = index.entries.at(key);
        if (std::string deeper = focused_under(index, entry.children); !deeper.empty()) return deeper;
        if (entry.node->focused) return key;
    }
    return {};
}

// Leads from a canvas widget to its bridge's state. The factory and the canvas interface have only
// a QObject to start from; a widget missing here is treated as having no bridge.
std::unordered_map<const QObject*, AccessBridge::State*>& bridges() {
    static std::unordered_map<const QObject*, AccessBridge::State*> all;
    return all;
}

}  // namespace

struct AccessBridge::State {
    QWidget& canvas;
    Perform perform;
    // Starts as an empty node rather than null, so that the first update has an old tree to
    // compare with.
    std::unique_ptr<AccessNode> tree = std::make_unique<AccessNode>();
    Index index;
    // Made on demand (or for every node while a screen reader listens) and registered with Qt,
    // which hands out their ids; deleted when their node leaves the tree or the bridge goes.
    std::unordered_map<std::string, NodeInterface*> interfaces;

    State(QWidget& canvas, Perform perform) : canvas(canvas), perform(std::move(perform)) {}
    ~State();

    const Entry* entry(const std::string& key) const {
        auto it = index.entries.find(key);
        return it == index.entries.end() ? nullptr : &it->second;
    }
    QAccessibleInterface* interface_for(const std::string& key);
    QAccessibleInterface* canvas_interface() { return QAccessible::queryAccessibleInterface(&canvas); }
    QAccessibleInterface* parent_of(const std::string& key) {
        const Entry* e = entry(key);
        if (e == nullptr) return nullptr;
        return e->parent.empty() ? canvas_interface() : interface_for(e->parent);
    }
    const std::vector<std::string>& children_of(const std::string& key) const {
        static const std::vector<std::string> none;
        if (key.empty()) return index.top;
        const Entry* e = entry(key);
        return e == nullptr ? none : e->children;
    }
    std::string key_of(const QAccessibleInterface* iface) const;
    QAccessibleInterface* child_at(const std::string& key, int x, int y);
    // Turns canvas coordinates into screen ones. toAlignedRect rounds outwards, so a span from 0.5
    // to 10.7 covers 0 to 11 and hit tests lose no edge pixel.
    QRect screen_rect(const Rect& r) const {
        QPointF at = canvas.mapToGlobal(QPointF(r.x0, r.y0));
        return QRectF(at, QSizeF(r.width(), r.height())).toAlignedRect();
    }
    // The identifier is captured by value because the interface that asked may be deleted before
    // the queued call runs.
    void request(const std::string& id, AccessAction action) {
        // Queued on the canvas: dropped if the window goes first.
        QMetaObject::invokeMethod(
            &canvas, [this, id, action] { perform(id, action); }, Qt::QueuedConnection);
    }
    void update(const AccessNode& next_tree);
    void release(const std::string& key);
};

namespace {

// Stands in for one node on Qt's side. It looks the node up by key for each answer, because an
// update replaces all node objects; once the key has left the tree, isValid turns false and the
// answers about the node are empty or null.
class NodeInterface final : public QAccessibleInterface,
                            public QAccessibleActionInterface,
                            public QAccessibleTextInterface {
public:
    NodeInterface(AccessBridge::State& bridge, std::string key) : bridge_(bridge), key_(std::move(key)) {}

    const std::string& key() const { return key_; }
    const AccessNode* node() const {
        const Entry* e = bridge_.entry(key_);
        return e == nullptr ? nullptr : e->node;
    }

    bool isValid() const override { return node() != nullptr; }
    QObject* object() const override { return nullptr; }
    QWindow* window() const override { return bridge_.canvas.window()->windowHandle(); }

    QAccessibleInterface* parent() const override { return bridge_.parent_of(key_); }
    int childCount() const override { return static_cast<int>(bridge_.children_of(key_).size()); }
    QAccessibleInterface* child(int index) const override {
        const auto& children = bridge_.children_of(key_);
        if (index < 0 || index >= static_cast<int>(children.size())) return nullptr;
        return bridge_.interface_for(children[index]);
    }
    int indexOfChild(const QAccessibleInterface* child) const override {
        const Entry* e = bridge_.entry(bridge_.key_of(child));
        return e != nullptr && e->parent == key_ ? e->position : -1;
    }
    QAccessibleInterface* childAt(int x, int y) const override { return bridge_.child_at(key_, x, y); }
    QAccessibleInterface* focusChild() const override {
        std::string focused = focused_under(bridge_.index, bridge_.children_of(key_));
        return focused.empty() ? nullptr : bridge_.interface_for(focused);
    }

    QString text(QAccessible::Text t) const override {
        const AccessNode* n = node();
        if (n == nullptr) return {};
        switch (t) {
            case QAccessible::Name: return qstring_from_utf8(n->label);
            case QAccessible::Description: return qstring_from_utf8(n->description);
            case QAccessible::Value: return n->role == AccessRole::TextInput ? qstring_from_utf8(n->value) : QString();
            default: return {};
        }
    }
    void setText(QAccessible::Text, const QString&) override {}
    QRect rect() const override {
        const AccessNode* n = node();
        return n == nullptr ? QRect() : bridge_.screen_rect(n->rect);
    }
    QAccessible::Role role() const override {
        const AccessNode* n = node();
        return n == nullptr ? QAccessible::NoRole : role_of(n->role);
    }
    QAccessible::State state() const override {
        QAccessible::State s;
        const AccessNode* n = node();
        if (n == nullptr) {
            s.invalid = true;
            return s;
        }
        s.disabled = n->disabled;
        s.focused = n->focused;
        s.selected = n->selected;
        if (n->role == AccessRole::TextInput) {
            s.focusable = true;
            s.editable = true;
        }
        if (n->role == AccessRole::Tab || n->role == AccessRole::ListItem) s.selectable = true;
        if (n->role == AccessRole::Toggle) {
            s.checkable = true;
            s.checked = n->checked;
        }
        // Node rectangles are in canvas coordinates, so the visible area starts at 0,0. In a
        // canvas 860 high, a row from 900 to 930 intersects nothing and counts as offscreen.
        const Rect canvas{0, 0, double(bridge_.canvas.width()), double(bridge_.canvas.height())};
        s.offscreen = n->rect.intersect(canvas).empty();  // scrolled out of the window
        return s;
    }
    // The casts to the exact base matter: with several base classes each has its own address
    // inside the object, and a void pointer carries no type by which the caller could correct it.
    void* interface_cast(QAccessible::InterfaceType type) override {
        const AccessNode* n = node();
        if (n == nullptr) return nullptr;
        if (type == QAccessible::ActionInterface) return static_cast<QAccessibleActionInterface*>(this);
        if (type == QAccessible::TextInterface && n->role == AccessRole::TextInput)
            return static_cast<QAccessibleTextInterface*>(this);
        return nullptr;
    }

    // ---- actions ----
    QStringList actionNames() const override {
        // A node without an identifier offers no actions, since a request is passed on by
        // identifier. A toggle offers two names, and doAction turns both into a press.
        const AccessNode* n = node();
        if (n == nullptr || n->id.empty()) return {};
        if (n->role == AccessRole::TextInput) return {setFocusAction()};
        if (n->role == AccessRole::Toggle) return {toggleAction(), pressAction()};
        if (pressable(n->role)) return {pressAction()};
        return {};
    }
    void doAction(const QString& name) override {
        const AccessNode* n = node();
        if (n == nullptr || !actionNames().contains(name)) return;
        bridge_.request(n->id, name == setFocusAction() ? AccessAction::Focus : AccessAction::Press);
    }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }

    // ---- the text of a text input: read only, no caret or selection known here ----
    QString value() const {
        const AccessNode* n = node();
        return n == nullptr ? QString() : qstring_from_utf8(n->value);
    }
    void selection(int, int* start, int* end) const override { *start = *end = 0; }
    int selectionCount() const override { return 0; }
    void addSelection(int, int) override {}
    void removeSelection(int) override {}
    void setSelection(int, int, int) override {}
    // With no caret known, the end of the text is reported, counted in QString's UTF-16 units and
    // not in the UTF-8 bytes the node holds.
    int cursorPosition() const override { return characterCount(); }
    void setCursorPosition(int) override {}
    QString text(int start, int end) const override {
        QString all = value();
        // The start is clamped first because it is the lower bound for the end, and std::clamp
        // needs a lower bound no greater than the upper. With "abcdef", 2 to -1 gives "cdef",
        // while 4 to 2 becomes 4 to 4, an empty string.
        start = std::clamp(start, 0, static_cast<int>(all.size()));
        end = end < 0 ? static_cast<int>(all.size()) : std::clamp(end, start, static_cast<int>(all.size()));
        return all.mid(start, end - start);
    }
    int characterCount() const override { return static_cast<int>(value().size()); }
    QRect characterRect(int) const override { return {}; }
    int offsetAtPoint(const QPoint&) const override { return -1; }
    void scrollToSubstring(int, int) override {}
    QString attributes(int, int* start, int* end) const override {
        *start = 0;
        *end = characterCount();
        return {};
    }

private:
    AccessBridge::State& bridge_;
    std::string key_;
};

// The canvas widget itself: the tree's root, whose children are the root node's children.
class CanvasInterface final : public QAccessibleWidget {
public:
    explicit CanvasInterface(QWidget* canvas) : QAccessibleWidget(canvas, QAccessible::Window) {}

    QString text(QAccessible::Text t) const override {
        if (AccessBridge::State* b = bridge()) {
            if (t == QAccessible::Name && !b->tree->label.empty()) return qstring_from_utf8(b->tree->label);
            if (t == QAccessible::Description && !b->tree->description.empty())
                return qstring_from_utf8(b->tree->description);
        }
        return QAccessibleWidget::text(t);
    }
    int childCount() const override {
        AccessBridge::State* b = bridge();
        return b == nullptr ? 0 : static_cast<int>(b->index.top.size());
    }
    QAccessibleInterface* child(int index) const override {
        AccessBridge::State* b = bridge();
        if (b == nullptr || index < 0 || index >= static_cast<int>(b->index.top.size())) return nullptr;
        return b->interface_for(b->index.top[index]);
    }
    int indexOfChild(const QAccessibleInterface* child) const override {
        AccessBridge::State* b = bridge();
        if (b == nullptr) return -1;
        // key_of gives "" for anything but a node of this bridge. No entry has that key, so such
        // an interface yields -1 and is not mistaken for a top-level node, whose parent key is the
        // empty one.
        const Entry* e = b->entry(b->key_of(child));
        return e != nullptr && e->parent.empty() ? e->position : -1;
    }
    QAccessibleInterface* childAt(int x, int y) const override {
        AccessBridge::State* b = bridge();
        return b == nullptr ? nullptr : b->child_at("", x, y);
    }
    QAccessibleInterface* focusChild() const override {
        if (AccessBridge::State* b = bridge()) {
            std::string focused = focused_under(b->index, b->index.top);
            if (!focused.empty()) return b->interface_for(focused);
        }
        return QAccessibleWidget::focusChild();
    }

private:
    // Looked up each time: the window's widget outlives its bridge by a moment.
    AccessBridge::State* bridge() const {
        auto it = bridges().find(object());
        return it == bridges().end() ? nullptr : it->second;
    }
};

// Returning null leaves other objects to Qt's remaining factories and defaults. The cast holds
// because the map's keys are canvases, entered as QWidget by the bridge's constructor.
QAccessibleInterface* canvas_factory(const QString&, QObject* object) {
    if (!bridges().contains(object)) return nullptr;
    return new CanvasInterface(static_cast<QWidget*>(object));
}

}  // namespace

// Creates the interface on first request and returns the same one afterwards, so a client sees one
// identity per key. Keys outside the index are refused, because update releases interfaces by
// walking the index and would miss them.
QAccessibleInterface* AccessBridge::State::interface_for(const std::string& key) {
    if (entry(key) == nullptr) return nullptr;
    auto [it, made] = interfaces.try_emplace(key, nullptr);
    if (made) {
        it->second = new NodeInterface(*this, key);
        QAccessible::registerAccessibleInterface(it->second);
    }
    return it->second;
}

std::string AccessBridge::State::key_of(const QAccessibleInterface* iface) const {
    // Null and interfaces of other kinds, such as the canvas's own, fail the cast. The pointer
    // comparison below is needed because another window's bridge can hold a node with the same
    // key.
    const auto* node = dynamic_cast<const NodeInterface*>(iface);
    if (node == nullptr) return {};
    // Only interfaces of this bridge count.
    auto it = interfaces.find(node->key());
    return it != interfaces.end() && it->second == node ? node->key() : std::string();
}

// Takes screen coordinates and looks at direct children only; a deeper node is found by asking the
// returned child in turn.
QAccessibleInterface* AccessBridge::State::child_at(const std::string& key, int x, int y) {
    const auto& children = children_of(key);
    // Later nodes are drawn over earlier ones.
    for (auto it = children.rbegin(); it != children.rend(); ++it) {
        if (screen_rect(entry(*it)->node->rect).contains(x, y)) return interface_for(*it);
    }
    return nullptr;
}

// Qt owns a registered interface, so it is deleted through its id, and the map entry follows at
// once so that the dead pointer is not handed out. A node nobody asked about has no interface to
// release.
void AccessBridge::State::release(const std::string& key) {
    auto it = interfaces.find(key);
    if (it == interfaces.end()) return;
    QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(it->second));
    interfaces.erase(it);
}

AccessBridge::State::~State() {
    // Unhooked first, so that the canvas interface and the factory find no bridge while the
    // interfaces below are being deleted.
    bridges().erase(&canvas);
    for (auto& [key, iface] : interfaces) QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(iface));
}

void AccessBridge::State::update(const AccessNode& next_tree) {
    // Copied because the interfaces answer from this tree long after the frame is drawn. The
    // previous copy lives until the function returns, since the comparison below still reads its
    // nodes through the old index.
    auto old_tree = std::make_unique<AccessNode>(next_tree);
    std::swap(old_tree, tree);  // `tree` now holds the new nodes, `old_tree` the ones `index` points at
    Index next = index_tree(*tree);
    const bool listening = QAccessible::isActive();

    // A node that moved (another parent or position) is told as gone and come again, which is
    // how the platform's cached child lists learn the new order.
    auto moved = [&](const std::string& key) {
        const Entry& was = index.entries.at(key);
        auto now = next.entries.find(key);
        return now == next.entries.end() || now->second.parent != was.parent || now->second.position != was.position;
    };
    // With rows a, b and c, removing b puts both b and c in this set: b is gone, and c went from
    // position 2 to 1. c is reported as destroyed and created again but keeps its interface; b's
    // is released.
    std::unordered_set<std::string> leaving;
    for (const std::string& key : index.order) {
        if (moved(key)) leaving.insert(key);
    }
    // Sent before the index is switched and before any interface is released, so that a listener
    // asking about a departing node still gets its old parent and position.
    if (listening) {
        for (const std::string& key : index.order) {
            const Entry& e = index.entries.at(key);
            // Only the top of a departing subtree: its parent's list is what changes.
            if (leaving.contains(key) && !leaving.contains(e.parent)) send(interface_for(key), QAccessible::ObjectDestroyed);
        }
    }
    for (const std::string& key : leaving) {
        if (!next.entries.contains(key)) release(key);
    }

    // From here on the interfaces answer from the new tree, as the arrival and change events below
    // require. The old index is kept for the comparison.
    Index old_index = std::move(index);
    index = std::move(next);

    if (listening) {
        QAccessibleInterface* root = canvas_interface();
        if (old_tree->label != tree->label) send(root, QAccessible::NameChanged);
        if (old_tree->description != tree->description) send(root, QAccessible::DescriptionChanged);

        std::unordered_set<std::string> arriving;
        // Parents come first in `order`, so whether a parent arrived is settled before its
        // children are reached, and one creation event covers a whole new subtree. A child that
        // kept its parent key and position inside a moved group is not arriving; it goes on to the
        // comparison.
        for (const std::string& key : index.order) {
            const Entry& e = index.entries.at(key);
            if (!old_index.entries.contains(key) || leaving.contains(key)) {
                arriving.insert(key);
                if (!arriving.contains(e.parent)) send(interface_for(key), QAccessible::ObjectCreated);
                if (e.node->focused) send(interface_for(key), QAccessible::Focus);
                continue;
            }
            QAccessibleInterface* iface = interface_for(key);
            const AccessNode& was = *old_index.entries.at(key).node;
            const AccessNode& now = *e.node;
            if (was.label != now.label) send(iface, QAccessible::NameChanged);
            if (was.description != now.description) send(iface, QAccessible::DescriptionChanged);
            // The whole text is reported as replaced from offset 0: a change from "ab" to "abc" is
            // told as "ab" removed and "abc" inserted.
            if (was.value != now.value && now.role == AccessRole::TextInput) {
                QAccessibleTextUpdateEvent event(iface, 0, qstring_from_utf8(was.value), qstring_from_utf8(now.value));
                send(event);
            }
            // These flags mark which states differ, not their new values. Switching a toggle off
            // sets changed.checked to true, and the listener reads the new value from state().
            QAccessible::State changed;
            changed.selected = was.selected != now.selected;
            changed.focused = was.focused != now.focused;
            changed.disabled = was.disabled != now.disabled;
            changed.checked = was.checked != now.checked;
            if (changed.selected || changed.focused || changed.disabled || changed.checked) {
                QAccessibleStateChangeEvent event(iface, changed);
                send(event);
            }
            if (now.focused && !was.focused) send(iface, QAccessible::Focus);
            if (now.selected != was.selected) send(iface, now.selected ? QAccessible::SelectionAdd : QAccessible::SelectionRemove);
        }
    }
}

AccessBridge::AccessBridge(QWidget& canvas, Perform perform)
    : state_(std::make_unique<State>(canvas, std::move(perform))) {
    // One factory serves all bridges through the shared map, so it is installed once per process,
    // however many bridges are made.
    static const bool installed = [] {
        QAccessible::installFactory(canvas_factory);
        return true;
    }();
    (void)installed;
    // Has to be in place before Qt is asked for the canvas's interface: Qt keeps the first
    // interface it obtains for an object, and without this entry the factory would decline.
    bridges()[&canvas] = state_.get();
}

AccessBridge::~AccessBridge() = default;

void AccessBridge::update(const AccessNode& tree) { state_->update(tree); }

}  // namespace toolkit::detail
