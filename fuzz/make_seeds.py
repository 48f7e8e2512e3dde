#!/usr/bin/env python3
"""Writes the fuzzers' seed corpora.

    make_seeds.py [--large] OUTDIR
    make_seeds.py --unit SEEDS OUTDIR
    make_seeds.py --check CORPUS

Writes OUTDIR/<fuzzer>/<case> for every fuzz target (fuzz_fastcgi: record
streams, every current-scheme CGI case as one request among them). The small cases are the
ones kept in fuzz/corpus/ (run `make_seeds.py fuzz/corpus` after changing
this file or a CGI case); --large adds the big ones (bodies at the
65536-byte limit, long flat arrays, objects with thousands of members),
which fuzz/run.sh writes into its working copy of the corpus only, to keep
the repository small. The seeds named unit_<table>_<hash> are the cases of
the unit tests' tables, which their test programs check
(tests/support/fuzz_seeds.h) and put into a directory of their own when
asked; --unit takes them from there (SEEDS/<fuzzer>/unit_*) into OUTDIR,
removing the seeds of those tables that no case gives any more (`make
fuzz-seeds` does both steps). Without --unit they are not touched. This
script is the one writer of fuzz/corpus. Inputs that once failed are kept
apart, in fuzz/regressions/<fuzzer>/ (fuzz/common.sh).
--check compares CORPUS (fuzz/corpus) with the small cases and fails on
any seed that is missing, differs, or stands for a CGI case that is gone.

Every case of tests/cgi/cases/*.json is also a request seed, named
cgi_<file>_<case>, for the target of its host's error scheme: its CGI
variables, its body as the runner sends it, and its user's level. A case
whose variables hold a line break does not fit the request layout and is
left out.
"""
import glob
import json
import math
import os
import struct
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "support"))
import fastcgi_records  # noqa: E402  (the project's FastCGI record encoder)

LIMIT = 65536


def write(outdir, fuzzer, name, data):
    d = os.path.join(outdir, fuzzer)
    os.makedirs(d, exist_ok=True)
    if isinstance(data, str):
        data = data.encode("utf-8", "surrogatepass")
    with open(os.path.join(d, name), "wb") as f:
        f.write(data)


def nested(depth, opener="[", closer="]", inner=""):
    return opener * depth + inner + closer * depth


def nested_objects(depth):
    return '{"a":' * depth + "1" + "}" * depth


# ---------------------------------------------------------------------------
# JSON texts: the parser's seeds, and the bodies of the request seeds.

JSON_CASES = {
    "empty_object": b"{}",
    "empty_array": b"[]",
    "null_member": b'{"a":null}',
    "nested_mix": b'{"x":[1,{"y":true}]}',
    "duplicate_keys": b'{"a":1,"b":2,"a":3}',
    "duplicate_nested": b'{"a":{"a":1,"a":[2]},"a":{"b":null}}',
    "numbers": b"[0,-0,1,-1,2147483647,2147483648,-2147483648,-2147483649,4294967296,4294967297,"
               b"9223372036854775807,-9223372036854775808]",
    "huge_integer": b'{"n":9223372036854775808}',
    "huge_negative": b'{"n":-99999999999999999999}',
    "reals": b"[1.0,1e2,-0.0,0.1,1e308,-1e-308,4.9e-324,1.7976931348623157e308]",
    "real_overflow": b"[1e400]",
    "strings": b'{"s":"plain","e":"\\"\\\\\\/\\b\\f\\n\\r\\t","u":"\\u00e9\\u20ac","p":"\\ud83d\\ude00"}',
    "nul_escape": b'{"a":"x\\u0000y"}',
    "nul_key": b'{"\\u0000":1}',
    "lone_surrogate": b'{"a":"\\ud800"}',
    "lone_low_surrogate": b'["\\udc00x"]',
    "invalid_utf8": b'{"a":"\xff\xfe"}',
    "invalid_utf8_key": b'{"\xc3":1}',
    "overlong": b'["\xc0\xaf","\xe0\x80\xaf"]',
    "utf8_ok": '{"k\u00e9y":"\u65e5\u672c","e":"\U0001f600"}'.encode(),
    "trailing_garbage": b'{"a":1} x',
    "trailing_second": b"{}{}",
    "ends_early": b'{"a":',
    "ends_in_string": b'{"a":"abc',
    "lone_number": b"1",
    "lone_string": b'"x"',
    "second_line_error": b'{"a":1,\n"b" 2}',
    "bom": b'\xef\xbb\xbf{}',
    "whitespace": b' \t\r\n{ "a" : [ 1 , 2 ] }\n',
    "true_false": b'[true,false,null]',
    "deep_2047": nested(2047).encode(),
    "deep_2048": nested(2048).encode(),
    "deep_2049": nested(2049).encode(),
    "deep_objects_2048": nested_objects(2048).encode(),
    "deep_objects_2049": nested_objects(2049).encode(),
    "flat_array": ("[" + ",".join(["1"] * 1000) + "]").encode(),
    "many_members": ("{" + ",".join('"m%d":%d' % (i, i) for i in range(300)) + "}").encode(),
    "empty_key": b'{"":""}',
}

