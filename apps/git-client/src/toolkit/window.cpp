#include "toolkit/window.hpp"

#include <QApplication>
#include <QClipboard>
#include <QEvent>
#include <QFocusEvent>
#include <QInputMethod>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QKeySequence>
#include <QMouseEvent>
#include <QPainter>
#include <QSocketNotifier>
#include <QStyleHints>
#include <QTimer>
#include <QWheelEvent>
#include <QWidget>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>

#include "toolkit/access_bridge.hpp"
#include "toolkit/painter.hpp"
#include "toolkit/painter_impl.hpp"
#include "toolkit/qt_runtime.hpp"
#include "toolkit/state_document.hpp"
#include "toolkit/theme.hpp"

namespace toolkit::detail {

namespace {

// ---- Qt's diagnostics ---------------------------------------------------------------------
// A platform plugin that cannot start ends in qFatal, which aborts with a core dump. The
// handler turns every fatal message into one line on standard error and exit status 1, and
// holds back the platform's warnings while the application starts so that only that line shows.

std::string message_program = "app";
std::atomic<bool> starting_platform{false};
std::string first_platform_warning;
QtMessageHandler previous_handler = nullptr;

void message_handler(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    std::string_view category = context.category != nullptr ? context.category : "";
    if (type == QtFatalMsg) {
        std::string text = to_utf8(message);
        if (starting_platform) {
            if (!first_platform_warning.empty()) text = first_platform_warning;
            text = "cannot open a window: " + text;
        }
        if (size_t newline = text.find('\n'); newline != std::string::npos) text.resize(newline);
        std::fprintf(stderr, "%s: %s\n", message_program.c_str(), text.c_str());
        std::fflush(stderr);
        std::_Exit(1);
    }
    if (starting_platform && category.starts_with("qt.qpa")) {
        if (first_platform_warning.empty()) first_platform_warning = to_utf8(message);
        return;
    }
    if (previous_handler != nullptr) previous_handler(type, context, message);
    else std::fprintf(stderr, "%s\n", to_utf8(message).c_str());
}

// ---- translation of Qt's input ------------------------------------------------------------

uint8_t modifiers_of(Qt::KeyboardModifiers m) {
    uint8_t out = NoModifier;
    if (m & Qt::ShiftModifier) out |= Shift;
    if (m & Qt::ControlModifier) out |= Control;
    if (m & Qt::AltModifier) out |= Alt;
    if (m & Qt::MetaModifier) out |= Meta;
    return out;
}

bool is_modifier_key(int key) {
    switch (key) {
        case Qt::Key_Shift: case Qt::Key_Control: case Qt::Key_Alt: case Qt::Key_AltGr: case Qt::Key_Meta:
        case Qt::Key_Super_L: case Qt::Key_Super_R: case Qt::Key_Hyper_L: case Qt::Key_Hyper_R:
        case Qt::Key_CapsLock: case Qt::Key_NumLock: case Qt::Key_ScrollLock: case Qt::Key_Mode_switch:
            return true;
        default:
            return false;
    }
}

Key key_of(int key) {
    switch (key) {
        case Qt::Key_Return: case Qt::Key_Enter: return Key::Enter;
        case Qt::Key_Escape: return Key::Escape;
        case Qt::Key_Tab: case Qt::Key_Backtab: return Key::Tab;
        case Qt::Key_Backspace: return Key::Backspace;
        case Qt::Key_Delete: return Key::Delete;
        case Qt::Key_Left: return Key::Left;
        case Qt::Key_Right: return Key::Right;
        case Qt::Key_Up: return Key::Up;
        case Qt::Key_Down: return Key::Down;
        case Qt::Key_Home: return Key::Home;
        case Qt::Key_End: return Key::End;
        case Qt::Key_PageUp: return Key::PageUp;
        case Qt::Key_PageDown: return Key::PageDown;
        case Qt::Key_Space: return Key::Space;
        case Qt::Key_A: return Key::A;
        case Qt::Key_C: return Key::C;
        case Qt::Key_K: return Key::K;
        case Qt::Key_P: return Key::P;
        case Qt::Key_V: return Key::V;
        case Qt::Key_X: return Key::X;
        case Qt::Key_Y: return Key::Y;
        case Qt::Key_Z: return Key::Z;
        case Qt::Key_1: return Key::Digit1;
        case Qt::Key_2: return Key::Digit2;
        case Qt::Key_3: return Key::Digit3;
        default: return Key::Other;
    }
}

// The text a key types: nothing for control characters, and nothing while Control or Meta is
// held, since those combinations are shortcuts.
std::string typed_text(const QKeyEvent& e) {
    if (e.modifiers() & (Qt::ControlModifier | Qt::MetaModifier)) return {};
    QString text = e.text();
    for (QChar ch : text) {
        if (ch.category() == QChar::Other_Control) return {};
    }
    return to_utf8(text);
}

PointerButton button_of(Qt::MouseButton b) {
    switch (b) {
        case Qt::LeftButton: return PointerButton::Left;
        case Qt::RightButton: return PointerButton::Right;
        case Qt::MiddleButton: return PointerButton::Middle;
        default: return PointerButton::None;
    }
}

// Pixels one wheel notch scrolls: one line of the application's lists.
constexpr double WHEEL_LINE = 36.0;
// Between frames of an animation.
constexpr int FRAME_INTERVAL_MS = 16;

const QEvent::Type FRAME_REQUEST = static_cast<QEvent::Type>(QEvent::registerEventType());

// ---- the window's state -------------------------------------------------------------------

// Where frame requests go: shared with every waker handed out, so that a thread calling one after
// the window has gone finds no target instead of a freed window.
struct FrameTarget {
    std::mutex mutex;
    QObject* target = nullptr;
    std::atomic<bool> pending{false};

