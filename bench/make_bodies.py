#!/usr/bin/env python3
"""Writes the request bodies of the benchmark into a directory.

small   the 75-byte echo request
medium  about 4 KiB: one object of mixed members, nested arrays and objects
large   just under 65536 bytes: an array of small objects
mixed   about 64 KiB: an array of 900 objects of five members each (an
        integer, a string, a real with two decimals, a boolean, an array of
        two strings)
flat    about 60 KB: one array of 30,000 one-digit integers

The bodies are made here rather than kept in the repository; the same
script always writes the same bytes.
"""
import json
import os
import sys

LIMIT = 65536
ENVELOPE = '{"apiVersion":"1.0","context":"c","method":"echo","params":%s}'


def compact(value):
    return json.dumps(value, separators=(",", ":"))


def small():
    return ENVELOPE % compact({"a": 1, "b": "x"})


def item(i):
    return {
        "id": i,
        "name": "item-%d" % i,
        "value": i + 0.5,
        "enabled": i % 2 == 0,
        "tags": ["a", "b"],
    }


def medium():
    params = {
        "device": {"model": "VX-200", "serial": "VX200-0042", "firmware": "3.4.1"},
        "enabled": True,
        "threshold": 12.75,
        "comment": None,
        "ports": [{"port": p, "speed": 1000, "up": p % 3 != 0, "label": "port %d" % p} for p in range(48)],
        "vlans": list(range(1, 101)),
        "names": ["name-%03d" % n for n in range(90)],
    }
    text = ENVELOPE % compact(params)
    assert 3500 < len(text) < 4700, len(text)
    return text


def large():
    items = []
    text = ENVELOPE % compact({"items": items})
    i = 0
    while True:
        items.append(item(i))
        candidate = ENVELOPE % compact({"items": items})
        if len(candidate) >= LIMIT:
            items.pop()
            return text
        text = candidate
        i += 1


COLOURS = ["red", "green", "blue", "black", "white"]
SIZES = ["s", "m", "xl"]


def mixed_item(i):
    cents = (i * 37) % 100
    if cents % 10 == 0:
        cents += 3  # always two decimals
    return {
        "id": i,
        "name": "it%03d" % i,
        "price": float("%d.%02d" % (i % 500, cents)),
        "ok": i % 3 != 0,
        "tags": [COLOURS[i % 5], SIZES[i % 3]],
    }


def mixed():
    text = ENVELOPE % compact({"items": [mixed_item(i) for i in range(900)]})
    assert 63 * 1024 < len(text) <= LIMIT, len(text)
    return text


def flat():
    return ENVELOPE % compact({"values": [n % 10 for n in range(30000)]})


BODIES = {"small": small, "medium": medium, "large": large, "mixed": mixed, "flat": flat}


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else "."
    os.makedirs(out, exist_ok=True)
    for name, make in BODIES.items():
        text = make()
        assert len(text) <= LIMIT, name
        with open(os.path.join(out, name + ".json"), "w", encoding="ascii", newline="") as f:
            f.write(text)
        print("%-6s %6d bytes" % (name, len(text)))


if __name__ == "__main__":
    main()
