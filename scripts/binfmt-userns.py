#!/usr/bin/env python3
"""Runs a command with qemu-user registered for foreign ELF binaries, in a
private binfmt_misc that nothing outside the command sees.

    scripts/binfmt-userns.py [--cpu NAME[=SYSROOT]]... -- COMMAND [ARG...]

Each --cpu NAME registers the line of /usr/lib/binfmt.d/qemu-NAME.conf
(Debian's qemu-user-static), so that the command and everything it starts
can exec binaries of that CPU directly: gtest death tests re-executing
themselves, CGI hosts, web servers' children. Without --cpu, every
qemu-*.conf there is registered.

With a SYSROOT, qemu looks for the binaries' loader and libraries there
first (qemu -L SYSROOT). It is given on qemu's command line by a small
static launcher (qemu-launcher.c beside this script, built with $CC or cc),
not through QEMU_LD_PREFIX: programs that start others with an environment
of their own (CGI runners, web servers) would drop it.

The command runs in a new user and mount namespace. Since Linux 6.7 such a
namespace may mount binfmt_misc of its own; the host's is never touched
(nor need it be mounted at all). Users and groups 0-65535 are mapped to
themselves, so that the command keeps root's files and tests that switch
to other users still can. This needs a privileged caller: root (or
CAP_SETUID and CAP_SETGID) outside, to write such maps.

The exit status is the command's; a command killed by a signal gives
128 + the signal number.
"""

import ctypes
import errno
import glob
import os
import re
import signal
import subprocess
import sys
import tempfile

CLONE_NEWNS = 0x00020000
CLONE_NEWUSER = 0x10000000
MS_REC = 0x4000
MS_PRIVATE = 1 << 18
BINFMT_DIR = "/proc/sys/fs/binfmt_misc"
BINFMT_CONF = "/usr/lib/binfmt.d"
LAUNCHER_SOURCE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "qemu-launcher.c")
# The ids kept: root and every system and ordinary user of a Debian system.
ID_COUNT = 65536

libc = ctypes.CDLL(None, use_errno=True)
libc.mount.argtypes = [ctypes.c_char_p, ctypes.c_char_p, ctypes.c_char_p, ctypes.c_ulong, ctypes.c_void_p]


def fail(message):
    sys.stderr.write("binfmt-userns: %s\n" % message)
    sys.exit(125)


def check(result, what):
    if result != 0:
        err = ctypes.get_errno()
        fail("%s: %s" % (what, os.strerror(err)))


def mount(source, target, fstype, flags):
    check(libc.mount(source.encode(), target.encode(), fstype.encode() if fstype else None, flags, None),
          "mount %s on %s" % (source, target))


def registrations(cpus, workdir):
    """The registration lines, by configuration file; for a CPU with a
    sysroot, the interpreter is a launcher built into workdir."""
    if not cpus:
        cpus = {os.path.basename(path)[len("qemu-"):-len(".conf")]: None
                for path in sorted(glob.glob(os.path.join(BINFMT_CONF, "qemu-*.conf")))}
    lines = []
    for cpu, sysroot in cpus.items():
        path = os.path.join(BINFMT_CONF, "qemu-%s.conf" % cpu)
        try:
            with open(path) as conf:
                entries = [line.strip() for line in conf if line.strip() and not line.startswith("#")]
        except OSError as e:
            fail("%s: %s (is qemu-user-static installed?)" % (path, e.strerror))
        if len(entries) != 1:
            fail("%s: expected one registration line, found %d" % (path, len(entries)))
        line = entries[0]
        if sysroot is not None:
            line = with_sysroot(line, cpu, sysroot, workdir)
        lines.append((path, line))
    return lines


