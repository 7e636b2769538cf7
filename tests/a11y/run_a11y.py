#!/usr/bin/python3
"""The utility as a screen reader meets it: the real program with the virtual Orvel and the
local HTTPS host, on a private X display with its own session and AT-SPI buses, read through
the accessibility tree (pyatspi) and driven through it or by keyboard alone.

    run_a11y.py --build BUILD_DIR --road pages      every page's tree against the table below
    run_a11y.py --build BUILD_DIR --road keyboard   Tab, Enter and Escape from home to the end
"""

import argparse
import os
import re
import shutil
import signal
import sys
import traceback

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from desktop import Desktop, Failure, poll  # noqa: E402

APP_NAME = "Orvel firmware update utility"
NOTES = "Orvel firmware 2.1.0\n\n- Faster start-up\n- Fixes a rare USB reconnect issue"

# Roles that only group others: the walk looks through them unless they carry a name.
STRUCTURE = {"application", "frame", "layered pane", "filler", "panel", "window", "unknown"}

# --- the pages and what a screen reader finds on them, in reading order ---------------------
# (role, name); "?" before a role marks a node that may be absent (a scroll bar shows only
# when the window is too low for the page).

HOME_TOP = [
    ("heading", APP_NAME),
    ("label", "Version 2.0.3"),
    ("label", "Navigate to the Orvel's main menu, then plug in to the USB port."),
    ("label", "Select device from list to update."),
    ("push button", "Install from file…"),
    ("push button", "Refresh"),
]
FOOTER = [
    ("image", "Brindle"),
    ("push button", "Release Notes"),
    ("label", "Made by Brindle Ltd. Keep your Orvel plugged in while it updates."),
]
NO_DEVICES = [
    ("heading", "No devices found!"),
    ("label", "Try refreshing again..."),
    ("label", "Please put the Orvel in the menu before plugging it in."),
    ("label", "If the issue persists, check that the USB cable can pass data and is not \"charge only\"."),
]
# A tile is named by its title and the line under it: the port and its serial number.
TILE = "Orvel by Brindle Ltd, /dev/ttyACM0 · VO-000001"
UPDATE_PAGE_SCROLL = ("?scroll bar", "Update page")
ERROR_BUTTONS = [("push button", "Try again"), ("push button", "Go back"), ("push button", "Copy details")]


def driver_link(desktop):
    return f"https://127.0.0.1:{desktop.host_port}/files/drivers/OrvelDriverPackage.zip"


