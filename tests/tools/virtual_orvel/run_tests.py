#!/usr/bin/env python3
"""End-to-end tests of the virtual Orvel, with the real dfu-util.

Each case gets a fresh state directory and runs the test driver (vo_drive,
a real libserialport/libusb client) and /usr/bin/dfu-util with the preload
library, as the utility will. Cases come in groups; CTest runs one group
per test:

    run_tests.py --lib libvirtual_orvel.so --drive vo_drive --group flash
    run_tests.py ... --list
"""

import argparse
import os
import random
import shutil
import subprocess
import sys
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
sys.dont_write_bytecode = True  # keep the source tree clean
import make_firmware  # noqa: E402

FLASH_SIZE = 1 << 20
BOOTLOADER = "0483:df11"
ORVEL_CDC = "16d0:0cc4"
ORVEL_PORT = "/dev/ttyACM0|Orvel|Brindle Ltd|VO-000001|usb"
# The command line the utility runs.
DFU_ARGS = ["-d", "0x16D0:0x0CC4,0x0483:0xdf11", "-a", "0", "-s", "0x08000000:leave", "-D"]
NO_DEVICE = "No DFU capable USB device available"
EX_IOERR = 74
# Bounds a wait that should end far sooner; not a measure of anything.
APPEAR_LIMIT_MS = "30000"

UTILITY_TOUCH_LOG = [
    "open /dev/ttyACM0 write",
    "get_config baud=9600 bits=8 parity=none stopbits=1 rts=on cts=ignore dtr=on dsr=ignore xonxoff=disabled",
    "set_config baud=1200 bits=8 parity=none stopbits=1 rts=on cts=ignore dtr=on dsr=ignore xonxoff=disabled",
    "set_config baud=1200 bits=8 parity=none stopbits=1 rts=on cts=ignore dtr=off dsr=ignore xonxoff=disabled",
    "touch (DTR off at 1200 baud): port gone, bootloader due in {delay} ms",
    "close",
]


class Failed(Exception):
    pass


class Device:
    """One virtual Orvel: a state directory and the tools pointed at it."""

    def __init__(self, opts, name):
        self.opts = opts
        self.dir = Path(opts.work) / name
        shutil.rmtree(self.dir, ignore_errors=True)
        self.dir.mkdir(parents=True)

    def write(self, name, value):
        path = self.dir / name
        path.parent.mkdir(parents=True, exist_ok=True)
        if isinstance(value, bytes):
            path.write_bytes(value)
        else:
            path.write_text(value + "\n")

    def read(self, name):
        path = self.dir / name
        return path.read_text().strip() if path.exists() else None

    default_mode = "normal"  # what a missing file means

    def mode(self):
        return self.read("mode") or self.default_mode

    def log(self, name):
        return (self.read(name) or "").splitlines()

    def flash(self):
        return (self.dir / "flash.bin").read_bytes()

    def run(self, *cmd, with_dir=True):
        env = dict(os.environ, LD_PRELOAD=self.opts.lib)
        env.pop("VIRTUAL_ORVEL_DIR", None)
        if with_dir:
            env["VIRTUAL_ORVEL_DIR"] = str(self.dir)
        return subprocess.run([str(c) for c in cmd], env=env, capture_output=True, text=True, timeout=120)

    def drive(self, *args, with_dir=True):
        return self.run(self.opts.drive, *args, with_dir=with_dir)

    def ports(self):
        return self.drive("ports").stdout.splitlines()

    def usb(self):
        return [line.split()[0] for line in self.drive("usb").stdout.splitlines()]

    def touch(self, port="/dev/ttyACM0"):
        return self.drive("serial", port, "touch")

    def wait_for_bootloader(self):
        return self.drive("wait-usb", BOOTLOADER, APPEAR_LIMIT_MS)

    def dfu_util(self, firmware, *pin):
        return self.run(self.opts.dfu_util, *DFU_ARGS[:2], *pin, *DFU_ARGS[2:], firmware)

    def dfu_util_process(self, firmware, *pin):
        env = dict(os.environ, LD_PRELOAD=self.opts.lib, VIRTUAL_ORVEL_DIR=str(self.dir))
        return subprocess.Popen([self.opts.dfu_util, *DFU_ARGS[:2], *pin, *DFU_ARGS[2:], str(firmware)],
                                env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)

    def add_devices(self, **devices):
        """More devices beside the first: name -> {file: value}, in this order."""
        self.write("devices", "\n".join(devices))
        for name, files in devices.items():
            (self.dir / name).mkdir(exist_ok=True)
            for file, value in files.items():
                self.write(f"{name}/{file}", value)

    def sub(self, name):
        """A view of device `name`'s files (its mode, logs and flash)."""
        view = Device.__new__(Device)
        view.opts, view.dir = self.opts, self.dir / name
        if (view.read("kind") or "orvel") == "foreign":
            view.default_mode = "bootloader"
        return view

    def firmware(self, size, seed=7):
        path = self.dir / f"fw-{size}-{seed}.dfu"
        data = make_firmware.firmware(size, seed)
        path.write_bytes(data)
        return path, data[:-make_firmware.SUFFIX_LENGTH]


