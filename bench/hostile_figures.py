#!/usr/bin/env python3
"""Hostile callers against one running service, one finding after another, with figures: for
bench/hostile.sh, which starts the service and the fake cloud. Works against any build, so the
same run gives the figures before and after a change. Only the Python standard library.
"""
import argparse
import http.client
import json
import os
import re
import socket
import threading
import time
from urllib.parse import urlencode


def status_of(pid):
    fields = {}
    with open("/proc/%d/status" % pid) as status:
        for line in status:
            key, _, value = line.partition(":")
            fields[key] = value.split()[0] if value.split() else ""
    return fields


def reset_peak(pid):
    try:
        with open("/proc/%d/clear_refs" % pid, "w") as refs:
            refs.write("5")
    except OSError:
        pass


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


class Bench:
    def __init__(self, args):
        self.args = args

    def request(self, method, path, body=None, raw=None, headers=None, timeout=60):
        conn = http.client.HTTPConnection("127.0.0.1", self.args.port, timeout=timeout)
        hdrs = dict(headers or {}, Host="127.0.0.1")
        data = raw if raw is not None else (json.dumps(body).encode() if body is not None else None)
        if data is not None:
            hdrs["Content-Type"] = "application/json"
        try:
            conn.request(method, path, body=data, headers=hdrs)
            reply = conn.getresponse()
            return reply.status, reply.read()
        except Exception as error:  # a refused or dropped connection is a figure too
            return "no reply (%s)" % type(error).__name__, b""
        finally:
            conn.close()

    def alive(self):
        status, _ = self.request("GET", "/health", timeout=5)
        return status == 200

    def wide_json(self):
        members = ",".join('"%d":0' % (1000000 + i) for i in range(62000))
        raw = ('{"userID":"H","cloudUrl":"%s","orderData":{"sendorder":[1],"wide":{%s}}}' %
               (self.args.cloud_url, members)).encode()
        cpu = cpu_seconds(self.args.pid)
        began = time.perf_counter()
        status, _ = self.request("POST", "/v1/master/signal", raw=raw)
        print("62,000-member signal (%d bytes): status %s in %.3f s, %.2f s of service CPU" %
              (len(raw), status, time.perf_counter() - began, cpu_seconds(self.args.pid) - cpu))

    def cross_site(self):
        self.request("POST", "/v1/register", {"mode": "follower", "userKey": "H", "account": "F",
                                              "cloudUrl": self.args.cloud_url})
        self.request("POST", "/v1/master/signal",
                     {"userID": "H", "cloudUrl": self.args.cloud_url,
                      "orderData": {"deleteOrder": [1]}})
        status, _ = self.request("GET", "/v1/follower/orders?userKey=H&account=F",
                                 headers={"Sec-Fetch-Site": "cross-site"})
        _, left = self.request("GET", "/v1/follower/orders?userKey=H&account=F")
        print("cross-site poll: status %s; the EA's next poll got %d item(s)" %
              (status, len(json.loads(left or b"[]"))))

    def big_answer(self):
        reset_peak(self.args.pid)
        before = int(status_of(self.args.pid)["VmHWM"])
        began = time.perf_counter()
        status, _ = self.request("POST", "/v1/follower/client-info",
                                 {"userID": "H", "clientID": "X",
                                  "cloudUrl": self.args.cloud_url + "hostile/big/"})
        peak = int(status_of(self.args.pid)["VmHWM"])
        print("client-info, cloud answers 64 MiB: status %s in %.2f s, peak resident size "
              "+%.0f MiB" % (status, time.perf_counter() - began, (peak - before) / 1024))

    def trickling_relay(self, signals=500):
        url = self.args.cloud_url + "hostile/trickle/"
        self.request("POST", "/v1/register", {"mode": "follower", "userKey": "T", "account": "F",
                                              "cloudUrl": url})
        statuses = {}
        conn = http.client.HTTPConnection("127.0.0.1", self.args.port, timeout=30)
        most = 0
        for i in range(signals):
            body = json.dumps({"userID": "T", "cloudUrl": url,
                               "orderData": {"sendorder": [{"n": i}]}}).encode()
            try:
                conn.request("POST", "/v1/master/signal", body=body,
                             headers={"Host": "127.0.0.1", "Content-Type": "application/json"})
                reply = conn.getresponse()
                reply.read()
                status = reply.status
            except Exception as error:
                status = "no reply (%s)" % type(error).__name__
                conn.close()
                conn = http.client.HTTPConnection("127.0.0.1", self.args.port, timeout=30)
            statuses[status] = statuses.get(status, 0) + 1
            if not self.pid_alive():
                break
            most = max(most, int(status_of(self.args.pid)["Threads"]))
        conn.close()
        _, queued = self.request("GET", "/v1/follower/orders?userKey=T&account=F")
        print("%d signals, cloud trickling one byte every 0.5 s: replies %s, %d fanned out, "
              "threads at most %d" % (signals, statuses, len(json.loads(queued or b"[]")), most))
        time.sleep(5)
        print("  5 s later: %s" % ("%s threads" % status_of(self.args.pid)["Threads"]
                                   if self.pid_alive() else "the service is gone"))

    def pid_alive(self):
        return os.path.exists("/proc/%d/status" % self.args.pid)

    def registrations(self, count=20000):
        rss = int(status_of(self.args.pid)["VmRSS"])
        codes = {}
        lock = threading.Lock()

        def worker(part):
            conn = http.client.HTTPConnection("127.0.0.1", self.args.port, timeout=30)
            for i in range(part, count, 8):
                body = json.dumps({"mode": "follower", "userKey": "R%d" % (i % 64),
                                   "account": str(i), "cloudUrl": self.args.cloud_url,
                                   "accountServer": "s" * 200}).encode()
                conn.request("POST", "/v1/register", body=body,
                             headers={"Host": "127.0.0.1", "Content-Type": "application/json"})
                reply = conn.getresponse()
                reply.read()
                with lock:
                    codes[reply.status] = codes.get(reply.status, 0) + 1
            conn.close()

        threads = [threading.Thread(target=worker, args=(p,)) for p in range(8)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        began = time.perf_counter()
        _, sessions = self.request("GET", "/v1/sessions")
        took = time.perf_counter() - began
        _, health = self.request("GET", "/health")
        print("%d registrations: answers %s; %s sessions kept; resident size +%.0f MiB; "
              "/v1/sessions %d bytes in %.3f s" %
              (count, codes, json.loads(health).get("sessions"),
               (int(status_of(self.args.pid)["VmRSS"]) - rss) / 1024, len(sessions), took))

    def pipelined(self, bodies, path="/v1/register"):
        """Sends the bodies pipelined on one connection; gives the answers' statuses, in order."""
        wire = b""
        for i, body in enumerate(bodies):
            data = json.dumps(body).encode()
            wire += (b"POST %s HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                     b"Content-Length: %d\r\n%s\r\n" %
                     (path.encode(), len(data),
                      b"Connection: close\r\n" if i + 1 == len(bodies) else b"")) + data
        sock = socket.create_connection(("127.0.0.1", self.args.port), timeout=30)
        sock.sendall(wire)
        answers = b""
        while True:
            more = sock.recv(1 << 16)
            if not more:
                break
            answers += more
        sock.close()
        return [int(answers[at + 9:at + 12]) for at in
                (m.start() for m in re.finditer(rb"HTTP/1\.1 ", answers))]

    def own_key_flood(self, key="BENCH"):
        """612 masters under the configured key (which GET /v1/local_config gives anyone), then
        the user's new follower and master, and the signal of the user's master registered
        before the flood."""
        poll = "/v1/follower/orders?userKey=%s&account=" % key
        before = self.pipelined([{"mode": "master", "userKey": key, "account": "USER-M"},
                                 {"mode": "follower", "userKey": key, "account": "USER-F"}])
        self.request("GET", poll + "USER-F")
        began = time.perf_counter()
        flood = self.pipelined([{"mode": "master", "userKey": key, "account": "FLOOD-%d" % i}
                                for i in range(612)])
        took = time.perf_counter() - began
        after = self.pipelined([{"mode": "follower", "userKey": key, "account": "USER-F2"},
                                {"mode": "master", "userKey": key, "account": "USER-M2"}])
        self.request("GET", poll + "USER-F2")
        status, reply = self.request("POST", "/v1/master/signal", body={
            "userID": key, "accountNumber": "USER-M", "orderData": {"sendorder": [1]}})
        try:
            followers = json.loads(reply).get("local_followers")
        except ValueError:
            followers = None
        got = [len(json.loads(self.request("GET", poll + f)[1] or b"[]")) for f in
               ("USER-F", "USER-F2")]
        print("612 masters under the configured key in %.2f s: answers %s (user's EAs before: %s); "
              "then the user's new follower and master: %s; the signal of the user's master "
              "registered before the flood: %s, local_followers %s, the followers got %s" %
              (took, {c: flood.count(c) for c in sorted(set(flood))}, before, after, status,
               followers, got))

    def shared_queue_flood(self, keys=600, followers=5):
        """An offline follower's 200 signals of 15 KB beside 600 keys of five followers sharing
        one 100 KB signal each."""
        rss = int(status_of(self.args.pid)["VmRSS"])
        bodies = [{"mode": "follower", "userKey": "Q-VICTIM", "account": "F"}]
        bodies += [{"mode": "follower", "userKey": "Q%d" % k, "account": str(a)}
                   for k in range(keys) for a in range(followers)]
        registered = []
        for at in range(0, len(bodies), 500):
            registered += self.pipelined(bodies[at:at + 500])

        def signal(key, n, pad):
            return {"userID": key, "accountNumber": "M", "cloudUrl": self.args.cloud_url,
                    "orderData": {"sendorder": [{"n": n, "pad": "p" * pad}]}}

        victim = self.pipelined([signal("Q-VICTIM", n, 15000) for n in range(200)],
                                "/v1/master/signal")
        flood = []
        for at in range(0, keys, 100):
            flood += self.pipelined([signal("Q%d" % k, 0, 100000) for k in range(at, at + 100)],
                                    "/v1/master/signal")
        grown = (int(status_of(self.args.pid)["VmRSS"]) - rss) / 1024
        _, polled = self.request("GET", "/v1/follower/orders?userKey=Q-VICTIM&account=F")
        print("%d keys x %d followers, one 100 KB signal each, beside an offline follower's 200 "
              "signals of 15 KB: registrations %s, signals %s; resident size +%.0f MiB; the "
              "victim's poll got %d of 200" %
              (keys, followers, {c: registered.count(c) for c in sorted(set(registered))},
               {c: (victim + flood).count(c) for c in sorted(set(victim + flood))}, grown,
               len(json.loads(polled or b"[]"))))

    def huge_config(self):
        with open(self.args.config, "rb") as f:
            original = f.read()
        temp = self.args.config + ".tmp"
        with open(temp, "wb") as f:
            f.write(original.rstrip(b"}") + b',"padding":"' + b"p" * (100 * 1024 * 1024) + b'"}')
        os.replace(temp, self.args.config)
        began = time.perf_counter()
        status, _ = self.request("GET", "/health")
        took = time.perf_counter() - began
        with open(temp, "wb") as f:
            f.write(original)
        os.replace(temp, self.args.config)
        print("/health with a 100 MiB configuration: status %s in %.3f s" % (status, took))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--pid", type=int, required=True)
    parser.add_argument("--cloud-url", required=True)
    parser.add_argument("--config", required=True)
    parser.add_argument("--only", default="",
                        help="findings to run, separated by commas (default: all)")
    args = parser.parse_args()
    bench = Bench(args)
    findings = (bench.wide_json, bench.cross_site, bench.big_answer, bench.huge_config,
                bench.trickling_relay, bench.own_key_flood, bench.shared_queue_flood,
                bench.registrations)
    only = [name for name in args.only.split(",") if name]
    for finding in findings:
        if only and finding.__name__ not in only:
            continue
        if not bench.pid_alive():
            print("the service is gone")
            raise SystemExit(1)
        finding()
    print("service: %s" % ("alive" if bench.pid_alive() and bench.alive() else "GONE"))


if __name__ == "__main__":
    main()