    // Posts one wake-up, however often it is called before the window gets to it.
    void request() {
        std::lock_guard lock(mutex);
        if (target == nullptr || pending.exchange(true)) return;
        QCoreApplication::postEvent(target, new QEvent(FRAME_REQUEST));
    }
};

class WindowState final : public UiState {
public:
    std::string clipboard_text() const override { return to_utf8(QGuiApplication::clipboard()->text()); }
    void set_clipboard_text(const std::string& text) override {
        QGuiApplication::clipboard()->setText(qstring_from_utf8(text));
    }

    // Any thread.
    void request_frame() override { frame_target_->request(); }

    // Holds the target, not the state: it may be called after the window is gone.
    std::function<void()> frame_waker() override {
        return [target = frame_target_] { target->request(); };
    }

    void set_text_input_area(const Rect& rect) override {
        if (rect == input_area_) return;
        input_area_ = rect;
        if (QInputMethod* im = QGuiApplication::inputMethod()) im->update(Qt::ImCursorRectangle);
    }

    const Rect& input_area() const { return input_area_; }
    void frame_request_served() { frame_target_->pending = false; }
    void set_target(QObject* target) {
        std::lock_guard lock(frame_target_->mutex);
        frame_target_->target = target;
    }

private:
    std::shared_ptr<FrameTarget> frame_target_ = std::make_shared<FrameTarget>();
    Rect input_area_;
};

// ---- the canvas ---------------------------------------------------------------------------

class Canvas final : public QWidget {
public:
    Canvas(Application& app, WindowState& state, Theme theme) : app_(app), state_(state), theme_(std::move(theme)) {
        setAttribute(Qt::WA_OpaquePaintEvent);
        setAttribute(Qt::WA_NoSystemBackground);
        setAttribute(Qt::WA_InputMethodEnabled);
        setMouseTracking(true);
        setFocusPolicy(Qt::StrongFocus);
        frame_timer_.setSingleShot(true);
        frame_timer_.setInterval(FRAME_INTERVAL_MS);
        QObject::connect(&frame_timer_, &QTimer::timeout, this, [this] { update(); });
        access_bridge_ = std::make_unique<AccessBridge>(*this, [this](const std::string& id, AccessAction action) {
            // The screen reader was answered when it asked; an unhandled request changes nothing.
            app_.access_action(id, action, state_);
            update();
        });
    }

    // The accessibility tree of the last frame drawn; the screen-reader bridge reads it.
    const AccessNode& access_tree() const { return access_tree_; }

protected:
    bool event(QEvent* e) override {
        if (e->type() == FRAME_REQUEST) {
            state_.frame_request_served();
            update();
            return true;
        }
        return QWidget::event(e);
    }

    void focusInEvent(QFocusEvent* e) override {
        QWidget::focusInEvent(e);
        dispatch(FocusEvent{});
    }

    // Tab belongs to the application, not to Qt's focus chain.
    bool focusNextPrevChild(bool next) override {
        (void)next;
        return false;
    }

    void paintEvent(QPaintEvent*) override {
        state_.set_now(std::chrono::steady_clock::now());
        app_.update(state_);
        QPainter qp(this);
        qp.fillRect(rect(), to_qcolor(theme_.surface_control));
        Rect window{0, 0, static_cast<double>(width()), static_cast<double>(height())};
        double scale = devicePixelRatioF();
        {
            Painter::Impl backend(qp, to_qrect(window), scale);
            Painter painter(backend);
            FrameContext frame{painter, state_.text(), theme_, state_, window, scale};
            app_.draw(frame);
        }
        qp.end();
        access_tree_ = app_.accessibility();
        access_bridge_->update(access_tree_);
        // Only an animating application keeps a timer; an idle window waits for input.
        if (app_.wants_next_frame() && !frame_timer_.isActive()) frame_timer_.start();
    }

