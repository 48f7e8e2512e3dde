#!/usr/bin/env python3
"""Persistent mode against CGI: the echo host as a FastCGI application.

    persistent.py BINDIR [--rounds N] [--seconds S] [--requests N]

1. Instructions per request in steady state (callgrind): the host serves N
   requests as FastCGI (a new connection each, as lighttpd connects); two
   runs of different lengths, so that start-up and shutdown cancel out:
   (I(N + 50) - I(50)) / N, summed over the process the server starts and
   the worker it serves through. Against the CGI's whole process per
   request.
2. Requests per second through lighttpd with wrk: the same host as a CGI
   (mod_cgi), and as FastCGI with one and with four processes (mod_fastcgi,
   bin-path), small and large bodies, the three measured in turn in each of
   several rounds (medians); p99 latency; ratios to the CGI.

Targets: small requests at least 6 times the CGI's requests per second with
four processes and at most a tenth of its instructions per request (and at
most 40,300 instructions); large
bodies with four processes at least the CGI's requests per second.
"""
import argparse
import glob
import json
import os
import re
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))
sys.path.insert(0, os.path.join(ROOT, "tests", "support"))
import fastcgi_records  # noqa: E402  (the project's FastCGI record encoder)

BODIES = ["small", "large"]
# Four requests at a time: as many as the four FastCGI processes serve at
# once, and more than a device's cores; the CGI may run as many processes.
CONNECTIONS = 4


def fcgi_request(body):
    params = {"REQUEST_METHOD": "POST", "CONTENT_TYPE": "application/json", "CONTENT_LENGTH": str(len(body)),
              "SCRIPT_NAME": "/fcgi/echo_host", "SERVER_PROTOCOL": "HTTP/1.1", "GATEWAY_INTERFACE": "CGI/1.1"}
    pairs = [(name.encode(), value.encode()) for name, value in params.items()]
    return fastcgi_records.request(pairs, body, keep=False, size=65535)


def ask(path, request):
    """Sends one request on a new connection; the app status."""
    with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
        s.connect(path)
        s.sendall(request)
        data = b""
        while True:
            chunk = s.recv(65536)
            if not chunk:
                break
            data += chunk
    return fastcgi_records.app_status(data)


def totals(path):
    with open(path) as f:
        for line in f:
            if line.startswith("totals:") or line.startswith("summary:"):
                return int(line.split()[1])
    raise RuntimeError("no totals in " + path)


def fastcgi_instructions(host, body, count, work, g_slice):
    """Instructions of a whole FastCGI host serving count requests: the
    process the server starts and the worker it forks, each with a callgrind
    file of its own. g_slice: the value of G_SLICE ("always-malloc" as the
    configurations set it; the empty string keeps GLib's own slice
    allocator, before 2.76, which GLib would not use under valgrind without
    it)."""
    sock_path = os.path.join(work, "cg.socket")
    if os.path.exists(sock_path):
        os.remove(sock_path)
    listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    listener.bind(sock_path)
    listener.listen(16)
    prefix = os.path.join(work, "cg.fcgi.%d.%s." % (count, g_slice or "slices"))
    for old in glob.glob(prefix + "*"):
        os.remove(old)
    env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "G_SLICE": g_slice}
    proc = subprocess.Popen(["valgrind", "--tool=callgrind", "--callgrind-out-file=" + prefix + "%p", host],
                            stdin=listener.fileno(), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env)
    listener.close()
    request = fcgi_request(body)
    for _ in range(count):
        if ask(sock_path, request) != 0:
            raise RuntimeError("the echo host failed a request")
    proc.send_signal(signal.SIGTERM)
    if proc.wait(timeout=120) != 0:
        raise RuntimeError("the echo host did not end in order")
    return sum(totals(out) for out in glob.glob(prefix + "*"))


def cgi_instructions(host, body_path, work):
    out = os.path.join(work, "cg.cgi")
    env = dict(os.environ, REQUEST_METHOD="POST", CONTENT_TYPE="application/json",
               CONTENT_LENGTH=str(os.path.getsize(body_path)))
    with open(body_path, "rb") as body:
        subprocess.run(["valgrind", "--tool=callgrind", "--callgrind-out-file=" + out, host], stdin=body,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env, check=True)
    return totals(out)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Lighttpd:
    """One lighttpd with the echo host three ways: /cgi-bin/echo_host (CGI),
    /fcgi1/echo_host and /fcgi4/echo_host (FastCGI, 1 and 4 processes)."""

    def __init__(self, host):
        self.dir = tempfile.mkdtemp(prefix="varnix-bench-http-")
        for sub in ("htdocs/cgi-bin", "tmp", "sockets"):
            os.makedirs(os.path.join(self.dir, sub))
        target = os.path.join(self.dir, "htdocs", "cgi-bin", "echo_host")
        shutil.copy(host, target)
        os.chmod(target, 0o755)
        self.port = free_port()
        entries = []
        for procs in (1, 4):
            entries.append(
                '"/fcgi%d/" => (( "socket" => "%s/sockets/echo%d.socket", "bin-path" => "%s", "max-procs" => %d, '
                '"check-local" => "disable", "bin-environment" => ("G_SLICE" => "always-malloc") ))'
                % (procs, self.dir, procs, target, procs))
        with open(os.path.join(self.dir, "lighttpd.conf"), "w") as f:
            f.write('include "%s/examples/lighttpd/lighttpd.conf"\n' % ROOT)
            f.write("server.port := %d\n" % self.port)
            f.write('server.modules += ("mod_fastcgi")\n')
            f.write("fastcgi.server = (%s)\n" % ", ".join(entries))
        self.proc = subprocess.Popen(["lighttpd", "-D", "-f", os.path.join(self.dir, "lighttpd.conf")],
                                     cwd=self.dir, stdin=subprocess.DEVNULL)
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            try:
                socket.create_connection(("127.0.0.1", self.port), timeout=1).close()
                return
            except OSError:
                time.sleep(0.05)
        raise RuntimeError("lighttpd did not start")

    def url(self, mode):
        return "http://127.0.0.1:%d%s" % (self.port, {"cgi": "/cgi-bin/echo_host", "fastcgi x1": "/fcgi1/echo_host",
                                                        "fastcgi x4": "/fcgi4/echo_host"}[mode])

    def stop(self):
        self.proc.send_signal(signal.SIGTERM)
        self.proc.wait(timeout=20)
        shutil.rmtree(self.dir, ignore_errors=True)


