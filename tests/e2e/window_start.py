#!/usr/bin/env python3
"""End to end: how the window starts, or says in one line why it cannot.

The real utility (the demo build, which starts as the product does) on an X display (run under
tests/tools/with-display.sh), with no Orvel connected:

  display-option   no DISPLAY in the environment, the display given with Qt's -display
                   option: the window opens (its device list prints its line) and SIGTERM
                   ends it with 0
  bogus-platform   QT_QPA_PLATFORM names a platform plugin that does not exist: exit 6 and one
                   line on standard error that names it, never Qt's abort (134)
  no-such-display  DISPLAY names a display that is not there: the same, naming "xcb"

    window_start.py --utility BIN --lib LIB --host HOST_SCRIPT --work DIR [--case NAME]
"""

import os
import shutil
import signal
import subprocess
import sys
import time
from pathlib import Path

import case_driver
from case_driver import Failed

# Bounds for waits that end far sooner; not measures of anything.
LIMIT_S = 60


def environment(opts, case_dir, **changes):
    device = case_dir / "device"
    device.mkdir(parents=True)
    (device / "mode").write_text("absent\n")
    env = {k: v for k, v in os.environ.items()
           if k not in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "SESSION_MANAGER")}
    env.update(LD_PRELOAD=opts.lib, VIRTUAL_ORVEL_DIR=str(device), TMPDIR=str(case_dir),
               XDG_STATE_HOME=str(case_dir / "state"),
               DBUS_SESSION_BUS_ADDRESS=f"unix:path={case_dir}/no-session-bus",
               DBUS_SYSTEM_BUS_ADDRESS=f"unix:path={case_dir}/no-system-bus")
    env.update(changes)
    return env


def refused_in_one_line(opts, env, plugin):
    run = subprocess.run([opts.utility], env=env, stdin=subprocess.DEVNULL, capture_output=True,
                         text=True, timeout=LIMIT_S)
    print(f"  -> {run.returncode}: {run.stderr.strip()!r}", flush=True)
    if run.returncode != 6:
        raise Failed(f"exit code {run.returncode}, wanted 6")
    lines = run.stderr.splitlines()
    if len(lines) != 1 or f'"{plugin}"' not in lines[0] or "platform plugin" not in lines[0]:
        raise Failed(f"wanted one line naming the platform plugin {plugin}: {run.stderr!r}")


def run_case(opts, name):
    case_dir = Path(opts.work) / name
    shutil.rmtree(case_dir, ignore_errors=True)
    case_dir.mkdir(parents=True)
    display = os.environ.get("DISPLAY", "")
    if name == "bogus-platform":
        refused_in_one_line(opts, environment(opts, case_dir, DISPLAY=display, QT_QPA_PLATFORM="bogus"), "bogus")
    elif name == "no-such-display":
        refused_in_one_line(opts, environment(opts, case_dir, DISPLAY=":97"), "xcb")
    elif name == "display-option":
        if not display:
            raise Failed("no X display to name")
        proc = subprocess.Popen([opts.utility, "-display", display], env=environment(opts, case_dir),
                                stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                text=True)
        try:
            deadline = time.monotonic() + LIMIT_S
            for line in proc.stdout:
                print("  | " + line.rstrip("\n"), flush=True)
                # The device list's line: the window is up and has scanned.
                if line.strip() == "[]":
                    break
                if time.monotonic() > deadline:
                    raise Failed("no device list")
            else:
                raise Failed(f"the utility ended, exit code {proc.wait()}")
            proc.send_signal(signal.SIGTERM)
            code = proc.wait(timeout=LIMIT_S)
            if code != 0:
                raise Failed(f"exit code {code} after SIGTERM")
        finally:
            if proc.poll() is None:
                proc.kill()
                proc.wait()
    else:
        raise Failed(f"no case {name}")


def main(argv):
    opts = case_driver.options(argv, __doc__.splitlines()[0])
    cases = opts.case or ["display-option", "bogus-platform", "no-such-display"]
    return case_driver.run_cases(opts, cases, lambda name, authority, ca_file: run_case(opts, name))


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
