#!/usr/bin/env python3
"""The project's scripts refuse a command line they cannot carry out.

    usage_test.py --list        the names of the cases, one a line
    usage_test.py CASE          runs one case

Each case runs a script with its arguments in an empty working directory
and wants exit status 2, a message on stderr that contains the case's text,
nothing on stdout, and the directory still empty: a refused command writes
nothing, not even into a folder named after an option.
"""
import os
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
SEEDS = [sys.executable, os.path.join(ROOT, "fuzz", "make_seeds.py")]

# name: (command, the text stderr must hold)
CASES = {
    "make_seeds.check_without_corpus": (SEEDS + ["--check"], "expected one CORPUS, got 0"),
    "make_seeds.check_with_two": (SEEDS + ["--check", "a", "b"], "expected one CORPUS, got 2"),
    "make_seeds.unknown_option": (SEEDS + ["--chek", "corpus"], "unknown option --chek"),
    "make_seeds.no_outdir": (SEEDS, "expected one OUTDIR, got 0"),
    "make_seeds.large_without_outdir": (SEEDS + ["--large"], "expected one OUTDIR, got 0"),
    "make_seeds.check_and_large": (SEEDS + ["--check", "--large", "corpus"], "do not go together"),
    "make_seeds.unit_without_directory": (SEEDS + ["--unit"], "--unit needs a directory"),
    "make_seeds.unit_and_check": (SEEDS + ["--unit", "seeds", "--check", "corpus"], "--unit goes with neither"),
    "test_cross.unknown_cpu": ([os.path.join(ROOT, "scripts", "test-cross.sh"), "mips"], "unknown CPU mips"),
}


def run(name):
    command, text = CASES[name]
    with tempfile.TemporaryDirectory() as cwd:
        done = subprocess.run(command, cwd=cwd, capture_output=True, timeout=60)
        left = os.listdir(cwd)
    problems = []
    if done.returncode != 2:
        problems.append("exit status %d, want 2" % done.returncode)
    if text.encode() not in done.stderr:
        problems.append("stderr lacks %r" % text)
    if done.stdout:
        problems.append("stdout is not empty")
    if left:
        problems.append("wrote %s" % ", ".join(sorted(left)))
    if problems:
        sys.stderr.write(done.stderr.decode(errors="replace"))
        sys.exit("%s: %s" % (name, "; ".join(problems)))


def main():
    if sys.argv[1:] == ["--list"]:
        print("\n".join(CASES))
    elif len(sys.argv) == 2 and sys.argv[1] in CASES:
        run(sys.argv[1])
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main()
