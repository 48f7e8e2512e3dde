#!/bin/bash
# Runs device programs inside an emulated root filesystem: each in a chroot
# into ROOTFS, so that the device's own loader, libraries and /etc/group are
# the ones used, under qemu-user. It runs inside scripts/binfmt-userns.py,
# which registers qemu for the device's CPU.
#
#   rootfs_run.sh cgi ROOTFS HOST CASES OUTDIR
#       Every case of CASES (name, group ID, body) as a CGI request to the
#       program HOST of ROOTFS, started as a web server starts it: a clean
#       environment, the body on its standard input, the case's group as
#       its real group. Writes OUTDIR/<name>.out, .err and .status.
#   rootfs_run.sh serve ROOTFS CONFIG PORT CASES OUTDIR URL
#       Starts the lighttpd of ROOTFS with its CONFIG (listening on
#       127.0.0.1:PORT), sends every case of CASES to URL with curl, and
#       stops it. Writes OUTDIR/<name>.body and .code; lighttpd's logs stay
#       in ROOTFS.
#   rootfs_run.sh exec ROOTFS GID PROGRAM [ARG...]
#       Runs PROGRAM of ROOTFS with the group GID.
set -euo pipefail
PATH=/usr/sbin:/usr/bin:/sbin:/bin:$PATH

# A web server's CGI child as user nobody with the case's group.
in_root() {
  local rootfs=$1 gid=$2
  shift 2
  chroot --userspec=65534:"$gid" --groups="$gid" "$rootfs" "$@"
}

# The device's /dev/null, which lighttpd and qemu open: the build machine's,
# bound in this namespace only.
bind_dev_null() {
  local rootfs=$1
  mkdir -p "$rootfs/dev"
  [ -e "$rootfs/dev/null" ] || : >"$rootfs/dev/null"
  mount --bind /dev/null "$rootfs/dev/null"
}

cases_of() {
  grep -v '^#' "$1" | grep -v '^$'
}

mode=$1
shift
case $mode in
  cgi)
    rootfs=$1 host=$2 cases=$3 out=$4
    mkdir -p "$out"
    bind_dev_null "$rootfs"
    while read -r name gid body; do
      status=0
      printf '%s' "$body" | env -i REQUEST_METHOD=POST CONTENT_TYPE=application/json CONTENT_LENGTH=${#body} \
        PATH=/usr/bin:/bin "$(command -v chroot)" --userspec=65534:"$gid" --groups="$gid" "$rootfs" "$host" \
        >"$out/$name.out" 2>"$out/$name.err" || status=$?
      echo "$status" >"$out/$name.status"
    done < <(cases_of "$cases")
    ;;

  serve)
    rootfs=$1 config=$2 port=$3 cases=$4 out=$5 url=$6
    mkdir -p "$out"
    bind_dev_null "$rootfs"
    chroot "$rootfs" /usr/sbin/lighttpd -D -f "$config" &
    server=$!
    stop() {
      kill "$server" 2>/dev/null || return 0
      wait "$server" 2>/dev/null || true
    }
    trap stop EXIT
    # lighttpd under qemu takes a moment to listen.
    for _ in $(seq 100); do
      curl -s -o /dev/null "http://127.0.0.1:$port/" && break
      kill -0 "$server" 2>/dev/null || { echo "rootfs_run: lighttpd ended before it listened" >&2; exit 1; }
      sleep 0.1
    done
    while read -r name _ body; do
      curl -s -o "$out/$name.body" -w '%{http_code}' -X POST -H 'Content-Type: application/json' \
        --data-binary "$body" "http://127.0.0.1:$port$url" >"$out/$name.code" || echo "curl: $?" >"$out/$name.code"
    done < <(cases_of "$cases")
    ;;

  exec)
    rootfs=$1 gid=$2
    shift 2
    bind_dev_null "$rootfs"
    in_root "$rootfs" "$gid" "$@"
    ;;

  *)
    echo "rootfs_run: unknown mode $mode" >&2
    exit 2
    ;;
esac
