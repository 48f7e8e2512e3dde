#!/bin/bash
# Serves the example host (examples/device_info.c) through lighttpd and
# mod_cgi on 127.0.0.1:$PORT until Ctrl-C, with the API console page
# (examples/console/) at / on the same origin.
#
#   MODE        cgi (default): lighttpd runs the host once per request
#               (mod_cgi); fastcgi: lighttpd starts four host processes that
#               serve request after request (mod_fastcgi,
#               examples/lighttpd/fastcgi.conf)
#   PORT        port to listen on (8080)
#   BUILD       CMake build directory (build)
#   DEMO_GROUP  when run as root: run the CGI as user nobody with this group
#               ("admin" or "operator" give those user levels); otherwise
#               the host runs as the calling user, a viewer unless that
#               user's group is named admin or operator
#
# lighttpd runs as an ordinary foreground process with its own instance
# directory ($BUILD/demo); nothing is installed as a service and nothing is
# left running afterwards.
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
port=${PORT:-8080}
mode=${MODE:-cgi}
case $mode in
  cgi | fastcgi) ;;
  *)
    echo "demo: MODE is cgi or fastcgi, not $mode" >&2
    exit 1
    ;;
esac
build=${BUILD:-build}
case $build in /*) ;; *) build=$repo/$build ;; esac
instance=$build/demo
console_url="http://127.0.0.1:$port/"
url="${console_url}cgi-bin/device_info"

"$repo/scripts/install-deps.sh"

echo "building the example host in $build"
cmake -S "$repo" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j"$(nproc)" --target device_info >/dev/null

if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
  echo "demo: something already listens on 127.0.0.1:$port; choose another port: make demo PORT=8081" >&2
  exit 1
fi

rm -rf "$instance"
mkdir -p "$instance/htdocs/cgi-bin" "$instance/tmp" "$instance/sockets"
cp "$build/examples/device_info" "$instance/htdocs/cgi-bin/device_info"
cp "$repo"/examples/console/* "$instance/htdocs/"
{
  echo "include \"$repo/examples/lighttpd/lighttpd.conf\""
  echo "server.port := $port"
  if [ "$mode" = fastcgi ]; then
    echo "include \"$repo/examples/lighttpd/fastcgi.conf\""
  fi
} >"$instance/lighttpd.conf"
if [ -n "${DEMO_GROUP:-}" ]; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "demo: DEMO_GROUP needs root (lighttpd changes its group at start)" >&2
    exit 1
  fi
  getent group "$DEMO_GROUP" >/dev/null || { echo "demo: no group named $DEMO_GROUP" >&2; exit 1; }
  {
    echo "server.username := \"nobody\""
    echo "server.groupname := \"$DEMO_GROUP\""
  } >>"$instance/lighttpd.conf"
  # lighttpd opens its logs after it has changed user.
  chown -R nobody "$instance"
fi
: >"$instance/cgi-stderr.log"

server_pid=""
tail_pid=""
stop() {
  trap - INT TERM EXIT
  if [ -n "$tail_pid" ]; then
    kill "$tail_pid" 2>/dev/null || true
    wait "$tail_pid" 2>/dev/null || true
  fi
  if [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null; then
    wait "$server_pid" 2>/dev/null || true
    echo
    echo "demo: lighttpd stopped"
  fi
}
trap 'stop; exit 0' INT TERM HUP
trap stop EXIT

# In a session of its own, lighttpd does not see the terminal's Ctrl-C; the
# trap above stops it, so that it is stopped whichever way this script ends.
(cd "$instance" && exec setsid lighttpd -D -f "$instance/lighttpd.conf") &
server_pid=$!

for _ in $(seq 50); do
  (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break
  if ! kill -0 "$server_pid" 2>/dev/null; then
    server_pid=""
    echo "demo: lighttpd did not start:" >&2
    cat "$instance/error.log" >&2 2>/dev/null || true
    exit 1
  fi
  sleep 0.1
done

json="-H 'Content-Type: application/json'"
cat <<EOF

The example API is served at
    $url
and the API console, a page that calls it with fetch, at
    $console_url

Or try, in another terminal:

  # a data document
  curl -s -X POST $json -d '{"apiVersion": "2.1", "method": "getDeviceInfo"}' $url

  # the deprecated 1.x form of getNetwork (watch the warning below)
  curl -s -X POST $json -d '{"apiVersion": "1.0", "method": "getNetwork"}' $url

  # an error document: setHostname needs an operator or an admin
  curl -s -X POST $json -d '{"apiVersion": "2.1", "method": "setHostname", "params": {"hostname": "dev-1"}}' $url

  (curl -i $url shows a plain-text answer: 405 and Allow: POST)

EOF
# Behind mod_fastcgi, the log lines of each request come in its stderr
# stream, which lighttpd writes to its error log.
host_log=$instance/cgi-stderr.log
if [ "$mode" = fastcgi ]; then
  host_log=$instance/error.log
  echo "The host runs as FastCGI: lighttpd started four processes that serve one request after another."
  echo
fi
echo "What the host logs (from $host_log):"

tail -n +1 -F "$host_log" 2>/dev/null &
tail_pid=$!

echo "(Ctrl-C stops the server)"
wait "$server_pid" || true
server_pid=""
echo "demo: lighttpd exited; see $instance/error.log" >&2
exit 1