def expect(what, got, want):
    if got != want:
        raise Failed(f"{what}:\n    got  {got!r}\n    want {want!r}")


def expect_true(what, cond, detail=""):
    if not cond:
        raise Failed(f"{what} {detail}".rstrip())


def expect_rc(what, proc, rc):
    if proc.returncode != rc:
        raise Failed(f"{what}: exit {proc.returncode}, want {rc}\n--- stdout\n{proc.stdout[-2000:]}\n"
                     f"--- stderr\n{proc.stderr[-2000:]}")


def uniform(data, byte):
    return data.count(byte) == len(data)


CASES = []


def case(group, name=None):
    def register(fn):
        CASES.append((group, name or fn.__name__, fn))
        return fn
    return register


def table(group, rows):
    """Registers fn once per row; rows are (name, params...)."""
    def register(fn):
        for name, *params in rows:
            CASES.append((group, name, lambda dev, fn=fn, params=params: fn(dev, *params)))
        return fn
    return register


# ---- flash: the utility's whole path, with the real dfu-util ----

# (name, firmware size, end of the last erased sector). Flash starts at 0x00
# so that erased pages show as 0xFF and untouched sectors keep 0x00.
FLASH_ROWS = [
    ("40000_bytes_three_16k_sectors", 40000, 0xC000),
    ("200000_bytes_into_the_128k_sectors", 200000, 0x40000),
    ("2049_bytes_one_byte_into_the_second_block", 2049, 0x4000),
]


@table("flash", FLASH_ROWS)
def flash_through_touch(dev, size, erased_end):
    dev.write("bootloader-delay-ms", "200")
    dev.write("flash.bin", bytes(FLASH_SIZE))
    expect("ports before the touch", dev.ports(), [ORVEL_PORT])

    touch = dev.touch()
    expect_rc("touch", touch, 0)
    expect("mode right after the touch", dev.mode(), "rebooting")
    expect("ports after the touch", dev.ports(), [])
    expect_rc("bootloader shows", dev.wait_for_bootloader(), 0)
    expect("mode once it shows", dev.mode(), "bootloader")

    fw, payload = dev.firmware(size)
    proc = dev.dfu_util(fw)
    expect_rc("dfu-util", proc, 0)
    expect_true("dfu-util reports the download", "Download done." in proc.stdout)

    flash = dev.flash()
    expect("flash size", len(flash), FLASH_SIZE)
    expect_true("flash holds the payload byte for byte", flash[:size] == payload)
    expect_true("rest of the erased sectors is 0xFF (the suffix is not written)",
                uniform(flash[size:erased_end], 0xFF))
    expect_true("sectors beyond the image are not erased", uniform(flash[erased_end:], 0x00))

    expect("mode after :leave", dev.mode(), "normal")
    expect("ports after :leave", dev.ports(), [ORVEL_PORT])
    expect("usb after :leave", dev.usb(), [ORVEL_CDC])
    expect("serial.log", dev.log("serial.log"), [line.format(delay=200) for line in UTILITY_TOUCH_LOG])


@case("flash")
def missing_flash_image_is_created_erased(dev):
    dev.write("mode", "bootloader")
    fw, payload = dev.firmware(3000)
    expect_rc("dfu-util", dev.dfu_util(fw), 0)
    flash = dev.flash()
    expect("flash size", len(flash), FLASH_SIZE)
    expect_true("payload", flash[:3000] == payload)
    expect_true("the rest stays erased", uniform(flash[3000:], 0xFF))


# ---- delay: the bootloader shows at the recorded time, for every process ----

@case("delay")
def bootloader_shows_at_recorded_time(dev):
    delay = 600000  # far beyond the test: only the recorded time lets it show
    dev.write("bootloader-delay-ms", str(delay))
    before = int(time.time() * 1000)
    expect_rc("touch", dev.touch(), 0)
    after = int(time.time() * 1000)
    due = int(dev.read("bootloader-at"))
    expect_true("bootloader-at is touch time + delay", before + delay <= due <= after + delay,
                f"({before}+{delay} <= {due} <= {after}+{delay})")

    expect("usb while rebooting", dev.usb(), [])
    expect("ports while rebooting", dev.ports(), [])
    proc = dev.dfu_util(dev.firmware(1000)[0])
    expect_rc("dfu-util before the bootloader is up", proc, EX_IOERR)
    expect_true("dfu-util says no device", NO_DEVICE in proc.stderr)
    expect("mode still", dev.mode(), "rebooting")

    # The time comes: any process that looks now sees the bootloader.
    dev.write("bootloader-at", str(int(time.time() * 1000) - 1))
    listing = dev.run(dev.opts.dfu_util, "-l")
    expect_true("dfu-util -l finds it", f"Found DFU: [{BOOTLOADER}]" in listing.stdout, listing.stdout)
    expect("mode", dev.mode(), "bootloader")
    expect("usb from another process", dev.usb(), [BOOTLOADER])


