#!/usr/bin/env python3
"""Writes tests/fuzz/seeds/<target>/ from the fixtures of the libraries' own
tests: the STUN vectors, the RTCP packets, the real receivers' SDP answers,
the control messages and the room texts. Run by hand when those change; the
fuzz targets start from these files."""
import hashlib
import pathlib
import re
import struct

root = pathlib.Path(__file__).resolve().parents[2]
seeds = root / "tests" / "fuzz" / "seeds"


def cpp_string(body):
    """The bytes of adjacent C++ string literals (ordinary ones, with escapes)."""
    out = b""
    for part in re.findall(r'"((?:[^"\\]|\\.)*)"', body):
        out += part.encode("latin-1").decode("unicode_escape").encode("utf-8")
    return out


def byte_vectors(text):
    """Every `name = {0x.., ...};` byte list in a test source, by name."""
    found = {}
    for name, body in re.findall(r"(k\w+)\s*=\s*\{([0-9a-fA-Fx,\s]+)\};", text):
        found[name] = bytes(int(v, 16) for v in re.findall(r"0x[0-9a-fA-F]+", body))
    return found


def raw_strings(text):
    return [s.encode("utf-8") for s in re.findall(r'R"\((.*?)\)"', text, re.S)]


def write(target, items):
    folder = seeds / target
    folder.mkdir(parents=True, exist_ok=True)
    for old in folder.iterdir():
        old.unlink()
    for item in items:
        (folder / hashlib.sha1(item).hexdigest()[:16]).write_bytes(item)


def read(path):
    return (root / path).read_text(encoding="utf-8")


stun = byte_vectors(read("libs/rtc/tests/stun_test.cpp"))
write("stun", list(stun.values()) + [bytes.fromhex("000100042112a4420102030405060708090a0b0c00250000")])

rtcp = list(byte_vectors(read("libs/rtc/tests/rtcp_aiortc_test.cpp")).values())
rtcp.append(bytes.fromhex("81ca00020000111101000100"))
# Transport feedback: a status vector with deltas, and 1200 bytes announcing
# nearly two million packets.
rtcp.append(bytes.fromhex("8fcd00060000000700000008000a000500000103d85004fff8000800"))
rtcp.append(bytes.fromhex("8fcd0009" "00000007" "00000008" "0000ffff00000000" + "1fff" * 9 + "0000") * 30)
write("rtcp", rtcp)

answers = read("libs/rtc/tests/real_answers.h")
write("sdp_answer", [cpp_string(body) for body in
                     re.findall(r"constexpr std::string_view k\w+ =(.*?);\n", answers, re.S)])

messages = []
for path in ["libs/protocol/tests/message_reader_test.cpp", "libs/protocol/tests/message_roundtrip_test.cpp",
             "libs/protocol/tests/frame_test.cpp"]:
    messages += [m for m in raw_strings(read(path)) if m[:1] in (b"{", b"[", b'"', b"n")]
messages = sorted(set(messages))
write("message", messages)
write("json", messages)
# A frame seed: the piece size byte, then length-prefixed bodies, two at a time.
frames = [bytes([i % 64]) + struct.pack(">I", len(m)) + m + struct.pack(">I", len(n)) + n
          for i, (m, n) in enumerate(zip(messages, messages[1:] + messages[:1]))]
frames.append(bytes([0]) + struct.pack(">I", 65537))
write("frame", frames)

addresses = read("libs/control/tests/room_address_test.cpp")
write("room_address", sorted({cpp_string('"' + s + '"') for s in
                              re.findall(r'AddressCase\{"((?:[^"\\]|\\.)*)"', addresses)}))
