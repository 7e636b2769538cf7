#!/usr/bin/env python3
"""Checks the Orvel udev rules file without a running udev.

Debian 12's udev has no `udevadm verify`, and `udevadm test` needs root and a real device.
So this parses the file with udev's grammar (key, optional {attribute}, operator, quoted
value; match-only and assignment-only keys), then runs the rules the way udev does on a few
stand-in devices and compares the tags and properties each one ends up with.

usage: check_udev_rules.py RULES_FILE
Exit 0 when the file parses and every device case comes out as expected; 1 otherwise, with
one line per problem.
"""

import fnmatch
import os
import re
import sys

# Keys udev accepts, by what they can do. A key in neither set is unknown to udev.
MATCH_KEYS = {"ACTION", "DEVPATH", "KERNEL", "NAME", "SYMLINK", "SUBSYSTEM", "DRIVER", "ATTR",
              "SYSCTL", "KERNELS", "SUBSYSTEMS", "DRIVERS", "ATTRS", "TAGS", "ENV", "CONST",
              "TAG", "TEST", "PROGRAM", "RESULT", "IMPORT"}
ASSIGN_KEYS = {"NAME", "SYMLINK", "OWNER", "GROUP", "MODE", "ATTR", "SYSCTL", "ENV", "TAG",
               "RUN", "LABEL", "GOTO", "IMPORT", "OPTIONS", "SECLABEL"}
NEEDS_ATTRIBUTE = {"ATTR", "ATTRS", "SYSCTL", "ENV", "CONST", "IMPORT", "SECLABEL"}
MATCH_OPS = {"==", "!="}
ASSIGN_OPS = {"=", "+=", "-=", ":="}

PAIR = re.compile(r'([A-Z_]+)(?:\{([^}]*)\})?\s*(==|!=|\+=|-=|:=|=)\s*"((?:[^"\\]|\\.)*)"')

# udev applies the uaccess tag in 73-seat-late.rules; a tag added in a later file is never seen.
SEAT_LATE = "73-seat-late.rules"


class Rule:
    def __init__(self, line_no, pairs):
        self.line_no = line_no
        self.pairs = pairs  # [(key, attribute or None, op, value)]


def logical_lines(text):
    """Joins backslash continuations; yields (first line number, text)."""
    pending, start = "", None
    for number, raw in enumerate(text.splitlines(), 1):
        line = raw.strip()
        if start is None:
            if not line or line.startswith("#"):
                continue
            start = number
        if line.endswith("\\"):
            pending += line[:-1] + " "
            continue
        yield start, pending + line
        pending, start = "", None
    if start is not None:
        yield start, pending


def parse(text):
    """Returns (rules, problems)."""
    rules, problems = [], []
    for line_no, line in logical_lines(text):
        pairs, rest = [], line
        while rest:
            m = PAIR.match(rest)
            if not m:
                problems.append(f"line {line_no}: cannot read key/value pair at: {rest!r}")
                break
            key, attr, op, value = m.groups()
            where = f"line {line_no}: {key}{'{' + attr + '}' if attr is not None else ''}"
            if key not in MATCH_KEYS | ASSIGN_KEYS:
                problems.append(f"{where}: unknown key")
            elif op in MATCH_OPS and key not in MATCH_KEYS:
                problems.append(f"{where}: {key} cannot be matched with {op}")
            elif op in ASSIGN_OPS and key not in ASSIGN_KEYS:
                problems.append(f"{where}: {key} is match-only, {op} is an assignment")
            if key in NEEDS_ATTRIBUTE and not attr:
                problems.append(f"{where}: needs an attribute in braces")
            pairs.append((key, attr, op, value))
            rest = rest[m.end():].lstrip()
            if rest.startswith(","):
                rest = rest[1:].lstrip()
            elif rest:
                problems.append(f"line {line_no}: expected ',' before: {rest!r}")
                break
        if pairs and not any(op in MATCH_OPS for _, _, op, _ in pairs) \
                and not any(k in ("LABEL", "GOTO") for k, _, _, _ in pairs):
            problems.append(f"line {line_no}: rule has no match key and applies to every device")
        rules.append(Rule(line_no, pairs))
    labels = {v for r in rules for k, _, _, v in r.pairs if k == "LABEL"}
    for r in rules:
        for k, _, _, v in r.pairs:
            if k == "GOTO" and v not in labels:
                problems.append(f"line {r.line_no}: GOTO to missing LABEL {v!r}")
    return rules, problems


def pattern_match(pattern, value):
    """udev's value patterns: shell globs, '|' between alternatives, case-sensitive."""
    return any(fnmatch.fnmatchcase(value, alt) for alt in pattern.split("|"))


