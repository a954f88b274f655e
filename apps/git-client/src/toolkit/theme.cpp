#include "toolkit/theme.hpp"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QFileInfo>
#include <QVariant>

#include <cstdlib>
#include <string>

#include "toolkit/qt_runtime.hpp"

namespace toolkit {

// The palettes keep body text at WCAG AA (4.5:1) on both surfaces, and white text on the
// accent at AA as well, since the window puts white labels on accent fills. The dark accent
// cannot also reach 4.5:1 as text on the dark surfaces (no colour does both), so it is used
// there for fills, icons and large glyphs only.

Theme light_theme() {
    Theme t;
    t.kind = ThemeKind::Light;
    t.text_primary = Color::rgb(0x1A1D23);
    t.text_secondary = Color::rgb(0x4A5160);
    t.text_muted = Color::rgb(0x5F6775);
    t.text_faint = Color::rgb(0x8E95A2);
    t.accent = Color::rgb(0x2F5FD3);
    t.accent_subtle = Color::rgb(0xE3EBFC);
    t.surface_control = Color::rgb(0xF3F4F7);
    t.surface_panel = Color::rgb(0xFFFFFF);
    t.border = Color::rgb(0xDCDFE5);
    t.success = Color::rgb(0x1D7A3A);
    t.warning = Color::rgb(0x935F00);
    t.danger = Color::rgb(0xC42B2B);
    t.info = Color::rgb(0x0B6E8F);
    t.code_keyword = Color::rgb(0x7B3FC4);
    t.accent_text = t.accent;
    t.lane_colors = {Color::rgb(0x147DBE), Color::rgb(0xC85C2A), Color::rgb(0x029024), Color::rgb(0xDD329F),
                     Color::rgb(0x036058), Color::rgb(0x574194), Color::rgb(0x947A03), Color::rgb(0x90062C)};
    t.diff_added_line = Color::rgb(0xEDFCF0);
    t.diff_added_word = Color::rgb(0xB5FFC8);
    t.diff_added_gutter = Color::rgb(0xBDEBC9);
    t.diff_removed_line = Color::rgb(0xFFF5F5);
    t.diff_removed_word = Color::rgb(0xFFE6E8);
    t.diff_removed_gutter = Color::rgb(0xFAD0CF);
    t.diff_trailing_space = Color::rgb(0xFBE3C8);
    t.diff_mark = Color::rgb(0x767D8A);
    t.code_string = Color::rgb(0x8A4D12);
    return t;
}

Theme dark_theme() {
    Theme t;
    t.kind = ThemeKind::Dark;
    t.text_primary = Color::rgb(0xE6E8EC);
    t.text_secondary = Color::rgb(0xB2B8C3);
    t.text_muted = Color::rgb(0x959CA8);
    t.text_faint = Color::rgb(0x6C7380);
    t.accent = Color::rgb(0x3D6CE0);
    t.accent_subtle = Color::rgb(0x1D2740);
    t.surface_control = Color::rgb(0x15171C);
    t.surface_panel = Color::rgb(0x1E2127);
    t.border = Color::rgb(0x323741);
    t.success = Color::rgb(0x4CC46E);
    t.warning = Color::rgb(0xE0A43A);
    t.danger = Color::rgb(0xF0706A);
    t.info = Color::rgb(0x4FB3D9);
    t.code_keyword = Color::rgb(0xC29BFF);
    t.accent_text = Color::rgb(0x7AA2F7);
    t.lane_colors = {Color::rgb(0x0CA4EF), Color::rgb(0xFCA05D), Color::rgb(0x6ECD7C), Color::rgb(0xFEAEE0),
                     Color::rgb(0x47DADE), Color::rgb(0x9083E9), Color::rgb(0xEED453), Color::rgb(0xED6468)};
    t.diff_added_line = Color::rgb(0x112A19);
    t.diff_added_word = Color::rgb(0x0A3A17);
    t.diff_added_gutter = Color::rgb(0x1E4D2C);
    t.diff_removed_line = Color::rgb(0x2E1519);
    t.diff_removed_word = Color::rgb(0x5E0A10);
    t.diff_removed_gutter = Color::rgb(0x5C1F22);
    t.diff_trailing_space = Color::rgb(0x4A3315);
    t.diff_mark = Color::rgb(0x858C98);
    t.code_string = Color::rgb(0xE6B37A);
    return t;
}

Theme theme_for(ThemeKind kind) { return kind == ThemeKind::Dark ? dark_theme() : light_theme(); }

std::optional<ThemeKind> parse_theme_kind(std::string_view name) {
    if (name == "light") return ThemeKind::Light;
    if (name == "dark") return ThemeKind::Dark;
    return std::nullopt;
}

namespace {

// Each call may wait this long; two calls stay within the 300 ms a start-up can spare.
constexpr int PORTAL_TIMEOUT_MS = 150;

const QString PORTAL_SERVICE = QStringLiteral("org.freedesktop.portal.Desktop");
const QString PORTAL_PATH = QStringLiteral("/org/freedesktop/portal/desktop");
const QString SETTINGS_INTERFACE = QStringLiteral("org.freedesktop.portal.Settings");

// Without an address and without the per-user socket, libdbus would try to autolaunch a bus,
// which is slow and pointless for a preference.
bool session_bus_may_exist() {
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (address != nullptr && *address != '\0') return true;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime == nullptr || *runtime == '\0') return false;
    return QFileInfo::exists(QString::fromLocal8Bit(runtime) + QStringLiteral("/bus"));
}

// Read answers a variant holding a variant; ReadOne answers the value's variant directly.
std::optional<uint> color_scheme_from(QVariant value) {
    for (int depth = 0; depth < 4 && value.userType() == qMetaTypeId<QDBusVariant>(); ++depth) {
        value = qvariant_cast<QDBusVariant>(value).variant();
    }
    bool ok = false;
    uint scheme = value.toUInt(&ok);
    if (!ok) return std::nullopt;
    return scheme;
}

struct PortalAnswer {
    std::optional<uint> scheme;
    bool unknown_method = false;
};

PortalAnswer read_color_scheme(QDBusConnection& bus, const QString& method) {
    QDBusMessage call = QDBusMessage::createMethodCall(PORTAL_SERVICE, PORTAL_PATH, SETTINGS_INTERFACE, method);
    call << QStringLiteral("org.freedesktop.appearance") << QStringLiteral("color-scheme");
    QDBusMessage reply = bus.call(call, QDBus::Block, PORTAL_TIMEOUT_MS);
    if (reply.type() == QDBusMessage::ErrorMessage) {
        return {std::nullopt, reply.errorName() == QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod")};
    }
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return {};
    return {color_scheme_from(reply.arguments().first()), false};
}

}  // namespace

ThemeKind desktop_theme_kind() {
    if (!session_bus_may_exist()) return ThemeKind::Light;
    // QtDBus delivers replies through the application's machinery.
    detail::ensure_gui_application();
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return ThemeKind::Light;
    // ReadOne is the current method; portals older than version 2 only have Read.
    PortalAnswer answer = read_color_scheme(bus, QStringLiteral("ReadOne"));
    if (answer.unknown_method) answer = read_color_scheme(bus, QStringLiteral("Read"));
    std::optional<uint> scheme = answer.scheme;
    // 0 no preference, 1 prefer dark, 2 prefer light.
    return scheme == 1u ? ThemeKind::Dark : ThemeKind::Light;
}

}  // namespace toolkit
