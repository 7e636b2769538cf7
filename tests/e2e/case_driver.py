"""The frame the end-to-end drivers share: their options, the HTTPS test host for the whole
run, and one case after another, each reported as PASS or FAIL."""
import argparse
import subprocess
import sys
from pathlib import Path


class Failed(Exception):
    pass


def processes_of(device_dir):
    """The processes (pid, command line) that carry this device directory in their
    environment: the utility, dfu-util and whatever they started for one case."""
    mark = f"VIRTUAL_ORVEL_DIR={device_dir}".encode()
    found = []
    for entry in Path("/proc").iterdir():
        if not entry.name.isdigit():
            continue
        try:
            if mark in (entry / "environ").read_bytes().split(b"\0"):
                found.append((int(entry.name), (entry / "cmdline").read_bytes().replace(b"\0", b" ").decode()))
        except OSError:
            pass  # gone meanwhile, or not ours to read
    return found


def options(argv, description):
    parser = argparse.ArgumentParser(description=description)
    parser.add_argument("--utility", required=True)
    # The product's executable, beside its modules: for the cases that need the product itself.
    parser.add_argument("--product")
    parser.add_argument("--lib", required=True)
    parser.add_argument("--host", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--case", action="append")
    # A desktop's session manager (XSMP), for the cases that end or cancel a logout.
    parser.add_argument("--session-manager")
    return parser.parse_args(argv)


def run_cases(opts, names, run_one, failures=(Failed,)):
    """Starts the host, calls run_one(name, authority, ca_file) for each case and returns the
    exit status: 1 when any case failed."""
    work = Path(opts.work)
    work.mkdir(parents=True, exist_ok=True)
    host = subprocess.Popen([sys.executable, opts.host, "--dir", str(work / "host"), "--stop-on-stdin-eof"],
                            stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    passed = failed = 0
    try:
        ready = host.stdout.readline().split()
        if len(ready) != 2 or ready[0] != "READY":
            raise SystemExit(f"the host did not start: {ready}")
        authority = f"127.0.0.1:{ready[1]}"
        for name in names:
            print(f"case {name}", flush=True)
            try:
                run_one(name, authority, str(work / "host" / "ca.pem"))
                passed += 1
                print(f"PASS {name}", flush=True)
            except failures as e:
                failed += 1
                print(f"FAIL {name}: {e}", flush=True)
    finally:
        host.stdin.close()
        host.wait(timeout=10)
    print(f"{passed} passed, {failed} failed")
    return 1 if failed else 0
