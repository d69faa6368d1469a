#!/usr/bin/python3
# Reads the running trovix window through AT-SPI, as a screen reader does, for .ci/smoke.
#   a11y.py start          the fields and lists carry their labels' names, the buttons their
#                          texts, and the status slot reads "Ready"
#   a11y.py searched N     waits for the summary of a search that found N files, and reads
#                          the N entries as the items of the Files found list
#   a11y.py listen         registers for focus events and for every key stroke as Orca
#                          does, taking a moment over each press of Alt, says "listening"
#                          on standard output, and stays until killed
#   a11y.py menu NAME shown|hidden
#                          waits for the popup menu NAME to be shown or hidden
#   a11y.py option ITEM on|off
#                          waits for the Options menu's ITEM to be checked or not, then
#                          reads the status slots: no search has run
#   a11y.py focused ROLE NAME
#                          waits for the node ROLE NAME to have the focus
#   a11y.py working        waits for the status slot to read "Working" (a search runs)
#   a11y.py still-working  exits 1 unless a search still runs
#   a11y.py walk N         walks the whole tree N times and prints the milliseconds of each
#   a11y.py announced TEXT registers for changes of accessible names, as a screen reader
#                          does, says "listening", then prints the first changed name that
#                          starts with TEXT and exits
# Exits 1 with a line on standard error when what is read differs.
import sys
import time

import pyatspi
from gi.repository import GLib

TIMEOUT = 20.0
ALT_L, ALT_R = 0xFFE9, 0xFFEA  # key symbols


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
    # The status bar, named, holds exactly the two text slots.
    for node in walk(app):
        if (node.getRoleName() == "status bar" and node.name == "Status bar"
                and node.childCount == 2):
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
                  ("menu item", "Exit"),
                  ("push button", "Save file list"),
                  ("push button", "Display product information")]
        missing = [w for w in wanted if w not in names]
        if missing:
            return f"missing {missing}"
        unnamed = [n.getRoleName() for n in walk(app)
                   if n.getRoleName() == "push button" and not n.name]
        if unnamed:
            return f"unnamed {unnamed}"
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


def node_named(role, name):
    return next((n for n in walk(application())
                 if n.getRoleName() == role and n.name == name), None)


def check_menu(name, shown):
    def probe():
        menu = node_named("popup menu", name)
        if menu is None:
            return f"no menu {name}"
        showing = menu.getState().contains(pyatspi.STATE_SHOWING)
        return True if showing == shown else f"showing {showing}"

    wait_for(f"menu {name} {'shown' if shown else 'hidden'}", probe)


def check_option(item, on):
    def probe():
        node = node_named("menu item", item)
        if node is None:
            return f"no menu item {item}"
        checked = node.getState().contains(pyatspi.STATE_CHECKED)
        if checked != on:
            return f"checked {checked}"
        slots = status_slots(application())
        texts = [s.name for s in slots] if slots else None
        return True if texts == ["", "Ready"] else texts

    wait_for(f"{item} {'on' if on else 'off'} and no search", probe)


def check_focused(role, name):
    def probe():
        node = node_named(role, name)
        if node is None:
            return f"no {role} {name}"
        return True if node.getState().contains(pyatspi.STATE_FOCUSED) else "not focused"

    wait_for(f"the focus on {role} {name}", probe)


def check_working():
    def probe():
        slots = status_slots(application())
        texts = [s.name for s in slots] if slots else None
        return True if texts and texts[1] in ("Working", "") else texts

    wait_for("a search running", probe)


def listen():
    def on_focus(event):
        pass

    def on_key(event):
        # A moment over the Alt key, as a screen reader may take deciding whether it starts
        # one of its own commands: longer than the next key of a chord takes to come.
        if event.type == pyatspi.KEY_PRESSED_EVENT and event.id in (ALT_L, ALT_R):
            time.sleep(0.03)
        return False  # the key goes on to the program

    pyatspi.Registry.registerEventListener(on_focus, "focus:", "object:state-changed:focused")
    pyatspi.Registry.registerKeystrokeListener(
        on_key, mask=pyatspi.allModifiers(),
        kind=(pyatspi.KEY_PRESSED_EVENT, pyatspi.KEY_RELEASED_EVENT),
        synchronous=True, preemptive=True)
    print("listening", flush=True)
    pyatspi.Registry.start()


def announced(text):
    """Registers for the changes of accessible names a screen reader speaks, says
    "listening", and exits 0 once a change to a name starting with `text` is heard."""
    def on_name(event):
        # Qt sends the changed object with the event, not its new name.
        name = event.any_data if isinstance(event.any_data, str) else event.source.name
        if isinstance(name, str) and name.startswith(text):
            print(name, flush=True)
            pyatspi.Registry.stop()

    def give_up():
        print("nothing heard", flush=True)
        pyatspi.Registry.stop()
        sys.exit(1)

    pyatspi.Registry.registerEventListener(on_name, "object:property-change:accessible-name")
    GLib.timeout_add(int(TIMEOUT * 1000), give_up)
    print("listening", flush=True)
    pyatspi.Registry.start()


def timed_walks(times):
    app = application()
    if app is None:
        sys.exit("a11y: no application Trovix on the accessibility bus")
    for _ in range(times):
        start = time.monotonic()
        count = 0
        for node in walk(app):
            node.name
            node.getRoleName()
            count += 1
        print(f"{(time.monotonic() - start) * 1000:.1f} {count}", flush=True)


if __name__ == "__main__":
    if sys.argv[1:] == ["start"]:
        check_start()
    elif len(sys.argv) == 3 and sys.argv[1] == "searched":
        check_searched(int(sys.argv[2]))
    elif sys.argv[1:] == ["listen"]:
        listen()
    elif len(sys.argv) == 3 and sys.argv[1] == "announced":
        announced(sys.argv[2])
    elif len(sys.argv) == 4 and sys.argv[1] == "menu":
        check_menu(sys.argv[2], sys.argv[3] == "shown")
    elif len(sys.argv) == 4 and sys.argv[1] == "option":
        check_option(sys.argv[2], sys.argv[3] == "on")
    elif len(sys.argv) == 4 and sys.argv[1] == "focused":
        check_focused(sys.argv[2], sys.argv[3])
    elif sys.argv[1:] == ["working"]:
        check_working()
    elif sys.argv[1:] == ["still-working"]:
        slots = status_slots(application())
        sys.exit(0 if slots and slots[1].name in ("Working", "") else 1)
    elif len(sys.argv) == 3 and sys.argv[1] == "walk":
        timed_walks(int(sys.argv[2]))
    else:
        sys.exit("usage: a11y.py start | searched N | listen | menu NAME shown|hidden"
                 " | option ITEM on|off | focused ROLE NAME | working | still-working | walk N"
                 " | announced TEXT")
