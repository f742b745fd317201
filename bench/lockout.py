#!/usr/bin/env python3
"""Lock-out and memory attacks on the service's connections, beside a kept-alive EA polling
every 100 ms, an EA opening a connection for each poll, and a master posting a signal every
100 ms. Prints the share of each one's requests answered 200 (and the service's resident size
when given its PID).

    bench/lockout.py --port P [--attack hold] [--attackers 1100] [--seconds 27]
                     [--mt4-port P2] [--pid PID] [--processes 4]

Attacks (each attacker process runs its own event loop; the EAs and the master run here):
  hold    --attackers connections of each kind: heads trickled one byte every 3 s, client-info
          requests to a cloud that never answers, idle connections reopened when closed
  heads   --attackers connections per listener, each a 65,000-byte request head left
          unfinished plus a byte every 4 s, reopened when closed
  bodies  --attackers slow 1 MiB request bodies (all but the last byte sent, then nothing) and
          two small slow ones, each sent again as soon as the service refuses it or cuts it off
          (after its 5 s wait)
  churn   --attackers connections in all, each finishing its request head 0.3-0.7 s after
          starting it and beginning the next as soon as answered (reopened when closed)
"""
import argparse
import multiprocessing
import random
import resource
import selectors
import socket
import threading
import time

SLOW_HEAD = b"GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: "
# A whole head but for its last line end, which follows 0.3-0.7 s later.
CHURN_HEAD = b"GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\n"
KEY = b"LOCK"


def raise_file_limit():
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))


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
    """Connections of one kind, each reopened when the service closes it."""

    def __init__(self, ports, kind, count, cloud_port=0):
        self.ports = ports
        self.kind = kind
        self.sel = selectors.DefaultSelector()
        body = ('{"userKey":"ATTACK","account":"X","cloudUrl":"http://127.0.0.1:%d/"}'
                % cloud_port).encode()
        self.info = (b"POST /v1/follower/client-info HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                     b"Content-Type: application/json\r\nContent-Length: %d\r\n\r\n"
                     % len(body)) + body
        self.big_head = (SLOW_HEAD + b"p" * 65000)[:65000]
        mib = 1024 * 1024
        self.big_body = (b"POST /v1/register HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                         b"Content-Type: application/json\r\nContent-Length: %d\r\n\r\n" % mib
                         + b" " * (mib - 1))
        self.small_body = (b"POST /v1/register HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                           b"Content-Type: application/json\r\nContent-Length: 2048\r\n\r\n"
                           + b" " * 1024)
        self.due = {}       # socket -> when it sends its next byte
        self.unsent = {}    # socket -> bytes still to send
        self.opened = 0
        for i in range(count):
            # The slow bodies' two small ones come last, once the large ones hold their room.
            small = kind == "bodies" and i >= count - 2
            self.open(ports[i % len(ports)], "small" if small else kind)

    def open(self, port, kind):
        try:
            s = socket.socket()
            s.setblocking(False)
            s.connect_ex(("127.0.0.1", port))
        except OSError:
            return
        self.opened += 1
        now = time.monotonic()
        first = {"slow": SLOW_HEAD, "info": self.info, "idle": b"", "heads": self.big_head,
                 "bodies": self.big_body, "small": self.small_body,
                 "churn": CHURN_HEAD}[kind]
        # Sent as the socket takes it, without copying what is left.
        self.unsent[s] = memoryview(first)
        if kind == "slow":
            self.due[s] = now + 3
        elif kind == "heads":
            self.due[s] = now + 4
        elif kind == "churn":
            self.due[s] = now + random.uniform(0.3, 0.7)
        self.sel.register(s, selectors.EVENT_READ | selectors.EVENT_WRITE, (port, kind))

    def drop(self, s, port, kind):
        self.sel.unregister(s)
        self.due.pop(s, None)
        self.unsent.pop(s, None)
        s.close()
        self.open(port, kind)

    def run(self, until):
        while time.monotonic() < until:
            for key, events in self.sel.select(timeout=0.05):
                s, (port, kind) = key.fileobj, key.data
                if events & selectors.EVENT_WRITE:
                    pending = self.unsent.get(s, memoryview(b""))
                    try:
                        n = s.send(pending) if pending else 0
                    except BlockingIOError:
                        n = 0
                    except OSError:
                        self.drop(s, port, kind)
                        continue
                    pending = pending[n:]
                    if pending:
                        self.unsent[s] = pending
                    else:
                        self.unsent.pop(s, None)
                        self.sel.modify(s, selectors.EVENT_READ, (port, kind))
                if events & selectors.EVENT_READ:
                    try:
                        data = s.recv(65536)
                    except BlockingIOError:
                        continue
                    except OSError:
                        data = b""
                    if data and kind == "info":
                        # Answered (refused as busy, say): ask again on the same connection.
                        try:
                            s.send(self.info)
                        except OSError:
                            data = b""
                    if data and kind == "churn":
                        # Answered: the next head begins at once, on the same connection.
                        try:
                            s.send(CHURN_HEAD)
                        except OSError:
                            data = b""
                        self.due[s] = time.monotonic() + random.uniform(0.3, 0.7)
                    if not data:
                        self.drop(s, port, kind)
            now = time.monotonic()
            for s, due in list(self.due.items()):
                if now < due:
                    continue
                port, kind = self.sel.get_key(s).data
                try:
                    s.send(b"\r\n" if kind == "churn" else b"x")
                except OSError:
                    pass
                if kind == "churn":
                    del self.due[s]
                else:
                    self.due[s] = now + (4 if kind == "heads" else 3)


