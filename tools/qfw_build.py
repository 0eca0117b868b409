#!/usr/bin/env python3
"""Writes firmware archives (.qfw) and their images for a described card.

Usage: qfw_build.py DESCRIPTION.json OUT.qfw [--corrupt NAME] [--images DIR]

The description (JSON) gives the INFO member's sections in order, each a
list of [key, value] pairs, and the image members, each made from a type:

  "controller": the controller image as the card boots it: a 64-byte header
      (magic "QVFW", packed version major<<20|minor<<10|micro, revision,
      payload length, SHA-256 of the payload, 16 zero bytes) and a payload
      of "payload" bytes of a pattern seeded by the member name;
  "raw": "size" bytes of the same pattern;
  "text": the "text" given.

Named corruptions (--corrupt): bad_crc (one stored byte of the first image
flipped), truncated (the archive cut in half), no_info (INFO left out),
bad_versions (every version value replaced by "x.y"), no_section (every part
section renamed so no part number fits), false_sizes (the first image's
sizes in the directory doubled), bad_image (the first controller image's
payload changed after its digest was taken).

--images DIR also writes every image member as a file there, for
comparisons with what a card holds.
"""
import hashlib
import json
import os
import struct
import sys
import zipfile


def pattern(name, size):
    seed = hashlib.sha256(name.encode()).digest()
    out = bytearray()
    block = seed
    while len(out) < size:
        block = hashlib.sha256(block).digest()
        out += block
    return bytes(out[:size])


def pack_version(text):
    parts = [int(p) for p in text.split(".")]
    major, minor, micro = (parts + [0, 0, 0])[:3]
    return (major & 0x3FF) << 20 | (minor & 0x3FF) << 10 | (micro & 0x3FF)


def controller_image(name, spec):
    payload = pattern(name, int(spec.get("payload", 4096)))
    header = struct.pack("<4sIII", b"QVFW", pack_version(spec["version"]), int(spec.get("revision", 0)),
                         len(payload))
    header += hashlib.sha256(payload).digest() + bytes(16)
    return header + payload


def make_member(name, spec):
    kind = spec["type"]
    if kind == "controller":
        return controller_image(name, spec)
    if kind == "raw":
        return pattern(name, int(spec["size"]))
    if kind == "text":
        return spec["text"].encode()
    raise SystemExit(f"unknown member type {kind!r} for {name}")


def info_text(sections, corrupt):
    lines = []
    for section in sections:
        name = section["name"]
        if corrupt == "no_section" and name.lower() not in ("fwinfo", "general"):
            name = "ZZ" + name
        lines.append(f"[{name}]")
        for key, value in section["entries"]:
            if corrupt == "bad_versions" and key.endswith("version"):
                value = "x.y"
            lines.append(f"{key} = {value}")
        lines.append("")
    return "\n".join(lines).encode()


def corrupt_stored_byte(path, member):
    with zipfile.ZipFile(path) as z:
        info = z.getinfo(member)
    with open(path, "r+b") as f:
        f.seek(info.header_offset + 26)
        name_len, extra_len = struct.unpack("<HH", f.read(4))
        data = info.header_offset + 30 + name_len + extra_len + info.compress_size // 2
        f.seek(data)
        byte = f.read(1)
        f.seek(data)
        f.write(bytes([byte[0] ^ 0x5A]))


def double_sizes(path, member):
    raw = bytearray(open(path, "rb").read())
    with zipfile.ZipFile(path) as z:
        info = z.getinfo(member)
    # Central directory entries: signature, then sizes at 20 (compressed) and 24.
    sig = b"PK\x01\x02"
    at = raw.find(sig)
    while at >= 0:
        name_len = struct.unpack_from("<H", raw, at + 28)[0]
        if raw[at + 46:at + 46 + name_len].decode() == member:
            struct.pack_into("<II", raw, at + 20, info.compress_size * 2, info.file_size * 2)
            break
        at = raw.find(sig, at + 4)
    open(path, "wb").write(bytes(raw))


def build(description, out, corrupt=None, images_dir=None):
    members = {name: make_member(name, spec) for name, spec in description["members"].items()}
    image_names = list(description["members"].keys())
    if corrupt == "bad_image":
        for name, spec in description["members"].items():
            if spec["type"] == "controller":
                body = bytearray(members[name])
                body[-1] ^= 0xFF
                members[name] = bytes(body)
                break
    tmp = out + ".tmp"
    with zipfile.ZipFile(tmp, "w", zipfile.ZIP_STORED) as z:
        if corrupt != "no_info":
            z.writestr(description.get("info_name", "INFO"), info_text(description["sections"], corrupt))
        for name in image_names:
            z.writestr(name, members[name])
    if corrupt == "bad_crc":
        corrupt_stored_byte(tmp, image_names[0])
    elif corrupt == "false_sizes":
        double_sizes(tmp, image_names[0])
    elif corrupt == "truncated":
        data = open(tmp, "rb").read()
        open(tmp, "wb").write(data[: len(data) // 2])
    elif corrupt not in (None, "no_info", "bad_versions", "no_section", "bad_image"):
        raise SystemExit(f"unknown corruption {corrupt!r}")
    os.replace(tmp, out)
    if images_dir:
        os.makedirs(images_dir, exist_ok=True)
        for name, data in members.items():
            with open(os.path.join(images_dir, name), "wb") as f:
                f.write(data)


def main(argv):
    args = argv[1:]
    corrupt = images = None
    if "--corrupt" in args:
        i = args.index("--corrupt")
        corrupt = args[i + 1]
        del args[i:i + 2]
    if "--images" in args:
        i = args.index("--images")
        images = args[i + 1]
        del args[i:i + 2]
    if len(args) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    with open(args[0]) as f:
        description = json.load(f)
    build(description, args[1], corrupt, images)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
