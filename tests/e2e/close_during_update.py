#!/usr/bin/env python3
"""End to end: the utility is asked to end while dfu-util writes, and no write is cut in half.

The real utility (the demo build: the product pointed at a local HTTPS host), the real
dfu-util and the virtual Orvel, on an X display (run under tests/tools/with-display.sh).
The update is started by keyboard as a user would (Tab past "Install from file…" and
Refresh to the device, Enter, Tab to "Yes, update!", Enter), through XTEST. Once dfu-util prints its progress, each case ends
the utility in its own way:

  close-anyway  the window's close button (WM_DELETE_WINDOW): the question opens and the
                write goes on; then Tab to "Close anyway" and Enter: the owner's explicit
                choice ends the tool, and the Orvel is left in its bootloader
  sigterm       SIGTERM to the utility: the write is finished first, then the window closes
  sigint        SIGINT to the utility: the same
  sigkill       SIGKILL to the utility: dfu-util finishes the write on its own
  busy          while the window writes, `--update` on the command line is refused (exit 7),
                naming the window
  session-end   the desktop's session manager (XSMP) ends the session, as a logout does: the
                window closes without asking, and dfu-util finishes the write on its own
  session-cancelled
                the session manager asks to save for a logout, then the logout is cancelled;
                a close afterwards asks the question as before (then "Close anyway")

Then the utility must have exited, no process started from this run may be left (found by
the process list: anything with this case's device directory in its environment), and the
run's folder must be gone.

    close_during_update.py --utility BIN --lib LIB --host HOST_SCRIPT --work DIR
                           --session-manager BIN [--case NAME]
"""

import ctypes
import os
import queue
import shutil
import signal
import subprocess
import sys
import threading
import time
from pathlib import Path

import case_driver
from case_driver import Failed

TITLE = b"Orvel firmware update utility"
# Bounds for waits that end far sooner; not measures of anything.
LIMIT_S = 60


class XDisplay:
    """Just enough Xlib and XTEST to find the window, close it and type."""

    class ClientMessage(ctypes.Structure):
        _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                    ("display", ctypes.c_void_p), ("window", ctypes.c_ulong),
                    ("message_type", ctypes.c_ulong), ("format", ctypes.c_int),
                    ("data", ctypes.c_long * 5), ("pad", ctypes.c_long * 16)]

    def __init__(self):
        self.x = ctypes.CDLL("libX11.so.6")
        self.xtst = ctypes.CDLL("libXtst.so.6")
        self.x.XOpenDisplay.restype = ctypes.c_void_p
        self.x.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.x.XDefaultRootWindow.restype = ctypes.c_ulong
        self.x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        self.x.XQueryTree.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong),
                                      ctypes.POINTER(ctypes.c_ulong),
                                      ctypes.POINTER(ctypes.POINTER(ctypes.c_ulong)),
                                      ctypes.POINTER(ctypes.c_uint)]
        self.x.XFetchName.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_char_p)]
        self.x.XInternAtom.restype = ctypes.c_ulong
        self.x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
        self.x.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                                      ctypes.c_void_p]
        self.x.XSetInputFocus.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_ulong]
        self.x.XStringToKeysym.restype = ctypes.c_ulong
        self.x.XStringToKeysym.argtypes = [ctypes.c_char_p]
        self.x.XKeysymToKeycode.restype = ctypes.c_ubyte
        self.x.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
        self.x.XFlush.argtypes = [ctypes.c_void_p]
        self.x.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
        self.xtst.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
        self.dpy = self.x.XOpenDisplay(None)
        if not self.dpy:
            raise Failed("no X display")

    def find_window(self):
        root = self.x.XDefaultRootWindow(self.dpy)
        r, p, n = ctypes.c_ulong(), ctypes.c_ulong(), ctypes.c_uint()
        children = ctypes.POINTER(ctypes.c_ulong)()
        if not self.x.XQueryTree(self.dpy, root, ctypes.byref(r), ctypes.byref(p), ctypes.byref(children),
                                 ctypes.byref(n)):
            return None
        for i in range(n.value):
            name = ctypes.c_char_p()
            if self.x.XFetchName(self.dpy, children[i], ctypes.byref(name)) and name.value == TITLE:
                return children[i]
        return None

    def focus(self, window):
        self.x.XSetInputFocus(self.dpy, window, 2, 0)  # RevertToParent, CurrentTime
        self.x.XSync(self.dpy, 0)

    def key(self, name):
        code = self.x.XKeysymToKeycode(self.dpy, self.x.XStringToKeysym(name.encode()))
        self.xtst.XTestFakeKeyEvent(self.dpy, code, 1, 0)
        self.xtst.XTestFakeKeyEvent(self.dpy, code, 0, 0)
        self.x.XSync(self.dpy, 0)
        time.sleep(0.3)  # one key at a time, as typed

    def close(self, window):
        """What a window manager sends for the window's close button."""
        event = self.ClientMessage()
        event.type = 33  # ClientMessage
        event.window = window
        event.message_type = self.x.XInternAtom(self.dpy, b"WM_PROTOCOLS", 0)
        event.format = 32
        event.data[0] = self.x.XInternAtom(self.dpy, b"WM_DELETE_WINDOW", 0)
        self.x.XSendEvent(self.dpy, window, 0, 0, ctypes.byref(event))
        self.x.XSync(self.dpy, 0)


