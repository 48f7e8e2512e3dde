#!/usr/bin/env python3
"""Measures each benchmark program on each body and prints one table.

For every (program, body): callgrind instructions of one request, split at
main into start-up (the loader, relocations, libraries' initialisation) and
main (the request and the exit); the median wall time of the whole process
from hyperfine, all programs of one body measured side by side in one run
(each started through stdin_exec, without a shell); the peak resident size from /usr/bin/time -v. Ratios compare each program
with the two references of the same linkage (dynamic with dynamic, static
with static). Notes below the table give the loader's relocation counts
and the cost of the two ways of seeding jansson's hash function.
"""
import argparse
import glob
import json
import os
import re
import subprocess
import sys
import tempfile

BODIES = ["small", "medium", "large", "mixed", "flat"]
DYNAMIC = ["ref_jansson", "ref_jansson_glib", "echo_host"]
STATIC = ["ref_jansson_static", "ref_jansson_glib_static", "echo_host_static"]
REFS = {p: ("ref_jansson", "ref_jansson_glib") for p in DYNAMIC}
REFS.update({p: ("ref_jansson_static", "ref_jansson_glib_static") for p in STATIC})
SEED_VARIANT = "echo_host_jansson_seed"


def cgi_env(body_path):
    env = dict(os.environ)
    env.update(
        REQUEST_METHOD="POST",
        CONTENT_TYPE="application/json",
        CONTENT_LENGTH=str(os.path.getsize(body_path)),
    )
    return env


def run_program(cmd, body_path, extra_env=None, stderr=subprocess.DEVNULL):
    env = cgi_env(body_path)
    env.update(extra_env or {})
    with open(body_path, "rb") as body:
        return subprocess.run(cmd, stdin=body, stdout=subprocess.DEVNULL, stderr=stderr, env=env, check=False)


def totals(path):
    with open(path) as f:
        for line in f:
            if line.startswith("totals:") or line.startswith("summary:"):
                return int(line.split()[1])
    raise RuntimeError("no totals in " + path)


def callgrind(program, body_path, workdir):
    """(start-up, main) instructions: the profile is dumped once when main
    is entered, and again at the exit."""
    out = os.path.join(workdir, "cg.%s.%s" % (os.path.basename(program), os.path.basename(body_path)))
    for old in glob.glob(out + "*"):
        os.remove(old)
    result = run_program(
        ["valgrind", "--tool=callgrind", "--dump-before=main", "--callgrind-out-file=" + out, program], body_path
    )
    if result.returncode != 0:
        raise RuntimeError("%s failed under callgrind on %s" % (program, body_path))
    return totals(out + ".1"), totals(out), out


def peak_rss_kib(program, body_path):
    result = run_program(["/usr/bin/time", "-v", program], body_path, stderr=subprocess.PIPE)
    match = re.search(rb"Maximum resident set size \(kbytes\): (\d+)", result.stderr)
    return int(match.group(1))


