#!/usr/bin/env python3
"""What a device needs to run a host, measured in its root filesystem: the
shared objects a dynamic host loads (its NEEDED entries and theirs, and the
dynamic loader), each with its file, the Debian package it comes from and
its size, and the sizes that the integration guide's table gives. Fails
when a host loads anything but the library, GLib, pcre2, jansson and the C
library.

    device_needs.py READELF ROOTFS OUTPUT DYNAMIC_HOST STATIC_HOST [TOOL]

The hosts are paths inside ROOTFS; TOOL (varnix-run) may lie anywhere. The
tables are written to OUTPUT as Markdown.
"""

import glob
import os
import re
import subprocess
import sys

# Where the device's loader looks (Debian's multiarch directories first).
SEARCH = ["usr/lib/{triplet}", "lib/{triplet}", "usr/lib", "lib"]

# What each needed object is part of, by soname.
GROUPS = [
    ("libvarnix", re.compile(r"^libvarnix\.so\.")),
    ("GLib + pcre2 + jansson", re.compile(r"^lib(glib-2\.0|pcre2-8|jansson)\.so\.")),
    ("ld.so + libc + libm", re.compile(r"^(ld-linux.*|libc|libm)\.so\.")),
]
CXX_RUNTIME = re.compile(r"^lib(stdc\+\+|gcc_s)\.so\.")


def readelf(tool, args, path):
    return subprocess.run([tool] + args + [path], capture_output=True, text=True, check=True).stdout


def needed(tool, path):
    return re.findall(r"\(NEEDED\)\s+Shared library: \[(.+?)\]", readelf(tool, ["-d"], path))


def interpreter(tool, path):
    found = re.search(r"Requesting program interpreter: (.+?)\]", readelf(tool, ["-l"], path))
    return found.group(1) if found else None


def inside(rootfs, path):
    """The real file of a path of the device, resolved inside rootfs."""
    path = os.path.join(rootfs, path.lstrip("/"))
    for _ in range(40):
        if not os.path.islink(path):
            return path
        target = os.readlink(path)
        path = os.path.join(rootfs, target.lstrip("/")) if target.startswith("/") else \
            os.path.normpath(os.path.join(os.path.dirname(path), target))
    raise SystemExit("device_needs: too many links at %s" % path)


def owners(rootfs):
    """Debian package by file name, from the root filesystem's dpkg database."""
    by_name = {}
    for listing in glob.glob(os.path.join(rootfs, "var/lib/dpkg/info/*.list")):
        package = os.path.basename(listing)[:-len(".list")].split(":")[0]
        with open(listing) as files:
            for line in files:
                by_name.setdefault(os.path.basename(line.strip()), package)
    return by_name


def closure(tool, rootfs, triplet, host):
    """(soname, device path, real file) of everything the host loads."""
    found = []
    seen = set()
    loader = interpreter(tool, host)
    if loader:
        found.append((os.path.basename(loader), loader, inside(rootfs, loader)))
        seen.add(os.path.basename(loader))
    queue = [host]
    while queue:
        for soname in needed(tool, queue.pop(0)):
            if soname in seen:
                continue
            seen.add(soname)
            for directory in SEARCH:
                device_path = "/" + directory.format(triplet=triplet) + "/" + soname
                real = inside(rootfs, device_path)
                if os.path.exists(real):
                    found.append((soname, device_path, real))
                    queue.append(real)
                    break
            else:
                raise SystemExit("device_needs: %s, which %s needs, is not in %s" % (soname, host, rootfs))
    return found


def main(argv):
    if len(argv) not in (6, 7):
        raise SystemExit(__doc__)
    tool, rootfs, output, dynamic_host, static_host = argv[1:6]
    tool_program = argv[6] if len(argv) == 7 else None
    triplet = os.path.basename(tool)[:-len("-readelf")]
    packages = owners(rootfs)
    dynamic = inside(rootfs, dynamic_host)
    objects = closure(tool, rootfs, triplet, dynamic)

    lines = ["What a dynamic host loads on the device:", "",
             "| soname | file on the device | Debian package | bytes |", "|---|---|---|---|"]
    totals = {name: 0 for name, _ in GROUPS}
    status = 0
    for soname, device_path, real in objects:
        size = os.path.getsize(real)
        package = packages.get(os.path.basename(real), "(make install-device)")
        device_real = "/" + os.path.relpath(real, rootfs)
        lines.append("| %s | %s | %s | %s |" % (soname, device_real, package, format(size, ",")))
        for name, pattern in GROUPS:
            if pattern.match(soname):
                totals[name] += size
                break
        else:
            lines.append("")
            lines.append("device_needs: a host loads %s, which is none of the expected libraries" % soname)
            status = 1
    lines += ["", "| what | bytes |", "|---|---|"]
    lines.append("| libvarnix, stripped | %s |" % format(totals["libvarnix"], ","))
    lines.append("| GLib + pcre2 + jansson | %s |" % format(totals["GLib + pcre2 + jansson"], ","))
    lines.append("| ld.so + libc + libm | %s |" % format(totals["ld.so + libc + libm"], ","))
    lines.append("| a dynamic two-method host, stripped | %s |" % format(os.path.getsize(dynamic), ","))
    static = inside(rootfs, static_host)
    if needed(tool, static) or interpreter(tool, static):
        lines.append("device_needs: %s is not fully static" % static_host)
        status = 1
    lines.append("| a fully static host, stripped | %s |" % format(os.path.getsize(static), ","))
    if tool_program:
        lines.append("| varnix-run, stripped | %s |" % format(os.path.getsize(tool_program), ","))
        cxx = [(s, p, r) for s, p, r in closure(tool, rootfs, triplet, tool_program) if CXX_RUNTIME.match(s)]
        lines.append("| libstdc++ + libgcc_s, for varnix-run only | %s |"
                     % format(sum(os.path.getsize(r) for _, _, r in cxx), ","))
    with open(output, "w") as out:
        out.write("\n".join(lines) + "\n")
    print("\n".join(lines))
    return status


if __name__ == "__main__":
    sys.exit(main(sys.argv))
