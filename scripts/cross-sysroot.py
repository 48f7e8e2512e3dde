#!/usr/bin/env python3
"""Makes a sysroot of a foreign Debian architecture's libraries from its
packages, for cross builds whose libraries cannot be installed as multiarch
packages beside the build machine's (a libc6:<arch> of another version than
the installed libc6, say).

    scripts/cross-sysroot.py [--keep-pc] [--dpkg-status] [--debs DEBS] ARCH DIR PACKAGE...

Takes the PACKAGEs of ARCH and everything they depend on, except what the
build machine provides: tools (Multi-Arch: foreign packages, pkg-config) and
the C library's headers, which the cross compiler has of its own. Downloads
them with apt-get download (ARCH must be known to dpkg:
dpkg --add-architecture ARCH, then apt-get update) into DIR.debs and
unpacks them into DIR:
  - /lib is merged into /usr/lib, as on a current Debian system, so that the
    linker finds every library that another one needs in one directory;
  - absolute symbolic links are made relative, to stay inside DIR;
  - the .pc files name DIR in their paths (prefix=DIR/usr), so that
    pkg-config can be pointed at them as they are (PKG_CONFIG_LIBDIR);
    with --keep-pc they stay as the packages have them (prefix=/usr), the
    way image builders keep a sysroot, for pkg-config's
    PKG_CONFIG_SYSROOT_DIR=DIR.
With --dpkg-status the packages are also recorded as installed in DIR's
dpkg database (var/lib/dpkg: status, the file lists, the architecture), so
that dpkg --root=DIR can install more packages into the tree and check
their dependencies against it; their maintainer scripts are not run.
Its programs run under qemu-user with -L DIR (or QEMU_LD_PREFIX=DIR), or
in a chroot into DIR with qemu-user registered in binfmt_misc.

DIR is made again only when the set of packages or a version changes (DIR/
.packages lists them); the downloaded packages are kept in DIR.debs, or in
DEBS, which trees of the same architecture may share.
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile

# Provided by the cross toolchain (crossbuild-essential-ARCH) or the build
# machine, never unpacked into the sysroot.
PROVIDED = {"libc6-dev", "libc-dev", "linux-libc-dev", "libcrypt-dev", "libnsl-dev", "libtirpc-dev",
            "pkg-config", "pkgconf"}


# apt-cache reads the package lists anew at every call where the system
# keeps no cache of them (Debian's container images): this one lasts the run.
APT_CACHE = ["apt-cache"]


def fail(message):
    sys.stderr.write("cross-sysroot: %s\n" % message)
    sys.exit(1)


def show(names, arch):
    """The candidates' control fields by package name, for those of names
    that are packages of arch (or of all architectures)."""
    found = {}
    if not names:
        return found
    wanted = ["%s:%s" % (name, suffix) for name in names for suffix in (arch, "all")]
    # Unknown names are reported and left out; the others are shown.
    result = subprocess.run(APT_CACHE + ["show", "--no-all-versions"] + wanted, capture_output=True, text=True)
    for stanza in result.stdout.split("\n\n"):
        fields = {}
        key = None
        for line in stanza.splitlines():
            if line[:1] in (" ", "\t") and key:
                fields[key] += " " + line.strip()
            elif ":" in line:
                key, value = line.split(":", 1)
                fields[key] = value.strip()
        if fields.get("Architecture") in (arch, "all"):
            found.setdefault(fields["Package"], fields)
    return found


def clauses(fields):
    for field in ("Pre-Depends", "Depends"):
        for clause in fields.get(field, "").split(","):
            alternatives = []
            for alternative in clause.split("|"):
                name = re.sub(r"\(.*?\)|\[.*?\]|<.*?>", "", alternative).strip()
                if name:
                    alternatives.append(name.split(":")[0])
            if alternatives:
                yield alternatives


def resolve(arch, roots):
    """roots and what they depend on, level by level (one apt-cache call
    each), but for what the build machine provides."""
    chosen = {}
    known = show(roots, arch)
    missing = [name for name in roots if name not in known]
    if missing:
        fail("no package %s for %s (dpkg --add-architecture %s; apt-get update)" % (" ".join(missing), arch, arch))
    level = set(roots)
    while level:
        for name in level:
            chosen[name] = known[name]
        needed = [alternatives for name in level for alternatives in clauses(known[name])
                  if not any(a in PROVIDED or a in chosen for a in alternatives)]
        known.update(show(sorted({a for alts in needed for a in alts} - set(known)), arch))
        level = set()
        for alternatives in needed:
            present = [a for a in alternatives if a in known]
            if not present:
                fail("one of %s is needed, and none exists for %s" % (" | ".join(alternatives), arch))
            # A tool of any architecture serves: the build machine's.
            if known[present[0]].get("Multi-Arch") != "foreign" and present[0] not in chosen:
                level.add(present[0])
    return chosen


def merge_usr(root):
    lib, usr_lib = os.path.join(root, "lib"), os.path.join(root, "usr", "lib")
    if os.path.isdir(lib) and not os.path.islink(lib):
        for dirpath, dirnames, filenames in os.walk(lib):
            target = os.path.join(usr_lib, os.path.relpath(dirpath, lib))
            os.makedirs(target, exist_ok=True)
            for name in filenames + [d for d in dirnames if os.path.islink(os.path.join(dirpath, d))]:
                os.replace(os.path.join(dirpath, name), os.path.join(target, name))
        shutil.rmtree(lib)
        os.symlink("usr/lib", lib)


def relative_links(root):
    for dirpath, dirnames, filenames in os.walk(root):
        for name in dirnames + filenames:
            path = os.path.join(dirpath, name)
            if os.path.islink(path):
                target = os.readlink(path)
                if target.startswith("/"):
                    os.unlink(path)
                    os.symlink(os.path.relpath(root + target, dirpath), path)


def point_pc_files(tree, root, triplet):
    """Edits the .pc files of tree, which will be moved to root."""
    for pcdir in (os.path.join(tree, "usr", "lib", triplet, "pkgconfig"), os.path.join(tree, "usr", "share", "pkgconfig")):
        if not os.path.isdir(pcdir):
            continue
        for name in os.listdir(pcdir):
            path = os.path.join(pcdir, name)
            if not name.endswith(".pc") or os.path.islink(path):
                continue
            with open(path) as pc:
                text = pc.read()
            # prefix=/usr and every other absolute path of a variable or flag.
            text = re.sub(r"(?m)^([A-Za-z_][A-Za-z0-9_]*=)/", lambda m: m.group(1) + root + "/", text)
            text = re.sub(r"(-[IL])/(?!%s)" % re.escape(root.lstrip("/")), lambda m: m.group(1) + root + "/", text)
            with open(path, "w") as pc:
                pc.write(text)


def record_installed(tree, files, arch):
    """A dpkg database in tree holding the packages of files as installed:
    their control fields, their file lists and the foreign architecture."""
    admin = os.path.join(tree, "var", "lib", "dpkg")
    info = os.path.join(admin, "info")
    os.makedirs(info, exist_ok=True)
    for name in ("updates", "triggers"):
        os.makedirs(os.path.join(admin, name), exist_ok=True)
    stanzas = []
    for path in files:
        control = subprocess.run(["dpkg-deb", "-f", path], capture_output=True, text=True, check=True).stdout
        fields = dict(line.split(": ", 1) for line in control.splitlines() if ": " in line and line[:1] != " ")
        # Status comes right after Package, as dpkg writes it.
        lines = control.rstrip("\n").split("\n")
        stanzas.append("\n".join(lines[:1] + ["Status: install ok installed"] + lines[1:]) + "\n")
        name = fields["Package"]
        if fields.get("Multi-Arch") == "same":
            name += ":" + fields["Architecture"]
        listing = subprocess.run(["dpkg-deb", "-c", path], capture_output=True, text=True, check=True).stdout
        paths = []
        for line in listing.splitlines():
            # mode owner size date time ./path[/][ -> target]; "./" is "/."
            entry = line.split(None, 5)[5].split(" -> ")[0].rstrip("/")
            paths.append("/." if entry == "." else entry[1:])
        with open(os.path.join(info, name + ".list"), "w") as out:
            out.write("".join(p + "\n" for p in paths))
    with open(os.path.join(admin, "status"), "w") as out:
        out.write("\n".join(stanzas))
    for name in ("available", "diversions", "statoverride"):
        open(os.path.join(admin, name), "a").close()
    with open(os.path.join(admin, "arch"), "w") as out:
        out.write("%s\n" % arch)


def main(argv):
    usage = "usage: cross-sysroot.py [--keep-pc] [--dpkg-status] [--debs DEBS] ARCH DIR PACKAGE..."
    options = set()
    debs = None
    args = argv[1:]
    while args and args[0] in ("--keep-pc", "--dpkg-status", "--debs"):
        if args[0] == "--debs":
            if len(args) < 2:
                fail(usage)
            debs = os.path.abspath(args[1])
            args = args[2:]
        else:
            options.add(args.pop(0))
    if len(args) < 3:
        fail(usage)
    arch, root, roots = args[0], os.path.abspath(args[1]), args[2:]
    triplet = subprocess.run(["dpkg-architecture", "-qDEB_HOST_MULTIARCH", "-a", arch], capture_output=True,
                             text=True, check=True).stdout.strip()
    with tempfile.TemporaryDirectory() as cache:
        APT_CACHE.extend(["-o", "Dir::Cache::pkgcache=%s/pkgcache.bin" % cache,
                          "-o", "Dir::Cache::srcpkgcache=%s/srcpkgcache.bin" % cache])
        chosen = resolve(arch, roots)
    wanted = "".join(sorted("%s %s %s\n" % (n, f["Version"], f["Architecture"]) for n, f in chosen.items()))
    # A tree made with other options is made again.
    if options:
        wanted = "options %s\n" % " ".join(sorted(options)) + wanted
    stamp = os.path.join(root, ".packages")
    if os.path.exists(stamp) and open(stamp).read() == wanted:
        return 0

    debs = debs or root + ".debs"
    os.makedirs(debs, exist_ok=True)
    files = []
    missing = []
    for name, fields in sorted(chosen.items()):
        # As apt-get download names them, the epoch's colon escaped.
        filename = "%s_%s_%s.deb" % (name, fields["Version"].replace(":", "%3a"), fields["Architecture"])
        files.append(os.path.join(debs, filename))
        if not os.path.exists(files[-1]):
            missing.append("%s:%s=%s" % (name, fields["Architecture"], fields["Version"]))
    if missing:
        print("cross-sysroot: downloading %d %s packages" % (len(missing), arch), flush=True)
        # As root, apt-get would rather download as _apt, who may not write here.
        subprocess.run(["apt-get", "download", "-q", "-o", "APT::Sandbox::User=root"] + missing, cwd=debs,
                       check=True, stdout=subprocess.DEVNULL)
    for path in files:
        if not os.path.exists(path):
            fail("apt-get download left no %s" % path)

    fresh = root + ".new"
    shutil.rmtree(fresh, ignore_errors=True)
    os.makedirs(fresh)
    for path in files:
        subprocess.run(["dpkg-deb", "-x", path, fresh], check=True)
    merge_usr(fresh)
    relative_links(fresh)
    if "--keep-pc" not in options:
        point_pc_files(fresh, root, triplet)
    if "--dpkg-status" in options:
        record_installed(fresh, files, arch)
    with open(os.path.join(fresh, ".packages"), "w") as out:
        out.write(wanted)
    shutil.rmtree(root, ignore_errors=True)
    os.replace(fresh, root)
    print("cross-sysroot: %s holds %d %s packages" % (root, len(chosen), arch))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