LARGE_JSON = {
    "flat_array_32767": ("[" + ",".join(["1"] * 32767) + "]").encode(),
    "many_members_5000": ("{" + ",".join('"m%d":%d' % (i, i) for i in range(5000)) + "}").encode(),
    "long_string": ('{"s":"' + "x" * 60000 + '"}').encode(),
}


# ---------------------------------------------------------------------------
# Requests: user byte, REQUEST_METHOD, CONTENT_TYPE, CONTENT_LENGTH lines,
# then the body. None stands for an unset variable; "@" for the body length.

CT = "application/json"


def request(body, method="POST", ctype=CT, length="@", user=2):
    out = bytes([user])
    for field in (method, ctype, length):
        out += b"\0\n" if field is None else field.encode("latin-1") + b"\n"
    return out + (body.encode() if isinstance(body, str) else body)


def env(method, version="2.3", params=None, context=None, extra=""):
    parts = []
    if version is not None:
        parts.append('"apiVersion":"%s"' % version)
    if context is not None:
        parts.append('"context":%s' % context)
    if method is not None:
        parts.append('"method":"%s"' % method)
    if params is not None:
        parts.append('"params":%s' % params)
    if extra:
        parts.append(extra)
    return "{" + ",".join(parts) + "}"


REQUEST_CASES = {
    "supported_versions": request(env("getSupportedVersions", version=None)),
    "supported_versions_v": request(env("getSupportedVersions", version="9.9")),
    "echo_1_0": request(env("echo", "1.0", '{"a":1,"b":"x"}', '"ctx"')),
    "echo_1_4": request(env("echo", "1.4", "[1,2]")),
    "echo_2_0_raise": request(env("echo", "2.0", "null", '"c"')),
    "echo_2_2_deprecated": request(env("echo", "2.2", '{"deep":' + nested(40) + "}")),
    "echo_no_params": request(env("echo", "2.3")),
    "typed_ok": request(env("typed", "1.5", '{"s":"x","i":-5,"r":1.5,"b":true,"a":["p","q"]}')),
    "typed_missing": request(env("typed", "1.2", '{"s":"x","i":1}')),
    "typed_bad_array": request(env("typed", "1.3", '{"s":"x","i":1,"r":0.5,"b":false,"a":["p",null,5]}')),
    "typed_null": request(env("typed", "1.5", '{"s":null}')),
    "find_ok": request(env("find", "2.1", '{"x":{},"y":[],"z":null}'), user=1),
    "find_three_errors": request(env("find", "2.0", '{"x":[],"y":{}}'), user=0),
    "find_viewer": request(env("find", "2.1", '{"x":{}}'), user=2),
    "fail_kind": request(env("fail", "1.0", '{"kind":7,"detail":"d","details":{"k":"v","n":1}}')),
    "fail_host_code": request(env("fail", "1.1", '{"code":1234,"detail":"host"}')),
    "fail_subcode": request(env("fail", "1.0", '{"kind":4,"code":7}')),
    "admin_as_operator": request(env("admin", "1.0"), user=1),
    "admin_as_admin": request(env("admin", "1.0"), user=0),
    "future": request(env("future", "3.0")),
    "raise": request(env("raise", "2.1")),
    "big": request(env("big", "1.0", '{"n":4000}')),
    "broken": request(env("broken", "2.0"), user=0),
    "op_out_of_range_level": request(env("op", "1.1"), user=3),
    "no_method": request(env(None, "2.3")),
    "null_method": request('{"apiVersion":"1.0","method":null}'),
    "method_number": request('{"apiVersion":"1.0","method":5}'),
    "capital_method": request('{"apiVersion":"1.0","Method":"echo"}'),
    "unknown_method": request(env("nope", "1.0")),
    "context_number": request(env("echo", "1.0", context="5")),
    "context_null": request(env("echo", "1.0", context="null")),
    "version_1": request(env("echo", "1")),
    "version_1x": request(env("echo", "1.x")),
    "version_01_4": request(env("echo", "01.4")),
    "version_0_5": request(env("echo", "0.5")),
    "version_huge": request(env("echo", "4294967296.1")),
    "version_neg": request(env("echo", "-1.0")),
    "version_number": request('{"apiVersion":1.0,"method":"echo"}'),
    "body_array": request("[1,2]"),
    "body_syntax": request('{"apiVersion":"1.0",'),
    "body_trailing": request(env("echo", "1.0") + "garbage"),
    "body_empty": request(""),
    "body_nul_inside": request(b'{"method":"echo"}\0{"x":1}'),
    "body_invalid_utf8": request(b'{"method":"ech\xff"}'),
    "body_deep_2049": request(nested(2049)),
    "no_length": request(env("echo", "1.0"), length=None),
    "length_zero": request(env("echo", "1.0"), length="0"),
    "length_12abc": request("{}", length="12abc"),
    "length_minus_1": request("{}", length="-1"),
    "length_trailing_blank": request("{}", length="2 "),
    "length_leading_blank": request("{}", length=" 2"),
    "length_plus": request("{}", length="+2"),
    "length_hex": request("{}", length="0x10"),
    "length_20_digits": request("{}", length="99999999999999999999"),
    "length_short_body": request("12345", length="10"),
    "length_longer_body": request(env("echo", "1.0") + "ignored tail", length=str(len(env("echo", "1.0")))),
    "length_65537": request("x" * 100, length="65537"),
    "method_get": request(env("echo", "1.0"), method="GET"),
    "method_lower": request(env("echo", "1.0"), method="post"),
    "method_empty": request(env("echo", "1.0"), method=""),
    "method_unset": request(env("echo", "1.0"), method=None),
    "method_raw": request(env("echo", "1.0"), method="\x01\xff\x7f"),
    "ctype_charset": request(env("echo", "1.0"), ctype="application/json; charset=utf-8"),
    "ctype_upper": request(env("echo", "1.0"), ctype="Application/JSON"),
    "ctype_text": request(env("echo", "1.0"), ctype="text/json"),
    "ctype_unset": request(env("echo", "1.0"), ctype=None),
    "ctype_percent": request(env("echo", "1.0"), ctype="%s%n%x"),
    "ctype_long": request(env("echo", "1.0"), ctype="a" * 2000),
    "all_unset": request("", method=None, ctype=None, length=None),
}