def hyperfine(programs, body_path, runs, workdir):
    """Median wall seconds per program, all measured in one hyperfine run."""
    out = os.path.join(workdir, "hf.%s.json" % os.path.basename(body_path))
    launcher = os.path.join(os.path.dirname(programs[0]), "stdin_exec")
    cmd = ["hyperfine", "-N", "--style", "none", "--warmup", "20", "--runs", str(runs), "--export-json", out]
    for program in programs:
        cmd += ["-n", os.path.basename(program), "%s %s %s" % (launcher, body_path, program)]
    # hyperfine's warnings (outliers, short commands) would bury the table.
    subprocess.run(cmd, env=cgi_env(body_path), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
    with open(out) as f:
        return {r["command"]: r["median"] for r in json.load(f)["results"]}


def relocations(program, body_path):
    result = run_program([program], body_path, {"LD_DEBUG": "statistics"}, stderr=subprocess.PIPE)
    text = result.stderr.decode(errors="replace")
    found = re.findall(r"final number of relocations: (\d+)", text) or re.findall(
        r"number of relocations: (\d+)", text
    )
    relative = re.findall(r"number of relative relocations: (\d+)", text)
    return (int(found[-1]) if found else 0), (int(relative[-1]) if relative else 0)


def ratio(a, b):
    return "%.2f" % (a / b) if b else "-"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("bindir")
    parser.add_argument("--runs", type=int, default=500)
    args = parser.parse_args()
    bindir = os.path.abspath(args.bindir)
    bodydir = os.path.join(bindir, "bodies")
    programs = DYNAMIC + STATIC
    path = {p: os.path.join(bindir, p) for p in programs + [SEED_VARIANT]}

    rows = {}
    with tempfile.TemporaryDirectory(prefix="varnix-bench-") as work:
        for body in BODIES:
            body_path = os.path.join(bodydir, body + ".json")
            print("measuring %s ..." % body, file=sys.stderr, flush=True)
            wall = hyperfine([path[p] for p in programs + [SEED_VARIANT]], body_path, args.runs, work)
            for p in programs + [SEED_VARIANT]:
                start, in_main, _ = callgrind(path[p], body_path, work)
                rows[p, body] = {
                    "start": start,
                    "main": in_main,
                    "total": start + in_main,
                    "wall": wall[p],
                    "rss": peak_rss_kib(path[p], body_path),
                }
        small_body = os.path.join(bodydir, "small.json")
        relocs = {p: relocations(path[p], small_body) for p in DYNAMIC}

    sizes = {b: os.path.getsize(os.path.join(bodydir, b + ".json")) for b in BODIES}
    head = (
        "%-24s %-6s %13s %11s %13s %6s %6s %9s %6s %6s %9s %9s"
        % ("program", "body", "instr/req", "start-up", "main+exit", "/ref", "/glib", "wall us", "/ref", "/glib",
           "peak KiB", "+small")
    )
    print()
    print("Per request (instructions from callgrind; wall: hyperfine median of %d runs; peak: max RSS)" % args.runs)
    print("/ref and /glib: ratio to ref_jansson and ref_jansson_glib of the same linkage (dynamic or static)")
    print(head)
    print("-" * len(head))
    for group in (DYNAMIC, STATIC):
        for p in group:
            ref, floor = REFS[p]
            for body in BODIES:
                r = rows[p, body]
                print(
                    "%-24s %-6s %13s %11s %13s %6s %6s %9.0f %6s %6s %9d %9d"
                    % (
                        p, body, "{:,}".format(r["total"]), "{:,}".format(r["start"]), "{:,}".format(r["main"]),
                        ratio(r["total"], rows[ref, body]["total"]), ratio(r["total"], rows[floor, body]["total"]),
                        r["wall"] * 1e6,
                        ratio(r["wall"], rows[ref, body]["wall"]), ratio(r["wall"], rows[floor, body]["wall"]),
                        r["rss"], r["rss"] - rows[p, "small"]["rss"],
                    )
                )
        print("-" * len(head))
    print("bodies: " + ", ".join("%s %d bytes" % (b, sizes[b]) for b in BODIES))

    print()
    print("Loader relocations (LD_DEBUG=statistics, small body):")
    for p in DYNAMIC:
        print("  %-22s %5d relocations, %4d of them relative" % (p, relocs[p][0], relocs[p][1]))

    print()
    print("Seeding jansson's hash function (small body):")
    ours, theirs = rows["echo_host", "small"], rows[SEED_VARIANT, "small"]
    print("  %-22s %9s instructions, %7.0f us  (getrandom once, then json_object_seed)"
          % ("echo_host", "{:,}".format(ours["total"]), ours["wall"] * 1e6))
    print("  %-22s %9s instructions, %7.0f us  (jansson reads /dev/urandom itself)"
          % (SEED_VARIANT, "{:,}".format(theirs["total"]), theirs["wall"] * 1e6))


if __name__ == "__main__":
    main()