PAGES = {
    "home, no devices": lambda d: HOME_TOP + NO_DEVICES + FOOTER,
    "home, one Orvel": lambda d: HOME_TOP + [("push button", TILE)] + FOOTER,
    "home, firmware ready": lambda d: HOME_TOP + [
        ("label", "Firmware file ready: maker-fix.dfu. Connect your Orvel and press Refresh to install it."),
        ("push button", "Clear"),
    ] + NO_DEVICES + FOOTER,
    "release notes": lambda d: [
        ("dialog", "Release Notes", NOTES),
        ("heading", "Release Notes"),
        ("label", NOTES),
        ("?scroll bar", "Release notes"),
        ("push button", "OK"),
    ],
    "confirmation": lambda d: [
        ("dialog", "Are you sure that you want to update this device?",
         "Device information\nName: Orvel\nManufacturer: Brindle Ltd\nSerial Number: VO-000001"),
        ("heading", "Are you sure that you want to update this device?"),
        ("label", "Device information"),
        ("label", "Name: Orvel"),
        ("label", "Manufacturer: Brindle Ltd"),
        ("label", "Serial Number: VO-000001"),
        ("push button", "No, cancel."),
        ("push button", "Yes, update!"),
    ],
    "bootloader prompt": lambda d: [
        ("dialog", "Orvel bootloader detected.", "Your device is ready to update."),
        ("heading", "Orvel bootloader detected."),
        ("label", "Your device is ready to update."),
        ("push button", "cancel"),
        ("push button", "Yes, update!"),
    ],
    "preparing": lambda d: [
        UPDATE_PAGE_SCROLL,
        ("heading", "Preparing update..."),
        ("label", "Please wait while we prepare your Orvel to update..."),
        ("animation", "Working"),
    ] + FOOTER,
    "working": lambda d: [
        UPDATE_PAGE_SCROLL,
        ("heading", "Updating device..."),
        ("label", "This will take around 2 minutes..."),
        ("label", "Do not unplug your device."),
        ("progress bar", "Update progress", "0%"),
        ("label", "0%"),
    ] + FOOTER,
    "complete": lambda d: [
        UPDATE_PAGE_SCROLL,
        ("heading", "Update complete!"),
        ("label", "You may now unplug your Orvel device and close this application."),
        ("label", "Your Orvel will automatically reboot and will be ready soon..."),
        ("push button", "Home"),
        # Below Home: what the run proved, the restart's time and the hash as they came out.
        ("panel", "Update details"),
        ("label", re.compile("Written: [0-9,]+ bytes \u00b7 SHA-256 [0-9a-f]{12}\u2026[0-9a-f]{4}")),
        ("label", "Read back and compared"),
        ("label", re.compile(r"Your Orvel restarted \(serial VO-000001, /dev/ttyACM0\) after [0-9]+\.[0-9] s")),
        ("label", "USB release 1.00 \u2192 1.00"),
        ("push button", "Copy"),
    ] + FOOTER,
    "error: flashing failed": lambda d: [
        UPDATE_PAGE_SCROLL,
        ("heading", "Failed to update"),
        ("label", "An error occured while attempting to update your Orvel."),
        ("label", "If this issue persists, try rebooting your Orvel by holding down the middle button for 10 seconds."),
    ] + ERROR_BUTTONS + FOOTER,
    "error: no internet": lambda d: [
        UPDATE_PAGE_SCROLL,
        ("heading", "Internet connection required"),
        ("label", "An internet connection is required to carry out this update."),
        ("label", "Please ensure that you have a stable internet connection and try again..."),
    ] + ERROR_BUTTONS + FOOTER,
    "error: no driver": lambda d: [
        UPDATE_PAGE_SCROLL,
        ("heading", "Failed to start update"),
        ("label", "You may need to install the boot loader driver to install this update"),
        ("label", "To fix this, click the following link to download the package."),
        ("label", "1) Unzip the folder"),
        ("label", "2.1) Windows 10 and newer: double click OrvelDriver-Setup-2.exe"),
        ("label", "3) Reboot your computer"),
        ("label", "Return here when you're done!"),
        ("link", driver_link(d)),
        # The whole address needs more room than the card has on a small window.
        ("?scroll bar", "Driver package link"),
    ] + ERROR_BUTTONS + FOOTER,
}
DIALOG_PAGES = {"release notes", "confirmation", "bootloader prompt"}


# --- reading the tree ------------------------------------------------------------------------

