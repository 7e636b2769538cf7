#!/usr/bin/env python3
"""End to end: one writer per Orvel on the machine, whoever starts the run.

The command line (the demo build) with the virtual Orvel and the real dfu-util, as in
command_line.py, with the update locks in a folder of the case's that stands for /run/lock
(root's, writable by all, sticky). Runs from other environments (another HOME, XDG_STATE_HOME,
TMPDIR, XDG_RUNTIME_DIR) and as another user (nobody, through setpriv; the tests run as root)
meet the same lock; lock files that are not the utility's are refused and named; the tool
holds the lock's descriptors and no other of ours; the folders around the lock that cannot be
written are named.

    lock_cases.py --utility BIN --lib LIB --host HOST_SCRIPT --work DIR [--case NAME]...
"""

import os
import pwd
import subprocess
import sys
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
sys.path.insert(0, str(HERE.parent / "tools" / "virtual_orvel"))
sys.dont_write_bytecode = True
import make_firmware  # noqa: E402
from case_driver import Failed  # noqa: E402
from command_line import Case, LIMIT_S, expect, expect_in, run_table  # noqa: E402

NOBODY = pwd.getpwnam("nobody")
AS_NOBODY = ["setpriv", f"--reuid={NOBODY.pw_uid}", f"--regid={NOBODY.pw_gid}", "--clear-groups"]
FLASH_FILES = (".lock", "serial.log", "usb.log")


class LockCase(Case):
    """A case whose runs share one machine: the virtual Orvel and a lock folder like /run/lock.
    Every other folder a run uses comes from its environment."""

    def __init__(self, opts, name, authority, ca_file):
        super().__init__(opts, name, authority, ca_file)
        self.locks = self.dir / "run-lock"
        self.locks.mkdir()
        os.chmod(self.locks, 0o1777)
        self.env["ORVEL_DEMO_LOCK_DIR"] = str(self.locks)
        # Open to a run as another user: the virtual Orvel's files are written by whichever
        # process (utility or dfu-util) acts on the device.
        os.chmod(self.device, 0o777)
        for name_ in FLASH_FILES:
            path = self.device / name_
            path.touch()
            os.chmod(path, 0o666)
        flash = self.device / "flash.bin"
        flash.write_bytes(b"\xff" * (1 << 20))
        os.chmod(flash, 0o666)
        self.erased = flash.read_bytes()
        os.chmod(self.dir, 0o755)

    def environment(self, name, user=None):
        """Another desktop, session or user: its own home, state, temporary and runtime
        folders; the machine (device, lock folder) the same."""
        base = self.dir / name
        folders = {key: base / key for key in ("home", "state", "tmp", "runtime")}
        for path in folders.values():
            path.mkdir(parents=True)
        os.chmod(folders["runtime"], 0o700)
        if user is not None:
            for path in [base, *folders.values()]:
                os.chown(path, user.pw_uid, user.pw_gid)
        return dict(self.env, HOME=str(folders["home"]), XDG_STATE_HOME=str(folders["state"]),
                    TMPDIR=str(folders["tmp"]), XDG_RUNTIME_DIR=str(folders["runtime"]))

    def firmware(self, name, seed):
        path = self.dir / name
        path.write_bytes(make_firmware.firmware(60000, seed=seed))
        os.chmod(path, 0o644)
        return path

    def command(self, args, user):
        return (AS_NOBODY if user is NOBODY else []) + [self.opts.utility, *args]

    def run_as(self, user, *args, env):
        proc = subprocess.run(self.command(args, user), env=env, stdin=subprocess.DEVNULL,
                              capture_output=True, text=True, timeout=LIMIT_S)
        who = "nobody" if user is NOBODY else "root"
        print(f"  {who}$ orvel-updater {' '.join(args)}  -> {proc.returncode}", flush=True)
        for line in proc.stderr.splitlines():
            print("  err| " + line, flush=True)
        return proc

    def start_as(self, user, *args, env):
        return subprocess.Popen(self.command([*args, "--verbose"], user), env=env,
                                stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, text=True)

    def expect_untouched(self):
        if self.flash() != self.erased:
            raise Failed("the flash was written")
        expect("device mode", self.mode(), "normal")
        if "open" in (self.device / "serial.log").read_text():
            raise Failed("the serial port was opened:\n" + (self.device / "serial.log").read_text())

    def expect_flash(self, what, wanted):
        """The flash as the first run's file would leave it, byte for byte."""
        body = wanted[:-16]
        flash = self.flash()
        if flash[:len(body)] != body:
            raise Failed(f"{what}: the flash does not hold the first run's file")
        if flash[len(body):] != self.erased[len(body):]:
            raise Failed(f"{what}: the flash holds more than the first run's file")


def user_name(user):
    return "nobody" if user is NOBODY else "root"