@case("delay")
def zero_delay_shows_at_once(dev):
    dev.write("bootloader-delay-ms", "0")
    expect_rc("touch", dev.touch(), 0)
    expect("usb right after the touch", dev.usb(), [BOOTLOADER])


# ---- faults ----

def flash_after_touch(dev, size=40000, probe_first=False):
    dev.write("bootloader-delay-ms", "0")
    dev.write("flash.bin", bytes(FLASH_SIZE))
    expect_rc("touch", dev.touch(), 0)
    if probe_first:  # the utility's own listing, before it runs dfu-util
        dev.usb()
    fw, payload = dev.firmware(size)
    return dev.dfu_util(fw), payload


@case("faults")
def no_bootloader(dev):
    dev.write("fault", "no-bootloader")
    proc, _ = flash_after_touch(dev)
    expect_rc("dfu-util", proc, EX_IOERR)
    expect_true("no device message", f"dfu-util: {NO_DEVICE}" in proc.stderr, proc.stderr)
    expect("mode", dev.mode(), "rebooting")
    expect("ports: the serial port is gone too", dev.ports(), [])
    expect_true("flash untouched", uniform(dev.flash(), 0x00))


@case("faults")
def stall_after_8192_bytes(dev):
    dev.write("fault", "stall-after:8192")
    proc, payload = flash_after_touch(dev)
    expect_rc("dfu-util", proc, EX_IOERR)
    flash = dev.flash()
    expect_true("the first 8192 bytes landed", flash[:8192] == payload[:8192])
    expect_true("nothing after them", uniform(flash[8192:40000], 0xFF))
    expect_true("usb.log says why", "stalled after 8192 bytes" in dev.log("usb.log"))
    # Still on the bus but dead: the next attempt fails too.
    expect("usb", dev.usb(), [BOOTLOADER])
    again = dev.dfu_util(dev.firmware(1000)[0])
    expect_rc("dfu-util again", again, EX_IOERR)


@case("faults")
def erase_error(dev):
    dev.write("fault", "erase-error")
    proc, _ = flash_after_touch(dev)
    expect_true("dfu-util fails", proc.returncode != 0, f"exit {proc.returncode}")
    expect_true("dfu-util names the erase", "ERASE_PAGE not correctly executed" in proc.stderr, proc.stderr)
    expect_true("flash untouched", uniform(dev.flash(), 0x00))
    expect("mode", dev.mode(), "bootloader")


@case("faults")
def drop_block_3(dev):
    dev.write("fault", "drop-block:3")
    proc, payload = flash_after_touch(dev)
    expect_rc("dfu-util believes it worked", proc, 0)
    flash = dev.flash()
    expect_true("the comparison catches the bad flash", flash[:40000] != payload)
    expect_true("block 3 is left erased", uniform(flash[4096:6144], 0xFF))
    expect_true("all other blocks landed", flash[:4096] + flash[6144:40000] == payload[:4096] + payload[6144:])
    expect("mode", dev.mode(), "normal")


# ---- read-back faults ----

@case("faults")
def wrong_block_then_upload_stall(dev):
    """Both read-back faults in one `fault` file: block 20 written wrong, the upload stalls after
    19 blocks; dfu-util fails and keeps the 19 blocks, which equal the image."""
    dev.write("mode", "bootloader")
    dev.write("flash.bin", bytes(FLASH_SIZE))
    dev.write("fault", "wrong-block:20\nupload-stall-after:19")
    fw, payload = dev.firmware(20 * 2048)
    # As the utility writes: without :leave, so that the read-back finds the bootloader.
    proc = dev.run(dev.opts.dfu_util, *DFU_ARGS[:4], "-s", "0x08000000", "-D", fw)
    expect_rc("dfu-util believes the write worked", proc, 0)
    flash = dev.flash()
    expect_true("block 20 differs in its first byte", flash[19 * 2048] == payload[19 * 2048] ^ 0xFF)
    expect_true("all other bytes landed", flash[:19 * 2048] + flash[19 * 2048 + 1:20 * 2048] ==
                payload[:19 * 2048] + payload[19 * 2048 + 1:])
    out = dev.dir / "upload.bin"
    proc = dev.run(dev.opts.dfu_util, "-d", "0x0483:0xdf11", "-a", "0", "-s", f"0x08000000:{20 * 2048}", "-U", out)
    expect_rc("dfu-util -U", proc, EX_IOERR)
    expect_true("dfu-util names the stall", "dfu-util: dfuse_upload: libusb_control_transfer returned -9 "
                "(LIBUSB_ERROR_PIPE)" in proc.stderr, proc.stderr)
    expect("what came back", out.read_bytes(), payload[:19 * 2048])
    expect_true("usb.log says why", any("upload stalled after 19 blocks" in l for l in dev.log("usb.log")))
    expect("mode", dev.mode(), "bootloader")


@case("faults")
def refuse_open(dev):
    dev.write("fault", "refuse-open")
    proc, _ = flash_after_touch(dev)
    expect_rc("dfu-util", proc, EX_IOERR)
    expect_true("dfu-util names the access error", "LIBUSB_ERROR_ACCESS" in proc.stderr, proc.stderr)
    expect_true("usb.log says why", any("refused: access" in l for l in dev.log("usb.log")))
    expect_true("flash untouched", uniform(dev.flash(), 0x00))
    expect("mode", dev.mode(), "bootloader")