class Tree:
    def __init__(self):
        import pyatspi  # after the desktop has set the buses in the environment
        from gi.repository import Atspi
        self.pyatspi = pyatspi
        self.Atspi = Atspi

    def app(self):
        desktop = self.pyatspi.Registry.getDesktop(0)
        for i in range(desktop.childCount):
            app = desktop.getChildAtIndex(i)
            if app is not None and app.name == APP_NAME:
                # Each walk asks the utility afresh rather than a cache of an earlier page.
                self.Atspi.Accessible.clear_cache(app)
                return app
        return None

    def nodes(self, root=None):
        """Every node under the utility's window, depth first, in the order a reader meets them."""
        root = root or self.app()
        if root is None:
            raise Failure("the utility is not on the accessibility bus")
        found = []

        def visit(node, depth):
            for i in range(node.childCount):
                child = node.getChildAtIndex(i)
                if child is None:
                    continue
                found.append((child, depth))
                visit(child, depth + 1)

        visit(root, 0)
        return found

    def state(self, node, name):
        return node.getState().contains(getattr(self.pyatspi, "STATE_" + name))

    def entry(self, node):
        role = node.getRoleName()
        if role in ("dialog", "progress bar"):
            third = node.description if role == "dialog" else self.value_text(node)
            return (role, node.name, third)
        return (role, node.name)

    def value_text(self, node):
        return f"{int(self.value(node))}%"

    def value(self, node):
        return node.queryValue().currentValue

    def content(self, nodes):
        return [self.entry(n) for n, _ in nodes
                if n.getRoleName() != "frame" and (n.getRoleName() not in STRUCTURE or n.name)]

    def dialog(self, nodes):
        """The dialog and its subtree, when one is open."""
        for i, (node, depth) in enumerate(nodes):
            if node.getRoleName() == "dialog":
                subtree = [(node, depth)]
                for other, d in nodes[i + 1:]:
                    if d <= depth:
                        break
                    subtree.append((other, d))
                return subtree
        return []

    def find(self, role, name, nodes=None):
        for node, _ in nodes if nodes is not None else self.nodes():
            if node.getRoleName() == role and node.name == name:
                return node
        return None

    def focused(self):
        """The node with the keyboard focus: the innermost of those that report it (a focus
        scope around the focused item reports it too)."""
        focused = [node for node, _ in self.nodes() if self.state(node, "FOCUSED")]
        return focused[-1] if focused else None

    def press(self, role, name):
        node = poll(f'[{role}] "{name}"', lambda: self.find(role, name))
        action = node.queryAction()
        for i in range(action.nActions):
            if action.getName(i).lower() == "press":
                action.doAction(i)
                return
        raise Failure(f'[{role}] "{name}" has no press action')

    def listen_for_values(self):
        """Starts counting value-changed events, as a screen reader receives them."""
        from gi.repository import GLib
        self.value_events = []
        self.context = GLib.MainContext.default()

        def heard(event):
            try:
                self.value_events.append(event.source.getRoleName())
            except Exception:  # the source went before the event was read
                self.value_events.append(None)

        self.value_listener = heard
        self.pyatspi.Registry.registerEventListener(heard, "object:property-change:accessible-value")

    def dispatch_events(self):
        while self.context.iteration(False):
            pass

    def key(self, keysym):
        self.pyatspi.Registry.generateKeyboardEvent(keysym, None, self.pyatspi.KEY_SYM)


def matches(actual, expected):
    """actual equals expected, where entries marked "?" may be missing. Those are scroll bars,
    which the accessibility tree lists where it met them first: they may stand anywhere."""
    optional = [(want[0].lstrip("?"),) + tuple(want[1:]) for want in expected if want[0].startswith("?")]
    required = [want for want in expected if not want[0].startswith("?")]
    rest = list(actual)
    for want in optional:
        if want in rest:
            rest.remove(want)
    return len(rest) == len(required) and all(same(got, want) for got, want in zip(rest, required))


def same(got, want):
    """An entry as expected; a name given as a pattern matches it whole (a time, a hash)."""
    if len(got) != len(want):
        return False
    return all(w.fullmatch(g) is not None if isinstance(w, re.Pattern) else g == w for g, w in zip(got, want))


def problems(tree, nodes):
    """Controls that a screen reader could reach but not name."""
    found = []
    for node, _ in nodes:
        role = node.getRoleName()
        if role in STRUCTURE and role != "dialog":
            continue
        if tree.state(node, "FOCUSABLE") and not node.name.strip():
            found.append(f"unnamed focusable [{role}]")
        if role in ("scroll bar", "dialog", "link", "push button", "progress bar") and not node.name.strip():
            found.append(f"unnamed [{role}]")
    return found