def wrk(url, body_path, seconds, work):
    script = os.path.join(work, "post.lua")
    with open(script, "w") as f:
        f.write('local f = io.open("%s", "rb")\nwrk.method = "POST"\nwrk.body = f:read("*a")\nf:close()\n'
                'wrk.headers["Content-Type"] = "application/json"\n' % body_path)
        f.write('function done(summary, latency, requests)\n'
                '  io.write(string.format("RESULT %f %f %f %f\\n", summary.requests, summary.errors.status,\n'
                '    latency:percentile(99), summary.duration))\nend\n')
    out = subprocess.run(["wrk", "-t2", "-c%d" % CONNECTIONS, "-d%ds" % seconds, "-s", script, url], capture_output=True,
                         text=True, check=True).stdout
    match = re.search(r"RESULT ([\d.]+) ([\d.]+) ([\d.]+) ([\d.]+)", out)
    if match is None:
        raise RuntimeError("wrk said:\n" + out)
    requests, bad, p99_us, duration_us = (float(match.group(k)) for k in range(1, 5))
    if bad:
        raise RuntimeError("%d answers with an error status from %s" % (int(bad), url))
    return requests / (duration_us / 1e6), p99_us / 1000.0


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("bindir")
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--seconds", type=int, default=5)
    parser.add_argument("--requests", type=int, default=1000)
    args = parser.parse_args()
    bindir = os.path.abspath(args.bindir)
    host = os.path.join(bindir, "echo_host")
    bodies = {b: os.path.join(bindir, "bodies", b + ".json") for b in BODIES}

    instructions = {}
    with tempfile.TemporaryDirectory(prefix="varnix-bench-fcgi-") as work:
        for body in BODIES:
            print("callgrind, %s body ..." % body, file=sys.stderr, flush=True)
            with open(bodies[body], "rb") as f:
                data = f.read()
            # Large bodies cost far more under callgrind: fewer of them.
            count = args.requests if body == "small" else max(1, args.requests // 10)
            per_request = []
            for g_slice in ("always-malloc", ""):
                short = fastcgi_instructions(host, data, 50, work, g_slice)
                long_ = fastcgi_instructions(host, data, 50 + count, work, g_slice)
                per_request.append((long_ - short) / count)
            instructions[body] = (cgi_instructions(host, bodies[body], work), per_request)

        rates = {}
        server = Lighttpd(host)
        try:
            modes = ["cgi", "fastcgi x1", "fastcgi x4"]
            for body in BODIES:
                for mode in modes:  # warm-up: lighttpd has started its processes
                    wrk(server.url(mode), bodies[body], 1, work)
                for r in range(args.rounds):
                    print("wrk, %s body, round %d ..." % (body, r + 1), file=sys.stderr, flush=True)
                    for mode in modes:
                        rates.setdefault((body, mode), []).append(wrk(server.url(mode), bodies[body], args.seconds,
                                                                      work))
        finally:
            server.stop()

    print()
    print("Persistent mode: instructions per request in steady state (callgrind, %d requests as FastCGI against "
          "one CGI process)" % args.requests)
    print("(FastCGI with G_SLICE=always-malloc as the configurations start it, and with G_SLICE empty, GLib's own "
          "slice allocator)")
    print("%-6s %15s %14s %7s %14s %7s %s" % ("body", "CGI instr/req", "FastCGI", "ratio", "G_SLICE empty",
                                              "ratio", "target"))
    for body in BODIES:
        cgi, (fcgi, fcgi_slices) = instructions[body]
        target = "<= 0.10, <= 40,300" if body == "small" else ""
        print("%-6s %15s %14s %7.3f %14s %7.3f %s" % (body, "{:,}".format(cgi), "{:,}".format(int(fcgi)), fcgi / cgi,
                                                      "{:,}".format(int(fcgi_slices)), fcgi_slices / cgi, target))
    print()
    print("Through lighttpd (wrk -t2 -c%d, %d s, median of %d interleaved rounds)"
          % (CONNECTIONS, args.seconds, args.rounds))
    print("%-6s %-11s %10s %9s %7s %s" % ("body", "mode", "req/s", "p99 ms", "x CGI", "target"))
    for body in BODIES:
        base = statistics.median(r for r, _ in rates[(body, "cgi")])
        for mode in ("cgi", "fastcgi x1", "fastcgi x4"):
            rps = statistics.median(r for r, _ in rates[(body, mode)])
            p99 = statistics.median(p for _, p in rates[(body, mode)])
            target = ""
            if mode == "fastcgi x4":
                target = ">= 6" if body == "small" else ">= 1"
            print("%-6s %-11s %10.0f %9.2f %7.2f %s" % (body, mode, rps, p99, rps / base, target))


if __name__ == "__main__":
    main()
