#!/usr/bin/env python3
"""Lock-out by slow routes: an EA pair (a master posting a signal and a follower polling, each
every 100 ms, on kept-alive connections) and the launcher's health check (a fresh connection
every 100 ms) beside one attack after another: client-info posts held at a configured cloud
that never answers with a flood of pipelined /health and /v1/local_config requests; a flood of
logged requests (follower results, refused signals); floods of 1 MiB registration and signal
bodies; 48 callers reading the lists of a full registry back to back; 400 callers asking for
them and never reading. Prints, per attack, the share of polls, signals and health checks
answered 200 within a second, the signals' latency, and the service's resident size.

    bench/route_lockout.py --port P --pid PID [--seconds 10]

bench/routes.sh starts a service with a silent cloud configured and runs this against it.
"""
import argparse
import http.client
import multiprocessing
import json
import socket
import threading
import time

KEY = "BENCH"


def resident_mib(pid):
    with open("/proc/%d/status" % pid) as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) // 1024
    return -1


def request_bytes(method, target, body=b""):
    head = "%s %s HTTP/1.1\r\nHost: 127.0.0.1\r\n" % (method, target)
    if body:
        head += "Content-Type: application/json\r\nContent-Length: %d\r\n" % len(body)
    return head.encode() + b"\r\n" + body


def exchange(port, request, count, timeout=10, small_window=False):
    """Sends `request` `count` times pipelined on a new connection and reads until as many
    answers have begun (or the connection ends); the number of answers seen."""
    s = socket.socket()
    if small_window:
        s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 1)
    s.settimeout(timeout)
    try:
        s.connect(("127.0.0.1", port))
        s.sendall(request * count)
        seen = 0
        while seen < count:
            data = s.recv(1 << 16)
            if not data:
                break
            seen += data.count(b"HTTP/1.1 ")
        return seen
    except OSError:
        return 0
    finally:
        s.close()


class Ea:
    """The master's signals and the follower's polls, each on its own kept-alive connection."""

    def __init__(self, port):
        self.port = port
        self.signal = json.dumps({"userID": KEY, "accountNumber": "M",
                                  "orderData": {"sendorder": [{"symbol": "EURUSD"}]}})
        self.reset()

    def reset(self):
        self.signals = self.accepted = self.polls = self.answered = 0
        self.health = self.healthy = 0
        self.latencies = []

    def connection(self):
        return http.client.HTTPConnection("127.0.0.1", self.port, timeout=1)

    def register(self):
        c = self.connection()
        for mode, account in (("follower", "F"), ("master", "M")):
            c.request("POST", "/v1/register",
                      json.dumps({"mode": mode, "userKey": KEY, "account": account}),
                      {"Content-Type": "application/json"})
            r = c.getresponse()
            r.read()
            assert r.status == 200, r.status

    def call(self, which, method, target, body=None):
        connection = getattr(self, which, None) or self.connection()
        setattr(self, which, connection)
        try:
            headers = {"Content-Type": "application/json"} if body else {}
            connection.request(method, target, body, headers)
            answer = connection.getresponse()
            answer.read()
            return answer.status
        except (OSError, http.client.HTTPException):
            connection.close()
            setattr(self, which, None)
            return 0

    def run(self, stop):
        while not stop.is_set():
            due = time.monotonic() + 0.1
            started = time.monotonic()
            status = self.call("master", "POST", "/v1/master/signal", self.signal)
            self.signals += 1
            if status == 200:
                self.accepted += 1
                self.latencies.append((time.monotonic() - started) * 1000)
            self.polls += 1
            if self.call("follower", "GET",
                         "/v1/follower/orders?userKey=%s&account=F" % KEY) == 200:
                self.answered += 1
            self.health += 1
            fresh = self.connection()
            try:
                fresh.request("GET", "/health")
                answer = fresh.getresponse()
                answer.read()
                self.healthy += answer.status == 200
            except (OSError, http.client.HTTPException):
                pass
            finally:
                fresh.close()
            time.sleep(max(0.0, due - time.monotonic()))


def percentile(values, share):
    if not values:
        return float("nan")
    values = sorted(values)
    return values[min(len(values) - 1, int(share * len(values)))]


def repeat(stop, step, threads):
    def loop():
        while not stop.is_set():
            step()

    return [threading.Thread(target=loop, daemon=True) for _ in range(threads)]