def check_page(tree, desktop, page):
    expected = PAGES[page](desktop)
    seen = {}

    def settled():
        nodes = tree.nodes()
        shown = tree.dialog(nodes) if page in DIALOG_PAGES else nodes
        seen["actual"] = tree.content(shown)
        seen["all"] = [("  " * depth) + str(tree.entry(n)) for n, depth in nodes]
        seen["problems"] = problems(tree, nodes)
        frames = [n.name for n, _ in nodes if n.getRoleName() == "frame"]
        if frames != [APP_NAME]:
            seen["problems"].append(f"windows {frames}, not one named {APP_NAME!r}")
        return matches(seen["actual"], expected) and not seen["problems"]

    try:
        poll(f'the page "{page}"', settled, timeout=20)
    except Failure as failure:
        lines = [f'page "{page}": the tree does not read as expected ({failure})']
        lines += ["  expected:"] + [f"    {e}" for e in expected]
        lines += ["  found:"] + [f"    {a}" for a in seen.get("actual", [])]
        lines += [f"  {p}" for p in seen.get("problems", [])]
        if page in DIALOG_PAGES:
            lines += ["  the whole tree:"] + [f"    {a}" for a in seen.get("all", [])]
        raise Failure("\n".join(lines))
    print(f"ok   {page}: {len(seen['actual'])} nodes as expected", flush=True)


def check_no_home_under(tree):
    """The home screen's texts and controls are not in the tree under the update screen."""
    home = {name for _, name in HOME_TOP + NO_DEVICES} | {TILE}
    leaked = [tree.entry(n) for n, _ in tree.nodes() if n.name in home and n.getRoleName() != "frame"]
    if leaked:
        raise Failure(f"the home screen is still in the tree under the update screen: {leaked}")


# --- the roads -------------------------------------------------------------------------------

def wait_for_page(tree, role, name, timeout=30):
    poll(f'[{role}] "{name}"', lambda: tree.find(role, name), timeout=timeout)


def confirm_update(tree):
    tree.press("push button", TILE)
    wait_for_page(tree, "dialog", "Are you sure that you want to update this device?")
    tree.press("push button", "Yes, update!")


