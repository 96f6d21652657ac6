#!/usr/bin/python3
"""Drives kivo's windows for the end-to-end test through the accessibility bus (AT-SPI), as a
screen reader would: finds widgets by role and accessible name, presses buttons, fills text fields.
Qt exposes its widgets there when QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 is set for the program; the
session bus activates the accessibility bus on first use. Run as the session's user.

    ui_driver.py [--app NAME] [--timeout SECONDS] [--report-click] VERB SELECTOR... [ARG]

SELECTOR words select one widget, all must hold: name=TEXT (exact accessible name), contains=TEXT
(name contains), icontains=TEXT (the same without regard to case), role=ROLE (AT-SPI role name,
e.g. "push button", "text", "check box"), window=TEXT (inside a top-level window whose name
contains TEXT), index=N (the N-th match, from 0).

    dump                      prints the widget tree (role, name, screen extents)
    wait SELECTOR...              exits 0 once a matching widget exists
    gone SELECTOR...              exits 0 once none exists
    press SELECTOR...             runs the widget's first action ("Press", "Toggle")
    set-text SELECTOR... TEXT     replaces the text of an editable widget
    extents SELECTOR...           prints "X Y WIDTH HEIGHT" in screen coordinates (for xdotool)
    popup-press SELECTOR... -- COMMAND...
                              runs COMMAND (a click that opens a popup, e.g. xdotool), then presses
                              the widget inside the popup that appeared
    popup-wait SELECTOR... -- COMMAND...
                              the same, but only waits for the widget
Qt leaves popup windows (the tray icon's menu) out of the application's tree, so they are found
through the "showing" event they send when they open. --report-click prints "clicked_ms=N" (wall
clock, milliseconds since the epoch) once COMMAND has run: what the popup shows is kivo's state then.
Exit status: 0 done, 1 not found within the timeout, 2 usage.
"""

import subprocess
import sys
import time

import pyatspi
from gi.repository import Atspi, GLib

POLL_SECONDS = 0.05
REPORT_CLICK = False


def usage(text):
    print(f"ui_driver: {text}", file=sys.stderr)
    sys.exit(2)


def parse(argv):
    app, timeout = "kivo", 10.0
    args = list(argv)
    while args and args[0].startswith("--"):
        option = args.pop(0)
        if option == "--report-click":
            global REPORT_CLICK
            REPORT_CLICK = True
            continue
        if not args:
            usage(f"{option} needs a value")
        if option == "--app":
            app = args.pop(0)
        elif option == "--timeout":
            timeout = float(args.pop(0))
        else:
            usage(f"unknown option {option}")
    if not args:
        usage("no verb")
    verb = args.pop(0)
    selector, rest, command = {}, [], []
    if "--" in args:
        command = args[args.index("--") + 1:]
        args = args[:args.index("--")]
    for word in args:
        key, sep, value = word.partition("=")
        if sep and key in ("name", "contains", "icontains", "role", "window", "index") and not rest:
            selector[key] = value
        else:
            rest.append(word)
    return app, timeout, verb, selector, rest, command


def application(name):
    desktop = pyatspi.Registry.getDesktop(0)
    for i in range(desktop.childCount):
        child = desktop.getChildAtIndex(i)
        if child is not None and child.name == name:
            return child
    return None


def walk(node, depth=0, window=None):
    """Yields (depth, node, top-level window name) for the whole tree."""
    if node is None:
        return
    yield depth, node, window
    for i in range(node.childCount):
        child = node.getChildAtIndex(i)
        yield from walk(child, depth + 1, window if depth > 0 else (child.name if child else None))


def matches(node, window, selector):
    try:
        name = node.name or ""
        if "name" in selector and name != selector["name"]:
            return False
        if "contains" in selector and selector["contains"] not in name:
            return False
        if "icontains" in selector and selector["icontains"].casefold() not in name.casefold():
            return False
        if "role" in selector and node.getRoleName() != selector["role"]:
            return False
        if "window" in selector and selector["window"] not in (window or ""):
            return False
        return True
    except Exception:  # a widget that went away while we looked
        return False


def find(app_name, selector):
    app = application(app_name)
    if app is None:
        return None
    found = [node for depth, node, window in walk(app) if depth > 0 and matches(node, window, selector)]
    index = int(selector.get("index", "0"))
    return found[index] if index < len(found) else None