    void keyPressEvent(QKeyEvent* e) override {
        if (is_modifier_key(e->key())) return;
        // The desktop's quit shortcut closes the window the same way the window manager does.
        if (e->matches(QKeySequence::Quit)) {
            close();
            return;
        }
        dispatch(KeyEvent{key_of(e->key()), modifiers_of(e->modifiers()), typed_text(*e)});
    }

    void mousePressEvent(QMouseEvent* e) override { press(e); }
    void mouseDoubleClickEvent(QMouseEvent* e) override { press(e); }

    void mouseReleaseEvent(QMouseEvent* e) override {
        pointer_ = e->position();
        dispatch(PointerEvent{PointerKind::Release, {pointer_.x(), pointer_.y()}, button_of(e->button()),
                              click_count_, modifiers_of(e->modifiers())});
    }

    void mouseMoveEvent(QMouseEvent* e) override {
        pointer_ = e->position();
        dispatch(PointerEvent{PointerKind::Move, {pointer_.x(), pointer_.y()}, PointerButton::None, click_count_,
                              modifiers_of(e->modifiers())});
    }

    void leaveEvent(QEvent*) override {
        dispatch(PointerEvent{PointerKind::Leave, {pointer_.x(), pointer_.y()}, PointerButton::None, 1, NoModifier});
    }

    void wheelEvent(QWheelEvent* e) override {
        // Positive distances scroll the content towards its end: the opposite of Qt's sign.
        QPoint pixels = e->pixelDelta();
        double dx = 0, dy = 0;
        if (!pixels.isNull()) {
            dx = -pixels.x();
            dy = -pixels.y();
        } else {
            dx = -e->angleDelta().x() / 120.0 * WHEEL_LINE;
            dy = -e->angleDelta().y() / 120.0 * WHEEL_LINE;
        }
        QPointF at = e->position();
        dispatch(WheelEvent{{at.x(), at.y()}, dx, dy});
    }

    void inputMethodEvent(QInputMethodEvent* e) override {
        CompositionEvent c;
        QString preedit = e->preeditString();
        qsizetype cursor = preedit.size();
        for (const auto& attribute : e->attributes()) {
            if (attribute.type == QInputMethodEvent::Cursor) cursor = std::clamp<qsizetype>(attribute.start, 0, preedit.size());
        }
        c.preedit = to_utf8(preedit);
        c.preedit_cursor = static_cast<int>(to_utf8(preedit.left(cursor)).size());
        c.commit = to_utf8(e->commitString());
        dispatch(c);
        e->accept();
    }

    QVariant inputMethodQuery(Qt::InputMethodQuery query) const override {
        switch (query) {
            case Qt::ImEnabled: return true;
            case Qt::ImCursorRectangle: return to_qrect(state_.input_area()).toAlignedRect();
            case Qt::ImHints: return static_cast<int>(Qt::ImhNone);
            case Qt::ImCursorPosition:
            case Qt::ImAnchorPosition: return 0;
            case Qt::ImSurroundingText:
            case Qt::ImCurrentSelection: return QString();
            default: return QWidget::inputMethodQuery(query);
        }
    }

private:
    void dispatch(const Event& event) {
        app_.handle_event(event, state_);
        update();
    }

    void press(QMouseEvent* e) {
        QPointF at = e->position();
        QStyleHints* hints = QGuiApplication::styleHints();
        QPointF moved = at - last_press_at_;
        bool again = e->button() == last_press_button_ &&
                     e->timestamp() - last_press_time_ <= static_cast<quint64>(hints->mouseDoubleClickInterval()) &&
                     std::abs(moved.x()) <= hints->mouseDoubleClickDistance() &&
                     std::abs(moved.y()) <= hints->mouseDoubleClickDistance();
        // Single, double, triple, then a single again.
        click_count_ = again ? click_count_ % 3 + 1 : 1;
        last_press_button_ = e->button();
        last_press_time_ = e->timestamp();
        last_press_at_ = at;
        pointer_ = at;
        dispatch(PointerEvent{PointerKind::Press, {at.x(), at.y()}, button_of(e->button()), click_count_,
                              modifiers_of(e->modifiers())});
    }

