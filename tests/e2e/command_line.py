#!/usr/bin/env python3
"""End to end: the command line (--list, --update) with the virtual Orvel and the real dfu-util.

The real utility (the demo build: the product pointed at a local HTTPS host and its test CA),
started with no display at all (no DISPLAY, no WAYLAND_DISPLAY, no QT_QPA_PLATFORM), the
virtual Orvel preloaded, and the real dfu-util writing into the virtual device's flash. Each
case sets up a fresh device, runs the utility once and checks its exit code, what it printed,
and the flash byte for byte (or that it was never touched).

    command_line.py --utility BIN --lib LIB --host HOST_SCRIPT --work DIR [--case NAME]...
"""

import json
import os
import pty
import select
import shutil
import signal
import subprocess
import sys
import threading
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent / "tools" / "virtual_orvel"))
sys.dont_write_bytecode = True
import make_firmware  # noqa: E402
import case_driver  # noqa: E402
from case_driver import Failed  # noqa: E402

# Bounds for waits that end far sooner; not measures of anything.
LIMIT_S = 120
SUFFIX = 16
ANOTHER_ORVEL = "/dev/ttyACM1|Orvel|Brindle Ltd|VO-000002"
BOOTLOADER_LINE = "bootloader\tOrvel in its bootloader (USB 0483:df11)"


def expect(what, got, wanted):
    if got != wanted:
        raise Failed(f"{what}: got {got!r}, wanted {wanted!r}")


def expect_in(what, needle, text):
    if needle not in text:
        raise Failed(f"{what}: {needle!r} not in:\n{text}")


