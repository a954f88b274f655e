// The themes' contrast targets and names, and the desktop's colour-scheme preference read from a
// settings portal of the test's own on a private session bus.

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "test_support.hpp"
#include "toolkit/theme.hpp"
#include "toolkit_fixtures.hpp"

namespace {

using namespace toolkit;
using namespace toolkit::test;
using gc::test::TempDir;

// Each row names two colours as pointers to members of Theme, so one table is applied to both
// palettes. A new pair needs only a row here and is then checked in light and dark alike.
TEST(Theme, TextAndStrongFillsMeetContrastTargets) {
    struct Pair {
        const char* name;
        Color Theme::*foreground;
        Color Theme::*background;
        double minimum;
    };
    // The minimums follow the WCAG AA ratios: 4.5 for normal text, 3.0 for large text and for
    // graphical marks. A colour may appear under both, as text_muted does: 4.5 on surface_panel
    // but 3.0 on surface_control.
    const Pair pairs[] = {
        {"text_primary on surface_panel", &Theme::text_primary, &Theme::surface_panel, 4.5},
        {"text_primary on surface_control", &Theme::text_primary, &Theme::surface_control, 4.5},
        {"text_secondary on surface_panel", &Theme::text_secondary, &Theme::surface_panel, 4.5},
        {"text_secondary on surface_control", &Theme::text_secondary, &Theme::surface_control, 4.5},
        {"text_muted on surface_panel", &Theme::text_muted, &Theme::surface_panel, 4.5},
        {"danger on surface_control", &Theme::danger, &Theme::surface_control, 4.5},
        {"danger on surface_panel", &Theme::danger, &Theme::surface_panel, 4.5},
        {"success on surface_panel", &Theme::success, &Theme::surface_panel, 4.5},
        {"white on accent", &Theme::white, &Theme::accent, 4.5},
        {"text_faint on surface_panel", &Theme::text_faint, &Theme::surface_panel, 3.0},
        {"accent on accent_subtle", &Theme::accent, &Theme::accent_subtle, 3.0},
        {"accent on surface_panel", &Theme::accent, &Theme::surface_panel, 3.0},
        // Links and text buttons, and the selected row's status letters and line counts.
        {"accent_text on surface_panel", &Theme::accent_text, &Theme::surface_panel, 4.5},
        {"accent_text on surface_control", &Theme::accent_text, &Theme::surface_control, 4.5},
        {"success on accent_subtle", &Theme::success, &Theme::accent_subtle, 4.5},
        {"danger on accent_subtle", &Theme::danger, &Theme::accent_subtle, 4.5},
        {"warning on accent_subtle", &Theme::warning, &Theme::accent_subtle, 4.5},
        {"text_secondary on accent_subtle", &Theme::text_secondary, &Theme::accent_subtle, 4.5},
        // Marks that carry state: the switch's off outline and knob, the detached-HEAD badge.
        {"text_muted on surface_control", &Theme::text_muted, &Theme::surface_control, 3.0},
        {"warning on surface_panel", &Theme::warning, &Theme::surface_panel, 3.0},
    };
    for (ThemeKind kind : {ThemeKind::Light, ThemeKind::Dark}) {
        Theme theme = theme_for(kind);
        // If theme_for returned the same palette for both kinds, the loop would measure one theme
        // twice and could still pass, so the kind is checked first.
        EXPECT_EQ(theme.kind, kind);
        for (const auto& p : pairs) {
            // EXPECT rather than ASSERT lets one run report every pair that falls short, each with
            // its name and theme.
            EXPECT_GE(wcag_contrast(theme.*p.foreground, theme.*p.background), p.minimum)
                << p.name << (kind == ThemeKind::Dark ? " (dark)" : " (light)");
        }
        EXPECT_GT(theme.padding, 0);
        EXPECT_GT(theme.min_text_width, 0);
    }
    EXPECT_NE(light_theme().surface_control, dark_theme().surface_control);
    EXPECT_EQ(parse_theme_kind("dark"), ThemeKind::Dark);
    EXPECT_EQ(parse_theme_kind("light"), ThemeKind::Light);
    // Matching is case-sensitive, and an unknown or empty name gives nullopt rather than a default
    // theme, leaving the fallback to the caller.
    EXPECT_EQ(parse_theme_kind("Dark"), std::nullopt);
    EXPECT_EQ(parse_theme_kind(""), std::nullopt);
}

// Both variables have to go: D-Bus clients commonly fall back to the socket named bus under
// XDG_RUNTIME_DIR when no address is set, and the developer's real desktop could then decide the
// result. They stay unset for the rest of the process.
TEST(Theme, DesktopPreferenceIsLightWithoutASessionBus) {
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    unsetenv("XDG_RUNTIME_DIR");
    EXPECT_EQ(desktop_theme_kind(), ThemeKind::Light);
}

// A settings portal of our own on a private bus: /usr/bin/python3 with dbus-python serves the
// colour scheme. Each call reads "MODE VALUE" from the file named by its first argument: mode
// "both" answers ReadOne and Read, "read-only" behaves as portals before version 2 (no ReadOne).
const char* FAKE_PORTAL = R"PY(
import os, sys
answers = sys.argv[1]
ready_r, ready_w = os.pipe()
pid = os.fork()
if pid:
    os.close(ready_w)
    os.read(ready_r, 1)
    print(pid, flush=True)
    os._exit(0)
os.close(ready_r)
import dbus, dbus.service, dbus.mainloop.glib
from gi.repository import GLib
dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
bus = dbus.bus.BusConnection(os.environ["DBUS_SESSION_BUS_ADDRESS"])
IFACE = "org.freedesktop.portal.Settings"
def answer(ns, key):
    if (ns, key) != ("org.freedesktop.appearance", "color-scheme"):
        raise dbus.exceptions.DBusException("no such key", name="org.freedesktop.portal.Error.NotFound")
    mode, value = open(answers).read().split()
    return mode, int(value)
class Settings(dbus.service.Object):
    @dbus.service.method(IFACE, in_signature="ss", out_signature="v")
    def Read(self, ns, key):
        mode, value = answer(ns, key)
        return dbus.UInt32(value, variant_level=1)
    @dbus.service.method(IFACE, in_signature="ss", out_signature="v")
    def ReadOne(self, ns, key):
        mode, value = answer(ns, key)
        if mode != "both":
            raise dbus.exceptions.DBusException("no ReadOne", name="org.freedesktop.DBus.Error.UnknownMethod")
        return dbus.UInt32(value)
name = dbus.service.BusName("org.freedesktop.portal.Desktop", bus)
Settings(bus, "/org/freedesktop/portal/desktop")
fd = os.open(os.devnull, os.O_RDWR)
for i in (0, 1, 2):
    os.dup2(fd, i)
os.write(ready_w, b"x")
GLib.MainLoop().run()
)PY";