# ---------------------------------------------------------------------------
# The CGI cases as request seeds. A case's body is built as the CGI runner
# (tests/cgi/cgi_runner.cpp) builds it: generators expanded, body, body_hex
# and body_json (written compactly, as jansson writes it) joined, padded to
# pad_to, and cut to its first `send` bytes.

CASES_DIR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "cgi", "cases")
# Larger case seeds are written with --large only.
SMALL_SEED = 8192
USER_LEVELS = {"admin": 0, "operator": 1}  # every other group is a viewer


def text_bytes(value):
    return value if isinstance(value, bytes) else value.encode("utf-8", "surrogatepass")


def expand(value):
    """The value with its generators expanded; generated strings are bytes."""
    if isinstance(value, list):
        return [expand(v) for v in value]
    if not isinstance(value, dict):
        return value
    kind = next(iter(value), "")
    if not kind.startswith("$"):
        return {k: expand(v) for k, v in value.items()}
    if kind == "$repeat":
        item = expand(value["item"])
        return [item] * value["$repeat"]
    if kind == "$nest":
        inner = expand(value["in"])
        for _ in range(value["$nest"]):
            inner = {value["key"]: inner} if "key" in value else [inner]
        return inner
    if kind == "$members":
        item = expand(value["value"])
        return {"%s%d" % (value["prefix"], i): item for i in range(value["$members"])}
    if kind == "$text":
        return text_bytes(expand(value["$text"])) * value["times"]
    if kind == "$hex":
        return bytes.fromhex(value["$hex"])
    if kind == "$concat":
        return b"".join(text_bytes(expand(part)) for part in value["$concat"])
    raise ValueError("unknown generator " + kind)


ESCAPES = {0x22: b'\\"', 0x5C: b"\\\\", 0x08: b"\\b", 0x0C: b"\\f", 0x0A: b"\\n", 0x0D: b"\\r", 0x09: b"\\t"}


def dump_string(text):
    out = bytearray(b'"')
    for byte in text_bytes(text):
        if byte in ESCAPES:
            out += ESCAPES[byte]
        elif byte < 0x20:
            out += b"\\u%04X" % byte
        else:
            out.append(byte)
    return bytes(out + b'"')


class _Mark(bytes):
    """Punctuation on the dump stack, told apart from string values."""


