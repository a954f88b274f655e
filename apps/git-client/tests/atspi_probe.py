"""Drives a window through the screen-reader interface, the way an assistive technology would.

Run inside its own session bus (dbus-run-session) with Debian's python3, which has pyatspi:

    atspi_probe.py WINDOW_PROGRAM
    atspi_probe.py --git-client GIT_CLIENT REPOSITORY

Starts a virtual X server, the accessibility bus and the window program, then reads the
window's accessibility tree over AT-SPI, asks for actions on its nodes and waits for the tree
to show their effect. Prints one line per observation and every event the window sent; the calling test compares them. Every
wait has a deadline; a deadline that passes ends the probe with "error: ..." and status 1.
"""

import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

WINDOW_NAME = "Probe Window"
DEADLINE = 20.0


class ProbeError(Exception):
    pass


def start_xvfb():
    read_end, write_end = os.pipe()
    server = subprocess.Popen(
        ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1280x800x24", "-nolisten", "tcp"],
        pass_fds=[write_end], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_end)
    number = b""
    with os.fdopen(read_end, "rb") as reader:
        while not number.endswith(b"\n"):
            byte = reader.read(1)
            if not byte:
                break
            number += byte
    if not number.strip():
        raise ProbeError("Xvfb reported no display")
    return server, ":" + number.decode().strip()


# Events the window sent, as "type | source role | source name | detail1", in arrival order.
EVENTS = []


def listen():
    import pyatspi

    def record(event):
        try:
            source = event.source
            # A child list change names the child; any other event its first detail.
            detail = event.any_data.name if event.type.startswith("object:children-changed") else event.detail1
            EVENTS.append("{} | {} | {} | {}".format(event.type, source.getRoleName(), source.name, detail))
        except Exception as problem:  # the source may be gone already
            EVENTS.append("{} | gone | {}".format(event.type, problem))

    for kind in ("object:children-changed", "object:property-change:accessible-name", "object:state-changed",
                 "focus:"):
        pyatspi.Registry.registerEventListener(record, kind)


def pump():
    from gi.repository import GLib
    context = GLib.MainContext.default()
    while context.iteration(False):
        pass


def wait_for(what, check):
    end = time.monotonic() + DEADLINE
    while True:
        pump()
        value = check()
        if value:
            return value
        if time.monotonic() > end:
            raise ProbeError("gave up waiting for " + what)
        time.sleep(0.1)


def describe(node, depth):
    import pyatspi
    states = node.getState()
    flags = [name for name, state in (("disabled", None), ("focusable", pyatspi.STATE_FOCUSABLE),
                                      ("focused", pyatspi.STATE_FOCUSED), ("selectable", pyatspi.STATE_SELECTABLE),
                                      ("selected", pyatspi.STATE_SELECTED),
                                      ("checked", pyatspi.STATE_CHECKED))
             if (state is not None and states.contains(state))
             or (state is None and not states.contains(pyatspi.STATE_ENABLED))]
    try:
        action = node.queryAction()
        actions = [action.getName(i) for i in range(action.nActions)]
    except NotImplementedError:
        actions = []
    line = "{}{} | {} | {} | {}".format("  " * depth, node.getRoleName(), node.name,
                                        ",".join(flags), ",".join(actions))
    try:
        text = node.queryText()
        line += " | text=" + text.getText(0, -1)
    except NotImplementedError:
        pass
    return line


def walk(node, depth=0):
    yield node, depth
    for index in range(node.childCount):
        child = node.getChildAtIndex(index)
        if child is not None:
            yield from walk(child, depth + 1)


def find_window(name=None):
    name = name or WINDOW_NAME
    import pyatspi
    desktop = pyatspi.Registry.getDesktop(0)
    for index in range(desktop.childCount):
        app = desktop.getChildAtIndex(index)
        if app is None:
            continue
        for child_index in range(app.childCount):
            window = app.getChildAtIndex(child_index)
            if window is not None and window.name == name:
                return window
    return None


def find(window, name):
    for node, _ in walk(window):
        if node.name == name:
            return node
    return None


def dump(title, window):
    print("== " + title)
    for node, depth in walk(window):
        print(describe(node, depth))


def do_action(node, wanted):
    action = node.queryAction()
    for index in range(action.nActions):
        if action.getName(index).lower() == wanted.lower():
            return action.doAction(index)
    raise ProbeError("no action {} on {}".format(wanted, node.name))


def has_state(node, state):
    return node is not None and node.getState().contains(state)