TEST(Theme, DesktopPreferenceComesFromTheSettingsPortal) {
    bool have_python = gc::test::run_command({"/usr/bin/python3", "-c", "import dbus, gi"}, ".").status == 0;
    bool have_daemon = std::filesystem::exists("/usr/bin/dbus-daemon");
    if (!have_python || !have_daemon) GTEST_SKIP() << "needs dbus-daemon and /usr/bin/python3 with dbus-python";
    TempDir dir;
    // With --fork the command returns once the daemon runs in the background, so its pid must be
    // printed to be able to stop it later. The socket lies in the temporary directory, away from
    // the user's own session bus.
    auto daemon = gc::test::run_command({"/usr/bin/dbus-daemon", "--session", "--fork", "--print-address=1",
                                         "--print-pid=1", "--address=unix:path=" + (dir.path() / "bus").string()},
                                        dir.path());
    ASSERT_EQ(daemon.status, 0) << daemon.err;
    // Address and pid share descriptor 1, one per line, with the address first.
    std::istringstream lines(daemon.out);
    std::string address, daemon_pid;
    std::getline(lines, address);
    std::getline(lines, daemon_pid);
    // This must precede the portal's start, since the script takes the bus address from its
    // environment. desktop_theme_kind() below then finds the same bus.
    setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
    const auto answers = dir.path() / "answers";
    // The unnamed stream is destroyed at the end of the statement, which flushes and closes the
    // file before anything reads it.
    std::ofstream(answers) << "both 1";
    std::ofstream(dir.path() / "portal.py") << FAKE_PORTAL;
    // The script forks, and its parent prints the child's pid only after waiting on a pipe that
    // the child writes to once it owns the bus name and has registered its object. The first query
    // therefore doesn't race the portal's start.
    auto portal = gc::test::run_command({"/usr/bin/python3", (dir.path() / "portal.py").string(), answers.string()},
                                        dir.path());
    ASSERT_EQ(portal.status, 0) << portal.err;
    struct Case {
        std::string answer;
        ThemeKind expected;
    };
    const Case cases[] = {
        {"both 1", ThemeKind::Dark},
        {"both 2", ThemeKind::Light},
        {"both 0", ThemeKind::Light},
        {"read-only 1", ThemeKind::Dark},  // falls back to Read and unwraps its nested variant
        {"read-only 2", ThemeKind::Light},
    };
    for (const auto& c : cases) {
        // The portal opens this file on every call, so rewriting it changes the answer without a
        // restart. For "read-only 1", ReadOne raises UnknownMethod, Read returns 1 in a variant
        // within a variant, and the result must be Dark. As expectations alternate between rows,
        // an answer remembered from an earlier call would fail.
        std::ofstream(answers) << c.answer;
        EXPECT_EQ(desktop_theme_kind(), c.expected) << c.answer;
    }
    // Both processes run detached in the background, so they are ended by pid, the portal before
    // the bus it is connected to. stoi stops at the newline after the printed number.
    kill(std::stoi(portal.out), SIGTERM);
    kill(std::stoi(daemon_pid), SIGTERM);
}

}  // namespace