def wait_for(app_name, selector, timeout, present=True):
    deadline = time.monotonic() + timeout
    while True:
        node = find(app_name, selector)
        if (node is not None) == present:
            return node
        if time.monotonic() >= deadline:
            return None
        time.sleep(POLL_SECONDS)


def find_below(root, selector):
    found = [node for depth, node, window in walk(root, 1, root.name) if matches(node, window, selector)]
    index = int(selector.get("index", "0"))
    return found[index] if index < len(found) else None


def popup_find(app_name, selector, timeout, command, press):
    """Runs `command`, then looks for `selector` below each window that announced itself as shown."""
    # The program sends events only once it is on the accessibility bus (which our first use starts)
    # and has heard of a listener: wait for it to be there, register, and make one call to it, which
    # it answers after the registration's notice.
    app = wait_for_app(app_name, timeout)
    if app is None:
        print(f"ui_driver: {app_name} is not on the accessibility bus within {timeout:g} s", file=sys.stderr)
        return 1
    shown = []
    listener = Atspi.EventListener.new(lambda event: shown.append(event.source))
    listener.register("object:state-changed:showing")
    app.clear_cache()
    app.get_child_count()
    if subprocess.call(command) != 0:
        print(f"ui_driver: {command} failed", file=sys.stderr)
        return 1
    if REPORT_CLICK:
        print(f"clicked_ms={int(time.time() * 1000)}", flush=True)
    loop = GLib.MainLoop()
    deadline = time.monotonic() + timeout
    result = []

    def look():
        for source in list(shown):
            try:
                node = find_below(source, selector)
            except Exception:  # a window that closed again
                continue
            if node is not None:
                result.append(node)
                break
        if result or time.monotonic() >= deadline:
            loop.quit()
            return False
        return True

    GLib.timeout_add(int(POLL_SECONDS * 1000), look)
    loop.run()
    listener.deregister("object:state-changed:showing")
    if not result:
        print(f"ui_driver: no widget {selector} in a popup within {timeout:g} s", file=sys.stderr)
        return 1
    if not press:
        return 0
    action = result[0].queryAction()
    return 0 if action.nActions > 0 and action.doAction(0) else 1


def extents(node):
    box = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    return box.x, box.y, box.width, box.height


def main(argv):
    app_name, timeout, verb, selector, rest, command = parse(argv)
    if verb == "dump":
        app = wait_for_app(app_name, timeout)
        if app is None:
            return 1
        for depth, node, _ in walk(app):
            try:
                line = "  " * depth + f"{node.getRoleName()} {node.name!r}"
            except Exception:
                print("  " * depth + "(gone)")
                continue
            try:
                line += f" {extents(node)}"
            except Exception:  # the application itself has no place on screen
                pass
            print(line)
        return 0
    if not selector:
        usage(f"{verb} needs a widget")
    if verb in ("popup-press", "popup-wait"):
        if not command:
            usage(f"{verb} needs -- COMMAND")
        return popup_find(app_name, selector, timeout, command, press=verb == "popup-press")
    if verb == "gone":
        return 0 if wait_for(app_name, selector, timeout, present=False) is None else 1
    node = wait_for(app_name, selector, timeout)
    if node is None:
        print(f"ui_driver: no widget {selector} in {app_name} within {timeout:g} s", file=sys.stderr)
        return 1
    if verb == "wait":
        return 0
    if verb == "extents":
        print(*extents(node))
        return 0
    if verb == "press":
        action = node.queryAction()
        if action.nActions == 0:
            print(f"ui_driver: {selector} has no action", file=sys.stderr)
            return 1
        return 0 if action.doAction(0) else 1
    if verb == "set-text":
        if len(rest) != 1:
            usage("set-text needs one TEXT")
        return 0 if node.queryEditableText().setTextContents(rest[0]) else 1
    usage(f"unknown verb {verb}")
    return 2


def wait_for_app(app_name, timeout):
    deadline = time.monotonic() + timeout
    while True:
        app = application(app_name)
        if app is not None or time.monotonic() >= deadline:
            return app
        time.sleep(POLL_SECONDS)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