def road_pages(desktop, tree):
    desktop.set_device(mode="absent", bootloader_delay_ms=300, poll_timeout_ms=0)
    # Started in a folder with one firmware file of the owner's: the chooser opens there.
    owner = os.path.join(desktop.dir, "owner")
    os.makedirs(owner, exist_ok=True)
    shutil.copy(os.path.join(desktop.host_dir, "Orvel.dfu"), os.path.join(owner, "maker-fix.dfu"))
    desktop.start_app(cwd=owner)
    poll("the utility on the accessibility bus", tree.app, timeout=60)
    check_page(tree, desktop, "home, no devices")

    # Chosen with no Orvel there, the file waits, and the home screen says so.
    tree.press("push button", "Install from file…")
    wait_for_page(tree, "dialog", "Choose a firmware file")
    # The system's chooser (Qt's own here) opens on the folder's one file, which Return takes.
    wait_for_page(tree, "label", "maker-fix.dfu")
    poll("the window to take the keyboard", lambda: desktop.focus_window(APP_NAME)
         and tree.state(tree.nodes()[0][0], "ACTIVE"))
    tree.key(RETURN)
    poll("the chooser to close", lambda: tree.find("dialog", "Choose a firmware file") is None)
    check_page(tree, desktop, "home, firmware ready")
    tree.press("push button", "Clear")
    check_page(tree, desktop, "home, no devices")

    tree.press("push button", "Release Notes")
    check_page(tree, desktop, "release notes")
    tree.press("push button", "OK")
    poll("the release notes to close", lambda: tree.find("dialog", "Release Notes") is None)

    desktop.set_device(mode="bootloader")
    tree.press("push button", "Refresh")
    check_page(tree, desktop, "bootloader prompt")
    tree.press("push button", "cancel")
    poll("the prompt to close", lambda: tree.find("dialog", "Orvel bootloader detected.") is None)

    desktop.set_device(mode="normal")
    tree.press("push button", "Refresh")
    check_page(tree, desktop, "home, one Orvel")
    tree.press("push button", TILE)
    check_page(tree, desktop, "confirmation")
    tree.press("push button", "No, cancel.")

    # Preparing, held while the firmware download waits for the host; working, held while
    # the bootloader has not shown up yet; then the flashing with its progress, to the end.
    desktop.set_device(bootloader_delay_ms=600000)
    open(os.path.join(desktop.host_dir, "hold"), "w").close()
    desktop.set_routes({"/files/firmware/Orvel.dfu": {"body_file": "Orvel.dfu", "hold_while": "hold"}})
    confirm_update(tree)
    check_page(tree, desktop, "preparing")
    check_no_home_under(tree)
    os.remove(os.path.join(desktop.host_dir, "hold"))
    check_page(tree, desktop, "working")
    check_no_home_under(tree)
    tree.listen_for_values()
    desktop.set_device(poll_timeout_ms=30, bootloader_at=0)
    values = []

    def progressed():
        tree.dispatch_events()
        bar = tree.find("progress bar", "Update progress")
        if bar is not None:
            value = tree.value(bar)
            if not values or values[-1] != value:
                values.append(value)
        return tree.find("heading", "Update complete!")

    poll("the flashing to end", progressed, timeout=120, interval=0.05)
    # dfu-util counts twice, erasing then writing, each phase from 0 to 100. The walk only
    # samples the value; a screen reader hears each change as an event.
    tree.dispatch_events()
    heard = tree.value_events
    rises = sum(1 for a, b in zip(values, values[1:]) if b > a)
    if values[:1] != [0] or rises < 1 or not all(0 <= v <= 100 for v in values):
        raise Failure(f"the progress bar's value did not follow the run: {values}")
    if len(heard) < 10 or any(role not in ("progress bar", None) for role in heard):
        raise Failure(f"value changes heard from {heard}, not from the progress bar as it ran")
    print(f"ok   progress bar values read: {values}; value changes heard: {len(heard)}", flush=True)
    check_page(tree, desktop, "complete")
    check_no_home_under(tree)
    tree.press("push button", "Home")
    check_page(tree, desktop, "home, one Orvel")

    # Flashing failed: the device reports an erase error.
    desktop.set_device(bootloader_delay_ms=300, poll_timeout_ms=0, fault="erase-error")
    desktop.set_routes({})
    confirm_update(tree)
    check_page(tree, desktop, "error: flashing failed")
    check_no_home_under(tree)
    tree.press("push button", "Go back")
    check_page(tree, desktop, "home, one Orvel")

    # No internet: the host has no firmware. The failed device is plugged in afresh first.
    desktop.set_device(fault=None, mode="normal")
    desktop.set_routes({"/files/firmware/Orvel.dfu": {"status": 404, "body_text": "Not found"}})
    tree.press("push button", "Refresh")
    check_page(tree, desktop, "home, one Orvel")
    confirm_update(tree)
    check_page(tree, desktop, "error: no internet")
    tree.press("push button", "Go back")
    check_page(tree, desktop, "home, one Orvel")

    # No driver: the bootloader never shows; the 32-second wait at a hundredth of its length.
    desktop.set_routes({})
    desktop.set_device(fault="no-bootloader", mode="normal")
    desktop.start_app(time_scale=0.01)
    poll("the utility on the accessibility bus", tree.app, timeout=60)
    check_page(tree, desktop, "home, one Orvel")
    confirm_update(tree)
    check_page(tree, desktop, "error: no driver")
    check_no_home_under(tree)


TAB, RETURN, ESCAPE = 0xFF09, 0xFF0D, 0xFF1B


def focus_on(tree, role, name, timeout=20):
    def on():
        node = tree.focused()
        return node is not None and node.getRoleName() == role and node.name == name

    try:
        poll(f'keyboard focus on [{role}] "{name}"', on, timeout=timeout)
    except Failure:
        node = tree.focused()
        where = tree.entry(node) if node is not None else None
        raise Failure(f'keyboard focus is on {where}, not on [{role}] "{name}"')


def focus_in_dialog(tree, name):
    def inside():
        nodes = tree.nodes()
        subtree = tree.dialog(nodes)
        return subtree and subtree[0][0].name == name and any(tree.state(n, "FOCUSED") for n, _ in subtree)

    poll(f'keyboard focus in the dialog "{name}"', inside)


