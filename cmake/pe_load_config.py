#!/usr/bin/env python3
"""Points a PE32+ image's load configuration entry at the record in its ".ldcfg" section.

The MinGW linker of this build writes no load configuration directory, so the record the program
carries (src/platform/windows/start/load_config.c) is hooked up here after linking. Fails loudly
when the image has no such section or already has a different directory."""
import struct
import sys

LOAD_CONFIG_ENTRY = 10


def main(path: str) -> None:
    with open(path, "r+b") as f:
        image = bytearray(f.read())
        pe = struct.unpack_from("<I", image, 0x3C)[0]
        if image[pe:pe + 4] != b"PE\0\0":
            sys.exit(f"{path}: not a PE image")
        sections, optional_size = struct.unpack_from("<2xH12xH", image, pe + 4)
        optional = pe + 24
        if struct.unpack_from("<H", image, optional)[0] != 0x20B:
            sys.exit(f"{path}: not a PE32+ image")
        entry = optional + 112 + LOAD_CONFIG_ENTRY * 8
        table = optional + optional_size
        for i in range(sections):
            header = table + i * 40
            name = bytes(image[header:header + 8]).rstrip(b"\0")
            if name != b".ldcfg":
                continue
            rva, raw = struct.unpack_from("<4xI4xI", image, header + 8)
            size = struct.unpack_from("<I", image, raw)[0]
            current = struct.unpack_from("<II", image, entry)
            if current not in ((0, 0), (rva, size)):
                sys.exit(f"{path}: already has a load configuration at {current[0]:#x}")
            struct.pack_into("<II", image, entry, rva, size)
            f.seek(0)
            f.write(image)
            return
        sys.exit(f"{path}: no .ldcfg section")


if __name__ == "__main__":
    main(sys.argv[1])
