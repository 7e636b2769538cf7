"""A private desktop for accessibility tests: an X display, a D-Bus session bus with its AT-SPI
bus, the local HTTPS host and the utility with the virtual Orvel, all torn down at the end.

Every process started here carries ORVEL_A11Y_SESSION in its environment; the session bus is
the leader of its own process group, so the AT-SPI bus launcher, the accessibility bus and the
registry that it activates go with it. After the teardown no live process may carry the mark.
"""

import ctypes
import json
import os
import select
import shutil
import signal
import subprocess
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", ".."))
MARK = "ORVEL_A11Y_SESSION"
X_ERROR_HANDLER = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)
_x_error_handler = None


class Failure(Exception):
    pass


def poll(what, condition, timeout=20.0, interval=0.1):
    """condition() until it returns something true, for at most `timeout` seconds."""
    deadline = time.monotonic() + timeout
    last_error = None
    while True:
        try:
            result = condition()
            if result:
                return result
        except Exception as error:  # a node that went away under the walk, a bus not yet up
            last_error = error
        if time.monotonic() > deadline:
            detail = f" (last error: {last_error!r})" if last_error else ""
            raise Failure(f"timed out waiting for {what}{detail}")
        time.sleep(interval)


def read_line(stream, timeout, what):
    ready, _, _ = select.select([stream], [], [], timeout)
    if not ready:
        raise Failure(f"{what} did not answer in {timeout} s")
    return stream.readline().decode().strip()


def die_with_parent():
    """In a child, before it runs: end it when this test process ends, however that happens
    (a time-out's SIGKILL included). The session bus's end takes the AT-SPI bus along."""
    ctypes.CDLL(None, use_errno=True).prctl(1, signal.SIGTERM)  # PR_SET_PDEATHSIG


def live_marked(mark):
    """Pids of live processes (not zombies) whose environment holds MARK=mark."""
    needle = f"{MARK}={mark}".encode()
    found = []
    for name in os.listdir("/proc"):
        if not name.isdigit() or int(name) == os.getpid():
            continue
        try:
            with open(f"/proc/{name}/stat", "rb") as f:
                if f.read().rsplit(b")", 1)[1].split()[0] == b"Z":
                    continue
            with open(f"/proc/{name}/environ", "rb") as f:
                if needle in f.read().split(b"\0"):
                    found.append(int(name))
        except (OSError, IndexError):
            continue
    return found