@case("faults")
def stuck_in_manifestation(dev):
    dev.write("fault", "stuck-manifest")
    dev.write("bootloader-delay-ms", "0")
    dev.write("flash.bin", bytes(FLASH_SIZE))
    expect_rc("touch", dev.touch(), 0)
    fw, payload = dev.firmware(6000)
    env = dict(os.environ, LD_PRELOAD=dev.opts.lib, VIRTUAL_ORVEL_DIR=str(dev.dir))
    proc = subprocess.Popen([dev.opts.dfu_util, *DFU_ARGS, str(fw)], env=env, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, text=True)
    try:
        stuck = "leave: stuck in manifestation, answering busy (fault)"
        deadline = time.monotonic() + 60
        while stuck not in dev.log("usb.log") and time.monotonic() < deadline and proc.poll() is None:
            time.sleep(0.1)
        expect_true("the device got stuck", stuck in dev.log("usb.log"), str(dev.log("usb.log")[-5:]))
        expect_true("dfu-util still polls", proc.poll() is None, f"exit {proc.returncode}")
        expect_true("the firmware was written", dev.flash()[:6000] == payload)
        expect("mode", dev.mode(), "bootloader")
    finally:
        proc.kill()
        proc.communicate()


# (name, fault, whether the utility lists the bus first, the message)
VANISH_ROWS = [
    ("vanish_after_1_listing_the_utility_saw", "vanish-after:1", True, NO_DEVICE),
    ("vanish_after_2_between_dfu_util_list_and_open", "vanish-after:2", True,
     "Cannot open DFU device 0483:df11"),
]


@table("faults", VANISH_ROWS)
def vanish(dev, fault, probe_first, message):
    dev.write("fault", fault)
    proc, _ = flash_after_touch(dev, probe_first=probe_first)
    expect_rc("dfu-util", proc, EX_IOERR)
    expect_true("message", message in proc.stderr, proc.stderr)
    expect("mode", dev.mode(), "absent")
    expect("usb", dev.usb(), [])


# ---- touch: only the right sequence reboots the Orvel ----

OPEN_GET = ["open", "get"]
# (name, steps, driver output, mode afterwards)
TOUCH_ROWS = [
    ("utility_sequence", ["touch"],
     ["open ok", "get ok", "apply ok", "apply ok", "close ok"], "rebooting"),
    ("first_application_only", OPEN_GET + ["baud=1200", "apply", "close"],
     ["open ok", "get ok", "apply ok", "close ok"], "normal"),
    ("dtr_off_without_baud_change", OPEN_GET + ["rts=on", "dtr=off", "bits=8", "stopbits=1", "apply", "close"],
     ["open ok", "get ok", "apply ok", "close ok"], "normal"),
    ("two_steps_at_2400_baud", OPEN_GET + ["baud=2400", "apply", "rts=on", "dtr=off", "bits=8", "stopbits=1",
                                           "apply", "close"],
     ["open ok", "get ok", "apply ok", "apply ok", "close ok"], "normal"),
    # libserialport drops DTR before it changes the rate, so one application
    # never shows DTR off at 1200; the close then does.
    ("single_application_touches_only_on_close",
     OPEN_GET + ["baud=1200", "rts=on", "dtr=off", "bits=8", "stopbits=1", "apply", "listed", "close", "listed"],
     ["open ok", "get ok", "apply ok", "listed yes", "close ok", "listed no"], "rebooting"),
    ("dtr_off_before_baud_change_touches_only_on_close",
     OPEN_GET + ["rts=on", "dtr=off", "bits=8", "stopbits=1", "apply", "baud=1200", "apply", "listed", "close",
                 "listed"],
     ["open ok", "get ok", "apply ok", "apply ok", "listed yes", "close ok", "listed no"], "rebooting"),
    ("seven_data_bits_touches_only_on_close",
     OPEN_GET + ["baud=1200", "apply", "rts=on", "dtr=off", "bits=7", "stopbits=1", "apply", "listed", "close"],
     ["open ok", "get ok", "apply ok", "apply ok", "listed yes", "close ok"], "rebooting"),
    ("port_fails_once_the_touch_took",
     OPEN_GET + ["baud=1200", "apply", "rts=on", "dtr=off", "bits=8", "stopbits=1", "apply", "apply", "close"],
     ["open ok", "get ok", "apply ok", "apply ok", "apply failed -2 (Input/output error)", "close ok"],
     "rebooting"),
]


@table("touch", TOUCH_ROWS)
def touch_sequence(dev, steps, output, mode):
    dev.write("bootloader-delay-ms", "600000")
    proc = dev.drive("serial", "/dev/ttyACM0", *steps)
    expect("driver output", proc.stdout.splitlines(), output)
    expect("mode", dev.mode(), mode)
    expect("ports", dev.ports(), [] if mode == "rebooting" else [ORVEL_PORT])


