#!/usr/bin/env python3
"""Holds N downloads whose clients read nothing (a 4 KiB receive buffer each)
and prints the server's proportional set size per connection (summed over
its processes) and its threads while they are held, once the server has
settled: its streams have filled their sockets and it uses less than 5% of a
CPU (60 s at most), and 3 s more have passed, so that threads left idle by
the burst of connections (2 s at most) have ended.
Usage: slow_downloads.py PORT PIDS N TARGET [HOLD]   (PIDS separated by commas;
HOLD: seconds to go on holding them after the figures)
Prints: "pss_kib_per_connection=X threads=Y settled_s=Z" """
import os
import socket
import sys
import time


def pss_kib(pids):
    total = 0
    for pid in pids:
        with open(f"/proc/{pid}/smaps_rollup") as rollup:
            for line in rollup:
                if line.startswith("Pss:"):
                    total += int(line.split()[1])
    return total


def cpu_seconds(pids):
    ticks = 0
    for pid in pids:
        with open(f"/proc/{pid}/stat") as stat:
            fields = stat.read().rsplit(")", 1)[1].split()
        ticks += int(fields[11]) + int(fields[12])  # utime, stime
    return ticks / os.sysconf("SC_CLK_TCK")


def settle(pids, started):
    """Waits until the servers use under 5% of a CPU over a second."""
    before = cpu_seconds(pids)
    while time.monotonic() - started < 60:
        time.sleep(1)
        now = cpu_seconds(pids)
        if now - before < 0.05:
            break
        before = now
    return time.monotonic() - started


def threads(pids):
    return sum(len(os.listdir(f"/proc/{pid}/task")) for pid in pids)


def main():
    port, count, target = int(sys.argv[1]), int(sys.argv[3]), sys.argv[4]
    pids = [int(p) for p in sys.argv[2].split(",")]
    request = f"GET {target} HTTP/1.1\r\nHost: localhost\r\n\r\n".encode()
    before = pss_kib(pids)
    started = time.monotonic()
    clients = []
    for _ in range(count):
        client = socket.socket()
        client.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        client.connect(("127.0.0.1", port))
        client.sendall(request)
        clients.append(client)
    settled = settle(pids, started)
    time.sleep(3)
    held = pss_kib(pids)
    print(f"pss_kib_per_connection={(held - before) / count:.1f} threads={threads(pids)} settled_s={settled:.0f}",
          flush=True)
    time.sleep(float(sys.argv[5]) if len(sys.argv) > 5 else 0)
    for client in clients:
        client.close()


main()
