#!/usr/bin/python3
# Reads the running trovix window through AT-SPI, as a screen reader does, for .ci/smoke.
#   a11y.py start          the fields and lists carry their labels' names, the buttons their
#                          texts, and the status slot reads "Ready"
#   a11y.py searched N     waits for the summary of a search that found N files, and reads
#                          the N entries as the items of the Files found list
# Exits 1 with a line on standard error when what is read differs.
import sys
import time

import pyatspi

TIMEOUT = 20.0


def walk(node):
    yield node
    for i in range(node.childCount):
        child = node.getChildAtIndex(i)
        if child is not None:
            yield from walk(child)


def application():
    desktop = pyatspi.Registry.getDesktop(0)
    for i in range(desktop.childCount):
        app = desktop.getChildAtIndex(i)
        if app is not None and app.name == "Trovix":
            return app
    return None


def status_slots(app):
    # The status bar is the frame holding exactly the two text slots.
    for node in walk(app):
        if node.getRoleName() == "frame" and node.childCount == 2:
            slots = [node.getChildAtIndex(i) for i in range(2)]
            if all(s is not None and s.getRoleName() == "label" for s in slots):
                return slots
    return None


def wait_for(what, probe):
    deadline = time.monotonic() + TIMEOUT
    last = None
    while time.monotonic() < deadline:
        try:
            last = probe()
            if last is True:
                return
        except Exception as error:  # the tree changes while it is read
            last = error
        time.sleep(0.1)
    sys.exit(f"a11y: {what} not seen within {TIMEOUT:.0f} s (last: {last!r})")


def check_start():
    def probe():
        app = application()
        if app is None:
            return "no application Trovix on the accessibility bus"
        names = {(n.getRoleName(), n.name) for n in walk(app)}
        wanted = [("text", "File name to search for:"),
                  ("text", "Text to search for (if any):"),
                  ("text", "Editor filespec:"),
                  ("list", "Drives to search:"),
                  ("list", "Files found:"),
                  ("check box", "All fixed disks"),
                  ("push button", "Search"),
                  ("push button", "Stop"),
                  ("menu item", "Exit")]
        missing = [w for w in wanted if w not in names]
        if missing:
            return f"missing {missing}"
        slots = status_slots(app)
        if slots is None or slots[1].name != "Ready":
            return f"status slots {slots and [s.name for s in slots]}"
        return True

    wait_for("the start-up window", probe)


def check_searched(count):
    summary = f"Search complete...{count} file(s) found in "

    def probe():
        slots = status_slots(application())
        texts = [s.name for s in slots] if slots else None
        if not (texts and texts[0].startswith(summary) and texts[1] == "Ready"):
            return texts
        files = next(n for n in walk(application())
                     if n.getRoleName() == "list" and n.name == "Files found:")
        items = [files.getChildAtIndex(i) for i in range(files.childCount)]
        names = [i.name for i in items if i is not None and i.getRoleName() == "list item"]
        if len(names) != count or not all(n.startswith(("0", "1")) for n in names):
            return names
        return True

    wait_for(f'"{summary}..."', probe)


if __name__ == "__main__":
    if sys.argv[1:] == ["start"]:
        check_start()
    elif len(sys.argv) == 3 and sys.argv[1] == "searched":
        check_searched(int(sys.argv[2]))
    else:
        sys.exit("usage: a11y.py start | searched N")