def dump_compact(value):
    """value as json_dumps(JSON_COMPACT | JSON_ENCODE_ANY) writes it; without
    recursion, since bodies nest thousands of levels deep."""
    out = []
    stack = [value]
    while stack:
        v = stack.pop()
        if isinstance(v, _Mark):
            out.append(bytes(v))
        elif isinstance(v, dict):
            out.append(b"{")
            stack.append(_Mark(b"}"))
            for k, (key, member) in reversed(list(enumerate(v.items()))):
                stack += [member, _Mark(dump_string(key) + b":")] + ([_Mark(b",")] if k > 0 else [])
        elif isinstance(v, list):
            out.append(b"[")
            stack.append(_Mark(b"]"))
            for k, item in reversed(list(enumerate(v))):
                stack += [item] + ([_Mark(b",")] if k > 0 else [])
        elif v is True or v is False or v is None:
            out.append({True: b"true", False: b"false", None: b"null"}[v])
        elif isinstance(v, int):
            out.append(b"%d" % v)
        elif isinstance(v, float):
            assert math.isfinite(v)
            real = b"%.17g" % v
            out.append(real if any(c in real for c in b".eE") else real + b".0")
        else:
            out.append(dump_string(v))
    return b"".join(out)


def case_request(case):
    """(CGI variables, body) of one expanded CGI case; a variable the case
    removes is None."""
    body = text_bytes(case.get("body", b""))
    if "body_hex" in case:
        body += bytes.fromhex(case["body_hex"])
    if "body_json" in case:
        body += dump_compact(case["body_json"])
    body += b" " * max(0, case.get("pad_to", 0) - len(body))
    env = {"REQUEST_METHOD": b"POST", "CONTENT_TYPE": b"application/json", "CONTENT_LENGTH": b"%d" % len(body)}
    for name, value in case.get("env", {}).items():
        env[name] = None if value is None else text_bytes(value)
    if "send" in case:
        body = body[: case["send"]]
    return env, body


def case_seed(case):
    """(target, seed bytes) of one CGI case, or None when its variables do not
    fit the seed layout (a line break inside a value)."""
    case = expand(case)
    env, body = case_request(case)
    out = bytes([USER_LEVELS.get(case.get("user"), 2)])
    for name in ("REQUEST_METHOD", "CONTENT_TYPE", "CONTENT_LENGTH"):
        value = env.get(name)
        if value is not None and b"\n" in value:
            return None
        out += b"\0\n" if value is None else value + b"\n"
    target = "fuzz_request_legacy" if case.get("host") == "legacy" else "fuzz_request_current"
    return target, out + body


def cgi_case_seeds():
    """{(target, name): seed} for every CGI case that fits the seed layout."""
    seeds = {}
    for path in sorted(glob.glob(os.path.join(CASES_DIR, "*.json"))):
        stem = os.path.splitext(os.path.basename(path))[0]
        with open(path, encoding="utf-8") as f:
            cases = json.load(f)
        for case in cases:
            seed = case_seed(case)
            if seed is not None:
                seeds[(seed[0], "cgi_%s_%s" % (stem, case["name"]))] = seed[1]
    return seeds


# ---------------------------------------------------------------------------
# FastCGI record streams for fuzz_fastcgi: what a web server sends on one
# connection.

fcgi_record = fastcgi_records.record
fcgi_pairs = fastcgi_records.pairs
fcgi_stream = fastcgi_records.stream
fcgi_begin = fastcgi_records.begin


def fcgi_request(env, body, rid=1, keep=True):
    """One request of the CGI variables env (None: not sent), in name order."""
    pairs = [(name.encode(), value) for name, value in sorted(env.items()) if value is not None]
    return fastcgi_records.request(pairs, body, rid, keep)


def post_env(body):
    return {"REQUEST_METHOD": b"POST", "CONTENT_TYPE": b"application/json", "CONTENT_LENGTH": b"%d" % len(body)}


