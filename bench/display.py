#!/usr/bin/python3
# One search in the real window on a real display server, driven as a user drives it, for
# bench/display.sh: starts trovix, types the file specification (and the search text, with
# found text on), presses Enter and hears the summary through AT-SPI as a screen reader
# does (where no key can be sent, Search is pressed through AT-SPI and the time taken from
# the status "Working" heard); meanwhile pings the window every few milliseconds where the
# display server lets a client do so (X11's _NET_WM_PING, which the window answers from its
# event loop, as it answers a key). Prints one line: seconds from Enter to the summary, the longest ping round
# trip in milliseconds ("-" where none), the pump's own longest stall, the summary.
#   display.py x11|wayland TROVIX TREE FILESPEC [TEXT]
# Run inside a D-Bus session with the AT-SPI bus, and with DISPLAY or WAYLAND_DISPLAY set.
import os
import re
import subprocess
import sys
import threading
import time

import pyatspi
from gi.repository import GLib

# The smoke run's reader of the window: its walk of the tree and its finding of the program.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".ci"))
from a11y import application, walk  # noqa: E402

TIMEOUT = 120.0


def wait_until(what, probe, timeout=30.0):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        try:
            value = probe()
            if value:
                return value
        except Exception:  # the tree changes while it is read
            pass
        time.sleep(0.05)
    sys.exit(f"display: {what} not seen within {timeout:.0f} s")


def status_slots(app):
    """The message and status slots, once the status reads "Ready"."""
    for n in walk(app):
        if n.getRoleName() == "status bar" and n.childCount == 2:
            slots = [n.getChildAtIndex(i) for i in range(2)]
            if slots[1] is not None and slots[1].name == "Ready":
                return slots
    return None


def node(app, role, name):
    return next((n for n in walk(app) if n.getRoleName() == role and n.name == name), None)


class Pinger(threading.Thread):
    """Sends _NET_WM_PING to the window every `every` seconds from a connection of its own
    and times each answer; the window answers from its event loop, like a key."""

    def __init__(self, every=0.005):
        super().__init__(daemon=True)
        from Xlib import X, display, protocol
        self.X, self.protocol = X, protocol
        self.display = display.Display()
        self.root = self.display.screen().root
        # Qt answers to the root window for those selecting its structure events.
        self.root.change_attributes(event_mask=X.StructureNotifyMask)
        self.wm_protocols = self.display.intern_atom("WM_PROTOCOLS")
        self.ping = self.display.intern_atom("_NET_WM_PING")
        self.every = every
        self.window = None
        self.running = False
        self.stop = False
        self.longest = 0.0
        self.answers = 0

    def find(self):
        wid = subprocess.run(["xdotool", "search", "--sync", "--onlyvisible", "--name", "^Trovix$"],
                             check=True, capture_output=True, text=True).stdout.split()[0]
        self.window = self.display.create_resource_object("window", int(wid))

    def run(self):
        serial = 0
        while not self.stop:
            if not self.running:
                time.sleep(self.every)
                continue
            serial += 1
            sent = time.monotonic()
            event = self.protocol.event.ClientMessage(
                window=self.window, client_type=self.wm_protocols,
                data=(32, [self.ping, serial, self.window.id, 0, 0]))
            self.window.send_event(event, event_mask=0)
            self.display.flush()
            while not self.stop:
                answer = self.display.next_event()
                if (answer.type == self.X.ClientMessage and answer.client_type == self.wm_protocols
                        and answer.data[1][1] == serial):
                    break
            took = time.monotonic() - sent
            if self.running:
                self.longest = max(self.longest, took)
                self.answers += 1
            time.sleep(max(0.0, self.every - took))


