#!/usr/bin/env python3
"""Mixed load for bench/soak.sh against one running service, for a bounded time.

Two masters post signals, four followers drain their queues every 50 ms and one slow follower
every 15 s (so its queue overflows and drops), a registrar re-registers sessions and churns
accounts on a second user key, a diagnostics reader follows the event log, a launcher-like
reader asks /health and /v1/sessions, and a writer rewrites the configuration file through a
temporary file and a rename. Every signal carries its own id.

Beside them run hostile callers (unless --no-hostile): a flood of registrations under many user
keys (taking the places of its never-polled followers), 62,000-member bodies, registrations with
overlong fields, a web page's cross-site polls of the followers' queues, extra diagnostics and
session readers, and client-info posts of followers registered with a cloud of their own that
answers 64 MiB or trickles (the service posts to the configured cloud only, so those answer as
the configured cloud's phase has it; bench/soak.sh checks that the hostile cloud got nothing).
Each must be refused (or fail) as the service's bounds say, and the normal load must not notice
them.

At the end it prints master reply latencies per cloud phase, the delivery accounting (each item
delivered exactly once to each follower, or accounted for by a queue_drop event), request
failures, what became of the hostile calls, and exits non-zero when a check fails. Only the
Python standard library.
"""
import argparse
import http.client
import json
import os
import threading
import time
from urllib.parse import urlencode

from soak_cloud import PHASES, phase_at

SIGNAL_KEY = "SOAK"
CHURN_KEY = "SOAK-REG"
MASTERS = ["9001", "9002"]
FAST_FOLLOWERS = ["5001", "5002", "5003", "5004"]
SLOW_FOLLOWER = "5099"


class Client:
    """One kept-alive connection; a failure reconnects and is counted by the caller."""

    def __init__(self, port, timeout=5.0, fresh=False):
        self.port = port
        self.timeout = timeout
        # A fresh connection for every request: for callers that pause longer than the
        # service keeps an idle connection open.
        self.fresh = fresh
        self.conn = None

    def request(self, method, path, body=None, headers=None, raw=None):
        if self.conn is None:
            self.conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=self.timeout)
        headers = dict(headers or {}, Host="127.0.0.1:%d" % self.port)
        data = raw
        if body is not None:
            data = json.dumps(body).encode()
        if data is not None:
            headers["Content-Type"] = "application/json"
        try:
            self.conn.request(method, path, body=data, headers=headers)
            reply = self.conn.getresponse()
            payload = reply.read()
            if self.fresh:
                self.conn.close()
                self.conn = None
            return reply.status, payload
        except Exception:
            self.conn.close()
            self.conn = None
            raise