SMALL_BODY = b'{"method":"getSupportedVersions"}'
FASTCGI_CASES = {
    "two_requests_kept": fcgi_request(post_env(SMALL_BODY), SMALL_BODY, 1) + fcgi_request(
        post_env(b'{"method":"echo","apiVersion":"1.0","params":[1]}'),
        b'{"method":"echo","apiVersion":"1.0","params":[1]}', 2, keep=False),
    "get_values": fcgi_record(9, 0, fcgi_pairs([(b"FCGI_MAX_CONNS", b""), (b"FCGI_MPXS_CONNS", b""),
                                                (b"FCGI_MAX_REQS", b"")])),
    "unknown_type": fcgi_record(77, 0, b"xyz", 3),
    "authorizer_role": fcgi_begin(1, role=2) + fcgi_request(post_env(SMALL_BODY), SMALL_BODY, 2),
    "multiplexed": fcgi_begin(1) + fcgi_stream(4, 1, fcgi_pairs([(b"REQUEST_METHOD", b"POST")])) + fcgi_begin(2)
    + fcgi_stream(5, 1, b""),
    "abort_mid_body": fcgi_begin(1) + fcgi_stream(4, 1, fcgi_pairs(
        [(k.encode(), v) for k, v in post_env(SMALL_BODY).items()])) + fcgi_record(5, 1, SMALL_BODY[:9])
    + fcgi_record(2, 1),
    "padded_split_pairs": fcgi_begin(3) + b"".join(
        fcgi_record(4, 3, chunk, 7) for chunk in [fcgi_pairs([(b"REQUEST_METHOD", b"POST"), (b"X" * 200, b"y" * 300)])
                                                  [k:k + 5] for k in range(0, 520, 5)]) + fcgi_record(4, 3)
    + fcgi_stream(5, 3, b"", 1),
    "no_request_method": fcgi_begin(1) + fcgi_stream(4, 1, b"") + fcgi_stream(5, 1, b"{}"),
    "management_mid_body": fcgi_begin(1) + fcgi_stream(4, 1, fcgi_pairs(
        [(k.encode(), v) for k, v in post_env(SMALL_BODY).items()])) + fcgi_record(5, 1, SMALL_BODY[:10])
    + fcgi_record(9, 0, fcgi_pairs([(b"FCGI_MAX_REQS", b"")])) + fcgi_record(5, 1, SMALL_BODY[10:]) + fcgi_record(5, 1),
    "version_2": b"\x02" + fcgi_request(post_env(SMALL_BODY), SMALL_BODY)[1:],
    "empty_records": fcgi_record(5, 9) * 50 + fcgi_request(post_env(SMALL_BODY), SMALL_BODY),
}


def fastcgi_case_seeds():
    """{name: record stream} for every current-scheme CGI case: one request
    on a kept connection."""
    seeds = {}
    for path in sorted(glob.glob(os.path.join(CASES_DIR, "*.json"))):
        stem = os.path.splitext(os.path.basename(path))[0]
        with open(path, encoding="utf-8") as f:
            cases = json.load(f)
        for case in cases:
            if case.get("host", "current") != "current":
                continue
            env, body = case_request(expand(case))
            seeds["cgi_%s_%s" % (stem, case["name"])] = fcgi_request(env, body)
    return seeds


def large_requests():
    flat = "[" + ",".join(["1"] * 32767) + "]"  # 65535 bytes
    body_at_limit = (env("echo", "1.0", '{"pad":"') + "x" * LIMIT)[: LIMIT - 3] + '"}}'
    return {
        "body_at_limit": request(body_at_limit),
        "flat_array_limit": request(flat + " " * (LIMIT - len(flat))),
        "oversized_65537": request("x" * (LIMIT + 1), length=str(LIMIT + 1)),
        "many_members": request(env("echo", "1.0", "{" + ",".join('"m%d":%d' % (i, i) for i in range(5000)) + "}")),
        "ctype_10000": request(env("echo", "1.0"), ctype="a" * 10000),
    }


# ---------------------------------------------------------------------------
# Element lists for fuzz_writer: mode, major, minor, context, method, then
# triples (op, [name], int, real, string).

TYPE_INDEX = {0: 0, 1: 1, 2: 2, 3: 3, 4: 4, 5: 5, 6: 6, 7: 7, 8: 8, 9: 9, -1: 10, 1000000: 11}


def wname(name):
    b = name.encode("utf-8", "surrogatepass") if isinstance(name, str) else name
    return bytes([len(b)]) + b


def triple(type_, name=None, number=0, real=0.0, string=None, real_without_number=False):
    op = TYPE_INDEX[type_]
    if name is not None:
        op |= 0x10
    if string is None:
        op |= 0x20
    if real_without_number:
        op |= 0x60
    out = bytes([op])
    if name is not None:
        out += wname(name)
    s = b"" if string is None else (string.encode() if isinstance(string, str) else string)
    out += struct.pack(">i", number) + struct.pack(">d", real) + bytes([len(s)]) + s
    return out


def writer_case(triples, mode=0x0C, major=1, minor=2, context="c", method="m"):
    return bytes([mode]) + struct.pack(">II", major, minor) + wname(context) + wname(method) + b"".join(triples)