def main():
    kind, trovix, tree, filespec = sys.argv[1:5]
    text = sys.argv[5] if len(sys.argv) > 5 else None
    env = dict(os.environ, TROVIX_DRIVE_C=tree, QT_ACCESSIBILITY="1",
               QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1", QT_QPA_PLATFORM="xcb" if kind == "x11"
               else "wayland", QT_LOGGING_RULES="trovix.pump.debug=true")
    process = subprocess.Popen([trovix], cwd=tree, env=env, stdout=subprocess.DEVNULL,
                               stderr=subprocess.PIPE, text=True)
    try:
        app = wait_until("Trovix on the accessibility bus", application)
        field = wait_until("the file name field",
                           lambda: node(app, "text", "File name to search for:"))
        message_slot, status_slot = wait_until("the status Ready", lambda: status_slots(app))
        pinger = None
        if kind == "x11":
            pinger = Pinger()
            pinger.find()
            pinger.start()
            subprocess.run(["xdotool", "search", "--sync", "--onlyvisible", "--name", "^Trovix$",
                            "windowfocus", "--sync"], check=True, stdout=subprocess.DEVNULL)
        if text is not None:
            found = wait_until("Display found text", lambda: node(app, "menu item",
                                                                  "Display found text"))
            found.queryAction().doAction(0)
        summary = {}

        def heard(event):
            # Qt sends the changed object, not its new name, with the event. Only the status
            # slot's few changes are read (each a request the window answers): "Working" as the
            # search begins, "Ready" just after the summary is shown as it ends. The progress
            # texts, many, are not read, so that the listener asks nothing of a busy window.
            arrived = time.monotonic()
            if event.source.path != status_slot.path:
                return
            name = event.source.name
            if name == "Working":
                summary.setdefault("began", arrived)
            elif name == "Ready" and "began" in summary:
                summary.setdefault("at", arrived)
                summary.setdefault("text", message_slot.name)

        pyatspi.Registry.registerEventListener(heard, "object:property-change:accessible-name")
        context = GLib.MainContext.default()
        while context.pending():
            context.iteration(False)
        if kind == "x11":
            # Typed as a user types, then Enter.
            subprocess.run(["xdotool", "type", "--delay", "5", filespec], check=True)
            if text is not None:
                subprocess.run(["xdotool", "key", "Tab"], check=True)
                subprocess.run(["xdotool", "type", "--delay", "5", text], check=True)
            # Enter pressed from a connection of this process's own (XTEST, as xdotool does),
            # so that the time starts when the key is sent, not before a program starts.
            from Xlib import X, XK, display
            from Xlib.ext import xtest
            keyboard = display.Display()
            enter = keyboard.keysym_to_keycode(XK.string_to_keysym("Return"))
            keyboard.sync()
            if pinger:
                pinger.running = True
            start = time.monotonic()
            xtest.fake_input(keyboard, X.KeyPress, enter)
            xtest.fake_input(keyboard, X.KeyRelease, enter)
            keyboard.flush()
        else:
            # No input can be injected into the headless compositor: the fields are filled and
            # Search is pressed through AT-SPI, as a screen reader's user does.
            field.queryEditableText().setTextContents(filespec)
            if text is not None:
                node(app, "text", "Text to search for (if any):").queryEditableText() \
                    .setTextContents(text)
            # Qt's press action holds the button down for 100 ms before it clicks: the search
            # is timed from its first act, the status "Working", heard as its summary is.
            search = node(app, "push button", "Search")
            start = time.monotonic()
            search.queryAction().doAction(0)
        deadline = start + TIMEOUT
        GLib.timeout_add(100, lambda: True)  # so the wait below looks at the deadline
        while "at" not in summary and time.monotonic() < deadline:
            context.iteration(True)
        if pinger:
            pinger.running = False
            pinger.stop = True
        if "at" not in summary:
            sys.exit("display: no summary heard")
        if kind != "x11":
            start = summary.get("began", start)
        seconds = summary["at"] - start
    finally:
        process.terminate()
        _, errors = process.communicate(timeout=30)
    if os.environ.get("TROVIX_BENCH_VERBOSE"):
        sys.stderr.write(errors)
    stalls = re.findall(r"longest stall ([0-9.]+) ms", errors)
    ping = f"{pinger.longest * 1000:.1f}" if pinger and pinger.answers else "-"
    print(f"{seconds:.6f} {ping} {stalls[-1] if stalls else '-'} {summary['text']}")


if __name__ == "__main__":
    main()