    Application& app_;
    WindowState& state_;
    Theme theme_;
    QTimer frame_timer_;
    AccessNode access_tree_;
    std::unique_ptr<AccessBridge> access_bridge_;  // shows access_tree_ to screen readers
    QPointF pointer_;
    int click_count_ = 1;
    Qt::MouseButton last_press_button_ = Qt::NoButton;
    quint64 last_press_time_ = 0;
    QPointF last_press_at_;
};

class WindowHandle final : public AppHandle {
public:
    WindowHandle(QWidget& window, UiState& state) : window_(window), state_(state) {}
    void set_window_title(const std::string& title) override { window_.setWindowTitle(qstring_from_utf8(title)); }
    ActionRegistry& action_registry_mut() override { return state_.action_registry(); }

private:
    QWidget& window_;
    UiState& state_;
};

bool present(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0';
}

// Qt keeps references to argc and argv for the application's lifetime. The program's own
// arguments are not passed on: they were parsed already and must not be read as Qt options.
int window_argc = 1;
std::string window_arg0 = "app";  // Qt names the application (and its X11 class) after it
char* window_argv[] = {nullptr, nullptr};

}  // namespace

std::optional<std::string> window_platform_problem() {
    if (present("QT_QPA_PLATFORM")) return std::nullopt;  // an explicit choice; Qt reports its failure
    if (present("DISPLAY") || present("WAYLAND_DISPLAY")) return std::nullopt;
    return std::string("no display (set DISPLAY or WAYLAND_DISPLAY, or use --output FILE to render without one)");
}

namespace {

// SIGTERM and SIGINT end the main loop like closing the window, so the application is dropped
// and the exit status is 0. The handler may only write to a pipe; the loop reads it.
int quit_pipe[2] = {-1, -1};

void request_quit(int) {
    const char byte = 'q';
    (void)!write(quit_pipe[1], &byte, 1);
}

void quit_on_signals(QApplication* qt_app) {
    if (quit_pipe[0] < 0 && pipe2(quit_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
    auto* notifier = new QSocketNotifier(quit_pipe[0], QSocketNotifier::Read, qt_app);
    QObject::connect(notifier, &QSocketNotifier::activated, qt_app, [] {
        char drain[16];
        while (read(quit_pipe[0], drain, sizeof drain) > 0) {
        }
        QCoreApplication::quit();
    });
    struct sigaction action {};
    action.sa_handler = request_quit;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
}

}  // namespace

int run_window(const std::string& program, const LaunchDescription& description, const LaunchArgs& args) {
    message_program = program;
    previous_handler = qInstallMessageHandler(message_handler);

    // The headless application made for rendering (a launch handler may have used it) cannot
    // open windows; a windowed one takes its place.
    drop_headless_application();
    if (QCoreApplication::instance() != nullptr && qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr) {
        std::fprintf(stderr, "%s: cannot open a window: another Qt application object exists\n", program.c_str());
        return 1;
    }
    QApplication* qt_app = qobject_cast<QApplication*>(QCoreApplication::instance());
    if (qt_app == nullptr) {
        QGuiApplication::setHighDpiScaleFactorRoundingPolicy(Qt::HighDpiScaleFactorRoundingPolicy::PassThrough);
        starting_platform = true;
        window_argc = 1;
        window_arg0 = program;
        window_argv[0] = window_arg0.data();
        qt_app = new QApplication(window_argc, window_argv);
        starting_platform = false;
    }
    if (!description.app_id.empty()) QGuiApplication::setDesktopFileName(qstring_from_utf8(description.app_id));
    if (!description.version.empty()) QCoreApplication::setApplicationVersion(qstring_from_utf8(description.version));

    // Made before the application, so that it outlives it: the application may still save into
    // it while it goes.
    StateDocument document = StateDocument::open(description.app_id.empty() ? program : description.app_id);
    auto window_state = std::make_unique<WindowState>();
    window_state->set_document(&document);
    auto made = make_application(description, args);
    if (!made) {
        std::fprintf(stderr, "%s: %s\n", program.c_str(), made.error().c_str());
        return 1;
    }
    std::unique_ptr<Application> app = std::move(*made);

    Theme theme = theme_for(args.theme ? *args.theme : desktop_theme_kind());
    auto canvas = std::make_unique<Canvas>(*app, *window_state, theme);
    window_state->set_target(canvas.get());
    WindowHandle handle(*canvas, *window_state);
    if (description.configure) description.configure(handle);
    WindowSize size = description.initial_size ? description.initial_size() : WindowSize{};
    canvas->setMinimumSize(240, 160);
    canvas->resize(static_cast<int>(std::lround(size.width)), static_cast<int>(std::lround(size.height)));
    canvas->show();
    quit_on_signals(qt_app);

    int status = QApplication::exec();

    // The application goes first, stopping its background jobs (joined, or left to be joined at
    // exit); a job's late frame request then finds no target. The window and its state follow.
    window_state->set_target(nullptr);
    app.reset();
    canvas.reset();
    window_state.reset();
    return status;
}

}  // namespace toolkit::detail