HS, HE, AS, AE = 7, 8, 5, 6
WRITER_CASES = {
    "single_int": writer_case([triple(1, "a", 5)]),
    "reopen_root": writer_case([triple(HS), triple(1, "a", 5), triple(HE)]),
    "reopen_then_member": writer_case([triple(HS), triple(1, "a", 5), triple(HE), triple(2, "b", 1)]),
    "array_of_object": writer_case([triple(AS, "items"), triple(HS), triple(1, "x", 1), triple(HE), triple(AE)]),
    "array_end_closes_object": writer_case([triple(HS, "o"), triple(1, "x", 1), triple(AE)]),
    "end_too_many": writer_case([triple(1, "a", 1), triple(HE)]),
    "unclosed": writer_case([triple(HS, "data"), triple(1, "x", 1)]),
    "scalars": writer_case([triple(1, "i", -1), triple(2, "b", 2), triple(3, "s", string="x"), triple(3, "n"),
                            triple(4, "r", real=1.5), triple(4, "inf", real=float("inf")),
                            triple(4, "nan", real=float("nan"))]),
    "unnamed_scalar": writer_case([triple(1, None, 3)]),
    "type_zero": writer_case([triple(1, "a", 1), triple(0, "z")]),
    "type_out_of_range": writer_case([triple(9, "x", string="leak?"), triple(-1, "y", string="s"),
                                      triple(1000000, "z"), triple(1, "a", 1)]),
    "unnamed_container_in_object": writer_case([triple(1, "a", 1), triple(HS), triple(1, "b", 2), triple(HE),
                                                triple(AS), triple(AE), triple(1, "c", 3)]),
    "unnamed_array_top": writer_case([triple(AS), triple(1, None, 1), triple(AE)]),
    "invalid_utf8": writer_case([triple(3, b"\xff", string="v"), triple(3, "k", string=b"\xc0\xaf")]),
    "duplicate_names": writer_case([triple(1, "a", 1), triple(1, "a", 2), triple(HS, "a"), triple(HE)]),
    "envelope_names": writer_case([triple(3, "apiVersion", string="x"), triple(3, "context"), triple(1, "method", 1)]),
    "real_without_number": writer_case([triple(4, "r", real_without_number=True)]),
    "cut_type_link": writer_case([triple(1, "a", 1)], mode=0x0D),
    "cut_value_link": writer_case([triple(1, "a", 1)], mode=0x0F),
    "deep": writer_case([triple(AS, "d")] + [triple(AS)] * 200 + [triple(AE)] * 201),
    "no_triples": writer_case([]),
    "neg_version": writer_case([triple(1, "a", 1)], major=0xFFFFFFFF, minor=0x80000000),
}


# Element lists for fuzz_writer_diff, in fuzz_writer's format (mode 16: a
# comma locale): its cases, and lists that stress what the writer decides
# ahead of writing (repeated names, reopened roots, skipped and unclosed
# containers, escapes, reals).

def pooled(index):
    return bytes([0x80 | index])


# Names take at most 23 bytes and strings 31 in this format.
CONTROLS = bytes(range(1, 24))
MORE_CONTROLS = bytes(range(24, 32)) + b'\x7f/"\\'
REALS = [0.1, 1 / 3, 1e16, 1e17, 1e21, 1e22, 5e-324, 1.7976931348623157e308, -0.0, 168.51, 1e-7, 2.0, -1.5e-300]


def wide_object(members, distinct):
    out = [triple(HS, "w")]
    for i in range(members):
        name = "m%d" % (i % distinct)
        out.append(triple(AS, name) + triple(1, None, i) + triple(AE) if i % 7 == 0 else triple(1, name, i))
    return out + [triple(HE)]