class Desktop:
    def __init__(self, build_dir):
        self.build = os.path.abspath(build_dir)
        self.dir = tempfile.mkdtemp(prefix="orvel-a11y-")
        self.env = dict(os.environ)
        self.env[MARK] = self.dir
        self.processes = []   # (name, Popen, whole process group)
        self.app = None
        self.host = None
        self.host_port = None

    # --- set-up -----------------------------------------------------------------------------

    def start(self):
        runtime = os.path.join(self.dir, "runtime")
        os.mkdir(runtime, 0o700)
        for name in ("DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "AT_SPI_BUS_ADDRESS",
                     "SESSION_MANAGER", "LD_PRELOAD"):
            self.env.pop(name, None)
        temp = os.path.join(self.dir, "tmp")
        os.mkdir(temp, 0o700)
        self.env.update({"XDG_RUNTIME_DIR": runtime, "HOME": self.dir, "TMPDIR": temp,
                         "LANG": "C.UTF-8"})

        read_fd, write_fd = os.pipe()
        xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_fd), "-screen", "0", "1600x1200x24",
                                 "-nolisten", "tcp", "-noreset"],
                                pass_fds=(write_fd,), env=self.env, start_new_session=True,
                                preexec_fn=die_with_parent, stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL)
        os.close(write_fd)
        self.processes.append(("Xvfb", xvfb, True))
        with os.fdopen(read_fd, "rb") as pipe:
            display = read_line(pipe, 30, "Xvfb")
        if not display:
            raise Failure("Xvfb did not start")
        self.env["DISPLAY"] = f":{display}"

        bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--nopidfile",
                                f"--address=unix:dir={runtime}", "--print-address=1"],
                               env=self.env, start_new_session=True, preexec_fn=die_with_parent,
                               stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        self.processes.append(("session bus", bus, True))
        self.env["DBUS_SESSION_BUS_ADDRESS"] = read_line(bus.stdout, 30, "dbus-daemon")

        self.env["QT_LINUX_ACCESSIBILITY_ALWAYS_ON"] = "1"
        self.env["QT_QPA_PLATFORM"] = "xcb"
        # pyatspi reads the buses from this process's environment when it is imported.
        os.environ.update({k: self.env[k] for k in ("DISPLAY", "DBUS_SESSION_BUS_ADDRESS",
                                                    "XDG_RUNTIME_DIR", MARK)})
        os.environ.pop("AT_SPI_BUS_ADDRESS", None)
        return self

    def start_host(self, routes=None):
        state = os.path.join(self.dir, "host")
        os.makedirs(state, exist_ok=True)
        self.host_dir = state
        self.set_routes(routes or {})
        host = subprocess.Popen(["python3", os.path.join(ROOT, "tests/tools/https_host/https_host.py"),
                                 "--dir", state, "--stop-on-stdin-eof"],
                                env=self.env, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                preexec_fn=die_with_parent)
        self.processes.append(("HTTPS host", host, False))
        self.host = host
        ready, _, port = read_line(host.stdout, 60, "the HTTPS host").partition(" ")
        if ready != "READY":
            raise Failure(f"the HTTPS host said {ready} {port}")
        self.host_port = int(port)

    def set_routes(self, routes):
        path = os.path.join(self.host_dir, "routes.json")
        with open(path + ".new", "w") as f:
            json.dump(routes, f)
        os.replace(path + ".new", path)

    # --- the virtual Orvel --------------------------------------------------------------------

    def device_dir(self):
        path = os.path.join(self.dir, "device")
        os.makedirs(path, exist_ok=True)
        return path

    def set_device(self, **state):
        for name, value in state.items():
            path = os.path.join(self.device_dir(), name.replace("_", "-"))
            if value is None:
                if os.path.exists(path):
                    os.remove(path)
                continue
            with open(path + ".new", "w") as f:
                f.write(f"{value}\n")
            os.replace(path + ".new", path)

    def device(self, name):
        try:
            with open(os.path.join(self.device_dir(), name)) as f:
                return f.read().strip()
        except FileNotFoundError:
            return ""

    # --- the utility --------------------------------------------------------------------------

    def start_app(self, time_scale=None, cwd=None):
        self.stop_app()
        env = dict(self.env)
        env.update({
            "VIRTUAL_ORVEL_DIR": self.device_dir(),
            "ORVEL_DEMO_WEB_AUTHORITY": f"127.0.0.1:{self.host_port}",
            "ORVEL_DEMO_CA_FILE": os.path.join(self.host_dir, "ca.pem"),
            "LD_PRELOAD": os.path.join(self.build, "tests/tools/virtual_orvel/libvirtual_orvel.so"),
        })
        if time_scale is not None:
            env["ORVEL_DEMO_TIME_SCALE"] = str(time_scale)
        self.app_log = open(os.path.join(self.dir, "utility.log"), "ab")
        self.app = subprocess.Popen([os.path.join(self.build, "bin/orvel-updater-demo")], env=env,
                                    cwd=cwd, stdout=self.app_log, stderr=subprocess.STDOUT,
                                    preexec_fn=die_with_parent)
        self.processes.append(("utility", self.app, False))
        return self.app

    def focus_window(self, title):
        """Gives the window named `title` the keyboard focus, as a window manager does for a new
        window (the private display has none). True once done."""
        x = ctypes.cdll.LoadLibrary("libX11.so.6")
        x.XOpenDisplay.restype = ctypes.c_void_p
        x.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x.XDefaultRootWindow.restype = ctypes.c_ulong
        x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        x.XQueryTree.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong),
                                 ctypes.POINTER(ctypes.c_ulong),
                                 ctypes.POINTER(ctypes.POINTER(ctypes.c_ulong)),
                                 ctypes.POINTER(ctypes.c_uint)]
        x.XFetchName.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_char_p)]
        x.XSetInputFocus.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_ulong]
        x.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
        x.XFree.argtypes = [ctypes.c_void_p]
        x.XCloseDisplay.argtypes = [ctypes.c_void_p]
        # An X error (a window that went away meanwhile) must not end this process.
        global _x_error_handler
        _x_error_handler = X_ERROR_HANDLER(lambda display, event: 0)
        x.XSetErrorHandler(_x_error_handler)
        display = x.XOpenDisplay(self.env["DISPLAY"].encode())
        if not display:
            return False
        try:
            root, parent = ctypes.c_ulong(), ctypes.c_ulong()
            children, count = ctypes.POINTER(ctypes.c_ulong)(), ctypes.c_uint()
            if not x.XQueryTree(display, x.XDefaultRootWindow(display), ctypes.byref(root),
                                ctypes.byref(parent), ctypes.byref(children), ctypes.byref(count)):
                return False
            found = False
            for i in range(count.value):
                name = ctypes.c_char_p()
                if x.XFetchName(display, children[i], ctypes.byref(name)) and name.value:
                    if name.value.decode(errors="replace") == title:
                        x.XSetInputFocus(display, children[i], 2, 0)  # RevertToParent, CurrentTime
                        found = True
                    x.XFree(name)
            if children:
                x.XFree(children)
            x.XSync(display, 0)
            return found
        finally:
            x.XCloseDisplay(display)

    def stop_app(self):
        if self.app is None:
            return
        if self.app.poll() is None:
            self.app.terminate()
            try:
                self.app.wait(10)
            except subprocess.TimeoutExpired:
                self.app.kill()
                self.app.wait()
        self.app_log.close()
        self.app = None

    def utility_output(self):
        try:
            with open(os.path.join(self.dir, "utility.log"), errors="replace") as f:
                return f.read()
        except FileNotFoundError:
            return ""

    # --- teardown -----------------------------------------------------------------------------

    def stop(self):
        self.stop_app()
        for _, process, group in reversed(self.processes):
            if process.poll() is not None:
                continue
            try:
                if group:
                    os.killpg(process.pid, signal.SIGTERM)
                else:
                    process.terminate()
            except ProcessLookupError:
                pass
            try:
                process.wait(10)
            except subprocess.TimeoutExpired:
                if group:
                    os.killpg(process.pid, signal.SIGKILL)
                process.kill()
                process.wait()
        # What the buses activated (the AT-SPI launcher, the accessibility bus, the registry)
        # shares the session bus's process group; give it a moment to go, then insist.
        try:
            poll("every process of the session to end", lambda: not live_marked(self.dir), 10)
        except Failure:
            left = live_marked(self.dir)
            for pid in left:
                try:
                    os.kill(pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
            raise Failure(f"processes left behind: {[self.cmdline(pid) for pid in left]}")
        finally:
            shutil.rmtree(self.dir, ignore_errors=True)

    @staticmethod
    def cmdline(pid):
        try:
            with open(f"/proc/{pid}/cmdline", "rb") as f:
                return f.read().replace(b"\0", b" ").decode(errors="replace").strip()
        except OSError:
            return str(pid)

    def __enter__(self):
        try:
            return self.start()
        except BaseException:
            self.stop()
            raise

    def __exit__(self, *exc):
        self.stop()
        return False