def second_run_refused(first_user, second_user):
    """While one run writes, a second one at the same Orvel from another environment (and, when
    asked, another user) is refused at once with 7, naming the first; the flash holds the
    first run's file."""
    def check(case):
        first_file, second_file = case.firmware("first.dfu", 21), case.firmware("second.dfu", 22)
        first_env = case.environment("first", first_user)
        second_env = case.environment("second", second_user)
        case.set(**{"poll-timeout-ms": "40"})
        first = case.start_as(first_user, "--update", "--yes", "--firmware", str(first_file),
                              env=first_env)
        case.wait_for_write(first)
        second = case.run_as(second_user, "--update", "--yes", "--firmware", str(second_file),
                             env=second_env)
        expect("the second run", second.returncode, 7)
        expect_in("the second run's message", "Another update is running", second.stderr)
        # setpriv execs the utility in its own place: the child's pid is the utility's.
        pid = first.pid
        if first_user is second_user:
            expect_in("who runs it", f"the command line (process {pid})", second.stderr)
        else:
            expect_in("who runs it", "another user's update is running at this Orvel "
                      f"(user {user_name(first_user)}, process {pid})", second.stderr)
            expect_in("what to do", f"ask {user_name(first_user)} to stop it", second.stderr)
        code, _, _ = case.finish(first)
        expect("the first run", code, 0)
        case.expect_flash("after both runs", first_file.read_bytes())
        # Lock files are open to every user whoever made them, and stay.
        for lock in ("orvel-updater.lock", "orvel-updater-1-1.lock"):
            mode = (case.locks / lock).stat().st_mode & 0o7777
            expect(f"the mode of {lock}", oct(mode), oct(0o666))
        # Once the first is done, the second user's run goes ahead.
        again = case.run_as(second_user, "--update", "--yes", "--firmware", str(second_file),
                            env=second_env)
        expect("the second user's run afterwards", again.returncode, 0)
        case.expect_flash("after the second user's run", second_file.read_bytes())
    return check


def wait_for_touch(case):
    deadline = time.monotonic() + LIMIT_S
    while "touch (" not in (case.device / "serial.log").read_text():
        if time.monotonic() > deadline:
            raise Failed("the first run never touched the Orvel")
        time.sleep(0.02)


def during_the_bootloader_wait(case):
    """Runs started while the first waits for the bootloader it touched the Orvel into: the
    lone bootloader's road and --all --include-bootloaders find it at the same USB path, and
    are refused with 7; the flash holds the first run's file."""
    first_file, second_file = case.firmware("first.dfu", 31), case.firmware("second.dfu", 32)
    # The first run looks for its bootloader only after its first wait (2 s, here made 20 s);
    # the bootloader is made to show at once, so the later runs start while it waits for it.
    first_env = dict(case.environment("first"), ORVEL_DEMO_TIME_SCALE="10")
    first = case.start_as(None, "--update", "--yes", "--firmware", str(first_file), env=first_env)
    wait_for_touch(case)
    case.set(**{"bootloader-at": "0"})
    roads = [("the lone bootloader's road", ["--update", "--yes"]),
             ("--all --include-bootloaders", ["--update", "--all", "--include-bootloaders", "--yes"])]
    for i, (road, args) in enumerate(roads):
        # --verbose: the console line names the holder in a tray too.
        proc = case.run_as(None, *args, "--firmware", str(second_file), "--verbose",
                           env=case.environment(f"second-{i}"))
        expect(road, proc.returncode, 7)
        expect_in(f"{road}: who runs it", f"Another update is running, in the command line (process {first.pid})",
                  proc.stderr)
    print(f"  dfu-util started by then: {bool(case.tools()) or 'download' in (case.device / 'usb.log').read_text()}")
    code, _, _ = case.finish(first)
    expect("the first run", code, 0)
    case.expect_flash("after every run", first_file.read_bytes())
    expect("device mode after :leave", case.mode(), "normal")


def planted_lock(planter, runner):
    """A lock file that another user made and the utility cannot use: refused at once as busy
    (7), naming the file, its owner and how to clear it; the Orvel untouched, the file left."""
    def check(case):
        lock = case.locks / "orvel-updater-1-1.lock"
        lock.write_text("")
        os.chmod(lock, 0o600)
        os.chown(lock, planter.pw_uid, planter.pw_gid)
        proc = case.run_as(runner, "--update", "--yes", env=case.environment("runner", runner))
        expect("exit code", proc.returncode, 7)
        fault = "others cannot open it" if runner is NOBODY else "others cannot use it (mode 0600)"
        expect_in("the refusal", f"the lock file {lock} belongs to user {planter.pw_name} and this "
                  f"utility cannot use it: {fault}", proc.stderr)
        expect_in("how to clear it", f"ask {planter.pw_name} or an administrator to remove it "
                  f"(sudo rm {lock})", proc.stderr)
        case.expect_untouched()
        expect("the planted file's mode", oct(lock.stat().st_mode & 0o7777), oct(0o600))
        expect("the planted file's owner", lock.stat().st_uid, planter.pw_uid)
        # Once it is cleared, the next run goes.
        lock.unlink()
        again = case.run_as(runner, "--update", "--yes", env=case.environment("again", runner))
        expect("the run once it is cleared", again.returncode, 0)
    return check


