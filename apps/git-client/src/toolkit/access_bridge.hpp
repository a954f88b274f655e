#pragma once
// Internal to the toolkit: shows the application's accessibility tree to screen readers through
// Qt's accessibility interfaces (AT-SPI on Linux). The window draws immediate-mode controls on a
// single widget, so Qt knows nothing of them; the bridge stands one interface in for each node.

#include <functional>
#include <memory>
#include <string>

#include "toolkit/access.hpp"
#include "toolkit/application.hpp"

class QWidget;

namespace toolkit::detail {

class AccessBridge {
public:
    // Runs an action a screen reader asked for, on the UI thread, after the request has been
    // answered (the application's work never runs inside the platform's request).
    using Perform = std::function<void(const std::string& id, AccessAction action)>;

    // `canvas` is the widget that draws the tree; it stands for the tree's root. Must be made
    // before anything asks Qt for the widget's accessibility interface.
    AccessBridge(QWidget& canvas, Perform perform);
    ~AccessBridge();
    AccessBridge(const AccessBridge&) = delete;
    AccessBridge& operator=(const AccessBridge&) = delete;

    // The tree of the frame just drawn. Nodes keep their interface while their identifier stays
    // in the tree; a listening screen reader is told which nodes came, went or changed.
    void update(const AccessNode& tree);

    struct State;

private:
    std::unique_ptr<State> state_;
};

}  // namespace toolkit::detail
