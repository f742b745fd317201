#!/usr/bin/env python3
"""Lock-out by unfinished requests: a kept-alive EA polls every 100 ms while attackers hold
connections open: slow heads (one byte every 3 s, reopened when cut off), client-info requests
to a cloud that never answers, and idle connections opened again whenever the service closes
them. Prints the share of the EA's polls answered.

    bench/lockout.py --port P [--attackers 1100] [--seconds 27]
"""
import argparse
import resource
import selectors
import socket
import threading
import time

HEAD = b"GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: "


def silent_cloud():
    """A listener that takes connections and never answers."""
    server = socket.socket()
    server.bind(("127.0.0.1", 0))
    server.listen(4096)
    held = []

    def hold():
        while True:
            conn, _ = server.accept()
            held.append(conn)

    threading.Thread(target=hold, daemon=True).start()
    return server.getsockname()[1]


class Attackers:
    def __init__(self, port, count, cloud_port):
        self.port = port
        self.sel = selectors.DefaultSelector()
        body = ('{"userKey":"ATTACK","account":"X","cloudUrl":"http://127.0.0.1:%d/"}'
                % cloud_port).encode()
        self.info = (b"POST /v1/follower/client-info HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                     b"Content-Type: application/json\r\nContent-Length: %d\r\n\r\n"
                     % len(body)) + body
        self.next_byte = {}
        for kind in ("slow", "info", "idle"):
            for _ in range(count):
                self.open(kind)

    def open(self, kind):
        try:
            s = socket.create_connection(("127.0.0.1", self.port), timeout=2)
        except OSError:
            return
        s.setblocking(False)
        try:
            if kind == "slow":
                s.send(HEAD)
                self.next_byte[s] = time.monotonic() + 3
            elif kind == "info":
                s.send(self.info)
        except OSError:
            pass
        self.sel.register(s, selectors.EVENT_READ, kind)

    def run(self, until):
        while time.monotonic() < until:
            for key, _ in self.sel.select(timeout=0.2):
                s, kind = key.fileobj, key.data
                try:
                    data = s.recv(65536)
                except OSError:
                    data = b""
                if data and kind == "info":
                    # Answered (refused as busy, say): ask again on the same connection.
                    try:
                        s.send(self.info)
                    except OSError:
                        data = b""
                if not data:
                    self.sel.unregister(s)
                    self.next_byte.pop(s, None)
                    s.close()
                    self.open(kind)
            now = time.monotonic()
            for s, due in list(self.next_byte.items()):
                if now >= due:
                    try:
                        s.send(b"x")
                    except OSError:
                        pass
                    self.next_byte[s] = now + 3


def ea(port, until, counts):
    conn = None
    request = (b"GET /v1/follower/orders?userKey=LOCK&account=EA HTTP/1.1\r\n"
               b"Host: 127.0.0.1\r\n\r\n")
    while time.monotonic() < until:
        started = time.monotonic()
        try:
            if conn is None:
                conn = socket.create_connection(("127.0.0.1", port), timeout=2)
            conn.settimeout(2)
            conn.sendall(request)
            answer = b""
            while b"\r\n\r\n" not in answer:
                chunk = conn.recv(4096)
                if not chunk:
                    raise OSError("closed")
                answer += chunk
            counts["answered" if answer.startswith(b"HTTP/1.1 200") else "failed"] += 1
            if b"Connection: close" in answer:
                conn.close()
                conn = None
        except OSError:
            counts["failed"] += 1
            if conn is not None:
                conn.close()
            conn = None
        time.sleep(max(0.0, 0.1 - (time.monotonic() - started)))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--attackers", type=int, default=1100)
    parser.add_argument("--seconds", type=float, default=27)
    args = parser.parse_args()
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
    # The EA's follower session.
    with socket.create_connection(("127.0.0.1", args.port)) as s:
        body = b'{"mode":"follower","userKey":"LOCK","account":"EA","cloudUrl":"x"}'
        s.sendall(b"POST /v1/register HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
                  b"Content-Type: application/json\r\nContent-Length: %d\r\n\r\n" % len(body)
                  + body)
        s.recv(4096)
    attackers = Attackers(args.port, args.attackers, silent_cloud())
    until = time.monotonic() + args.seconds
    counts = {"answered": 0, "failed": 0}
    poller = threading.Thread(target=ea, args=(args.port, until, counts))
    poller.start()
    attackers.run(until)
    poller.join()
    total = counts["answered"] + counts["failed"]
    print("lock-out: %d attackers of each kind; the EA's polls answered %d of %d (%.1f%%)"
          % (args.attackers, counts["answered"], total,
             100.0 * counts["answered"] / max(total, 1)))


if __name__ == "__main__":
    main()
