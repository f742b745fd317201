#!/usr/bin/env python3
"""Hostile callers against one running service, one finding after another, with figures: for
bench/hostile.sh, which starts the service and the fake cloud. Works against any build, so the
same run gives the figures before and after a change. Only the Python standard library.
"""
import argparse
import http.client
import json
import os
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
    args = parser.parse_args()
    bench = Bench(args)
    for finding in (bench.wide_json, bench.cross_site, bench.big_answer, bench.huge_config,
                    bench.trickling_relay, bench.registrations):
        if not bench.pid_alive():
            print("the service is gone")
            raise SystemExit(1)
        finding()
    print("service: %s" % ("alive" if bench.pid_alive() and bench.alive() else "GONE"))


if __name__ == "__main__":
    main()