@case("touch")
def absent_orvel_cannot_be_opened(dev):
    dev.write("mode", "absent")
    proc = dev.drive("serial", "/dev/ttyACM0", "touch")
    expect("driver output", proc.stdout.splitlines(), ["open failed -1 (-)"])
    expect("mode", dev.mode(), "absent")


@case("touch")
def extra_ports_ignore_the_touch(dev):
    dev.write("extra-ports", "/dev/ttyACM1|Orvel|Brindle Ltd|VO-000002")
    proc = dev.drive("serial", "/dev/ttyACM1", "touch")
    expect("driver output", proc.stdout.splitlines(), ["open ok", "get ok", "apply ok", "apply ok", "close ok"])
    expect("mode", dev.mode(), "normal")
    expect("serial.log", dev.log("serial.log"), [])
    expect("ports", dev.ports(), ["/dev/ttyACM1|Orvel|Brindle Ltd|VO-000002|usb", ORVEL_PORT])


# ---- ports: what the utility's scan sees ----

@case("ports")
def extra_ports_in_order_with_missing_strings(dev):
    dev.write("extra-ports", "\n".join([
        "/dev/ttyUSB0|CP2102 USB to UART|Silicon Labs|0001",
        "/dev/ttyACM1|Orvel||",
        "/dev/ttyS0",
        "/dev/ttyACM2||Brindle Ltd|BR-1",
    ]))
    expect("ports", dev.ports(), [
        "/dev/ttyUSB0|CP2102 USB to UART|Silicon Labs|0001|usb",
        "/dev/ttyACM1|Orvel|<null>|<null>|usb",
        "/dev/ttyS0|<null>|<null>|<null>|native",
        "/dev/ttyACM2|<null>|Brindle Ltd|BR-1|usb",
        ORVEL_PORT,
    ])


@case("ports")
def orvel_strings_from_the_state_files(dev):
    for name, value in [("port-name", "/dev/ttyACM7"), ("product", "Orvel Mini"),
                        ("manufacturer", "Brindle Ltd."), ("serial", "VO-123456")]:
        dev.write(name, value)
    expect("ports", dev.ports(), ["/dev/ttyACM7|Orvel Mini|Brindle Ltd.|VO-123456|usb"])


@case("ports")
def fifty_extra_ports(dev):
    names = [f"/dev/ttyUSB{i}" for i in range(50)]
    dev.write("extra-ports", "\n".join(f"{n}|Adapter {i}|Vendor|S{i}" for i, n in enumerate(names)))
    ports = dev.ports()
    expect("names in file order, the Orvel last", [p.split("|")[0] for p in ports], names + ["/dev/ttyACM0"])


@case("ports")
def absent_leaves_only_the_extras(dev):
    dev.write("mode", "absent")
    dev.write("extra-ports", "/dev/ttyS0")
    expect("ports", dev.ports(), ["/dev/ttyS0|<null>|<null>|<null>|native"])
    expect("usb", dev.usb(), [])


@case("ports")
def no_state_directory_no_devices(dev):
    dev.write("extra-ports", "/dev/ttyS0")
    dev.write("extra-usb", "1d6b:0002")
    expect("ports", dev.drive("ports", with_dir=False).stdout, "")
    expect("usb", dev.drive("usb", with_dir=False).stdout, "")


# ---- usb: the probe and dfu-util's view ----

@case("usb")
def extra_usb_devices_in_every_listing(dev):
    dev.write("extra-usb", "1d6b:0002\n046d:c52b\n")
    expect("normal", dev.usb(), ["1d6b:0002", "046d:c52b", ORVEL_CDC])
    dev.write("mode", "bootloader")
    expect("bootloader", dev.usb(), ["1d6b:0002", "046d:c52b", BOOTLOADER])
    dev.write("mode", "absent")
    expect("absent", dev.usb(), ["1d6b:0002", "046d:c52b"])


@case("usb")
def dfu_util_ignores_the_cdc_device(dev):
    dev.write("flash.bin", bytes(FLASH_SIZE))
    proc = dev.dfu_util(dev.firmware(1000)[0])
    expect_rc("dfu-util in normal mode", proc, EX_IOERR)
    expect_true("no device message", NO_DEVICE in proc.stderr, proc.stderr)
    expect("usb", dev.usb(), [ORVEL_CDC])


@case("usb")
def default_context_is_counted(dev):
    proc = dev.drive("usb", "--nested")
    expect_rc("listing after a nested init/exit", proc, 0)
    expect("devices", proc.stdout.splitlines(), [f"{ORVEL_CDC} address=5"])
    expect("usb.log", dev.log("usb.log"), [
        "init default refs=1", "init default refs=2", "exit default refs=1",
        f"list {ORVEL_CDC}", "exit default refs=0",
    ])


@case("usb")
def dfu_util_reads_the_descriptors(dev):
    dev.write("mode", "bootloader")
    dev.write("serial", "VO-777")
    proc = dev.run(dev.opts.dfu_util, "-l")
    expect_rc("dfu-util -l", proc, 0)
    expect("found", [line for line in proc.stdout.splitlines() if line.startswith("Found")], [
        'Found DFU: [0483:df11] ver=2200, devnum=6, cfg=1, intf=0, path="1-1", alt=0, '
        'name="@Internal Flash  /0x08000000/04*016Kg,01*064Kg,07*128Kg", serial="VO-777"'])


