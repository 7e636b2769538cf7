#!/usr/bin/env python3
"""Writes a test firmware file: SIZE seeded bytes plus a plain DFU suffix.

    make_firmware.py OUT.dfu SIZE [--seed N] [--kind KIND]

The payload is random.Random(seed).randbytes(SIZE), so a seed names one
image for good. dfu-util strips two start patterns as vendor prefixes and
would then flash a shorter image, so the first two bytes are changed where
they would match one. The suffix is the one `dfu-suffix -v 16d0 -p 0cc4 -a`
writes: bcdDevice 0xffff, idProduct 0x0cc4, idVendor 0x16d0, bcdDFU 0x0100,
"UFD", length 16, then the CRC over everything before it.

--kind makes files that the utility must refuse, each one that dfu-util 0.11
(raw mode, -s 0x08000000 -D) would write other than as given, or refuse only
once the device is in its bootloader (see KINDS).
"""

import argparse
import random
import struct
import sys
import zlib

SUFFIX_LENGTH = 16


def is_vendor_prefix(b0: int, b1: int) -> bool:
    """The two patterns dfu-util 0.11 takes for a vendor prefix."""
    lpc_prefix = (b0 & 0x3F) == 0x1A and (b1 & 0x3F) == 0x3F  # 16 bytes dropped
    mcu_prefix = b0 == 0x01 and b1 == 0x00  # 8 bytes dropped when the length matches
    return lpc_prefix or mcu_prefix


def payload(size: int, seed: int) -> bytes:
    data = bytearray(random.Random(seed).randbytes(size))
    if size >= 2 and is_vendor_prefix(data[0], data[1]):
        # Bit 0 of the second byte takes part in both patterns.
        data[1] ^= 0x01
    return bytes(data)


def dfu_suffix(body: bytes, vid: int = 0x16D0, pid: int = 0x0CC4, bcd_dfu: int = 0x0100,
               length: int = SUFFIX_LENGTH) -> bytes:
    head = struct.pack("<HHHH3sB", 0xFFFF, pid, vid, bcd_dfu, b"UFD", length)
    # dfu-util's CRC is zlib's crc32 left uninverted, i.e. crc32 ^ 0xffffffff.
    crc = zlib.crc32(body + head) ^ 0xFFFFFFFF
    return head + struct.pack("<I", crc)


def firmware(size: int, seed: int) -> bytes:
    body = payload(size, seed)
    return body + dfu_suffix(body)


FLASH_SIZE = 1024 * 1024


def dfuse_container(body: bytes) -> bytes:
    """A DfuSe file's body (ST UM0391): its prefix, one target, one element at 0x08000000."""
    element = struct.pack("<II", 0x08000000, len(body)) + body
    target = b"Target" + bytes([0]) + struct.pack("<I", 0) + bytes(255) + struct.pack("<II", len(element), 1)
    image_size = 11 + len(target) + len(element)
    return b"DfuSe" + bytes([1]) + struct.pack("<I", image_size) + bytes([1]) + target + element


def _with_start(body: bytes, start: bytes) -> bytes:
    return start + body[len(start):]


# What each kind is, and what dfu-util 0.11 does with it in raw mode.
KINDS = {
    # Starts 1A 3F: taken for an NXP LPC prefix; 16 bytes dropped, the rest written, exit 0.
    "lpc-prefix": lambda body: _with_start(body, b"\x1a\x3f"),
    # 01 00, an address, the length of the rest: a TI Stellaris prefix; 8 bytes dropped.
    "stellaris-prefix": lambda body: b"\x01\x00\x00\x00" + struct.pack("<I", len(body)) + body,
    # A DfuSe container under a plain suffix: its headers would be written as code.
    "dfuse-container": lambda body: dfuse_container(body),
    # Any body under a suffix of DFU version 0x011a: refused with -s ADDRESS, exit 64.
    "dfuse-suffix": lambda body: body,
    # Nothing but a suffix: exit 64 ("Last page at 0x07ffffff is not writeable").
    "suffix-only": lambda body: b"",
    # One byte more than the flash: exit 64 ("Last page ... is not writeable").
    "over-flash": lambda body: body,
    # A suffix that says it is 20 bytes long: 4 more bytes of the body dropped.
    "long-suffix": lambda body: body,
}


def refused_kind(kind: str, size: int, seed: int = 1) -> bytes:
    """A file of the given kind around SIZE seeded bytes ("over-flash" ignores SIZE)."""
    body = KINDS[kind](payload(FLASH_SIZE + 1 if kind == "over-flash" else size, seed))
    if kind == "dfuse-suffix":
        return body + dfu_suffix(body, bcd_dfu=0x011A)
    if kind == "long-suffix":
        return body + dfu_suffix(body, length=20)
    return body + dfu_suffix(body)


def main(argv: list[str]) -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("out")
    parser.add_argument("size", type=int)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--kind", choices=sorted(KINDS), help="a file the utility must refuse")
    args = parser.parse_args(argv)
    if args.size < 0:
        parser.error("size must be >= 0")
    data = refused_kind(args.kind, args.size, args.seed) if args.kind else firmware(args.size, args.seed)
    with open(args.out, "wb") as f:
        f.write(data)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