WRITER_DIFF_CASES = dict(WRITER_CASES)
WRITER_DIFF_CASES.update({
    "dups_scalar_to_container": writer_case([triple(1, "a", 1), triple(1, "b", 2), triple(HS, "a"), triple(1, "x", 1),
                                             triple(HE), triple(1, "c", 3)]),
    "dups_container_to_scalar": writer_case([triple(AS, "a"), triple(1, None, 1), triple(AE), triple(1, "b", 2),
                                             triple(3, "a", string="s")]),
    "dups_three": writer_case([triple(1, "a", 1), triple(HS, "a"), triple(HE), triple(1, "b", 2),
                               triple(3, "a", string="last")]),
    "dups_inside_replacing": writer_case([triple(HS, "a"), triple(1, "b", 1), triple(1, "b", 2), triple(HE),
                                          triple(HS, "a"), triple(HS, "b"), triple(1, "c", 1), triple(1, "c", 2),
                                          triple(HE), triple(1, "b", 3), triple(HE)]),
    "dups_open_at_end": writer_case([triple(1, "a", 1), triple(1, "b", 2), triple(HS, "a"), triple(1, "x", 1)]),
    "dups_envelope": writer_case([triple(3, "apiVersion", string="x"), triple(1, "context", 1), triple(HS, "method"),
                                  triple(HE)]),
    "dups_pooled": writer_case([bytes([0x11]) + pooled(0) + bytes(13), bytes([0x13]) + pooled(0) + bytes(13),
                                bytes([0x17]) + pooled(1) + bytes(13), bytes([0x17]) + pooled(0) + bytes(13),
                                bytes([0x08]) + bytes(13), bytes([0x11]) + pooled(1) + bytes(13)]),
    "dups_not_replacing": writer_case([triple(3, "a", string="x"), triple(3, "a", string=b"\xff"),
                                       triple(4, "a", real=float("nan")), triple(9, "a", string="q")]),
    "reopen_dups": writer_case([triple(HS), triple(1, "a", 1), triple(HS, "b"), triple(HE), triple(1, "a", 2),
                                triple(HE), triple(HS, "b"), triple(1, "x", 1), triple(HE)]),
    "reopen_after_container": writer_case([triple(AS, "l"), triple(AE), triple(HS), triple(1, "a", 1), triple(HE)]),
    "escapes": writer_case([triple(3, CONTROLS, string=CONTROLS), triple(3, MORE_CONTROLS, string=MORE_CONTROLS),
                            triple(3, "/", string="a/b")]),
    "utf8": writer_case([triple(3, "\u00e9", string="\u20ac \U0001f600"), triple(3, "s", string=b"\xed\xa0\x80"),
                         triple(3, b"\xf4\x90\x80\x80", string="x"), triple(3, "t", string=b"\xe2\x82")]),
    "reals": writer_case([triple(4, "r%d" % i, real=r) for i, r in enumerate(REALS)]),
    "reals_comma": writer_case([triple(4, "r%d" % i, real=r) for i, r in enumerate(REALS)], mode=0x1C),
    "wide_object": writer_case(wide_object(40, 12)),
    "ends_of_other_kind": writer_case([triple(HS, "o"), triple(AS, "a"), triple(1, None, 1), triple(HE),
                                       triple(1, "x", 1), triple(AE), triple(1, "y", 2)]),
})

LARGE_WRITER_DIFF = {
    "wide_dups": writer_case(wide_object(3000, 1000)),
    "same_name": writer_case([triple(1, "a", i) for i in range(4000)]),
}


# ---------------------------------------------------------------------------
# Lookups: mode (odd: a hand-built tree), name count, names, then JSON or
# tree bytes.

def lookup_case(names, rest, mode=0):
    out = bytes([mode, len(names)])
    for n in names:
        out += wname(n)
    return out + (rest.encode() if isinstance(rest, str) else rest)


PARAMS = '{"n": 0, "b": false, "s": "x", "z": null, "r": 1.5, "a": [], "h": {}}'
LOOKUP_CASES = {
    "params_table_nbs": lookup_case(["n", "b", "s"], PARAMS),
    "params_table_zra": lookup_case(["z", "r", "a"], PARAMS, mode=2),
    "params_table_h": lookup_case(["h", "S", "missing"], PARAMS, mode=4),
    "arrays": lookup_case(["a", "b", "c"], '{"a":["p","q"],"b":["p",5],"c":["p",null,5],"d":[0,"p"],"e":[null]}'),
    "arrays_de": lookup_case(["d", "e"], '{"a":["p","q"],"b":["p",5],"c":["p",null,5],"d":[0,"p"],"e":[null]}'),
    "params_envelope": lookup_case(["params"], '{"params":{"a":1},"x":{"params":[1]}}'),
    "array_values": lookup_case(["a"], '[{"a":1},{"a":"x"}]'),
    "percent_name": lookup_case(["%s%n", "%d"], '{"%s%n":1,"%d":"x"}'),
    "invalid_utf8_name": lookup_case([b"\xc3", b"\xff"], b'{"a":1}'),
    "empty_name": lookup_case([""], '{"":null}'),
    "deep": lookup_case(["a"], nested_objects(100)),
    "hand_tree": lookup_case(["a", "b"], bytes([0x05, 0x07, 0x81, 0x01, 0, 0, 0, 5, 0, 0x83, 0x00, 0x80, 0x03,
                                                0x04, 0x82, 0, 0, 0, 0, 0, 0, 0, 0, 0x0a, 0x80, 0x0b, 0x81, 0x0c]),
                             mode=1),
    "hand_tree_dupes": lookup_case(["a"], bytes([0x05, 0x06] + [0x01, 0x80, 0, 0, 0, 1, 0] * 6), mode=3),
}