@case("usb")
def dfu_util_upload_reads_the_flash(dev):
    dev.write("mode", "bootloader")
    image = random.Random(3).randbytes(FLASH_SIZE)
    dev.write("flash.bin", image)
    out = dev.dir / "upload.bin"
    proc = dev.run(dev.opts.dfu_util, "-d", "0x0483:0xdf11", "-a", "0", "-s", "0x08010000:5000", "-U", out)
    expect_rc("dfu-util -U", proc, 0)
    expect_true("upload equals the flash at 0x08010000", out.read_bytes() == image[0x10000:0x10000 + 5000])


def concurrent_listings(dev, count):
    env = dict(os.environ, LD_PRELOAD=dev.opts.lib, VIRTUAL_ORVEL_DIR=str(dev.dir))
    procs = [subprocess.Popen([dev.opts.drive, "usb"], env=env, stdout=subprocess.PIPE, text=True)
             for _ in range(count)]
    return [p.communicate(timeout=120)[0].split() for p in procs]


@case("usb")
def concurrent_listings_count_vanish_after_exactly(dev):
    dev.write("mode", "bootloader")
    dev.write("fault", "vanish-after:5")
    listings = concurrent_listings(dev, 24)
    expect("listings that saw the bootloader", sum(f"{BOOTLOADER}" in out for out in listings), 5)
    expect("mode", dev.mode(), "absent")


@case("usb")
def concurrent_listings_agree_on_the_appearance(dev):
    dev.write("mode", "rebooting")
    dev.write("bootloader-at", str(int(time.time() * 1000) - 1))
    listings = concurrent_listings(dev, 12)
    expect_true("every process sees the bootloader", all(BOOTLOADER in out for out in listings), str(listings))
    expect("appearances logged", dev.log("usb.log").count("bootloader appeared 0483:df11"), 1)


# ---- several: a tray of Orvels, and a foreign board on the same chip ----

MORE_THAN_ONE = "More than one DFU capable USB device found!"
DFU_LIST_NAME = "@Internal Flash  /0x08000000/04*016Kg,01*064Kg,07*128Kg"


def dfu_found(dev):
    """dfu-util -l's devices as (path, serial), sorted."""
    proc = dev.run(dev.opts.dfu_util, "-l")
    found = []
    for line in proc.stdout.splitlines():
        if line.startswith("Found DFU: [0483:df11]"):
            fields = dict(f.split("=", 1) for f in line.split(", ") if "=" in f)
            found.append((fields["path"].strip('"'), fields["serial"].strip('"')))
    return sorted(found)


def tray(dev, **first):
    """The first Orvel, b (default place), c behind a hub, f a foreign board."""
    for name, value in first.items():
        dev.write(name, value)
    dev.add_devices(b={}, c={"usb-path": "3-2.4"}, f={"kind": "foreign"})


@case("several")
def each_device_has_its_port_path_and_serial(dev):
    tray(dev)
    expect("ports: the Orvels only, in device order", dev.ports(), [
        ORVEL_PORT, "/dev/ttyACM1|Orvel|Brindle Ltd|VO-000002|usb", "/dev/ttyACM2|Orvel|Brindle Ltd|VO-000003|usb"])
    expect("usb: three CDC devices and the foreign bootloader", dev.usb(),
           [ORVEL_CDC, ORVEL_CDC, ORVEL_CDC, BOOTLOADER])
    expect("dfu-util sees only the foreign board", dfu_found(dev), [("2-3", "3276384E0004")])
    # The serial seam's view: the tty's USB interface, whose parent is the port path.
    for name, want in [("ttyACM0", "/sys/devices/pci0000:00/0000:00:14.0/usb1/1-1/1-1:1.0"),
                       ("ttyACM1", "/sys/devices/pci0000:00/0000:00:14.0/usb2/2-1/2-1:1.0"),
                       ("ttyACM2", "/sys/devices/pci0000:00/0000:00:14.0/usb3/3-2.4/3-2.4:1.0"),
                       ("ttyACM9", "none")]:
        expect(f"sysfs of {name}", dev.drive("sysfs", name).stdout.strip(), want)


@case("several")
def a_touch_moves_only_its_device(dev):
    tray(dev)
    dev.write("b/bootloader-delay-ms", "600000")
    expect_rc("touch of the second Orvel", dev.touch("/dev/ttyACM1"), 0)
    expect("modes", [dev.mode(), dev.sub("b").mode(), dev.sub("c").mode()], ["normal", "rebooting", "normal"])
    expect("the touch is in its own log", dev.sub("b").log("serial.log")[-2:],
           ["touch (DTR off at 1200 baud): port gone, bootloader due in 600000 ms", "close"])
    expect("the first device's log is empty", dev.log("serial.log"), [])
    expect("ports", [p.split("|")[0] for p in dev.ports()], ["/dev/ttyACM0", "/dev/ttyACM2"])
    expect("sysfs of the gone port", dev.drive("sysfs", "ttyACM1").stdout.strip(), "none")
    dev.write("b/bootloader-at", "0")
    expect("its bootloader at its own path", dfu_found(dev), [("2-1", "VO-000002"), ("2-3", "3276384E0004")])