class Soak:
    def __init__(self, args):
        self.args = args
        self.lock = threading.Lock()
        self.stop_load = threading.Event()
        self.stop_all = threading.Event()
        self.failures = {}  # what -> count
        self.latency = {p: [] for p in PHASES}  # master reply seconds per cloud phase
        self.accepted = {}  # signal id -> number of followers it was fanned out to
        self.received = {f: {} for f in FAST_FOLLOWERS + [SLOW_FOLLOWER]}  # id -> times
        self.drops = {}  # account -> queue_drop events
        self.events_seen = 0
        self.events_missed = 0
        self.last_seq = 0
        self.counts = {}
        self.hostile = {}  # (what, status) -> count

    def fail(self, what):
        with self.lock:
            self.failures[what] = self.failures.get(what, 0) + 1

    def count(self, what):
        with self.lock:
            self.counts[what] = self.counts.get(what, 0) + 1

    def phase(self):
        return phase_at(self.args.start, self.args.phase)

    # Each worker runs `step` every `interval` seconds until its stop event is set.
    def every(self, interval, step, stop):
        next_at = time.monotonic()
        while not stop.is_set():
            step()
            next_at += interval
            delay = next_at - time.monotonic()
            if delay > 0:
                stop.wait(delay)
            else:
                next_at = time.monotonic()

    def register(self, client, mode, key, account):
        body = {"mode": mode, "userKey": key, "account": account,
                "cloudUrl": self.args.cloud_url, "accountServer": "Soak-Server",
                "accountCompany": "Soak Ltd"}
        try:
            status, _ = client.request("POST", "/v1/register", body)
        except Exception:
            self.fail("register: no reply")
            return
        if status == 200:
            self.count("register 200")
        elif status == 403 and key == CHURN_KEY:
            self.count("register 403 (quota)")
        else:
            self.fail("register: status %d" % status)

    def master(self, account):
        client = Client(self.args.port)
        self.register(client, "master", SIGNAL_KEY, account)
        serial = [0]

        def step():
            serial[0] += 1
            signal_id = "%s-%d" % (account, serial[0])
            body = {"userID": SIGNAL_KEY, "accountNumber": account,
                    "orderData": {"sendorder": [{"symbol": "EURUSD", "lots": 0.01,
                                                 "comment": signal_id}]}}
            phase = self.phase()
            began = time.perf_counter()
            try:
                status, payload = client.request("POST", "/v1/master/signal", body)
            except Exception:
                self.fail("signal: no reply")
                return
            elapsed = time.perf_counter() - began
            if status != 200:
                self.fail("signal: status %d" % status)
                return
            followers = json.loads(payload).get("local_followers", 0)
            with self.lock:
                self.latency[phase].append(elapsed)
                self.accepted[signal_id] = followers

        self.every(self.args.signal_interval, step, self.stop_load)

    def drain(self, client, account):
        query = urlencode({"userKey": SIGNAL_KEY, "account": account})
        try:
            status, payload = client.request("GET", "/v1/follower/orders?" + query)
        except Exception:
            self.fail("poll: no reply")
            return
        if status != 200:
            self.fail("poll: status %d" % status)
            return
        items = json.loads(payload)
        with self.lock:
            seen = self.received[account]
            for item in items:
                try:
                    signal_id = item["orderData"]["sendorder"][0]["comment"]
                except (KeyError, IndexError, TypeError):
                    signal_id = "unreadable"
                seen[signal_id] = seen.get(signal_id, 0) + 1

    def follower(self, account, interval):
        client = Client(self.args.port, fresh=interval > 1)
        self.register(client, "follower", SIGNAL_KEY, account)
        self.every(interval, lambda: self.drain(client, account), self.stop_all)
        self.drain(client, account)  # the last items, after the masters stopped

    def registrar(self):
        client = Client(self.args.port)
        turn = [0]

        def step():
            turn[0] += 1
            if turn[0] % 2:
                account = (FAST_FOLLOWERS + [SLOW_FOLLOWER])[turn[0] % 5]
                self.register(client, "follower", SIGNAL_KEY, account)
            else:
                self.register(client, "follower", CHURN_KEY, str(7000 + turn[0] % 20))

        self.every(0.2, step, self.stop_load)

    def diagnostics_step(self, client):
        query = urlencode({"since": self.last_seq, "limit": 200})
        try:
            status, payload = client.request("GET", "/v1/diagnostics?" + query)
        except Exception:
            self.fail("diagnostics: no reply")
            return
        if status != 200:
            self.fail("diagnostics: status %d" % status)
            return
        events = json.loads(payload).get("events", [])
        with self.lock:
            for event in events:
                seq = event.get("seq", 0)
                if seq <= self.last_seq:
                    continue
                self.events_missed += seq - self.last_seq - 1
                self.last_seq = seq
                self.events_seen += 1
                if event.get("type") == "queue_drop" and event.get("userKey") == SIGNAL_KEY:
                    account = event.get("account", "")
                    self.drops[account] = self.drops.get(account, 0) + 1

    def diagnostics(self):
        client = Client(self.args.port)
        self.every(0.02, lambda: self.diagnostics_step(client), self.stop_all)
        self.diagnostics_step(client)

    def launcher(self):
        client = Client(self.args.port)

        def step():
            for path in ("/health", "/v1/sessions", "/v1/local_config"):
                try:
                    status, _ = client.request("GET", path)
                except Exception:
                    self.fail("%s: no reply" % path)
                    continue
                if status != 200:
                    self.fail("%s: status %d" % (path, status))

        self.every(0.5, step, self.stop_load)

    def config_writer(self):
        path = self.args.config
        turn = [0]

        def step():
            turn[0] += 1
            config = {"host": "127.0.0.1", "port": self.args.port, "mt4_port": 0,
                      "poll_interval_ms": 80, "cloud_timeout": 5,
                      # Two spellings of one cloud address, so every rewrite changes the file.
                      "cloud_url": self.args.cloud_url + ("/" if turn[0] % 2 else ""),
                      "user_key": SIGNAL_KEY, "install_id": "soak-%d" % turn[0],
                      "is_guest": False}
            text = json.dumps(config, indent=2).replace("\n", "\r\n")
            temp = "%s.%d.tmp" % (path, turn[0])
            with open(temp, "w", encoding="utf-8") as out:
                out.write(text)
                out.flush()
                os.fsync(out.fileno())
            os.replace(temp, path)
            self.count("config rewrites")

        self.every(1.0, step, self.stop_load)

    # Hostile callers. Each counts what it was answered under "hostile <what> <status>"; the
    # report checks that only the expected answers came.

    def hostile_step(self, client, what, method, path, **kw):
        try:
            status, _ = client.request(method, path, **kw)
        except Exception:
            status = "no reply"
        with self.lock:
            key = (what, status)
            self.hostile[key] = self.hostile.get(key, 0) + 1

    def registration_flood(self):
        client = Client(self.args.port)
        turn = [0]

        def step():
            turn[0] += 1
            body = {"mode": "follower", "userKey": "FLOOD-%d" % (turn[0] % 16),
                    "account": str(turn[0]), "cloudUrl": self.args.cloud_url,
                    "accountServer": "x" * 200}
            self.hostile_step(client, "registration flood", "POST", "/v1/register", body=body)

        self.stop_load.wait(5)  # after the soak's own sessions registered
        self.every(0.002, step, self.stop_load)

    def wide_json(self):
        client = Client(self.args.port)
        members = ",".join('"%d":0' % (1000000 + i) for i in range(62000))
        raw = ('{"userID":"%s","cloudUrl":"%s","orderData":{"sendorder":[1],"wide":{%s}}}' %
               (SIGNAL_KEY, self.args.cloud_url, members)).encode()
        self.every(0.5, lambda: self.hostile_step(client, "62,000-member signal", "POST",
                                                  "/v1/master/signal", raw=raw), self.stop_load)

    def long_fields(self):
        client = Client(self.args.port)
        body = {"mode": "master", "userKey": SIGNAL_KEY, "account": "9001",
                "cloudUrl": self.args.cloud_url, "accountServer": "s" * 300000}
        self.every(1.0, lambda: self.hostile_step(client, "300 kB accountServer", "POST",
                                                  "/v1/register", body=body), self.stop_load)

    def cross_site(self):
        client = Client(self.args.port)
        turn = [0]

        def step():
            turn[0] += 1
            query = urlencode({"userKey": SIGNAL_KEY,
                               "account": FAST_FOLLOWERS[turn[0] % len(FAST_FOLLOWERS)]})
            self.hostile_step(client, "cross-site poll", "GET", "/v1/follower/orders?" + query,
                              headers={"Sec-Fetch-Site": "cross-site",
                                       "Referer": "https://evil.example/"})

        self.every(0.05, step, self.stop_load)

    def readers(self):
        client = Client(self.args.port)

        def step():
            self.hostile_step(client, "diagnostics reader", "GET", "/v1/diagnostics?limit=200")
            self.hostile_step(client, "sessions reader", "GET", "/v1/sessions")

        self.every(0.25, step, self.stop_load)

    def hostile_cloud(self, kind):
        client = Client(self.args.port, timeout=30)
        base = self.args.cloud_url.rstrip("/") + "/hostile/%s/" % kind
        account = "HOSTILE-%s" % kind
        # A follower registered with a cloud of the caller's choosing, which then hands on its
        # client info: the service posts it to the configured cloud all the same.
        session = {"mode": "follower", "userKey": "HOSTILE", "account": account, "cloudUrl": base}
        body = {"userID": "HOSTILE", "clientID": account, "cloudUrl": base}

        def step():
            try:
                client.request("POST", "/v1/register", body=session)
            except Exception:
                pass  # refused or not, its client info must go to the configured cloud
            self.hostile_step(client, "client-info, %s cloud" % kind, "POST",
                              "/v1/follower/client-info", body=body)

        self.every(2.0, step, self.stop_load)

    HOSTILE_EXPECTED = {
        "registration flood": {200, 403, 503},
        "62,000-member signal": {400},
        "300 kB accountServer": {400},
        "cross-site poll": {403},
        "diagnostics reader": {200},
        "sessions reader": {200},
        # As the configured cloud's phase has it: 200 while it is up, 502 while it fails.
        "client-info, big cloud": {200, 502},
        "client-info, trickle cloud": {200, 502},
    }

    def report_hostile(self):
        ok = True
        print("hostile callers:")
        for what, expected in self.HOSTILE_EXPECTED.items():
            answers = {status: n for (w, status), n in self.hostile.items() if w == what}
            unexpected = {k: n for k, n in answers.items() if k not in expected}
            verdict = "ok" if answers and not unexpected else "FAIL"
            if verdict != "ok":
                ok = False
            print("  %-28s %s: %s" % (what, " ".join("%s=%d" % (k, n) for k, n in
                                                      sorted(answers.items(), key=str)), verdict))
        return ok

    def run(self):
        threads = []

        def start(target, *args):
            thread = threading.Thread(target=target, args=args, daemon=True)
            thread.start()
            threads.append(thread)

        # Followers first, so that every signal fans out to all five of them.
        follower_threads = []
        for account in FAST_FOLLOWERS:
            start(self.follower, account, 0.05)
        start(self.follower, SLOW_FOLLOWER, 15.0)
        follower_threads = list(threads)
        start(self.diagnostics)
        time.sleep(0.5)
        load_threads = []
        for account in MASTERS:
            start(self.master, account)
            load_threads.append(threads[-1])
        for target in (self.registrar, self.launcher, self.config_writer):
            start(target)
            load_threads.append(threads[-1])
        if self.args.hostile:
            for target, args in ((self.registration_flood, ()), (self.wide_json, ()),
                                 (self.long_fields, ()), (self.cross_site, ()),
                                 (self.readers, ()), (self.hostile_cloud, ("big",)),
                                 (self.hostile_cloud, ("trickle",))):
                start(target, *args)
                load_threads.append(threads[-1])

        deadline = self.args.start + self.args.seconds
        while time.time() < deadline:
            time.sleep(min(1.0, max(0.0, deadline - time.time())))
        self.stop_load.set()
        for thread in load_threads:
            thread.join(30)
        time.sleep(0.5)
        self.stop_all.set()
        for thread in follower_threads:
            thread.join(30)
        for thread in threads:
            thread.join(30)
        hung = [t for t in threads if t.is_alive()]
        if hung:
            self.fail("driver threads still waiting at the end: %d" % len(hung))
        return self.report()

    def report(self):
        ok = True
        print("master replies by cloud phase (ms):")
        print("  %-9s %8s %7s %7s %7s %7s" % ("phase", "signals", "p50", "p99", "p99.9", "max"))
        baseline = None
        for phase in PHASES:
            values = sorted(self.latency[phase])
            if not values:
                print("  %-9s %8d" % (phase, 0))
                continue

            def pct(q):
                return values[min(len(values) - 1, int(q * len(values)))] * 1000

            p99 = pct(0.99)
            if phase == "up":
                baseline = p99
            print("  %-9s %8d %7.2f %7.2f %7.2f %7.2f" %
                  (phase, len(values), pct(0.5), p99, pct(0.999), values[-1] * 1000))
            if baseline is not None and p99 > 2 * baseline + 5:
                print("  FAIL: p99 in phase %s is more than twice that of phase up + 5 ms" % phase)
                ok = False

        print("delivery:")
        expected_followers = len(FAST_FOLLOWERS) + 1
        short_fanout = sum(1 for n in self.accepted.values() if n != expected_followers)
        if short_fanout:
            print("  FAIL: %d signals fanned out to fewer than %d followers" %
                  (short_fanout, expected_followers))
            ok = False
        for account, seen in self.received.items():
            duplicates = sum(1 for n in seen.values() if n > 1)
            unknown = sum(1 for k in seen if k not in self.accepted)
            missing = sum(1 for k in self.accepted if k not in seen)
            drops = self.drops.get(account, 0)
            verdict = "ok"
            if duplicates or unknown or missing != drops:
                verdict = "FAIL"
                ok = False
            print("  follower %s: accepted %d, delivered %d, duplicates %d, unknown %d, "
                  "missing %d, queue_drop events %d: %s" %
                  (account, len(self.accepted), len(seen) - unknown, duplicates, unknown,
                   missing, drops, verdict))
        print("  events read %d, events missed (ring overrun) %d" %
              (self.events_seen, self.events_missed))
        if self.events_missed:
            print("  FAIL: events were missed, so drops cannot all be accounted for")
            ok = False
        for what, n in sorted(self.counts.items()):
            print("  %s: %d" % (what, n))
        if self.failures:
            ok = False
            for what, n in sorted(self.failures.items()):
                print("  FAIL: %s: %d" % (what, n))
        else:
            print("  request failures: 0")
        if self.args.hostile and not self.report_hostile():
            ok = False
        return ok


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--cloud-url", required=True)
    parser.add_argument("--config", required=True)
    parser.add_argument("--start", type=float, required=True)
    parser.add_argument("--phase", type=float, required=True)
    parser.add_argument("--seconds", type=float, required=True)
    parser.add_argument("--signal-interval", type=float, default=0.1)
    parser.add_argument("--no-hostile", dest="hostile", action="store_false",
                        help="the normal load alone")
    args = parser.parse_args()
    raise SystemExit(0 if Soak(args).run() else 1)


if __name__ == "__main__":
    main()