def road_keyboard(desktop, tree):
    desktop.set_device(mode="normal", bootloader_delay_ms=300, poll_timeout_ms=0)
    desktop.start_app()
    poll("the utility on the accessibility bus", tree.app, timeout=60)
    wait_for_page(tree, "push button", TILE)
    poll("the window to take the keyboard", lambda: desktop.focus_window(APP_NAME)
         and tree.state(tree.nodes()[0][0], "ACTIVE"))

    tree.key(TAB)
    focus_on(tree, "push button", "Install from file…")
    tree.key(TAB)
    focus_on(tree, "push button", "Refresh")
    tree.key(TAB)
    focus_on(tree, "push button", TILE)
    tree.key(TAB)
    focus_on(tree, "push button", "Release Notes")
    # The release notes open with the focus inside; Escape closes them and the focus returns.
    tree.key(RETURN)
    focus_in_dialog(tree, "Release Notes")
    tree.key(ESCAPE)
    poll("the release notes to close", lambda: tree.find("dialog", "Release Notes") is None)
    focus_on(tree, "push button", "Release Notes")

    tree.key(TAB)
    focus_on(tree, "push button", "Install from file…")
    tree.key(TAB)
    focus_on(tree, "push button", "Refresh")
    tree.key(TAB)
    focus_on(tree, "push button", TILE)
    title = "Are you sure that you want to update this device?"
    tree.key(RETURN)
    focus_in_dialog(tree, title)
    tree.key(ESCAPE)
    poll("the confirmation to close", lambda: tree.find("dialog", title) is None)
    focus_on(tree, "push button", TILE)

    tree.key(RETURN)
    focus_in_dialog(tree, title)
    tree.key(TAB)
    focus_on(tree, "push button", "No, cancel.")
    tree.key(TAB)
    focus_on(tree, "push button", "Yes, update!")
    # The download waits for the host until the preparing view has been checked.
    open(os.path.join(desktop.host_dir, "hold"), "w").close()
    desktop.set_routes({"/files/firmware/Orvel.dfu": {"body_file": "Orvel.dfu", "hold_while": "hold"}})
    tree.key(RETURN)

    # Each view takes the focus with its heading as it shows; the run ends on completion.
    headings = ["Preparing update...", "Updating device...", "Update complete!"]
    focus_on(tree, "heading", headings[0])
    check_no_home_under(tree)
    seen = [headings[0]]
    os.remove(os.path.join(desktop.host_dir, "hold"))

    def followed():
        node = tree.focused()
        # A view's heading being destroyed as the next view loads can still be walked, focused
        # and with no name left; every heading of ours has a text, so an empty one is that. The
        # name is read once: it can go between two reads.
        name = node.name if node is not None and node.getRoleName() == "heading" else ""
        if name and (not seen or seen[-1] != name):
            seen.append(name)
        return seen and seen[-1] == "Update complete!"

    poll("the focus on \"Update complete!\"", followed, timeout=120, interval=0.05)
    if seen != headings:
        raise Failure(f"the focus went through {seen}, not {headings}")
    print(f"ok   focus followed the views: {seen}", flush=True)
    if desktop.device("mode") != "normal":
        raise Failure(f"the device ended in mode {desktop.device('mode')!r}")

    tree.key(TAB)
    focus_on(tree, "push button", "Home")
    tree.key(RETURN)
    wait_for_page(tree, "push button", TILE)
    check_page(tree, desktop, "home, one Orvel")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--road", choices=("pages", "keyboard"), required=True)
    args = parser.parse_args()
    road = road_pages if args.road == "pages" else road_keyboard
    # Stopped from outside (a time-out): tear the desktop down all the same.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit("stopped"))
    desktop = Desktop(args.build)
    try:
        with desktop:
            desktop.start_host()
            try:
                road(desktop, Tree())
            except BaseException:
                print("the utility's output:\n" + desktop.utility_output()[-4000:], file=sys.stderr)
                raise
    except Failure as failure:
        print(f"FAIL {failure}", file=sys.stderr)
        return 1
    except Exception:
        traceback.print_exc()
        return 1
    print(f"PASS {args.road}", flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