# ---- replug: a board moved to another USB port ----

@case("several")
def a_replug_moves_the_serial_port_and_its_bootloader(dev):
    tray(dev)
    dev.write("b/replug", "4-3")
    expect("the port at its new place", dev.drive("sysfs", "ttyACM1").stdout.strip(),
           "/sys/devices/pci0000:00/0000:00:14.0/usb4/4-3/4-3:1.0")
    expect("one move per file", [dev.sub("b").read("replug"), dev.sub("b").read("usb-path")], [None, "4-3"])
    expect("logged", dev.sub("b").log("usb.log")[-1:], ["replugged at 4-3"])
    expect("the others stay", dev.drive("sysfs", "ttyACM0").stdout.strip(),
           "/sys/devices/pci0000:00/0000:00:14.0/usb1/1-1/1-1:1.0")
    dev.write("b/bootloader-delay-ms", "0")
    expect_rc("touch", dev.touch("/dev/ttyACM1"), 0)
    expect("after the touch, its bootloader there", dfu_found(dev), [("2-3", "3276384E0004"), ("4-3", "VO-000002")])


@case("several")
def a_board_in_its_bootloader_comes_back_in_it_at_the_new_place(dev):
    tray(dev)
    dev.write("f/replug", "5-1")
    expect("the foreign board's bootloader moved", dfu_found(dev), [("5-1", "3276384E0004")])
    expect("still in its bootloader", dev.sub("f").mode(), "bootloader")


# (name, dfu-util's pin, the device written)
PIN_ROWS = [
    ("path_of_the_first", ["-p", "1-1"], ""),
    ("path_behind_a_hub", ["-p", "3-2.4"], "c"),
    ("path_and_serial", ["-p", "2-1", "-S", "VO-000002"], "b"),
]


@table("several", PIN_ROWS)
def pinned_write_reaches_only_its_device(dev, pin, written):
    tray(dev, mode="bootloader")
    for name in ("b", "c"):
        dev.write(f"{name}/mode", "bootloader")
    for name in ("", "b", "c", "f"):
        dev.write(f"{name}/flash.bin".lstrip("/"), bytes(FLASH_SIZE))
    fw, payload = dev.firmware(6000)
    unpinned = dev.dfu_util(fw)
    expect_rc("dfu-util without a pin", unpinned, EX_IOERR)
    expect_true("refuses to choose", MORE_THAN_ONE in unpinned.stderr, unpinned.stderr)
    expect_rc("dfu-util pinned", dev.dfu_util(fw, *pin), 0)
    for name in ("", "b", "c", "f"):
        view = dev.sub(name) if name else dev
        if name == written:
            expect_true(f"device {name or 'first'} holds the payload", view.flash()[:6000] == payload)
            expect(f"device {name or 'first'} left its bootloader", view.mode(), "normal")
        else:
            expect_true(f"device {name or 'first'} untouched", uniform(view.flash(), 0x00))
            expect(f"device {name or 'first'} still in its bootloader", view.mode(), "bootloader")


@case("several")
def parallel_writes_each_land_in_their_own_flash_and_fail_alone(dev):
    tray(dev, mode="bootloader", **{"poll-timeout-ms": "1"})
    dev.write("b/mode", "bootloader")
    dev.write("c/mode", "bootloader")
    dev.write("c/fault", "stall-after:4096")
    dev.write("f/flash.bin", bytes(FLASH_SIZE))
    runs = {}
    for seed, (name, path) in enumerate([("", "1-1"), ("b", "2-1"), ("c", "3-2.4")]):
        fw, payload = dev.firmware(30000, seed=seed + 1)
        runs[name] = (dev.dfu_util_process(fw, "-p", path), payload)
    for name, (proc, payload) in runs.items():
        proc.communicate(timeout=120)
        view = dev.sub(name) if name else dev
        if name == "c":
            expect("the faulty device's write fails", proc.returncode, EX_IOERR)
            expect_true("it stalled", "stalled after 4096 bytes" in view.log("usb.log"))
        else:
            expect(f"device {name or 'first'}: dfu-util", proc.returncode, 0)
            expect_true(f"device {name or 'first'} holds its own firmware", view.flash()[:30000] == payload)
    expect_true("the foreign board is untouched", uniform(dev.sub("f").flash(), 0x00))


# ---- firmware: make_firmware.py ----

@case("firmware")
def suffix_passes_dfu_suffix_check(dev):
    path = dev.dir / "fw.dfu"
    subprocess.run([sys.executable, HERE / "make_firmware.py", path, "12345", "--seed", "9"], check=True)
    expect("file size", path.stat().st_size, 12345 + 16)
    proc = subprocess.run([dev.opts.dfu_suffix, "-c", path], capture_output=True, text=True)
    expect_rc("dfu-suffix -c", proc, 0)
    for field in ["BCD device:\t0xFFFF", "Product ID:\t0x0CC4", "Vendor ID:\t0x16D0", "BCD DFU:\t0x0100",
                  "Length:\t\t16"]:
        expect_true(f"dfu-suffix shows {field!r}", field in proc.stdout, proc.stdout)
    expect_true("no CRC warning", "CRC" not in proc.stderr, proc.stderr)