def attacker_process(ports, kind, count, cloud_port, seconds, opened):
    raise_file_limit()
    attackers = Attackers(ports, kind, count, cloud_port)
    attackers.run(time.monotonic() + seconds)
    with opened.get_lock():
        opened.value += attackers.opened


def exchange(conn, request):
    conn.sendall(request)
    answer = b""
    while b"\r\n\r\n" not in answer:
        chunk = conn.recv(65536)
        if not chunk:
            raise OSError("closed")
        answer += chunk
    head, _, rest = answer.partition(b"\r\n\r\n")
    length = 0
    for line in head.split(b"\r\n")[1:]:
        name, _, value = line.partition(b":")
        if name.strip().lower() == b"content-length":
            length = int(value)
    while len(rest) < length:
        chunk = conn.recv(65536)
        if not chunk:
            raise OSError("closed")
        rest += chunk
    return head


def client(port, until, counts, request, per_request=False):
    """Sends `request` every 100 ms, on one kept-alive connection or a new one each time."""
    conn = None
    while time.monotonic() < until:
        started = time.monotonic()
        try:
            if conn is None:
                conn = socket.create_connection(("127.0.0.1", port), timeout=2)
            conn.settimeout(2)
            head = exchange(conn, request)
            counts["answered" if head.startswith(b"HTTP/1.1 200") else "failed"] += 1
            if per_request or b"Connection: close" in head:
                conn.close()
                conn = None
        except OSError:
            counts["failed"] += 1
            if conn is not None:
                conn.close()
            conn = None
        time.sleep(max(0.0, 0.1 - (time.monotonic() - started)))


def post(path, body):
    return (b"POST %s HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
            b"Content-Length: %d\r\n\r\n" % (path, len(body))) + body


def rss_mib(pid):
    try:
        with open("/proc/%d/status" % pid) as status:
            for line in status:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1]) / 1024
    except OSError:
        return None
    return None


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--mt4-port", type=int, default=0)
    parser.add_argument("--attack", choices=["hold", "heads", "bodies", "churn"], default="hold")
    parser.add_argument("--attackers", type=int, default=1100)
    parser.add_argument("--seconds", type=float, default=27)
    parser.add_argument("--processes", type=int, default=4)
    parser.add_argument("--pid", type=int, default=0)
    args = parser.parse_args()
    raise_file_limit()
    # The EAs' follower sessions and the master's.
    with socket.create_connection(("127.0.0.1", args.port)) as s:
        for mode, account in ((b"follower", b"EA"), (b"follower", b"EA2"), (b"master", b"M")):
            exchange(s, post(b"/v1/register", b'{"mode":"%s","userKey":"%s","account":"%s"}'
                              % (mode, KEY, account)))
    ports = [args.port] + ([args.mt4_port] if args.mt4_port else [])
    opened = multiprocessing.Value("l", 0)
    kinds = {"hold": [("slow", args.attackers), ("info", args.attackers),
                      ("idle", args.attackers)],
             "heads": [("heads", args.attackers * len(ports))],
             "bodies": [("bodies", args.attackers + 2)],
             "churn": [("churn", args.attackers)]}[args.attack]
    cloud_port = silent_cloud() if args.attack == "hold" else 0
    procs = []
    for kind, count in kinds:
        shares = max(1, min(args.processes, count // 500))
        for i in range(shares):
            part = count // shares + (1 if i < count % shares else 0)
            procs.append(multiprocessing.Process(
                target=attacker_process,
                args=(ports, kind, part, cloud_port, args.seconds, opened)))
    for p in procs:
        p.start()
    # The attack takes hold before the EAs are counted.
    time.sleep(min(5.0, args.seconds / 4))
    until = time.monotonic() + args.seconds - min(5.0, args.seconds / 4)
    poll = b"GET /v1/follower/orders?userKey=%s&account=%%s HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n" % KEY
    signal = post(b"/v1/master/signal",
                  b'{"userID":"%s","accountNumber":"M","orderData":{"sendorder":[{"symbol":'
                  b'"EURUSD","lots":0.1,"comment":"%s"}]}}' % (KEY, b"c" * 3000))
    counts = {name: {"answered": 0, "failed": 0} for name in ("kept", "per-poll", "master")}
    threads = [threading.Thread(target=client, args=(args.port, until, counts["kept"],
                                                     poll % b"EA")),
               threading.Thread(target=client, args=(args.port, until, counts["per-poll"],
                                                     poll % b"EA2", True)),
               threading.Thread(target=client, args=(args.port, until, counts["master"],
                                                     signal))]
    for t in threads:
        t.start()
    peak = 0.0
    while time.monotonic() < until:
        if args.pid:
            peak = max(peak, rss_mib(args.pid) or 0.0)
        time.sleep(0.5)
    for t in threads:
        t.join()
    for p in procs:
        p.join()
    alive = args.pid == 0 or rss_mib(args.pid) is not None
    print("lock-out (%s): %d attackers, %d connections opened in %.0f s"
          % (args.attack, sum(count for _, count in kinds), opened.value, args.seconds))
    for name, label in (("kept", "kept-alive EA's polls"), ("per-poll", "per-poll EA's polls"),
                        ("master", "master's signals")):
        c = counts[name]
        total = c["answered"] + c["failed"]
        print("  %-24s answered %d of %d (%.1f%%)"
              % (label, c["answered"], total, 100.0 * c["answered"] / max(total, 1)))
    if args.pid:
        print("  service: %s, resident size peak %.0f MiB (sampled every 0.5 s)"
              % ("alive" if alive else "GONE", peak))


if __name__ == "__main__":
    main()
