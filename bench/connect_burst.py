#!/usr/bin/env python3
"""N connections opened at once, as every EA reconnects after a restart of the service: each
connects, sends one GET and reads its answer. Prints one line: the seconds until all were
connected and until all were answered, the failures, and what the kernel counted meanwhile
(SYNs sent again, connections the listen queue had no room for).

  connect_burst.py --port P --path /v1/... --connections 4000
"""
import argparse
import selectors
import socket
import time


def tcp_counters():
    with open("/proc/net/netstat") as f:
        lines = f.read().splitlines()
    for names, values in zip(lines[::2], lines[1::2]):
        if names.startswith("TcpExt:"):
            return dict(zip(names.split()[1:], map(int, values.split()[1:])))
    return {}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--path", default="/")
    parser.add_argument("--connections", type=int, default=4000)
    parser.add_argument("--timeout", type=float, default=10)
    args = parser.parse_args()
    request = f"GET {args.path} HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n".encode()
    before = tcp_counters()
    selector = selectors.DefaultSelector()
    start = time.monotonic()
    sockets = []
    for _ in range(args.connections):
        s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        s.setblocking(False)
        s.connect_ex(("127.0.0.1", args.port))
        selector.register(s, selectors.EVENT_WRITE, "connecting")
        sockets.append(s)
    connected = answered = failed = 0
    connected_at = answered_at = None
    deadline = start + args.timeout
    while connected + failed < len(sockets) or answered + failed < len(sockets):
        now = time.monotonic()
        if now > deadline:
            break
        for key, _ in selector.select(timeout=deadline - now):
            s = key.fileobj
            if key.data == "connecting":
                if s.getsockopt(socket.SOL_SOCKET, socket.SO_ERROR) != 0:
                    failed += 1
                    selector.unregister(s)
                    continue
                connected += 1
                if connected + failed == len(sockets):
                    connected_at = time.monotonic() - start
                s.send(request)
                selector.modify(s, selectors.EVENT_READ, "waiting")
            else:
                data = s.recv(4096)
                selector.unregister(s)
                if data.startswith(b"HTTP/1.1 200"):
                    answered += 1
                    if answered + failed == len(sockets):
                        answered_at = time.monotonic() - start
                else:
                    failed += 1
    after = tcp_counters()
    for s in sockets:
        s.close()
    failed += len(sockets) - answered - failed
    delta = {k: after.get(k, 0) - before.get(k, 0) for k in ("TCPSynRetrans", "ListenOverflows", "ListenDrops")}
    print(f"connected_s={connected_at if connected_at is not None else -1:.3f} "
          f"answered_s={answered_at if answered_at is not None else -1:.3f} failures={failed} "
          f"syn_retransmits={delta['TCPSynRetrans']} listen_overflows={delta['ListenOverflows']}")


if __name__ == "__main__":
    main()