@case("firmware")
def seeds_are_reproducible(dev):
    expect_true("same seed, same image", make_firmware.firmware(4096, 5) == make_firmware.firmware(4096, 5))
    expect_true("other seed, other image", make_firmware.firmware(4096, 5) != make_firmware.firmware(4096, 6))


def first_seed_starting_with(match):
    return next(s for s in range(10**7) if match(random.Random(s).randbytes(2)))


@case("firmware")
def vendor_prefix_is_avoided_and_flashes_whole(dev):
    # Seeds whose raw bytes start with the patterns dfu-util strips.
    lpc = first_seed_starting_with(lambda b: (b[0] & 0x3F) == 0x1A and (b[1] & 0x3F) == 0x3F)
    mcu = first_seed_starting_with(lambda b: b == b"\x01\x00")
    for seed in (lpc, mcu):
        head = make_firmware.firmware(64, seed)[:2]
        expect_true(f"seed {seed}: first bytes {head.hex()} are no vendor prefix",
                    not ((head[0] & 0x3F) == 0x1A and (head[1] & 0x3F) == 0x3F) and head != b"\x01\x00")
    # dfu-util would drop 16 bytes of an LPC-prefixed image: it flashes whole.
    dev.write("mode", "bootloader")
    fw, payload = dev.firmware(5000, seed=lpc)
    proc = dev.dfu_util(fw)
    expect_rc("dfu-util", proc, 0)
    expect_true("flash equals the payload", dev.flash()[:5000] == payload)


# ---- checker: check_symbols.sh finds what a preload library lacks ----

def check_symbols(*args):
    return subprocess.run([HERE / "check_symbols.sh", *args], capture_output=True, text=True)


@case("checker")
def lists_every_missing_symbol(dev):
    # vo_drive defines no libusb_* at all: every one dfu-util imports is missing.
    proc = check_symbols(dev.opts.dfu_util, "--", dev.opts.drive)
    expect_rc("check", proc, 1)
    nm = subprocess.run(["nm", "-D", "--undefined-only", dev.opts.dfu_util], capture_output=True, text=True)
    imported = sorted(line.split()[-1] for line in nm.stdout.splitlines() if line.split()[-1].startswith("libusb_"))
    missing = sorted(line.split()[1] for line in proc.stdout.splitlines() if line.startswith("missing: "))
    expect("missing symbols", missing, imported)


@case("checker")
def checks_the_serialport_side_too(dev):
    libusb = subprocess.run(["sh", "-c", "ldd " + str(dev.opts.drive) + " | awk '/libusb-1.0/ {print $3}'"],
                            capture_output=True, text=True).stdout.strip()
    proc = check_symbols(dev.opts.drive, "--", libusb)
    expect_rc("check against the real libusb", proc, 1)
    missing = [line.split()[1] for line in proc.stdout.splitlines() if line.startswith("missing: ")]
    expect_true("only sp_* missing", missing and all(m.startswith("sp_") for m in missing), str(missing))
    expect_true("sp_open among them", "sp_open" in missing, str(missing))


@case("checker")
def preload_defines_everything_dfu_util_and_the_driver_import(dev):
    expect_rc("check", check_symbols(dev.opts.dfu_util, dev.opts.drive, "--", dev.opts.lib), 0)


@case("checker")
def bad_usage(dev):
    expect_rc("no separator", check_symbols(dev.opts.dfu_util), 2)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--lib", required=True, help="libvirtual_orvel.so")
    parser.add_argument("--drive", required=True, help="the vo_drive test driver")
    parser.add_argument("--dfu-util", default="/usr/bin/dfu-util")
    parser.add_argument("--dfu-suffix", default="/usr/bin/dfu-suffix")
    parser.add_argument("--work", default="/tmp/virtual_orvel_e2e")
    parser.add_argument("--group", action="append", help="run only these groups")
    parser.add_argument("--case", action="append", help="run only these cases")
    parser.add_argument("--list", action="store_true")
    opts = parser.parse_args()
    opts.lib = str(Path(opts.lib).resolve())

    selected = [(g, n, fn) for g, n, fn in CASES
                if (not opts.group or g in opts.group) and (not opts.case or n in opts.case)]
    if opts.list:
        for group, name, _ in selected:
            print(f"{group}/{name}")
        return 0
    if not selected:
        print("no case selected", file=sys.stderr)
        return 2
    passed = failed = 0
    for group, name, fn in selected:
        try:
            fn(Device(opts, f"{group}/{name}"))
        except Failed as e:
            failed += 1
            print(f"FAIL {group}/{name}: {e}", flush=True)
        else:
            passed += 1
            print(f"PASS {group}/{name}", flush=True)
    print(f"{passed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