def fill_registry(port, sessions):
    """Other keys' masters, each as large as a session may be, pipelined in runs that one
    kept-alive connection carries."""
    text = "s" * 256
    cloud = "http://127.0.0.1:1/" + "c" * 2016
    for first in range(0, sessions, 900):
        requests = b""
        for i in range(first, min(sessions, first + 900)):
            account = str(i)
            body = json.dumps({"mode": "master", "userKey": "FILL%d" % (i // 256),
                               "account": account + "a" * (256 - len(account)),
                               "accountServer": text, "accountCompany": text,
                               "cloudUrl": cloud}).encode()
            requests += request_bytes("POST", "/v1/register", body)
        s = socket.create_connection(("127.0.0.1", port))
        sender = threading.Thread(target=s.sendall, args=(requests,), daemon=True)
        sender.start()
        seen = 0
        s.settimeout(30)
        while seen < min(sessions, first + 900) - first:
            data = s.recv(1 << 16)
            if not data:
                break
            seen += data.count(b"HTTP/1.1 ")
        sender.join()
        s.close()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--pid", type=int, required=True)
    parser.add_argument("--seconds", type=float, default=10)
    args = parser.parse_args()
    port = args.port
    ea = Ea(port)
    ea.register()

    # Just under the 1 MiB a body may hold, all of it small members to parse.
    zeros = (1 << 20) // 2 - 100
    compact = {"separators": (",", ":")}
    big_register = request_bytes("POST", "/v1/register", json.dumps(
        {"mode": "follower", "userKey": "BIG", "account": "X", "pad": [0] * zeros},
        **compact).encode())
    big_signal = request_bytes("POST", "/v1/master/signal", json.dumps(
        {"userID": "BIG", "accountNumber": "X", "orderData": {"sendorder": [0] * zeros}},
        **compact).encode())
    result = request_bytes("POST", "/v1/follower/result",
                           json.dumps({"note": "r" * 400}).encode())
    refused = request_bytes("POST", "/v1/master/signal", b"{" + b"x" * 400)
    info = request_bytes("POST", "/v1/follower/client-info", b'{"userID":"K","clientID":"F"}')
    health = request_bytes("GET", "/health")
    local_config = request_bytes("GET", "/v1/local_config")
    diagnostics = request_bytes("GET", "/v1/diagnostics")
    sessions = request_bytes("GET", "/v1/sessions")

    def held_infos(stop):
        return repeat(stop, lambda: exchange(port, info, 1, timeout=30), 32)

    def health_flood(stop):
        return (held_infos(stop) +
                repeat(stop, lambda: exchange(port, health, 200), 8) +
                repeat(stop, lambda: exchange(port, local_config, 200), 8))

    def log_flood(stop):
        return (repeat(stop, lambda: exchange(port, result, 100), 4) +
                repeat(stop, lambda: exchange(port, refused, 1), 4))

    def bodies(request):
        return lambda stop: repeat(stop, lambda: exchange(port, request, 1), 16)

    def readers(stop):
        return (repeat(stop, lambda: exchange(port, diagnostics, 1, timeout=30), 24) +
                repeat(stop, lambda: exchange(port, sessions, 1, timeout=30), 24))

    def unread(stop):
        held = []

        def open_all():
            for _ in range(400):
                s = socket.socket()
                s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 1)
                try:
                    s.connect(("127.0.0.1", port))
                    s.sendall(diagnostics)
                    held.append(s)
                except OSError:
                    s.close()

        return [threading.Thread(target=open_all, daemon=True)]

    def attackers(attack, stop):
        # In a process of their own, so that the EA's timings are not the attackers' turns at
        # the interpreter; their sockets close when it ends.
        threads = attack(stop)
        for thread in threads:
            thread.start()
        stop.wait()

    attacks = [
        ("none", lambda stop: []),
        ("32 client-info held + /health and local_config flood", health_flood),
        ("logged requests: follower results, refused signals", log_flood),
        ("16 callers posting 1 MiB registrations", bodies(big_register)),
        ("16 callers posting 1 MiB signals", bodies(big_signal)),
        ("48 readers of a full registry's lists", readers),
        ("400 unread diagnostics of a full registry", unread),
    ]
    print("%-54s %8s %8s %8s %9s %9s %8s" % ("attack", "polls", "signals", "health",
                                              "sig p50", "sig p99", "RSS MiB"))
    for name, attack in attacks:
        if name.startswith("48 readers"):
            fill_registry(port, 4096 - 512 - 8)
        stop = multiprocessing.get_context("fork").Event()
        process = multiprocessing.get_context("fork").Process(target=attackers,
                                                              args=(attack, stop))
        process.start()
        time.sleep(1)
        ea.reset()
        peak = 0
        runner = threading.Thread(target=ea.run, args=(stop,))
        runner.start()
        until = time.monotonic() + args.seconds
        while time.monotonic() < until:
            peak = max(peak, resident_mib(args.pid))
            time.sleep(0.2)
        stop.set()
        runner.join()
        process.join(5)
        if process.is_alive():
            process.kill()
            process.join()
        print("%-54s %7.1f%% %7.1f%% %7.1f%% %7.1fms %7.1fms %8d" % (
            name, 100.0 * ea.answered / max(1, ea.polls), 100.0 * ea.accepted / max(1, ea.signals),
            100.0 * ea.healthy / max(1, ea.health), percentile(ea.latencies, 0.5),
            percentile(ea.latencies, 0.99), peak), flush=True)
        time.sleep(2)


if __name__ == "__main__":
    main()
