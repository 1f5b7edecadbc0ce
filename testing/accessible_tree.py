"""Prints velk's accessible tree as AT-SPI gives it to a screen reader, as
JSON: for each object its role, name, description, states, text and
children. Waits up to ten seconds for velk to show a window whose name is the
first argument.

    accessible_tree.py WINDOW_NAME
"""
import json
import sys
import time

import pyatspi

WANTED_STATES = {"active", "editable", "focusable", "focused", "read only", "showing", "visible"}


def describe(accessible):
    try:
        text = accessible.queryText().getText(0, -1)
    except NotImplementedError:
        text = None
    states = sorted(s for s in (pyatspi.stateToString(x) for x in accessible.getState().getStates())
                    if s in WANTED_STATES)
    return {
        "role": accessible.getRoleName(),
        "name": accessible.name,
        "description": accessible.description,
        "states": states,
        "text": text,
        "children": [describe(accessible.getChildAtIndex(i)) for i in range(accessible.childCount)],
    }


def velk_window(name):
    for app in pyatspi.Registry.getDesktop(0):
        if app is None or app.name != "velk":
            continue
        for i in range(app.childCount):
            window = app.getChildAtIndex(i)
            if window is not None and window.name == name:
                return window
    return None


def main():
    deadline = time.monotonic() + 10
    while time.monotonic() < deadline:
        window = velk_window(sys.argv[1])
        if window is not None:
            json.dump(describe(window), sys.stdout, ensure_ascii=False)
            return 0
        time.sleep(0.1)
    print("no window named %r" % sys.argv[1], file=sys.stderr)
    return 1


if __name__ == "__main__":
    sys.exit(main())
