#!/usr/bin/env python3
"""Writes a test firmware file: SIZE seeded bytes plus a plain DFU suffix.

    make_firmware.py OUT.dfu SIZE [--seed N]

The payload is random.Random(seed).randbytes(SIZE), so a seed names one
image for good. dfu-util strips two start patterns as vendor prefixes and
would then flash a shorter image, so the first two bytes are changed where
they would match one. The suffix is the one `dfu-suffix -v 16d0 -p 0cc4 -a`
writes: bcdDevice 0xffff, idProduct 0x0cc4, idVendor 0x16d0, bcdDFU 0x0100,
"UFD", length 16, then the CRC over everything before it.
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


def dfu_suffix(body: bytes, vid: int = 0x16D0, pid: int = 0x0CC4) -> bytes:
    head = struct.pack("<HHHH3sB", 0xFFFF, pid, vid, 0x0100, b"UFD", SUFFIX_LENGTH)
    # dfu-util's CRC is zlib's crc32 left uninverted, i.e. crc32 ^ 0xffffffff.
    crc = zlib.crc32(body + head) ^ 0xFFFFFFFF
    return head + struct.pack("<I", crc)


def firmware(size: int, seed: int) -> bytes:
    body = payload(size, seed)
    return body + dfu_suffix(body)


def main(argv: list[str]) -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("out")
    parser.add_argument("size", type=int)
    parser.add_argument("--seed", type=int, default=1)
    args = parser.parse_args(argv)
    if args.size < 0:
        parser.error("size must be >= 0")
    with open(args.out, "wb") as f:
        f.write(firmware(args.size, args.seed))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