def killed_elsewhere(case):
    """kill -9 of the utility mid-write: a run from another environment is refused with 7 while
    the orphaned dfu-util writes, naming it, and goes once the tool has ended."""
    case.set(**{"poll-timeout-ms": "60"})
    proc = case.start_as(None, "--update", "--yes", env=case.environment("first"))
    case.wait_for_write(proc)
    proc.kill()
    proc.communicate(timeout=LIMIT_S)
    tools = case.tools()
    if not tools:
        raise Failed("dfu-util ended with the utility")
    refused = case.run_as(None, "--update", "--yes", env=case.environment("second"))
    expect("a run while the orphaned tool writes", refused.returncode, 7)
    expect_in("who holds it", f"the flashing tool of an update whose utility has ended (process {tools[0]})",
              refused.stderr)
    case.wait_until_no_tool()
    again = case.run_as(None, "--update", "--yes", env=case.environment("third"))
    expect("the next run, once the tool is done", again.returncode, 0)
    case.expect_written(case.served)


def tool_descriptors(case):
    """What dfu-util has open of ours while it writes: the two lock files, and not the Orvel's
    serial port (the virtual one is /dev/null behind libserialport's handle, opened without
    close-on-exec as the real library opens the tty; the touch keeps it open to the end)."""
    case.set(**{"poll-timeout-ms": "40"})
    proc = case.start_as(None, "--update", "--yes", env=case.environment("run"))
    case.wait_for_write(proc)
    tool = case.tools()[0]
    fds = Path(f"/proc/{tool}/fd")
    held = {}
    for fd in fds.iterdir():
        try:
            held[int(fd.name)] = os.readlink(fd)
        except OSError:
            pass  # closed meanwhile
    ours = sorted(target for fd, target in held.items() if fd > 2 and target.startswith(str(case.locks)))
    expect("the lock files the tool holds", ours,
           [str(case.locks / "orvel-updater-1-1.lock"), str(case.locks / "orvel-updater.lock")])
    leaked = [f"{fd} -> {target}" for fd, target in held.items() if fd > 2 and target == "/dev/null"]
    expect("the serial port in the tool", leaked, [])
    code, _, _ = case.finish(proc)
    expect("exit code", code, 0)


def state_folder_unwritable(case):
    """A state folder that cannot be made (its parent is a file) costs the log only: the update
    runs, and says where the log could not be written."""
    env = dict(case.environment("run"), XDG_STATE_HOME="/dev/null/state")
    proc = case.run_as(None, "--update", "--yes", "--verbose", env=env)
    expect("exit code", proc.returncode, 0)
    expect_in("the log's folder named", "The log of this update cannot be written in "
              "/dev/null/state/orvel-updater (Not a directory): check that you may write to that "
              "folder. The update goes on\n", proc.stderr)
    case.expect_written(case.served)


def temporary_folder_missing(case):
    """A TMPDIR that does not exist (and no runtime folder) is named as the folder that cannot
    be written, before the Orvel is touched."""
    env = case.environment("run")
    env.pop("XDG_RUNTIME_DIR")
    env["TMPDIR"] = str(case.dir / "no-such-folder")
    proc = case.run_as(None, "--update", "--yes", env=env)
    expect("exit code", proc.returncode, 6)
    expect_in("the message", "Could not save the update", proc.stderr)
    expect_in("the folder named", f"check that you may write to this folder:\n  {case.dir / 'no-such-folder'}\n",
              proc.stderr)
    if "temporary directory lookup" in proc.stderr:
        raise Failed("a missing service was reported")
    case.expect_untouched()


def cases():
    return {
        "two-environments": second_run_refused(None, None),
        "root-then-user": second_run_refused(None, NOBODY),
        "user-then-root": second_run_refused(NOBODY, None),
        "during-the-bootloader-wait": during_the_bootloader_wait,
        "planted-by-root-run-by-user": planted_lock(pwd.getpwnam("root"), NOBODY),
        "planted-by-user-run-by-root": planted_lock(NOBODY, None),
        "killed-mid-write-other-environment": killed_elsewhere,
        "tool-descriptors": tool_descriptors,
        "state-folder-unwritable": state_folder_unwritable,
        "temporary-folder-missing": temporary_folder_missing,
    }


def main(argv):
    if os.geteuid() != 0:
        print("These cases run a second user's utility through setpriv: they need root.")
        return 77
    return run_table(argv, __doc__.splitlines()[0], cases(), LockCase)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