def run(rules, device):
    """Runs the rules on a stand-in device; returns (tags, properties).

    device: action, subsystem, kernel, env, attrs, and parents (nearest first), each parent
    with subsystem, kernel and attrs. As in udev, the parent keys of one rule (ATTRS,
    SUBSYSTEMS, KERNELS) must all hold on one and the same device of the chain."""
    env = dict(device.get("env", {}))
    tags = set()
    chain = [device] + device.get("parents", [])
    index = 0
    labels = {}
    for i, rule in enumerate(rules):
        for k, _, _, v in rule.pairs:
            if k == "LABEL":
                labels[v] = i
    while index < len(rules):
        rule = rules[index]
        index += 1

        def own_ok(key, attr, op, value):
            if key == "ACTION":
                actual = device["action"]
            elif key == "SUBSYSTEM":
                actual = device["subsystem"]
            elif key == "KERNEL":
                actual = device["kernel"]
            elif key == "ENV":
                actual = env.get(attr, "")
            elif key == "ATTR":
                actual = device.get("attrs", {}).get(attr)
                if actual is None:
                    return op == "!="
            elif key == "TAG":
                return (value in tags) == (op == "==")
            else:
                raise ValueError(f"line {rule.line_no}: the checker does not model {key}")
            return pattern_match(value, actual) == (op == "==")

        parent_keys = {"ATTRS": "attrs", "SUBSYSTEMS": "subsystem", "KERNELS": "kernel"}
        matches = [p for p in rule.pairs if p[2] in MATCH_OPS]
        own = [p for p in matches if p[0] not in parent_keys]
        up = [p for p in matches if p[0] in parent_keys]
        if not all(own_ok(*p) for p in own):
            continue
        if up:
            def holds_on(dev):
                for key, attr, _, value in up:
                    field = dev.get(parent_keys[key])
                    actual = field.get(attr) if isinstance(field, dict) else field
                    if actual is None or not pattern_match(value, actual):
                        return False
                return True
            if not any(holds_on(dev) for dev in chain):
                continue
        for key, attr, op, value in rule.pairs:
            if op not in ASSIGN_OPS:
                continue
            if key == "TAG":
                if op == "-=":
                    tags.discard(value)
                else:
                    if op in ("=", ":="):
                        tags.clear()
                    tags.add(value)
            elif key == "ENV":
                env[attr] = value
            elif key == "GOTO":
                index = labels[value] + 1
    return tags, env


def usb_device(vid, pid, action="add"):
    return {"action": action, "subsystem": "usb", "kernel": "1-1",
            "env": {"DEVTYPE": "usb_device", "MAJOR": "189"},
            "attrs": {"idVendor": vid, "idProduct": pid}}


def usb_tty(vid, pid, action="add"):
    parent = usb_device(vid, pid)
    interface = {"subsystem": "usb", "kernel": "1-1:1.0", "attrs": {"bInterfaceClass": "02"}}
    return {"action": action, "subsystem": "tty", "kernel": "ttyACM0",
            "env": {"MAJOR": "166"}, "attrs": {"dev": "166:0"},
            "parents": [interface, {k: parent[k] for k in ("subsystem", "kernel", "attrs")}]}


ORVEL, DFU = ("16d0", "0cc4"), ("0483", "df11")
ACCESS = {"uaccess"}
MM_OFF = {"ID_MM_DEVICE_IGNORE": "1"}

# (case, device, tags expected, properties expected to be set, properties expected unset).
# sysfs gives IDs in lower-case hex. Neighbours on the same vendor ID, and other serial ports,
# must be left alone: a tag on them would hand the user a device that is not theirs.
CASES = [
    ("Orvel USB device, plugged in", usb_device(*ORVEL), ACCESS, MM_OFF, ()),
    ("Orvel USB device, rules re-applied by udevadm trigger", usb_device(*ORVEL, "change"),
     ACCESS, MM_OFF, ()),
    ("Orvel serial port", usb_tty(*ORVEL), ACCESS, MM_OFF, ()),
    ("Orvel serial port, rules re-applied", usb_tty(*ORVEL, "change"), ACCESS, MM_OFF, ()),
    ("bootloader USB device", usb_device(*DFU), ACCESS, {}, ("ID_MM_DEVICE_IGNORE",)),
    ("bootloader USB device, rules re-applied", usb_device(*DFU, "change"), ACCESS, {},
     ("ID_MM_DEVICE_IGNORE",)),
    ("Orvel unplugged", usb_device(*ORVEL, "remove"), set(), {}, ("ID_MM_DEVICE_IGNORE",)),
    ("other product on the Orvel's vendor ID", usb_device("16d0", "0cc5"), set(), {},
     ("ID_MM_DEVICE_IGNORE",)),
    ("other serial port on the Orvel's vendor ID", usb_tty("16d0", "0cc5"), set(), {},
     ("ID_MM_DEVICE_IGNORE",)),
    ("other device with the Orvel's product ID", usb_device("0483", "0cc4"), set(), {},
     ("ID_MM_DEVICE_IGNORE",)),
    ("another STM32 serial port", usb_tty("0483", "5740"), set(), {},
     ("ID_MM_DEVICE_IGNORE",)),
    ("serial port with no USB parent",
     {"action": "add", "subsystem": "tty", "kernel": "ttyS0", "env": {"MAJOR": "4"},
      "attrs": {"dev": "4:64"}}, set(), {}, ("ID_MM_DEVICE_IGNORE",)),
]


def check(path):
    problems = []
    name = os.path.basename(path)
    if not name.endswith(".rules"):
        problems.append("udev reads only files ending in .rules")
    if not name < SEAT_LATE:
        problems.append(f"sorts after {SEAT_LATE}, so uaccess tags set here are ignored")
    with open(path, encoding="utf-8") as f:
        rules, parse_problems = parse(f.read())
    problems += parse_problems
    if parse_problems:
        return problems
    for label, device, want_tags, want_set, want_unset in CASES:
        try:
            tags, env = run(rules, device)
        except ValueError as e:
            return problems + [str(e)]
        if tags != want_tags:
            problems.append(f"{label}: tags {sorted(tags)}, expected {sorted(want_tags)}")
        for key, value in want_set.items():
            if env.get(key) != value:
                problems.append(f"{label}: {key}={env.get(key)!r}, expected {value!r}")
        for key in want_unset:
            if key in env and key not in device.get("env", {}):
                problems.append(f"{label}: sets {key}={env[key]!r}, expected it unset")
    return problems


def main(argv):
    if len(argv) != 2:
        print("usage: check_udev_rules.py RULES_FILE", file=sys.stderr)
        return 2
    problems = check(argv[1])
    for p in problems:
        print(f"{argv[1]}: {p}")
    if not problems:
        print(f"{argv[1]}: parses; {len(CASES)} device cases as expected")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