class Case:
    """One device, one run of the utility."""

    def __init__(self, opts, name, authority, ca_file):
        self.opts = opts
        self.dir = Path(opts.work) / name
        shutil.rmtree(self.dir, ignore_errors=True)
        self.device = self.dir / "device"
        self.tmp = self.dir / "tmp"
        self.state = self.dir / "state"
        for d in (self.device, self.tmp, self.state):
            d.mkdir(parents=True)
        self.set(mode="normal", **{"bootloader-delay-ms": "300"})
        self.served = (Path(opts.work) / "host" / "Orvel.dfu").read_bytes()
        self.env = {k: v for k, v in os.environ.items()
                    if k not in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM")}
        self.env.update(LD_PRELOAD=opts.lib, VIRTUAL_ORVEL_DIR=str(self.device),
                        ORVEL_DEMO_WEB_AUTHORITY=authority, ORVEL_DEMO_CA_FILE=ca_file,
                        # The sequence's waits (2 s, then 5 s a time for the bootloader) shortened.
                        ORVEL_DEMO_TIME_SCALE="0.05",
                        TMPDIR=str(self.tmp), XDG_STATE_HOME=str(self.state),
                        # A bus that cannot be reached rather than the machine's: whether
                        # logind holds sleep during the write is the unit tests' matter.
                        DBUS_SYSTEM_BUS_ADDRESS="unix:path=/nonexistent")
        # As from cron: no runtime folder unless a case gives one.
        self.env.pop("XDG_RUNTIME_DIR", None)

    def set(self, **files):
        for name, value in files.items():
            (self.device / name).write_text(value + "\n")

    def mode(self):
        return (self.device / "mode").read_text().strip()

    def add_foreign_board(self):
        """Another board on the same chip, in its bootloader (0483:df11), with its own flash."""
        foreign = self.device / "foreign"
        foreign.mkdir()
        (foreign / "kind").write_text("foreign\n")
        (foreign / "flash.bin").write_bytes(bytes(1 << 20))
        (self.device / "devices").write_text("foreign\n")
        return foreign

    def expect_foreign_untouched(self, foreign):
        if any((foreign / "flash.bin").read_bytes()):
            raise Failed("the foreign board's flash was written")
        if (foreign / "mode").exists():
            raise Failed("the foreign board left its bootloader")

    def flash(self):
        path = self.device / "flash.bin"
        return path.read_bytes() if path.exists() else None

    def run(self, *args, stdin=subprocess.DEVNULL, env=None, utility=None):
        proc = subprocess.run([utility or self.opts.utility, *args], env=env or self.env, stdin=stdin,
                              capture_output=True, text=True, timeout=LIMIT_S)
        print(f"  $ orvel-updater {' '.join(args)}  -> {proc.returncode}", flush=True)
        for line in proc.stdout.splitlines():
            print("  out| " + line, flush=True)
        for line in proc.stderr.splitlines():
            print("  err| " + line, flush=True)
        return proc

    def expect_written(self, firmware):
        flash = self.flash()
        if flash is None:
            raise Failed("nothing was written")
        body = firmware[:-SUFFIX]
        if flash[:len(body)] != body:
            raise Failed("the flash does not hold the firmware byte for byte")
        if any(b != 0xFF for b in flash[len(body):len(body) + 4096]):
            raise Failed("the flash holds more than the firmware")

    def start(self, *args, env=None):
        """The utility in the background, --verbose, its console lines read line by line."""
        return subprocess.Popen([self.opts.utility, *args, "--verbose"], env=env or self.env,
                                stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                text=True)

    def wait_for_write(self, proc):
        """Reads proc's console lines until dfu-util writes data; returns them."""
        lines = []
        for line in proc.stderr:
            lines.append(line.rstrip("\n"))
            # A run among several prefixes its lines with its device.
            if (line.startswith("stdout: Download") or ": stdout: Download" in line) and "%" in line:
                break
        else:
            raise Failed("the utility ended before dfu-util wrote:\n" + "\n".join(lines[-20:]))
        if not self.tools():
            raise Failed(f"no dfu-util running: {self.ours()}")
        return lines

    def finish(self, proc):
        """Waits for proc; its exit code and the rest of its standard output and error."""
        out, err = proc.communicate(timeout=LIMIT_S)
        print(f"  -> {proc.returncode}\n" + "\n".join("  err| " + l for l in err.splitlines()[-15:]), flush=True)
        return proc.returncode, out, err

    def tools(self):
        return [pid for pid, cmd in self.ours() if "dfu-util" in cmd]

    def wait_until_no_tool(self):
        deadline = time.monotonic() + LIMIT_S
        while self.tools():
            if time.monotonic() > deadline:
                raise Failed(f"dfu-util still running: {self.ours()}")
            time.sleep(0.05)

    def expect_untouched(self):
        if self.flash() is not None:
            raise Failed("the flash was written")
        expect("device mode", self.mode(), "normal")
        serial_log = self.device / "serial.log"
        if serial_log.exists() and "open" in serial_log.read_text():
            raise Failed("the serial port was opened:\n" + serial_log.read_text())

    def firmware_downloads(self):
        log = Path(self.opts.work) / "host" / "requests.log"
        if not log.exists():
            return 0
        return sum(1 for line in log.read_text().splitlines() if "/files/firmware/Orvel.dfu" in line)

    def ours(self):
        """Processes that carry this case's device directory in their environment."""
        return case_driver.processes_of(self.device)


# ---- the cases ----

def update_serial_road(case):
    proc = case.run("--update", "--yes")
    expect("exit code", proc.returncode, 0)
    case.expect_written(case.served)
    expect("last line", proc.stdout.splitlines()[-1], "Update complete!")
    # On a pipe: plain lines prefixed by the port, each step and every 10 %, no redrawing.
    steps = [l for l in proc.stdout.splitlines() if l != "Update complete!"]
    expect("every line names the port", [l for l in steps if not l.startswith("/dev/ttyACM0: ")], [])
    words = [l[len("/dev/ttyACM0: "):] for l in steps]
    expect("the steps in their order", list(dict.fromkeys(w.rsplit(" ", 1)[0] if w.endswith("%") else w for w in words)),
           ["Switching your Orvel to update mode…", "Waiting for the bootloader…", "Erasing…",
            "Writing…", "Checking the write…", "Asking your Orvel to restart…", "✓ Updated"])
    if "\r" in proc.stdout:
        raise Failed("a pipe got a redrawn line")
    # The bar means written: it never goes back (the erase is its first part, not a 0-100 % of
    # its own), it is shown every 10 % and reads 100 % only once the read-back is over.
    percents = [int(w.split()[-1].rstrip("%")) for w in words if w.endswith("%")]
    expect("progress never goes back", percents, sorted(percents))
    tenths = [p // 10 for p in percents]
    expect("a line per tenth and step", len(percents) <= len(set(tenths)) + 6, True)
    expect("the last progress line", percents[-1], 100)
    # Without --verbose, the console lines stay out of both streams, but not out of the log.
    if "stdout: " in proc.stdout + proc.stderr:
        raise Failed("console lines without --verbose")
    log = (case.state / "orvel-updater" / "last-update.log").read_text()
    expect_in("the run's log", "Update util done!", log)
    expect("device mode after :leave", case.mode(), "normal")


def update_bootloader_road(case):
    case.set(mode="bootloader")
    proc = case.run("--update", "--yes", "--verbose")
    expect("exit code", proc.returncode, 0)
    case.expect_written(case.served)
    # The window's console lines, on standard error with --verbose.
    expect_in("console lines", "Starting update from boot loader mode!\n", proc.stderr)
    expect_in("console lines", "Update util done!\n", proc.stderr)
    expect_in("tool output", "stdout: Download", proc.stderr)
    expect_in("the read-back", "Read back and compared: the firmware was written correctly\n", proc.stderr)


def update_from_file(case):
    own = make_firmware.firmware(50000, seed=7)
    path = case.dir / "maker-fix.dfu"
    path.write_bytes(own)
    before = case.firmware_downloads()
    proc = case.run("--update", "--yes", "--firmware", str(path))
    expect("exit code", proc.returncode, 0)
    case.expect_written(own)
    expect("downloads", case.firmware_downloads(), before)
    expect("the owner's file", path.read_bytes(), own)


def refused_file(body, reason):
    def check(case):
        path = case.dir / "fw.dfu"
        path.write_bytes(body)
        proc = case.run("--update", "--yes", "--firmware", str(path))
        expect("exit code", proc.returncode, 4)
        expect_in("the reason", "Firmware file refused: " + reason, proc.stderr)
        case.expect_untouched()
    return check


def from_a_pipe(how):
    """The firmware read once from a FIFO written later, or from standard input (a pipe)."""
    def check(case):
        own = make_firmware.firmware(30000, seed=11)
        if how == "fifo":
            fifo = case.dir / "firmware.fifo"
            os.mkfifo(fifo)
            proc = subprocess.Popen([case.opts.utility, "--update", "--yes", "--firmware", str(fifo)], env=case.env,
                                    stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
            time.sleep(0.5)  # the writer comes once the utility waits
            with open(fifo, "wb") as writer:
                writer.write(own[:1000])
                writer.flush()
                time.sleep(0.2)
                writer.write(own[1000:])
        else:
            proc = subprocess.Popen([case.opts.utility, "--update", "--yes", "--firmware", "-"], env=case.env,
                                    stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        out, err = proc.communicate(input=own if how == "stdin" else None, timeout=LIMIT_S)
        out = out if isinstance(out, str) else out.decode()
        err = err if isinstance(err, str) else err.decode()
        print(f"  -> {proc.returncode}\n" + "\n".join("  err| " + l for l in err.splitlines()), flush=True)
        expect("exit code", proc.returncode, 0)
        expect("last line", out.splitlines()[-1], "Update complete!")
        case.expect_written(own)
        leftovers = [p.name for p in case.tmp.glob("orvel-updater-*/given-*")]
        if leftovers:
            raise Failed(f"the private copy was left: {leftovers}")
    return check


def fifo_without_writer_stops_on_ctrl_c(case):
    fifo = case.dir / "firmware.fifo"
    os.mkfifo(fifo)
    proc = subprocess.Popen([case.opts.utility, "--update", "--yes", "--firmware", str(fifo)], env=case.env,
                            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    time.sleep(1.0)
    if proc.poll() is not None:
        raise Failed(f"the utility did not wait for the FIFO's writer: {proc.returncode}")
    proc.send_signal(signal.SIGINT)
    try:
        out, err = proc.communicate(timeout=20)
    except subprocess.TimeoutExpired:
        proc.kill()
        raise Failed("Ctrl+C did not end a wait for a FIFO's writer")
    print("\n".join("  err| " + l for l in err.splitlines()), flush=True)
    expect("exit code", proc.returncode, 130)
    case.expect_untouched()
    leftovers = [p.name for p in case.tmp.glob("orvel-updater-*/given-*")]
    if leftovers:
        raise Failed(f"the private copy was left: {leftovers}")


def name_not_utf8(case):
    own = make_firmware.firmware(20000, seed=12)
    path = bytes(case.dir) + b"/Gr\xf6\xdfe.dfu"
    with open(path, "wb") as f:
        f.write(own)
    proc = subprocess.run([case.opts.utility.encode(), b"--update", b"--yes", b"--verbose", b"--firmware", path],
                          env=case.env, stdin=subprocess.DEVNULL, capture_output=True, timeout=LIMIT_S)
    err = proc.stderr.decode("utf-8", "replace")
    print(f"  -> {proc.returncode}\n" + "\n".join("  err| " + l for l in err.splitlines()[:5]), flush=True)
    expect("exit code", proc.returncode, 0)
    case.expect_written(own)
    # Named by its bytes, escaped where they are not UTF-8.
    expect_in("the console line", 'Firmware file: "' + str(case.dir) + '/Gr\\xf6\\xdfe.dfu"', err)


def no_display(case):
    proc = case.run()
    expect("exit code", proc.returncode, 2)
    expect("standard error", proc.stderr, "No display found. Use --list or --update, or start it on a desktop.\n")
    expect("standard output", proc.stdout, "")


def product(case, modules):
    """The product's executable copied into a tree of the case's, with the given modules beside
    it as the package lays them out: {file name: the file it is, or None to leave it out}."""
    built = Path(case.opts.product)
    installed = case.dir / "usr"
    (installed / "bin").mkdir(parents=True)
    (installed / "lib" / "orvel-updater").mkdir(parents=True)
    # A copy: the executable finds its modules from where the kernel says it is.
    shutil.copy2(built, installed / "bin" / "orvel-updater")
    for name in ("orvel-cli.so", "orvel-window.so"):
        source = modules.get(name, built.parent.parent / "lib" / "orvel-updater" / name)
        if source is not None:
            (installed / "lib" / "orvel-updater" / name).symlink_to(source)
    return installed


def run_product(case, installed, *args, env=None):
    return case.run(*args, env=env, utility=str(installed / "bin" / "orvel-updater"))


def with_display(case):
    # A display named, so that the window is tried; offscreen, so that none is needed.
    return dict(case.env, QT_QPA_PLATFORM="offscreen")


def product_whole(case):
    """The product's executable and modules: the command line lists the Orvel, and the window
    opens (its home screen prints the port list, at first empty) and closes on SIGTERM."""
    installed = product(case, {})
    listed = run_product(case, installed, "--list")
    expect("--list's exit code", listed.returncode, 0)
    expect("--list's output", listed.stdout, "/dev/ttyACM0\tVO-000001\n")
    version = run_product(case, installed, "--version")
    expect("--version", version.stdout, "orvel-updater 2.0.3\n")
    window = subprocess.Popen([str(installed / "bin" / "orvel-updater")], env=with_display(case),
                              stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              text=True)
    try:
        first = window.stdout.readline()
        expect("the window's first console line", first, "[]\n")
    finally:
        window.send_signal(signal.SIGTERM)
        out, err = window.communicate(timeout=LIMIT_S)
    print("  err| " + err.replace("\n", "\n  err| "), flush=True)
    expect("the window's exit code", window.returncode, 0)


def broken_install(missing, foreign):
    """A module missing, or another library in its place: that face is refused with the reason
    and exit 6, and the other face works all the same."""
    def check(case):
        modules = {name: None for name in missing}
        # A library that is no module of ours: the virtual Orvel's.
        modules.update({name: Path(case.opts.lib) for name in foreign})
        installed = product(case, modules)
        module = installed / "lib" / "orvel-updater" / (missing + foreign)[0]
        window_broken = module.name == "orvel-window.so"
        proc = run_product(case, installed, env=with_display(case)) if window_broken else \
            run_product(case, installed, "--list")
        expect("exit code", proc.returncode, 6)
        expect("standard output", proc.stdout, "")
        opening, ending = ("orvel-updater: the window cannot be opened (",
                           "). Install the utility again; --list and --update work without it.\n") \
            if window_broken else ("orvel-updater: the command line cannot be run (", "). Install the utility again.\n")
        if not (proc.stderr.startswith(opening) and proc.stderr.endswith(ending)):
            raise Failed(f"standard error: {proc.stderr!r}")
        expect_in("the reason", str(module), proc.stderr)
        if foreign:
            expect_in("the reason", "is not orvel-updater 2.0.3's", proc.stderr)
        if window_broken:
            listed = run_product(case, installed, "--list")
            expect("--list's exit code", listed.returncode, 0)
            expect("--list's output", listed.stdout, "/dev/ttyACM0\tVO-000001\n")
        else:
            # Without a display the command line's module is the one that says so.
            again = run_product(case, installed)
            expect("exit code without a display", again.returncode, 6)
            expect("without a display", again.stderr, proc.stderr)
    return check


def leave_stalls_written(case):
    """A device stuck after the leave request, no signal: dfu-util polls it for ever and prints
    nothing; the firmware was read back, so the leave is ended after its silence, written."""
    case.set(fault="stuck-manifest")
    env = dict(case.env, ORVEL_DEMO_SILENCE_MS="1500")
    proc = case.run("--update", "--yes", env=env)
    expect("exit code", proc.returncode, 0)
    case.expect_written(case.served)
    expect("last line", proc.stdout.splitlines()[-1], "Update complete!")
    expect_in("what the owner is told", "Written and read back; the Orvel has not answered the request to restart "
              "for a while: the flashing tool is ended. Unplug the Orvel and plug it in again.\n", proc.stderr)
    case.wait_until_no_tool()


NOT_SEEN = "Not seen restarting yet. If your Orvel does not start, unplug it and plug it in again."


def sha256sum(data):
    """The 64 hex digits sha256sum prints for data."""
    return subprocess.run(["sha256sum"], input=data, capture_output=True, check=True).stdout.split()[0].decode()


def proof_in_json(case):
    """--update --json: the result carries what was written (against sha256sum), the read-back,
    the Orvel before and after with releases that differ from each other and from the file's."""
    case.set(release="0103", **{"release-after-leave": "0104", "comeback": "other-port",
                               "comeback-delay-ms": "200"})
    proc = case.run("--update", "--yes", "--json", "--verbose")
    expect("exit code", proc.returncode, 0)
    result = [e for e in map(json.loads, proc.stdout.splitlines()) if e["event"] == "result"][-1]
    body = case.served[:-SUFFIX]
    expect("firmware", result["firmware"], {"sha256": sha256sum(body), "file_sha256": sha256sum(case.served),
                                             "bytes": len(body), "release": None})
    expect("verified", result["verified"], True)
    expect("before", result["before"], {"port": "/dev/ttyACM0", "usb_path": "1-1", "serial": "VO-000001",
                                        "release": "1.03"})
    expect("after", result["after"], {"port": "/dev/ttyACM7", "usb_path": "1-1", "serial": "VO-000001",
                                      "release": "1.04"})
    expect("restarted", result["restarted"], True)
    expect("restart_ms is a number", isinstance(result["restart_ms"], int) and result["restart_ms"] >= 0, True)
    expect_in("the hash line", f"Written: {len(body)} bytes, SHA-256 {sha256sum(body)} "
              f"(file SHA-256 {sha256sum(case.served)})\n", proc.stderr)
    expect_in("the restart line", "Your Orvel restarted (serial VO-000001, /dev/ttyACM7) after ", proc.stderr)


def comeback_case(comeback, args, code, line, restarted):
    def check(case):
        case.set(comeback=comeback)
        proc = case.run("--update", "--yes", "--json", "--verbose", *args)
        expect("exit code", proc.returncode, code)
        case.expect_written(case.served)
        expect_in("the restart line", line, proc.stderr)
        result = [e for e in map(json.loads, proc.stdout.splitlines()) if e["event"] == "result"][-1]
        expect("restarted", result["restarted"], restarted)
        expect("code", result["code"], code)
        if code == 10:
            expect_in("exit 10's meaning", "written and verified, but the Orvel did not start again\n",
                      proc.stderr)
    return check


def no_wait_not_checked(case):
    proc = case.run("--update", "--yes", "--json", "--no-wait")
    expect("exit code", proc.returncode, 0)
    result = [e for e in map(json.loads, proc.stdout.splitlines()) if e["event"] == "result"][-1]
    expect("restarted", result["restarted"], None)
    expect("after", result["after"], None)


def no_wait_with_require_restart(case):
    proc = case.run("--update", "--yes", "--no-wait", "--require-restart")
    expect("exit code", proc.returncode, 2)
    expect_in("the refusal", "--require-restart needs the look for the restart", proc.stderr)
    case.expect_untouched()


def two_orvels_need_port(case):
    case.set(**{"extra-ports": ANOTHER_ORVEL})
    proc = case.run("--update", "--yes")
    expect("exit code", proc.returncode, 2)
    expect_in("the message", "More than one Orvel is connected:\n", proc.stderr)
    expect_in("the first", "  /dev/ttyACM1\tVO-000002\n", proc.stderr)
    expect_in("the second", "  /dev/ttyACM0\tVO-000001\n", proc.stderr)
    expect_in("the way out", "Choose one with --port PATH.", proc.stderr)
    case.expect_untouched()


def port_picks_one_of_two(case):
    case.set(**{"extra-ports": ANOTHER_ORVEL})
    proc = case.run("--update", "--yes", "--port", "/dev/ttyACM0")
    expect("exit code", proc.returncode, 0)
    case.expect_written(case.served)


def foreign_bootloader_never_written(case):
    """Another board waits in its bootloader on the desk: the run writes the Orvel it started from."""
    foreign = case.add_foreign_board()
    proc = case.run("--update", "--yes")
    expect("exit code", proc.returncode, 0)
    case.expect_written(case.served)
    case.expect_foreign_untouched(foreign)


def two_bootloaders_refused(case):
    case.set(mode="bootloader")
    foreign = case.add_foreign_board()
    proc = case.run("--update", "--yes")
    expect("exit code", proc.returncode, 2)
    expect_in("the message", "orvel-updater: More than one board is in a bootloader (USB 0483:df11), "
              "at these USB ports:\n  1-1\n  2-1\n", proc.stderr)
    if case.flash() is not None:
        raise Failed("the Orvel's flash was written")
    case.expect_foreign_untouched(foreign)


def port_given_as_a_link(kind):
    """--port as udev's links name the port: followed before matching."""
    def check(case):
        case.set(**{"extra-ports": ANOTHER_ORVEL})
        links = case.dir / "serial" / kind
        links.mkdir(parents=True)
        link = links / "usb-Brindle_Ltd_Orvel_VO-000001-if00"
        link.symlink_to("/dev/ttyACM0")
        proc = case.run("--update", "--yes", "--port", str(link))
        expect("exit code", proc.returncode, 0)
        case.expect_written(case.served)
    return check


def no_orvel(case):
    case.set(mode="absent")
    proc = case.run("--update", "--yes")
    expect("exit code", proc.returncode, 3)
    expect_in("the message", "No Orvel found.", proc.stderr)


def stalled_device(case):
    case.set(fault="stall-after:16384")
    proc = case.run("--update", "--yes")
    expect("exit code", proc.returncode, 1)
    expect_in("the tool's code", "The flashing tool failed with exit code 74.", proc.stderr)


def no_bootloader(case):
    case.set(fault="no-bootloader")
    proc = case.run("--update", "--yes")
    expect("exit code", proc.returncode, 5)
    expect_in("the message", "Failed to start update: ", proc.stderr)
    if case.flash() is not None:
        raise Failed("the flash was written")


def refused_without_terminal(case):
    proc = case.run("--update")
    expect("exit code", proc.returncode, 2)
    expect_in("the message", "standard input is not a terminal", proc.stderr)
    case.expect_untouched()


def on_a_terminal(answer):
    """The question on a terminal, answered; the progress then redraws one line."""
    def check(case):
        master, slave = pty.openpty()
        proc = subprocess.Popen([case.opts.utility, "--update"], env=case.env, stdin=slave, stdout=slave,
                                stderr=slave, close_fds=True)
        os.close(slave)
        output = b""
        answered = False
        deadline = time.monotonic() + LIMIT_S
        while time.monotonic() < deadline:
            ready, _, _ = select.select([master], [], [], 0.5)
            if ready:
                try:
                    chunk = os.read(master, 4096)
                except OSError:  # the other side is gone
                    break
                if not chunk:
                    break
                output += chunk
            if not answered and b"[y/N] " in output:
                os.write(master, answer.encode() + b"\n")
                answered = True
            if proc.poll() is not None and not ready:
                break
        proc.wait(timeout=LIMIT_S)
        os.close(master)
        text = output.decode(errors="replace")
        print("  tty| " + text.replace("\r", "\\r").replace("\x1b", "\\e"), flush=True)
        expect_in("the question", "Update the Orvel on /dev/ttyACM0? [y/N] ", text)
        if answer == "y":
            expect("exit code", proc.returncode, 0)
            expect_in("a redrawn progress line", "\r\x1b[KUpdating device... 100% [" + "#" * 30 + "]", text)
            case.expect_written(case.served)
        else:
            expect("exit code", proc.returncode, 2)
            expect_in("the refusal", "Not updated.", text)
            case.expect_untouched()
    return check


def signal_mid_write(signals, wanted_code):
    """Signals sent while dfu-util writes: one (SIGTERM, SIGHUP, SIGINT) waits for the write
    and ends with the run's own outcome; a second SIGINT within 5 s stops the write now."""
    def check(case):
        # A slow device, so that the write lasts until the signals come.
        case.set(**{"poll-timeout-ms": "60"})
        proc = case.start("--update", "--yes")
        case.wait_for_write(proc)
        for sig in signals:
            proc.send_signal(sig)
            time.sleep(0.2)
        code, out, err = case.finish(proc)
        expect("exit code", code, wanted_code)
        expect_in("the signal's line", f"Received {signals[0].name}: closing\n", err)
        expect_in("what the owner is told", "Finishing the write first. The utility closes when it is done.\n", err)
        case.expect_written(case.served)
        expect("last line", out.splitlines()[-1], "Update complete!")
        expect("device mode after :leave", case.mode(), "normal")
        left = case.ours()
        if left:
            raise Failed(f"processes left: {left}")
        leftovers = [str(p) for p in case.tmp.glob("orvel-updater-*")]
        if leftovers:
            raise Failed(f"the run's folder is left: {leftovers}")
    return check


def on_a_pty(case, args, env=None, rows=24, cols=100, each=None):
    """The utility on a terminal of rows x cols, as the session's controlling terminal; its exit
    code and what it wrote there. each(text, proc) is called as output comes."""
    import fcntl
    import struct
    import termios
    master, slave = pty.openpty()
    fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", rows, cols, 0, 0))
    proc = subprocess.Popen([case.opts.utility, *args], env=env or case.env, stdin=slave, stdout=slave,
                            stderr=slave, close_fds=True, start_new_session=True,
                            preexec_fn=lambda: fcntl.ioctl(0, termios.TIOCSCTTY, 0))
    os.close(slave)
    output = b""
    deadline = time.monotonic() + LIMIT_S
    while time.monotonic() < deadline:
        ready, _, _ = select.select([master], [], [], 0.5)
        if ready:
            try:
                chunk = os.read(master, 65536)
            except OSError:
                break
            if not chunk:
                break
            output += chunk
            if each:
                each(output.decode(errors="replace"), proc)
        if proc.poll() is not None and not ready:
            break
    proc.wait(timeout=LIMIT_S)
    os.close(master)
    return proc.returncode, output.decode(errors="replace")


def two_ctrl_c_on_a_terminal(case):
    """On a terminal, the owner's second Ctrl+C within 5 s stops the write now (130)."""
    case.set(**{"poll-timeout-ms": "60"})
    sent = []

    def each(text, proc):
        # The owner presses Ctrl+C twice once dfu-util writes: the terminal signals the
        # foreground group, the utility's (dfu-util runs in a group of its own).
        if "stdout: Download" in text and not sent:
            sent.append(1)
            os.killpg(proc.pid, signal.SIGINT)
            time.sleep(0.2)
            os.killpg(proc.pid, signal.SIGINT)

    code, text = on_a_pty(case, ["--update", "--yes", "--verbose"], each=each)
    print("  tty| " + text[-2000:].replace("\r", "\\r").replace("\x1b", "\\e"), flush=True)
    expect("exit code", code, 130)
    expect_in("what the owner is told", "Press Ctrl+C again to stop the write now", text)
    expect_in("the tool's end", "The utility is closing: ending the flashing tool", text)
    expect_in("why", "interrupted; the update did not finish", text)


def closed_pipe(case):
    # `| head -1`: the first progress line is read, then nobody reads standard output.
    case.set(**{"poll-timeout-ms": "20"})
    proc = subprocess.run(["bash", "-c", '"$0" --update --yes | head -1; exit "${PIPESTATUS[0]}"', case.opts.utility],
                          env=case.env, stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=LIMIT_S)
    print(f"  -> {proc.returncode} out={proc.stdout!r} err={proc.stderr[-500:]!r}", flush=True)
    expect("exit code", proc.returncode, 0)
    expect("what head read", proc.stdout, "/dev/ttyACM0: Switching your Orvel to update mode…\n")
    case.expect_written(case.served)
    log = (case.state / "orvel-updater" / "last-update.log").read_text()
    expect_in("the run's log", "Update util done!", log)


def killed_mid_write(case):
    """SIGKILL of the utility mid-write: dfu-util finishes the write, holding the update lock
    until it ends, so that no new run starts meanwhile; then the next run goes ahead."""
    case.set(**{"poll-timeout-ms": "60"})
    proc = case.start("--update", "--yes")
    case.wait_for_write(proc)
    proc.kill()
    proc.communicate(timeout=LIMIT_S)
    tools = case.tools()
    if not tools:
        raise Failed("dfu-util ended with the utility")
    log = case.state / "orvel-updater" / "last-update.log"
    crashed_log = log.read_text()
    expect_in("the killed run's log, as far as it got", "stdout: Download", crashed_log)
    refused = case.run("--update", "--yes")
    expect("a run while the orphaned tool writes", refused.returncode, 7)
    expect("the refused run leaves the log alone", log.read_text(), crashed_log)
    expect_in("who holds it", f"the flashing tool of an update whose utility has ended (process {tools[0]})",
              refused.stderr)
    case.wait_until_no_tool()
    # The write is whole; the read-back and the leave were the utility's steps, so the Orvel
    # waits in its bootloader, where the next run finds it.
    case.expect_written(case.served)
    expect("device mode after the orphaned write", case.mode(), "bootloader")
    again = case.run("--update", "--yes")
    expect("the next run, once the tool is done", again.returncode, 0)
    case.expect_written(case.served)


def two_runs_at_once(case):
    """Two --update runs, the first with a runtime folder (as from a desktop), the second
    without (as from cron): the second is refused at once, the device written once, with the
    first run's file, and the log is the first run's."""
    first_file, second_file = case.dir / "first.dfu", case.dir / "second.dfu"
    first_file.write_bytes(make_firmware.firmware(60000, seed=11))
    second_file.write_bytes(make_firmware.firmware(60000, seed=12))
    runtime = case.dir / "runtime"
    runtime.mkdir(mode=0o700)
    first_env = dict(case.env, XDG_RUNTIME_DIR=str(runtime))
    case.set(**{"poll-timeout-ms": "40"})
    first = case.start("--update", "--yes", "--firmware", str(first_file), env=first_env)
    case.wait_for_write(first)
    second = case.run("--update", "--yes", "--firmware", str(second_file))
    expect("the second run", second.returncode, 7)
    expect_in("the second run's message", "Another update is running", second.stderr)
    expect_in("who runs it", f"the command line (process {first.pid})", second.stderr)
    code, out, _ = case.finish(first)
    expect("the first run", code, 0)
    case.expect_written(first_file.read_bytes())
    log = (case.state / "orvel-updater" / "last-update.log").read_text()
    expect_in("the log is the first run's", str(first_file), log)
    if str(second_file) in log:
        raise Failed("the refused run wrote into the log")
    expect("run folders left", [str(p) for p in list(case.tmp.glob("orvel-updater-*")) + list(runtime.glob("orvel-updater/*"))], [])


def dropped_block_then_again(case):
    """A block the device drops while reporting it written: the read-back finds it (exit 8),
    the Orvel stays in its bootloader, and the command run again writes it right."""
    case.set(fault="drop-block-once:3")
    proc = case.run("--update", "--yes")
    expect("exit code", proc.returncode, 8)
    expect_in("the message", "The update did not write correctly", proc.stderr)
    expect("device mode", case.mode(), "bootloader")
    again = case.run("--update", "--yes")
    expect("run again", again.returncode, 0)
    case.expect_written(case.served)
    expect("device mode after :leave", case.mode(), "normal")


def read_protected(case):
    case.set(fault="read-protect")
    proc = case.run("--update", "--yes")
    expect("exit code", proc.returncode, 0)
    expect_in("not verified", "Written; this Orvel does not allow reading back, so the write was not verified\n",
              proc.stderr)
    case.expect_written(case.served)
    expect("device mode after :leave", case.mode(), "normal")


# 20 blocks of the bootloader's 2048 bytes: the read-back's blocks are counted in these.
BLOCKS_20 = 20 * 2048


def read_back_cut(faults, wanted_line):
    """A read-back that stalls part way, after a write that went wrong in one block: what came
    back is compared (exit 8, the Orvel left in its bootloader), never taken for read-out
    protection nor for a verified write."""
    def check(case):
        own = make_firmware.firmware(BLOCKS_20, seed=21)
        path = case.dir / "fw.dfu"
        path.write_bytes(own)
        (case.device / "fault").write_text("".join(f + "\n" for f in faults))
        proc = case.run("--update", "--yes", "--verbose", "--firmware", str(path))
        expect("exit code", proc.returncode, 8)
        expect_in("the message", "The update did not write correctly", proc.stderr)
        expect_in("the stall", "LIBUSB_ERROR_PIPE", proc.stderr)
        expect_in("what the read-back found", wanted_line + "\n", proc.stderr)
        for never in ("Read back and compared: the firmware was written correctly", "does not allow reading back"):
            if never in proc.stderr:
                raise Failed(f"printed {never!r}")
        expect("device mode", case.mode(), "bootloader")
        if "leave requested" in (case.device / "usb.log").read_text():
            raise Failed("the Orvel was asked to leave its bootloader")
    return check


def unplugged_before_its_turn(case):
    """In a tray one at a time, an Orvel unplugged while another is written ends at once as no
    longer connected (exit 3 in its summary): nothing touched, no wait for its bootloader."""
    (second,) = tray(case, ["second"])
    case.set(**{"poll-timeout-ms": "40"})
    proc = case.start("--update", "--all", "--yes", "--jobs", "1")
    case.wait_for_write(proc)
    (second / "mode").write_text("absent\n")
    code, _, err = case.finish(proc)
    expect("exit code", code, 9)
    case.expect_written(case.served)
    summary = [l for l in err.splitlines() if l.startswith("/dev/ttyACM1") and "exit" in l]
    expect("its summary lines", len(summary), 1)
    expect_in("its summary", "no longer connected", summary[0])
    expect_in("its summary", "exit 3", summary[0])
    expect_in("the console line", "/dev/ttyACM1: /dev/ttyACM1 is no longer connected and no bootloader is at "
              "its USB port 2-1: nothing was touched\n", err)
    if "/dev/ttyACM1: waiting 5 more seconds for bootloader" in err:
        raise Failed("it waited for a bootloader")
    if (second / "flash.bin").exists() or (second / "serial.log").exists():
        raise Failed("the unplugged Orvel was touched")


def download_fails_untouched(authority):
    """No firmware to be had: the run ends before the device is touched."""
    def check(case):
        case.env["ORVEL_DEMO_WEB_AUTHORITY"] = authority
        proc = case.run("--update", "--yes")
        expect("exit code", proc.returncode, 4)
        expect_in("the message", "Internet connection required", proc.stderr)
        case.expect_untouched()
    return check


def listing(setup, wanted_lines, wanted_code):
    def check(case):
        case.set(**setup)
        proc = case.run("--list")
        expect("exit code", proc.returncode, wanted_code)
        expect("output", proc.stdout.splitlines(), wanted_lines)
        expect("standard error", proc.stderr, "")
        # Listing never touches the device.
        expect("device mode", case.mode(), setup.get("mode", "normal"))
    return check


def list_json(case):
    """--list --json: every Orvel port and every bootloader, read back with Python's json module."""
    second = case.device / "second"
    second.mkdir()
    (second / "mode").write_text("bootloader\n")
    (second / "usb-path").write_text("3-2.4\n")
    case.add_foreign_board()
    (case.device / "devices").write_text("second\nforeign\n")
    proc = case.run("--list", "--json")
    expect("exit code", proc.returncode, 0)
    expect("standard error", proc.stderr, "")
    devices = json.loads(proc.stdout)
    expect("devices", devices, [
        {"schema": 1, "port": "/dev/ttyACM0", "serial": "VO-000001", "mode": "normal", "usb_path": "1-1"},
        {"schema": 1, "port": None, "serial": None, "mode": "bootloader", "usb_path": "3-2.4"},
        {"schema": 1, "port": None, "serial": None, "mode": "bootloader", "usb_path": "2-2"},
    ])
    case.set(mode="absent")
    (case.device / "devices").unlink()
    proc = case.run("--list", "--json")
    expect("exit code with nothing", proc.returncode, 3)
    expect("nothing", json.loads(proc.stdout), [])


def list_watch_rescan(case):
    """--list --watch on the rescan path (forced, as where udevd does not run): unplug, plug, Ctrl+C."""
    env = dict(case.env, ORVEL_DEMO_RESCAN="1")
    proc = subprocess.Popen([case.opts.utility, "--list", "--watch"], env=env, stdin=subprocess.DEVNULL,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    seen = []
    pending = b""

    def next_line():
        nonlocal pending
        deadline = time.monotonic() + LIMIT_S
        while b"\n" not in pending:
            ready, _, _ = select.select([proc.stdout], [], [], max(0, deadline - time.monotonic()))
            chunk = os.read(proc.stdout.fileno(), 4096) if ready else b""
            if not chunk:
                raise Failed(f"no further line; so far: {seen}")
            pending += chunk
        line, pending = pending.split(b"\n", 1)
        print("  out| " + line.decode(), flush=True)
        seen.append(line.decode())
        return seen[-1]

    try:
        expect("what is there at the start", next_line(), "+ /dev/ttyACM0 VO-000001")
        case.set(mode="absent")
        expect("the unplug", next_line(), "- /dev/ttyACM0")
        case.set(mode="normal")
        expect("the plug", next_line(), "+ /dev/ttyACM0 VO-000001")
        proc.send_signal(signal.SIGINT)
        _, err = proc.communicate(timeout=LIMIT_S)
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.communicate()
    expect("exit code after Ctrl+C", proc.returncode, 0)
    expect("standard error", err, b"")


def update_all_json(case):
    """--update --all on a tray of three Orvels, one of them failing, and a foreign board aside."""
    foreign = case.add_foreign_board()
    names = ["second", "third"]
    for name in names:
        (case.device / name).mkdir()
        (case.device / name / "bootloader-delay-ms").write_text("300\n")
    (case.device / "third" / "fault").write_text("stall-after:8192\n")
    (case.device / "devices").write_text("second\nthird\nforeign\n")
    proc = case.run("--update", "--all", "--yes", "--json")
    expect("exit code", proc.returncode, 9)
    events = [json.loads(line) for line in proc.stdout.splitlines()]
    for event in events:
        expect("schema", event.get("schema"), 1)
        if event["event"] not in ("stage", "progress", "console", "result", "step"):
            raise Failed(f"unknown event {event}")
    console = [(e["device"], e["line"]) for e in events if e["event"] == "console"]
    if ("/dev/ttyACM1", "Update util done!") not in console:
        raise Failed(f"no console event for the second Orvel's write: {console[-10:]}")
    results = {e["device"]: (e["code"], e["error"]) for e in events if e["event"] == "result"}
    expect("results", results, {"/dev/ttyACM0": (0, None), "/dev/ttyACM1": (0, None),
                                "/dev/ttyACM2": (1, "update")})
    for device in ("/dev/ttyACM0", "/dev/ttyACM1"):
        progress = [e["percent"] for e in events if e["device"] == device and e["event"] == "progress"]
        expect(f"{device}: the last progress", progress[-1:], [100])
        stages = [e["stage"] for e in events if e["device"] == device and e["event"] == "stage"]
        expect(f"{device}: stages", stages, ["preparing-update", "update-working", "update-complete"])
    expect_in("summary", "/dev/ttyACM0 (VO-000001): updated\n/dev/ttyACM1 (VO-000002): updated\n"
              "/dev/ttyACM2 (VO-000003): failed: the flashing tool failed (its exit code 74) (exit 1)\n"
              "3 devices: 2 updated, 1 failed\n", proc.stderr)
    for device in ("/dev/ttyACM0", "/dev/ttyACM1"):
        steps = [e["step"] for e in events if e["device"] == device and e["event"] == "step"]
        expect(f"{device}: steps", steps, ["queued", "switching", "waiting-for-bootloader", "erasing", "writing",
                                           "checking", "leaving", "updated"])
        writing = [e for e in events if e["device"] == device and e["event"] == "step" and e["step"] == "writing"]
        expect(f"{device}: writing has a percentage", isinstance(writing[0].get("percent"), int), True)
    failed = [e for e in events if e["device"] == "/dev/ttyACM2" and e["event"] == "step"][-1]
    expect("the failed one's last step", (failed["step"], failed["reason"]),
           ("failed", "the flashing tool failed (its exit code 74)"))
    case.expect_written(case.served)
    second = (case.device / "second" / "flash.bin").read_bytes()
    body = case.served[:-SUFFIX]
    if second[:len(body)] != body:
        raise Failed("the second Orvel does not hold the firmware")
    case.expect_foreign_untouched(foreign)


def tray(case, names, **files):
    """More Orvels beside the case's own (/dev/ttyACM0), each in its own folder: /dev/ttyACM1 on."""
    for name in names:
        (case.device / name).mkdir()
        for key, value in {"bootloader-delay-ms": "300", **files}.items():
            (case.device / name / key).write_text(value + "\n")
    (case.device / "devices").write_text("".join(n + "\n" for n in names))
    return [case.device / name for name in names]


def expect_holds(what, device, firmware):
    flash = (device / "flash.bin").read_bytes() if (device / "flash.bin").exists() else b""
    body = firmware[:-SUFFIX]
    if flash[:len(body)] != body:
        raise Failed(f"{what} does not hold the firmware")


def update_all_on_a_pipe(case):
    """--update --all on a tray of three: one download, each flash the firmware, a foreign board
    in its bootloader left alone, progress on a pipe as plain lines prefixed by the port."""
    others = tray(case, ["second", "third"])
    foreign = case.device / "foreign"
    foreign.mkdir()
    (foreign / "kind").write_text("foreign\n")
    (foreign / "flash.bin").write_bytes(bytes(1 << 20))
    (case.device / "devices").write_text("second\nthird\nforeign\n")
    downloads = case.firmware_downloads()
    proc = case.run("--update", "--all", "--yes")
    # The foreign board waits in a bootloader that looks like the Orvel's: not updated, so 9.
    expect("exit code", proc.returncode, 9)
    expect_in("the board left", "1 board waits in its bootloader and was not updated", proc.stderr)
    expect("downloads", case.firmware_downloads() - downloads, 1)
    case.expect_written(case.served)
    for other in others:
        expect_holds(other.name, other, case.served)
    case.expect_foreign_untouched(foreign)
    for i, port in enumerate(("/dev/ttyACM0", "/dev/ttyACM1", "/dev/ttyACM2")):
        expect_in(f"{port}'s progress", f"{port}: Checking the write… 100%\n", proc.stdout)
        expect_in(f"{port}'s end", f"{port}: ✓ Updated\n", proc.stdout)
        expect_in(f"{port}'s summary", f"{port} (VO-00000{i + 1}): updated\n", proc.stderr)
    expect("progress lines without a port", [l for l in proc.stdout.splitlines() if not l.startswith("/dev/ttyACM")], [])
    log = (case.state / "orvel-updater" / "last-update.log").read_text()
    expect_in("each device's lines in the one log", "/dev/ttyACM2: Update util done!", log)


def several_ports(case):
    """Repeated --port updates those Orvels side by side, and only those, one at a time with --jobs 1."""
    second, third = tray(case, ["second", "third"])
    proc = case.run("--update", "--yes", "--port", "/dev/ttyACM0", "--port", "/dev/ttyACM2", "--jobs", "1")
    expect("exit code", proc.returncode, 0)
    case.expect_written(case.served)
    expect_holds("the third Orvel", third, case.served)
    if (second / "flash.bin").exists():
        raise Failed("the Orvel on /dev/ttyACM1 was written")


def bootloaders_join_when_asked(case):
    """An Orvel already in its bootloader joins --all only with --include-bootloaders."""
    (waiting,) = tray(case, ["waiting"], mode="bootloader", **{"usb-path": "3-2"})
    proc = case.run("--update", "--all", "--yes")
    # Left waiting and named: the tray does not look done.
    expect("exit code without it", proc.returncode, 9)
    expect_in("the board left", "1 board waits in its bootloader and was not updated (USB 0483:df11; other boards "
              "on the same chip look the same): if it is an Orvel, run again with --include-bootloaders\n"
              "  bootloader@3-2\n", proc.stderr)
    if (waiting / "flash.bin").exists():
        raise Failed("the bootloader was written without --include-bootloaders")
    listed = case.run("--list")
    expect("--list beside a serial Orvel", listed.stdout,
           "/dev/ttyACM0\tVO-000001\nbootloader@3-2\tOrvel or another board on the same chip, in its bootloader "
           "(USB 0483:df11)\n")
    proc = case.run("--update", "--all", "--yes", "--include-bootloaders")
    expect("exit code with it", proc.returncode, 0)
    expect_in("its summary", "bootloader@3-2: updated\n", proc.stderr)
    expect_holds("the Orvel in its bootloader", waiting, case.served)


def two_devices_at_once(case):
    """Two --update runs at two Orvels at once: each device has its own lock, so both go."""
    (second,) = tray(case, ["second"], **{"poll-timeout-ms": "40"})
    case.set(**{"poll-timeout-ms": "40"})
    first = case.start("--update", "--yes", "--port", "/dev/ttyACM0")
    case.wait_for_write(first)
    other = case.run("--update", "--yes", "--port", "/dev/ttyACM1")
    expect("the run at the second Orvel", other.returncode, 0)
    code, _, _ = case.finish(first)
    expect("the run at the first Orvel", code, 0)
    case.expect_written(case.served)
    expect_holds("the second Orvel", second, case.served)


def signal_mid_tray(case):
    """SIGTERM while a tray is written waits for every started write, and the summary follows."""
    others = tray(case, ["second", "third"], **{"poll-timeout-ms": "40"})
    case.set(**{"poll-timeout-ms": "40"})
    proc = case.start("--update", "--all", "--yes")
    case.wait_for_write(proc)
    proc.send_signal(signal.SIGTERM)
    code, _, err = case.finish(proc)
    expect("exit code", code, 0)
    expect_in("what the owner is told", "Finishing the write first. The utility closes when it is done.\n", err)
    case.expect_written(case.served)
    for other in others:
        expect_holds(other.name, other, case.served)
        expect(f"{other.name} after :leave", (other / "mode").read_text().strip() if (other / "mode").exists() else "normal",
               "normal")
    expect_in("the summary", "/dev/ttyACM2 (VO-000003): updated\n3 devices: 3 updated, 0 failed\n", err)
    left = case.ours()
    if left:
        raise Failed(f"processes left: {left}")


def silent_neighbour(case):
    """Two boards: board 1's tool goes silent after its write (stuck after the leave request),
    then SIGTERM while board 0 still writes: board 0's write is finished, whole."""
    (second,) = tray(case, ["second"], fault="stuck-manifest")
    # Board 0 writes slowly, so that board 1 is written and silent while board 0 still writes.
    case.set(**{"block-delay-ms": "400"})
    env = dict(case.env, ORVEL_DEMO_SILENCE_MS="1000")
    proc = case.start("--update", "--all", "--yes", env=env)
    lines = []
    for line in proc.stderr:
        lines.append(line.rstrip("\n"))
        # Board 1 asked to leave; its tool says nothing from here on.
        if line.startswith("/dev/ttyACM1: stdout: Submitting leave request"):
            break
    else:
        raise Failed("board 1 never asked to leave:\n" + "\n".join(lines[-20:]))
    # Past board 1's silence limit (1 s), while board 0 still writes (20 blocks, 0.4 s each).
    time.sleep(2.0)
    proc.send_signal(signal.SIGTERM)
    code, _, err = case.finish(proc)
    err = "\n".join(lines) + "\n" + err
    expect_in("what the owner is told", "Finishing the write first. The utility closes when it is done.\n", err)
    case.expect_written(case.served)
    expect_holds("board 1", second, case.served)
    expect("exit code", code, 0)
    expect_in("the summary", "/dev/ttyACM0 (VO-000001): updated\n/dev/ttyACM1 (VO-000002): updated\n", err)


def silent_before_the_check(case):
    """Two boards: board 1's tool falls silent after its data, before any read-back; the owner
    is given the hint for it alone, and SIGTERM then ends board 1's tool only: board 0's write
    is finished, whole, and the run ends 143 (board 1 was cut)."""
    blocks = (len(case.served) - SUFFIX + 2047) // 2048
    (second,) = tray(case, ["second"], fault=f"silent-after-block:{blocks}")
    case.set(**{"block-delay-ms": "400"})
    env = dict(case.env, ORVEL_DEMO_SILENCE_MS="1000")
    proc = case.start("--update", "--all", "--yes", env=env)
    # Without the hint the silent tool would keep the utility waiting for ever.
    watchdog = threading.Timer(LIMIT_S, proc.kill)
    watchdog.start()
    lines = []
    try:
        for line in proc.stderr:
            lines.append(line.rstrip("\n"))
            if line == "/dev/ttyACM1: The device has not answered for a while. Press Ctrl+C to stop.\n":
                break
        else:
            raise Failed("no hint for board 1:\n" + "\n".join(lines[-20:]))
    finally:
        watchdog.cancel()
    if any(l.startswith("/dev/ttyACM0: Update util done!") for l in lines):
        raise Failed("board 0 had finished its write before the signal")
    proc.send_signal(signal.SIGTERM)
    code, _, err = case.finish(proc)
    err = "\n".join(lines) + "\n" + err
    expect("exit code", code, 143)
    case.expect_written(case.served)
    expect("board 0 after :leave", case.mode(), "normal")
    expect_in("board 1's tool", "/dev/ttyACM1: The flashing tool has not answered for a while: it is ended; this "
              "Orvel may not start until updated again\n", err)
    expect_in("the summary", "/dev/ttyACM0 (VO-000001): updated\n/dev/ttyACM1 (VO-000002): failed: its flashing "
              "tool stopped answering and was ended (exit 143)\n", err)
    expect((second / "mode").name, (second / "mode").read_text().strip(), "bootloader")


def stop_starts_no_other(case):
    """Three boards, --jobs 1, SIGTERM during the first write: the first is written, the other
    two are never touched; 143, three summary lines and three result events."""
    others = tray(case, ["second", "third"])
    case.set(**{"poll-timeout-ms": "40"})
    proc = case.start("--update", "--all", "--yes", "--jobs", "1", "--json")
    case.wait_for_write(proc)
    proc.send_signal(signal.SIGTERM)
    code, out, err = case.finish(proc)
    expect("exit code", code, 143)
    case.expect_written(case.served)
    expect("the first after :leave", case.mode(), "normal")
    for other in others:
        if (other / "flash.bin").exists() or ((other / "serial.log").exists()
                                              and "open" in (other / "serial.log").read_text()):
            raise Failed(f"{other.name} was touched")
    expect_in("the summary", "/dev/ttyACM0 (VO-000001): updated\n/dev/ttyACM1 (VO-000002): not started (interrupted)\n"
              "/dev/ttyACM2 (VO-000003): not started (interrupted)\n3 devices: 1 updated, 0 failed, 2 not started\n", err)
    events = [json.loads(line) for line in out.splitlines()]
    results = [(e["device"], e["code"], e["error"]) for e in events if e["event"] == "result"]
    expect("results", results, [("/dev/ttyACM0", 0, None), ("/dev/ttyACM1", 143, "interrupted"),
                                ("/dev/ttyACM2", 143, "interrupted")])
    steps = [(e["device"], e["step"]) for e in events if e["event"] == "step" and e["device"] != "/dev/ttyACM0"]
    expect("the others' steps", steps, [("/dev/ttyACM1", "queued"), ("/dev/ttyACM2", "queued"),
                                        ("/dev/ttyACM1", "not-started"), ("/dev/ttyACM2", "not-started")])


def rerun_names_the_bootloader(case):
    """A run that leaves board 1 in its bootloader (its read-back differs), then --all again:
    the board is named and the run ends 9; --list shows it beside the serial Orvel."""
    (second,) = tray(case, ["second"], fault="drop-block:3")
    first = case.run("--update", "--all", "--yes")
    expect("the first run", first.returncode, 9)
    expect((second / "mode").name, (second / "mode").read_text().strip(), "bootloader")
    again = case.run("--update", "--all", "--yes")
    expect("the re-run", again.returncode, 9)
    expect_in("the board left", "1 board waits in its bootloader and was not updated (USB 0483:df11; other boards "
              "on the same chip look the same): if it is an Orvel, run again with --include-bootloaders\n"
              "  bootloader@2-1\n", again.stderr)
    listed = case.run("--list")
    expect("--list", listed.stdout, "/dev/ttyACM0\tVO-000001\nbootloader@2-1\tOrvel or another board on the same "
           "chip, in its bootloader (USB 0483:df11)\n")


class Screen:
    """What a terminal of `rows` lines shows, and what has scrolled off its top: enough of a
    terminal for the tray (CR, LF, cursor up, erase below, erase line)."""

    def __init__(self, rows):
        self.rows, self.lines, self.top, self.row, self.col = rows, [""], 0, 0, 0

    def feed(self, text):
        i = 0
        while i < len(text):
            c = text[i]
            if c == "\x1b" and i + 1 < len(text) and text[i + 1] == "[":
                j = i + 2
                while j < len(text) and not text[j].isalpha():
                    j += 1
                arg, op = text[i + 2:j], text[j] if j < len(text) else ""
                line = self.top + self.row
                if op == "A":
                    self.row = max(0, self.row - int(arg or "1"))
                elif op == "J":
                    line = self.top + self.row
                    self.lines[line] = self.lines[line][:self.col]
                    del self.lines[line + 1:]
                elif op == "K":
                    self.lines[line] = self.lines[line][:self.col]
                i = j + 1
                continue
            if c == "\r":
                self.col = 0
            elif c == "\n":
                self.row += 1
                self.col = 0
                if self.row >= self.rows:
                    self.top += 1
                    self.row = self.rows - 1
                while len(self.lines) <= self.top + self.row:
                    self.lines.append("")
            else:
                line = self.top + self.row
                text_line = self.lines[line].ljust(self.col)
                self.lines[line] = text_line[:self.col] + c + text_line[self.col + 1:]
                self.col += 1
            i += 1

    def all_lines(self):
        return self.lines


def tray_rows(locale, marks):
    """20 boards on a terminal of 12 lines, one of them failing: the tray redraws over itself
    (no block is left repeated above it), then the summary and the totals line."""
    def check(case):
        names = [f"b{i}" for i in range(1, 20)]
        boards = tray(case, names)
        (boards[4] / "fault").write_text("erase-error\n")
        env = dict(case.env, LANG=locale, LC_ALL=locale)
        code, text = on_a_pty(case, ["--update", "--all", "--yes"], env=env, rows=12, cols=100)
        screen = Screen(12)
        screen.feed(text)
        shown = screen.all_lines()
        print("\n".join("  tty| " + l for l in shown), flush=True)
        expect("exit code", code, 9)
        headers = [l for l in shown if " of 20 " in l]
        expect("one header, redrawn over itself", len(headers), 1)
        expect("the last header", headers[0].rsplit(" ", 1)[0], f"20 of 20 {marks['dot']} 1 failed {marks['dot']}")
        rows = [l for l in shown if l.startswith("/dev/ttyACM5 ") and not l.startswith("/dev/ttyACM5 (")]
        expect("the failed row, once", len(rows), 1)
        expect_in("its mark", f"{marks['cross']} Failed: the flashing tool failed", rows[0])
        expect_in("the totals", "20 devices: 19 updated, 1 failed", "\n".join(shown))
        for other in marks["never"]:
            if other in text:
                raise Failed(f"{other!r} on a terminal of this character set")
    return check


def json_result_on_a_signal(case):
    """--update --json ended by SIGTERM during the bootloader wait: still a result event."""
    case.set(**{"bootloader-delay-ms": "20000"})
    proc = subprocess.Popen([case.opts.utility, "--update", "--yes", "--json"], env=case.env,
                            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    events = []
    for line in proc.stdout:
        events.append(json.loads(line))
        if events[-1].get("stage") == "update-working":
            break
    else:
        raise Failed(f"no wait for the bootloader: {events}")
    proc.send_signal(signal.SIGTERM)
    out, err = proc.communicate(timeout=LIMIT_S)
    events += [json.loads(line) for line in out.splitlines()]
    print("\n".join("  err| " + l for l in err.splitlines()), flush=True)
    expect("exit code", proc.returncode, 143)
    expect("the last event", events[-1], {"schema": 1, "device": "/dev/ttyACM0", "event": "result", "code": 143,
                                          "error": "interrupted"})


def watch_ends_without_a_reader(case):
    """`--list --watch | head -1`: the line escaped as --list escapes it, then the watch ends,
    exit 0, once nobody reads."""
    case.set(serial="VO\x1b[2J1")
    try:
        proc = subprocess.run(["bash", "-c", '"$0" --list --watch | head -1; exit "${PIPESTATUS[0]}"',
                               case.opts.utility], env=case.env, stdin=subprocess.DEVNULL, capture_output=True,
                              text=True, timeout=30)
    except subprocess.TimeoutExpired:
        raise Failed("the watch went on with nobody reading")
    print(f"  -> {proc.returncode} out={proc.stdout!r} err={proc.stderr!r}", flush=True)
    expect("exit code", proc.returncode, 0)
    expect("what head read", proc.stdout, "+ /dev/ttyACM0 VO\\x1b[2J1\n")


def sigterm_while_standard_input_waits(case):
    """SIGTERM while --firmware - waits for data, its writer gone at the same moment (as when
    the whole pipeline is stopped): only the interrupted line, no refusal of an empty file."""
    proc = subprocess.Popen([case.opts.utility, "--update", "--yes", "--firmware", "-"], env=case.env,
                            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    time.sleep(1.0)
    if proc.poll() is not None:
        raise Failed(f"the utility did not wait for standard input: {proc.returncode}")
    # Stopped, so that the signal and the end of the input are there together when it goes on.
    proc.send_signal(signal.SIGSTOP)
    proc.send_signal(signal.SIGTERM)
    proc.stdin.close()
    proc.stdin = None
    proc.send_signal(signal.SIGCONT)
    out, err = proc.communicate(timeout=LIMIT_S)
    print(f"  -> {proc.returncode} err={err!r}", flush=True)
    expect("standard error", err, "orvel-updater: interrupted; the update did not finish. Run orvel-updater "
           "--update again to update the Orvel.\n")
    expect("exit code", proc.returncode, 143)
    case.expect_untouched()


def ctrl_c_at_the_question(case):
    """Ctrl+C at the question: the utility ends (130) and leaves no folder behind."""
    own = case.dir / "own.dfu"
    own.write_bytes(make_firmware.firmware(30000, seed=5))

    def each(text, proc):
        if "[y/N] " in text and not each.sent:
            each.sent = True
            os.killpg(proc.pid, signal.SIGINT)
    each.sent = False
    code, text = on_a_pty(case, ["--update", "--firmware", str(own)], each=each)
    print("  tty| " + text.replace("\r", "\\r"), flush=True)
    expect("what is left in the temporary folder", sorted(p.name for p in case.tmp.iterdir()), [])
    expect("exit code", code, 130)
    case.expect_untouched()


# Every kind of file that dfu-util would write other than as checked, or refuse only once the
# device is in its bootloader, with the words of its refusal.
REFUSED_KINDS = {
    "lpc-prefix": "the file starts with bytes that the flashing tool takes for an NXP LPC DFU prefix "
                  "(1a 3f): it would strip 16 bytes and write the rest",
    "stellaris-prefix": "the file starts with a TI Stellaris DFU prefix, which the flashing tool would strip "
                        "before writing the rest",
    "dfuse-container": "the file is a DfuSe container, not a firmware image for the Orvel",
    "dfuse-suffix": "the file is a DfuSe file (DFU version 1.1a in its suffix), not a firmware image for the Orvel",
    "suffix-only": "the file holds no firmware, only a DFU suffix",
    "over-flash": "the file is too large to be Orvel firmware (more than 1048592 bytes)",
    "long-suffix": "the file's DFU suffix gives its own length as 20 bytes instead of 16, so the flashing tool "
                   "would not write the firmware as it is",
}


def cases():
    good = make_firmware.firmware(40000, seed=3)
    body = make_firmware.payload(40000, seed=3)
    other = body + make_firmware.dfu_suffix(body, vid=0x1234, pid=0x5678)
    return {
        "update-serial-road": update_serial_road,
        "update-bootloader-road": update_bootloader_road,
        "update-from-file": update_from_file,
        "file-truncated": refused_file(good[:-1000], "the file does not end in a DFU suffix"),
        "file-for-another-device": refused_file(other, "the firmware file is for another device (USB 1234:5678)"),
        "file-without-suffix": refused_file(body, "the file does not end in a DFU suffix"),
        **{f"file-{kind}": refused_file(make_firmware.refused_kind(kind, 40000, seed=4), reason)
           for kind, reason in REFUSED_KINDS.items()},
        "firmware-through-a-fifo": from_a_pipe("fifo"),
        "firmware-from-standard-input": from_a_pipe("stdin"),
        "fifo-without-writer-ctrl-c": fifo_without_writer_stops_on_ctrl_c,
        "firmware-name-not-utf8": name_not_utf8,
        "no-arguments-no-display": no_display,
        "product-whole": product_whole,
        "window-module-missing": broken_install(["orvel-window.so"], []),
        "window-module-foreign": broken_install([], ["orvel-window.so"]),
        "command-line-module-missing": broken_install(["orvel-cli.so"], []),
        "command-line-module-foreign": broken_install([], ["orvel-cli.so"]),
        "leave-stalls-written": leave_stalls_written,
        "proof-in-json": proof_in_json,
        "comeback-never": comeback_case("never", [], 0, NOT_SEEN, False),
        "comeback-never-required": comeback_case("never", ["--require-restart"], 10, NOT_SEEN, False),
        "comeback-in-bootloader": comeback_case(
            "bootloader", ["--require-restart"], 10,
            "the new firmware did not start: the Orvel is still in its bootloader", False),
        "comeback-other-serial": comeback_case("other-serial", [], 0, NOT_SEEN, False),
        "comeback-as-required": comeback_case(
            "", ["--require-restart"], 0, "Your Orvel restarted (serial VO-000001, /dev/ttyACM0) after", True),
        "no-wait-not-checked": no_wait_not_checked,
        "no-wait-with-require-restart": no_wait_with_require_restart,
        "two-orvels-without-port": two_orvels_need_port,
        "port-picks-one-of-two": port_picks_one_of_two,
        "port-by-id-link": port_given_as_a_link("by-id"),
        "port-by-path-link": port_given_as_a_link("by-path"),
        "foreign-bootloader-never-written": foreign_bootloader_never_written,
        "two-bootloaders-refused": two_bootloaders_refused,
        "no-orvel": no_orvel,
        "stalled-device": stalled_device,
        "no-bootloader": no_bootloader,
        "refused-without-terminal": refused_without_terminal,
        "terminal-yes": on_a_terminal("y"),
        "terminal-no": on_a_terminal("n"),
        "sigterm-mid-write": signal_mid_write([signal.SIGTERM], 0),
        "sighup-mid-write": signal_mid_write([signal.SIGHUP], 0),
        "sigint-mid-write": signal_mid_write([signal.SIGINT], 0),
        # No terminal: nobody pressed Ctrl+C twice, a script sent SIGINT twice; one request.
        "two-sigints-off-a-terminal": signal_mid_write([signal.SIGINT, signal.SIGINT], 0),
        "two-ctrl-c-on-a-terminal": two_ctrl_c_on_a_terminal,
        "closed-pipe": closed_pipe,
        "killed-mid-write": killed_mid_write,
        "two-runs-at-once": two_runs_at_once,
        # Port 1 on the loopback: nothing listens there.
        "download-fails-untouched": download_fails_untouched("127.0.0.1:1"),
        "dropped-block-then-again": dropped_block_then_again,
        "read-protected": read_protected,
        # Block 3 written wrong, 10 of 20 blocks read back: they differ from byte 4096 on.
        "read-back-stalls-and-differs": read_back_cut(
            ["wrong-block:3", "upload-stall-after:10"],
            "Read back and compared: the Orvel's flash differs from the firmware from byte 4096 on"),
        # The 20th written wrong, 19 read back equal, then a stall.
        "read-back-stalls-before-the-wrong-block": read_back_cut(
            ["wrong-block:20", "upload-stall-after:19"],
            f"The read-back stopped after {19 * 2048} of {BLOCKS_20} bytes: the write is not verified and "
            "the Orvel stays in its bootloader"),
        "unplugged-before-its-turn": unplugged_before_its_turn,
        "list-none": listing({"mode": "absent"}, ["No Orvel found."], 3),
        "list-one": listing({}, ["/dev/ttyACM0\tVO-000001"], 0),
        "list-two": listing({"extra-ports": ANOTHER_ORVEL}, ["/dev/ttyACM1\tVO-000002", "/dev/ttyACM0\tVO-000001"], 0),
        "list-bootloader": listing({"mode": "bootloader"}, [BOOTLOADER_LINE], 0),
        "list-json": list_json,
        "update-all-json": update_all_json,
        "update-all-on-a-pipe": update_all_on_a_pipe,
        "several-ports": several_ports,
        "bootloaders-join-when-asked": bootloaders_join_when_asked,
        "two-devices-at-once": two_devices_at_once,
        "signal-mid-tray": signal_mid_tray,
        "silent-neighbour": silent_neighbour,
        "silent-before-the-check": silent_before_the_check,
        "json-result-on-a-signal": json_result_on_a_signal,
        "watch-ends-without-a-reader": watch_ends_without_a_reader,
        "sigterm-while-standard-input-waits": sigterm_while_standard_input_waits,
        "ctrl-c-at-the-question": ctrl_c_at_the_question,
        "a-stop-starts-no-other": stop_starts_no_other,
        "rerun-names-the-bootloader": rerun_names_the_bootloader,
        "tray-rows-utf8": tray_rows("C.UTF-8", {"dot": "\u00b7", "cross": "\u2717", "never": []}),
        "tray-rows-ascii": tray_rows("C", {"dot": "-", "cross": "FAILED", "never": ["\u2717", "\u2713", "\u00b7",
                                                                                  "\u2026"]}),
        "list-watch-rescan": list_watch_rescan,
        # Device strings cannot drive the terminal or break the path<TAB>serial format.
        "list-escapes-the-serial": listing({"serial": "VO\x1b[2J\t1"}, ["/dev/ttyACM0\tVO\\x1b[2J\\t1"], 0),
    }


def run_table(argv, description, table, make_case):
    """Runs the cases named on the command line (all by default), each on a case of its own
    made by make_case, and ends whatever processes a case left behind."""
    opts = case_driver.options(argv, description)

    def run_one(name, authority, ca_file):
        case = make_case(opts, name, authority, ca_file)
        try:
            table[name](case)
        finally:
            for pid, _ in case.ours():
                os.kill(pid, signal.SIGKILL)

    return case_driver.run_cases(opts, opts.case or list(table), run_one,
                                 failures=(Failed, subprocess.TimeoutExpired))


def main(argv):
    return run_table(argv, __doc__.splitlines()[0], cases(), Case)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
