#!/usr/bin/env python3
"""Fake cloud for bench/soak.sh: answers the service's cloud calls on 127.0.0.1 and changes its
behaviour by phase. Phases follow one another every PHASE seconds from START (a Unix time):

  up        answers at once
  slow      answers after 2 s
  500       answers 500
  silent    reads the request and never answers (the connection is dropped when the phase ends)
  flapping  one second up, one second closing every connection without an answer

Whatever the phase, paths under /hostile/ play a cloud that means harm: /hostile/big/... answers
64 MiB of JSON, chunked, as fast as it can be read; /hostile/trickle/... answers one byte every
half second for a minute.

Only the Python standard library. Prints one line of counts per phase when it is stopped.
"""
import argparse
import json
import signal
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

PHASES = ["up", "slow", "500", "silent", "flapping"]
HEARTBEAT = {"allowed": True, "max_followers": -1, "denied_accounts": []}


def phase_at(start, length, now=None):
    now = time.time() if now is None else now
    return PHASES[int(max(0.0, now - start) // length) % len(PHASES)]


class Counts:
    def __init__(self):
        self.lock = threading.Lock()
        self.by_phase = {}

    def add(self, phase, what):
        with self.lock:
            row = self.by_phase.setdefault(phase, {})
            row[what] = row.get(what, 0) + 1


def make_handler(args, counts):
    class Handler(BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *_):
            pass

        def answer(self, status, value):
            body = json.dumps(value).encode()
            self.send_response(status)
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def chunked(self, pieces, delay=0.0):
            self.send_response(200)
            self.send_header("Content-Type", "application/json")
            self.send_header("Transfer-Encoding", "chunked")
            self.end_headers()
            try:
                for piece in pieces:
                    self.wfile.write(b"%x\r\n%s\r\n" % (len(piece), piece))
                    if delay:
                        self.wfile.flush()
                        time.sleep(delay)
                self.wfile.write(b"0\r\n\r\n")
            except OSError:
                pass  # the service gave up, as it should
            self.close_connection = True

        def hostile(self, path):
            counts.add("hostile", path.split("/")[2])
            if path.startswith("/hostile/big/"):
                block = b"0," * 32768
                self.chunked([b"["] + [block] * 1024 + [b"0]"])
            else:
                self.chunked([b" "] * 120, delay=0.5)

        def handle_any(self):
            length = int(self.headers.get("Content-Length") or 0)
            if length:
                self.rfile.read(length)
            phase = phase_at(args.start, args.phase)
            path = self.path.split("?")[0]
            if path.startswith("/hostile/"):
                self.hostile(path)
                return
            kind = path.strip("/").split("/")[0] or "root"
            if kind == "api":
                kind = "heartbeat"
            counts.add(phase, kind)
            if phase == "slow":
                time.sleep(2)
            elif phase == "500":
                self.answer(500, {"status": "error", "message": "soak"})
                return
            elif phase == "silent":
                # Hold the request until the phase is over, then drop the connection.
                while phase_at(args.start, args.phase) == "silent":
                    time.sleep(0.1)
                self.close_connection = True
                return
            elif phase == "flapping" and int(time.time()) % 2 == 1:
                self.close_connection = True
                return
            if kind == "heartbeat":
                self.answer(200, HEARTBEAT)
            elif kind == "GetOrders":
                self.answer(200, [])
            else:
                self.answer(200, {"status": "success"})

        do_GET = handle_any
        do_POST = handle_any

    return Handler


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--start", type=float, required=True)
    parser.add_argument("--phase", type=float, required=True)
    args = parser.parse_args()

    counts = Counts()
    class Server(ThreadingHTTPServer):
        def handle_error(self, request, client_address):
            # A client that gave up (the service's time-out) is part of the test, not a fault.
            counts.add(phase_at(args.start, args.phase), "client gone")

    server = Server(("127.0.0.1", args.port), make_handler(args, counts))
    server.daemon_threads = True
    server.request_queue_size = 512

    def stop(*_):
        threading.Thread(target=server.shutdown, daemon=True).start()

    signal.signal(signal.SIGTERM, stop)
    signal.signal(signal.SIGINT, stop)
    server.serve_forever(poll_interval=0.1)
    with counts.lock:
        for phase in PHASES + ["hostile"]:
            row = counts.by_phase.get(phase, {})
            print("cloud %-8s %s" % (phase, " ".join("%s=%d" % kv for kv in sorted(row.items()))))
    sys.stdout.flush()


if __name__ == "__main__":
    main()
