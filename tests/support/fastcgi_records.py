"""FastCGI 1.0 records as a web server sends them, and the records of an
answer read back: the one encoder of the project's Python code (the fuzz
seeds in fuzz/make_seeds.py, the persistent-mode bench in
bench/persistent.py). Names and values are bytes; a length below 128 takes
one byte, a longer one four with the top bit set.
"""
import struct

BEGIN_REQUEST = 1
ABORT_REQUEST = 2
END_REQUEST = 3
PARAMS = 4
STDIN = 5
STDOUT = 6
STDERR = 7
GET_VALUES = 9
RESPONDER = 1


def record(type_, rid, content=b"", padding=0):
    """One record; content longer than 65535 bytes is the caller's error."""
    return struct.pack(">BBHHBB", 1, type_, rid, len(content), padding, 0) + content + b"\0" * padding


def pairs(items):
    """The name-value pairs of items, (name, value) byte strings, in order."""
    out = b""
    for name, value in items:
        for part in (name, value):
            out += bytes([len(part)]) if len(part) < 128 else struct.pack(">I", len(part) | 0x80000000)
        out += name + value
    return out


def stream(type_, rid, data, size=4096):
    """data as records of at most size bytes, then the stream's empty record."""
    out = b"".join(record(type_, rid, data[k:k + size]) for k in range(0, len(data), size))
    return out + record(type_, rid)


def begin(rid, role=RESPONDER, keep=True):
    return record(BEGIN_REQUEST, rid, struct.pack(">HB5x", role, 1 if keep else 0))


def request(params, body, rid=1, keep=True, size=4096):
    """A whole request: its begin record, its parameters (name, value pairs
    in order) and its body, each stream in records of at most size bytes."""
    return begin(rid, keep=keep) + stream(PARAMS, rid, pairs(params), size) + stream(STDIN, rid, body, size)


def records(data):
    """(type, request id, content) of every whole record in data."""
    at = 0
    while at + 8 <= len(data):
        _, type_, rid, length, padding, _ = struct.unpack(">BBHHBB", data[at:at + 8])
        if at + 8 + length > len(data):
            return
        yield type_, rid, data[at + 8:at + 8 + length]
        at += 8 + length + padding


def app_status(data):
    """The application status of the first end-request record in data."""
    for type_, _, content in records(data):
        if type_ == END_REQUEST:
            return struct.unpack(">I", content[:4])[0]
    raise RuntimeError("no end of request")