class SessionManager:
    """tests/e2e/session_manager.c: ends or cancels a logout, as a desktop does."""

    def __init__(self, binary):
        self.proc = subprocess.Popen([binary], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.address = self.proc.stdout.readline().strip()
        if not self.address:
            raise Failed("the session manager did not start")
        self.events = queue.Queue()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.proc.stdout:
            self.events.put(line.strip())

    def send(self, command):
        self.proc.stdin.write(command + "\n")
        self.proc.stdin.flush()

    def wait(self, event):
        deadline = time.monotonic() + LIMIT_S
        while time.monotonic() < deadline:
            try:
                if self.events.get(timeout=0.5) == event:
                    return
            except queue.Empty:
                pass
        raise Failed(f"the session manager saw no {event}")

    def stop(self):
        self.proc.stdin.close()
        try:
            self.proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.proc.kill()


class Utility:
    """The utility as a process, its console lines read as they come."""

    def __init__(self, opts, case_dir, authority, ca_file, session=None):
        self.case_dir = case_dir
        self.device = case_dir / "device"
        self.tmp = case_dir / "tmp"
        self.state = case_dir / "state"
        for d in (self.device, self.tmp, self.state):
            d.mkdir(parents=True)
        (self.device / "mode").write_text("normal\n")
        (self.device / "bootloader-delay-ms").write_text("300\n")
        # A slow device, so that the write lasts while each case does its part.
        (self.device / "poll-timeout-ms").write_text("60\n")
        self.firmware = (Path(opts.work) / "host" / "Orvel.dfu").read_bytes()
        # Buses of this case's own, that cannot be reached: no bus is autolaunched for the
        # window (it would outlive the case), and the machine's logind is not asked.
        self.env = dict(os.environ, LD_PRELOAD=opts.lib, VIRTUAL_ORVEL_DIR=str(self.device),
                        ORVEL_DEMO_WEB_AUTHORITY=authority, ORVEL_DEMO_CA_FILE=ca_file,
                        TMPDIR=str(self.tmp), XDG_STATE_HOME=str(self.state), QT_QPA_PLATFORM="xcb",
                        DBUS_SESSION_BUS_ADDRESS=f"unix:path={case_dir}/no-session-bus",
                        DBUS_SYSTEM_BUS_ADDRESS=f"unix:path={case_dir}/no-system-bus")
        self.env.pop("XDG_RUNTIME_DIR", None)
        self.env.pop("SESSION_MANAGER", None)
        if session:
            self.env["SESSION_MANAGER"] = session.address
        self.proc = subprocess.Popen([opts.utility], env=self.env, stdin=subprocess.DEVNULL,
                                     stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        self.lines = []
        self.incoming = queue.Queue()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.proc.stdout:
            self.incoming.put(line.rstrip("\n"))
        self.incoming.put(None)

    def wait_line(self, test, what):
        """Waits for a console line that passes test; returns it."""
        for line in self.lines:
            if test(line):
                return line
        deadline = time.monotonic() + LIMIT_S
        while time.monotonic() < deadline:
            try:
                line = self.incoming.get(timeout=0.5)
            except queue.Empty:
                continue
            if line is None:
                raise Failed(f"the utility ended before {what}:\n" + "\n".join(self.lines[-30:]))
            self.lines.append(line)
            print("  | " + line, flush=True)
            if test(line):
                return line
        raise Failed(f"no {what} within {LIMIT_S} s")

    def tool_lines(self):
        return sum(1 for line in self.lines if line.startswith("stdout: "))

    def ours(self):
        """Processes that carry this case's device directory in their environment."""
        return case_driver.processes_of(self.device)

    def wait_until_alone(self):
        """Waits until no process of this case is left (the tool may finish after us)."""
        deadline = time.monotonic() + LIMIT_S
        while self.ours() and time.monotonic() < deadline:
            time.sleep(0.1)
        left = self.ours()
        if left:
            raise Failed(f"processes left: {left}")

    def expect_written(self, mode="normal"):
        flash = (self.device / "flash.bin").read_bytes()
        body = self.firmware[:-16]
        if flash[:len(body)] != body:
            raise Failed("the flash does not hold the firmware byte for byte")
        # The leave is the run's last step: wait for it (bounded).
        deadline = time.monotonic() + LIMIT_S
        while (self.device / "mode").read_text().strip() != mode and time.monotonic() < deadline:
            time.sleep(0.05)
        found = (self.device / "mode").read_text().strip()
        if found != mode:
            raise Failed(f"device mode {found} after the write, wanted {mode}")

    def run_folders(self):
        """What the runs left in the temporary folder (Qt keeps a runtime-root of its own
        there when there is no runtime folder)."""
        return [str(p) for p in self.tmp.glob("orvel-updater-*")]


def start_writing(opts, x, utility):
    utility.wait_line(lambda l: "SerialPort(/dev/ttyACM0)" in l, "device in the list")
    window = None
    deadline = time.monotonic() + LIMIT_S
    while window is None and time.monotonic() < deadline:
        window = x.find_window()
        time.sleep(0.2)
    if window is None:
        raise Failed("no window")
    x.focus(window)
    time.sleep(0.5)
    for key in ("Tab", "Tab", "Tab", "Return", "Tab", "Tab", "Return"):
        x.key(key)
    utility.wait_line(lambda l: l.startswith("stdout: Download") and "%" in l, "dfu-util writing")
    return window


def run_case(opts, name, authority, ca_file):
    case_dir = Path(opts.work) / name
    shutil.rmtree(case_dir, ignore_errors=True)
    x = XDisplay()
    session = SessionManager(opts.session_manager) if name.startswith("session-") else None
    utility = Utility(opts, case_dir, authority, ca_file, session)
    try:
        if session:
            session.wait("registered")
        window = start_writing(opts, x, utility)
        if name == "session-end":
            session.send("end")
            session.wait("die")
            utility.wait_line(lambda l: l == "The session is ending: the flashing tool finishes the write on its own",
                              "the tool left to finish")
            try:
                utility.proc.wait(timeout=LIMIT_S)
            except subprocess.TimeoutExpired:
                raise Failed("the utility did not end with the session")
            if utility.proc.returncode != 0:
                raise Failed(f"exit code {utility.proc.returncode}")
            if "The utility is closing: ending the flashing tool" in utility.lines:
                raise Failed("the tool was ended")
            # As after a crash: the write is finished by the tool alone; the read-back and the
            # leave were the utility's steps, so the Orvel waits in its bootloader.
            utility.wait_until_alone()
            utility.expect_written(mode="bootloader")
            return
        if name == "session-cancelled":
            session.send("cancel")
            session.wait("shutdown-cancelled")
            seen = utility.tool_lines()
            utility.wait_line(lambda l: utility.tool_lines() >= seen + 2, "more tool output after the cancel")
            name = "close-anyway"
        if name == "close-anyway":
            x.close(window)
            # The question is open and the write goes on.
            seen = utility.tool_lines()
            utility.wait_line(lambda l: utility.tool_lines() >= seen + 3, "more tool output after closing")
            if utility.proc.poll() is not None:
                raise Failed("the utility ended without asking")
            x.key("Tab")
            x.key("Return")
            utility.wait_line(lambda l: l == "Close anyway: closing during an update", "Close anyway")
        elif name == "sigkill":
            utility.proc.kill()
        elif name == "busy":
            # From another environment (as another session's, or a service's), which changes
            # nothing: the lock is the machine's.
            elsewhere = case_dir / "elsewhere"
            cli_env = dict(utility.env, HOME=str(elsewhere / "home"), XDG_STATE_HOME=str(elsewhere / "state"),
                           TMPDIR=str(elsewhere / "tmp"), XDG_RUNTIME_DIR=str(elsewhere / "runtime"))
            for key in ("HOME", "XDG_STATE_HOME", "TMPDIR", "XDG_RUNTIME_DIR"):
                Path(cli_env[key]).mkdir(mode=0o700, parents=True)
            cli = subprocess.run([opts.utility, "--update", "--yes"], env=cli_env, stdin=subprocess.DEVNULL,
                                 capture_output=True, text=True, timeout=LIMIT_S)
            print(f"  command line -> {cli.returncode}: {cli.stderr.strip()}", flush=True)
            if cli.returncode != 7:
                raise Failed(f"the command line's exit code {cli.returncode}, wanted 7")
            holder = f"a window of this utility (process {utility.proc.pid})"
            if "Another update is running" not in cli.stderr or holder not in cli.stderr:
                raise Failed(f"the refusal does not name the window: {cli.stderr!r}")
            utility.wait_line(lambda l: l == "Update util done!", "the window's write to end")
            utility.expect_written()
            return
        else:
            utility.proc.send_signal(signal.SIGTERM if name == "sigterm" else signal.SIGINT)
            utility.wait_line(lambda l: l == f"Received {name.upper()}: closing", "the signal's line")
            utility.wait_line(lambda l: l == "Finishing the write first. The utility closes when it is done.",
                              "the promise to finish the write")
            # The write goes on: the window is still there.
            seen = utility.tool_lines()
            utility.wait_line(lambda l: utility.tool_lines() >= seen + 3, "more tool output after the signal")
        try:
            utility.proc.wait(timeout=LIMIT_S)
        except subprocess.TimeoutExpired:
            raise Failed("the utility did not end")
        if name != "sigkill" and utility.proc.returncode != 0:
            raise Failed(f"exit code {utility.proc.returncode}")
        # A tool left writing by a killed utility ends by itself once the write is done: the
        # flash is whole; the read-back and the leave were the utility's steps, so the Orvel
        # waits in its bootloader for the next run.
        utility.wait_until_alone()
        leftovers = utility.run_folders()
        if name == "sigkill":
            utility.expect_written(mode="bootloader")
            return
        if leftovers:
            raise Failed(f"the run's folder is left: {leftovers}")
        log = utility.state / "orvel-updater" / "last-update.log"
        if oct(log.stat().st_mode & 0o777) != "0o600":
            raise Failed(f"log mode {oct(log.stat().st_mode)}")
        if "stdout: Download" not in log.read_text():
            raise Failed("the log lacks the tool's output")
        if name == "close-anyway":
            utility.wait_line(lambda l: l == "The utility is closing: ending the flashing tool", "the tool's end")
            # Left in its bootloader, where the next start finds it (Refresh offers the update).
            mode = (utility.device / "mode").read_text().strip()
            if mode != "bootloader":
                raise Failed(f"device mode {mode}")
        else:
            utility.wait_line(lambda l: l == "Update util done!", "the write's end")
            utility.expect_written()
    finally:
        if utility.proc.poll() is None:
            utility.proc.kill()
            utility.proc.wait()
        for pid, _ in utility.ours():
            os.kill(pid, signal.SIGKILL)
        if session:
            session.stop()


def main(argv):
    opts = case_driver.options(argv, __doc__.splitlines()[0])
    cases = opts.case or ["close-anyway", "sigterm", "sigint", "sigkill", "busy", "session-end",
                          "session-cancelled"]
    return case_driver.run_cases(opts, cases, lambda name, authority, ca_file:
                                 run_case(opts, name, authority, ca_file))


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