def check(corpus):
    """Problems of the committed corpus against the small cases."""
    problems = []
    with tempfile.TemporaryDirectory() as fresh:
        write_all(fresh, large=False)
        for fuzzer in sorted(os.listdir(fresh)):
            for name in sorted(os.listdir(os.path.join(fresh, fuzzer))):
                kept = os.path.join(corpus, fuzzer, name)
                if not os.path.exists(kept):
                    problems.append("missing: %s/%s" % (fuzzer, name))
                    continue
                with open(os.path.join(fresh, fuzzer, name), "rb") as a, open(kept, "rb") as b:
                    if a.read() != b.read():
                        problems.append("differs: %s/%s" % (fuzzer, name))
            for name in sorted(os.listdir(os.path.join(corpus, fuzzer))):
                if name.startswith("cgi_") and not os.path.exists(os.path.join(fresh, fuzzer, name)):
                    problems.append("no such CGI case: %s/%s" % (fuzzer, name))
    return problems


def take_unit_seeds(seeds, out):
    """Replaces the seeds of every table that SEEDS holds seeds of with
    those, in out."""
    for fuzzer in sorted(os.listdir(seeds)):
        names = sorted(os.listdir(os.path.join(seeds, fuzzer)))
        tables = {name.rsplit("_", 1)[0] + "_" for name in names}
        kept = os.path.join(out, fuzzer)
        os.makedirs(kept, exist_ok=True)
        for name in sorted(os.listdir(kept)):
            if any(name.startswith(table) for table in tables) and name not in names:
                os.remove(os.path.join(kept, name))
        for name in names:
            with open(os.path.join(seeds, fuzzer, name), "rb") as f:
                write(out, fuzzer, name, f.read())


def usage_error(message):
    """Refuses the command line before anything is written: exit status 2."""
    sys.stderr.write("make_seeds.py: %s\nusage:\n%s\n" % (message, __doc__.split("\n\n")[1]))
    sys.exit(2)


def parse_args(args):
    """(check, large, unit seeds, directory) of the command line, or a usage
    error."""
    check_mode = large = False
    unit = None
    operands = []
    args = list(args)
    while args:
        arg = args.pop(0)
        if arg == "--check":
            check_mode = True
        elif arg == "--large":
            large = True
        elif arg == "--unit":
            if not args:
                usage_error("--unit needs a directory")
            unit = args.pop(0)
        elif arg == "--":
            continue
        elif arg.startswith("-"):
            usage_error("unknown option %s" % arg)
        else:
            operands.append(arg)
    if check_mode and large:
        usage_error("--check and --large do not go together")
    if unit is not None and (check_mode or large):
        usage_error("--unit goes with neither --check nor --large")
    if len(operands) != 1:
        what = "CORPUS" if check_mode else "OUTDIR"
        usage_error("expected one %s, got %d" % (what, len(operands)))
    return check_mode, large, unit, operands[0]


def main():
    check_mode, large, unit, directory = parse_args(sys.argv[1:])
    if check_mode:
        problems = check(directory)
        for problem in problems:
            print(problem)
        if problems:
            sys.exit("the seeds are not those of the cases: run fuzz/make_seeds.py fuzz/corpus")
        return
    write_all(directory, large)
    if unit is not None:
        take_unit_seeds(unit, directory)


def write_all(out, large):
    json_cases = dict(LARGE_JSON) if large else dict(JSON_CASES)
    for name, data in json_cases.items():
        write(out, "fuzz_parse", name, data)
    requests = large_requests() if large else REQUEST_CASES
    for fuzzer in ("fuzz_request_current", "fuzz_request_legacy"):
        for name, data in requests.items():
            write(out, fuzzer, name, data)
    for (fuzzer, name), data in cgi_case_seeds().items():
        if (len(data) > SMALL_SEED) == large:
            write(out, fuzzer, name, data)
    for name, data in fastcgi_case_seeds().items():
        if (len(data) > SMALL_SEED) == large:
            write(out, "fuzz_fastcgi", name, data)
    if large:
        for name, data in LARGE_JSON.items():
            write(out, "fuzz_lookup", name, lookup_case(["m1", "s"], data))
        for name, data in LARGE_WRITER_DIFF.items():
            write(out, "fuzz_writer_diff", name, data)
        return
    for name, data in WRITER_CASES.items():
        write(out, "fuzz_writer", name, data)
    for name, data in WRITER_DIFF_CASES.items():
        write(out, "fuzz_writer_diff", name, data)
    for name, data in FASTCGI_CASES.items():
        write(out, "fuzz_fastcgi", name, data)
    for name, data in LOOKUP_CASES.items():
        write(out, "fuzz_lookup", name, data)


if __name__ == "__main__":
    main()