def with_sysroot(line, cpu, sysroot, workdir):
    # :name:type:offset:magic:mask:interpreter:flags, where magic and mask
    # are written with \x escapes and hold no colon.
    fields = line.split(":")
    if len(fields) != 8:
        fail("cannot read the registration line %r" % line)
    emulator = os.path.realpath(fields[6])
    for path in (emulator, sysroot):
        if re.search(r'["\\\n]', path):
            fail("cannot build a launcher for the path %r" % path)
    launcher = os.path.join(workdir, "qemu-%s" % cpu)
    if not os.path.exists(launcher):
        compiler = os.environ.get("CC", "cc")
        build = [compiler, "-static", "-O2", "-std=c11", "-Wall", "-Wextra", "-Werror",
                 '-DVARNIX_QEMU="%s"' % emulator, '-DVARNIX_SYSROOT="%s"' % sysroot,
                 "-o", launcher, LAUNCHER_SOURCE]
        if subprocess.run(build).returncode != 0:
            fail("could not build %s from %s (%s, static C library)" % (launcher, LAUNCHER_SOURCE, compiler))
    # The launcher opens the binary by its path: no O (open-binary) nor C
    # (credentials); F opens the launcher now, for every user.
    fields[6] = launcher
    fields[7] = "PF"
    return ":".join(fields)


def child(cpus, workdir, command, ready_w, go_r):
    if libc.unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0:
        err = ctypes.get_errno()
        hint = " (user namespaces disabled?)" if err in (errno.EPERM, errno.ENOSPC, errno.EINVAL) else ""
        fail("unshare: %s%s" % (os.strerror(err), hint))
    os.write(ready_w, b"u")
    os.close(ready_w)
    # The parent writes the id maps, then closes its end.
    if os.read(go_r, 1) != b"m":
        fail("the id maps were not written")
    os.close(go_r)
    # Capabilities in the new namespace were had from unshare on, and the
    # mapped root keeps them across the exec below.
    mount("none", "/", None, MS_REC | MS_PRIVATE)
    mount("binfmt_misc", BINFMT_DIR, "binfmt_misc", 0)
    for path, line in registrations(cpus, workdir):
        try:
            with open(os.path.join(BINFMT_DIR, "register"), "w") as register:
                register.write(line)
        except OSError as e:
            fail("registering %s: %s (Linux 6.7 or later is needed)" % (path, e.strerror))
    try:
        os.execvp(command[0], command)
    except OSError as e:
        fail("%s: %s" % (command[0], e.strerror))


def main(argv):
    usage = "usage: binfmt-userns.py [--cpu NAME[=SYSROOT]]... -- COMMAND [ARG...]"
    cpus = {}
    args = argv[1:]
    while args and args[0] != "--":
        if args[0] == "--cpu" and len(args) > 1:
            cpu, _, sysroot = args[1].partition("=")
            cpus[cpu] = os.path.abspath(sysroot) if sysroot else None
            args = args[2:]
        else:
            fail(usage)
    command = args[1:]
    if not command:
        fail(usage)
    with tempfile.TemporaryDirectory(prefix="binfmt-userns.") as workdir:
        os.chmod(workdir, 0o755)  # the launchers serve every user
        registrations(cpus, workdir)  # a missing CPU is reported before anything starts
        return run(cpus, workdir, command)


def run(cpus, workdir, command):
    ready_r, ready_w = os.pipe()
    go_r, go_w = os.pipe()
    pid = os.fork()
    if pid == 0:
        os.close(ready_r)
        os.close(go_w)
        try:
            child(cpus, workdir, command, ready_w, go_r)
        finally:
            os._exit(125)  # never back into the parent's code (its clean-up)
    os.close(ready_w)
    os.close(go_r)
    if os.read(ready_r, 1) == b"u":
        try:
            for name in ("uid_map", "gid_map"):
                with open("/proc/%d/%s" % (pid, name), "w") as idmap:
                    idmap.write("0 0 %d\n" % ID_COUNT)
        except OSError as e:
            os.kill(pid, signal.SIGKILL)
            os.waitpid(pid, 0)
            fail("writing the id maps: %s (run as root)" % e.strerror)
        os.write(go_w, b"m")
    os.close(go_w)

    # Ctrl-C reaches the command through the terminal; a termination request
    # sent to this process is passed on.
    signal.signal(signal.SIGINT, signal.SIG_IGN)
    signal.signal(signal.SIGTERM, lambda signum, frame: os.kill(pid, signum))
    while True:
        try:
            _, status = os.waitpid(pid, 0)
            break
        except InterruptedError:
            continue
    if os.WIFSIGNALED(status):
        return 128 + os.WTERMSIG(status)
    return os.WEXITSTATUS(status)


if __name__ == "__main__":
    sys.exit(main(sys.argv))