def probe():
    import pyatspi
    window = wait_for("the window on the accessibility bus", find_window)
    # The first frame fills the tree; until then the window has no children.
    wait_for("the first frame's nodes", lambda: find(window, "Press me"))
    dump("first frame", window)
    print("window description: " + window.description)

    button = find(window, "Press me")
    extent = button.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    frame = window.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    print("button at {},{} size {}x{} from the window".format(extent.x - frame.x, extent.y - frame.y,
                                                              extent.width, extent.height))

    print("press accepted: {}".format(do_action(button, "Press")))
    wait_for("the pressed label", lambda: find(window, "Pressed 1 times"))
    wait_for("the node that appears after a press", lambda: find(window, "Thank you"))

    text_input = find(window, "Name")
    print("focus accepted: {}".format(do_action(text_input, "SetFocus")))
    wait_for("the focused text input", lambda: has_state(find(window, "Name"), pyatspi.STATE_FOCUSED))

    print("press accepted: {}".format(do_action(find(window, "Pear"), "Press")))
    wait_for("the selected second item", lambda: has_state(find(window, "Pear"), pyatspi.STATE_SELECTED))
    # The disabled button lists its action; whether a press does anything is the application's call.
    print("press accepted: {}".format(do_action(find(window, "Unavailable"), "Press")))
    # Actions run in the order asked, so once the toggle shows checked the press above has run.
    print("toggle accepted: {}".format(do_action(find(window, "Wrap lines"), "Toggle")))
    wait_for("the checked toggle", lambda: has_state(find(window, "Wrap lines"), pyatspi.STATE_CHECKED))
    dump("after the actions", window)
    for event in EVENTS:
        print("event: " + event)


def probe_git_client():
    """Finds the commit button of the real program, then opens and stages a file by its row."""
    import pyatspi
    window = wait_for("the Git Client window on the accessibility bus", lambda: find_window("Git Client"))
    commit = wait_for("the commit button", lambda: find(window, "Commit staged changes"))
    print("commit button: " + describe(commit, 0))
    print("window description: " + window.description)
    row = wait_for("the row of other.txt", lambda: find(window, "Open other.txt diff, M"))
    print("row: " + describe(row, 0))
    print("press accepted: {}".format(do_action(row, "Press")))
    wait_for("the selected row", lambda: has_state(find(window, "Open other.txt diff, M"), pyatspi.STATE_SELECTED))
    print("selected: " + describe(find(window, "Open other.txt diff, M"), 0))
    print("press accepted: {}".format(do_action(find(window, "Stage other.txt"), "Press")))
    wait_for("the staged file's unstage button", lambda: find(window, "Unstage other.txt"))
    print("commit button: " + describe(find(window, "Commit staged changes"), 0))


def main():
    if sys.argv[1] == "--git-client":
        window_argv, steps = [sys.argv[2], sys.argv[3]], probe_git_client
    else:
        window_argv, steps = [sys.argv[1]], probe
    children = []
    launcher = None
    runtime = tempfile.mkdtemp(prefix="atspi-probe-")
    try:
        server, display = start_xvfb()
        children.append(server)
        environment = dict(os.environ, DISPLAY=display, XDG_RUNTIME_DIR=runtime,
                           QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1")
        environment.pop("QT_QPA_PLATFORM", None)
        # In a process group of its own: the launcher's bus daemon outlives a killed launcher.
        launcher = subprocess.Popen(["/usr/libexec/at-spi-bus-launcher", "--launch-immediately"], env=environment,
                                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
        children.append(launcher)
        os.environ.update(DISPLAY=display)
        # Listening before the window starts, so it knows from its first frame what to send.
        listen()
        window = subprocess.Popen(window_argv, env=environment, stdout=subprocess.PIPE,
                                  stderr=subprocess.PIPE, text=True)
        children.append(window)
        status = 0
        try:
            steps()
        except ProbeError as problem:
            print("error: " + str(problem))
            status = 1
        window.terminate()
        out, err = window.communicate(timeout=DEADLINE)
        for line in out.splitlines():
            print("window said: " + line)
        for line in err.splitlines():
            print("window error: " + line)
        print("window exit status: {}".format(window.returncode))
        return status
    except ProbeError as problem:
        print("error: " + str(problem))
        return 1
    finally:
        for child in reversed(children):
            if child is launcher:
                try:
                    os.killpg(child.pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
            if child.poll() is None:
                child.kill()
            child.wait()
        shutil.rmtree(runtime, ignore_errors=True)


if __name__ == "__main__":
    sys.stdout.reconfigure(line_buffering=True)
    sys.exit(main())
