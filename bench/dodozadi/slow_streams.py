#!/usr/bin/env python3
"""Holds N command streams of dodozadi open, each client reading 1 KiB a
second, and prints the service's resident memory, threads, descriptors and
children while they run and after they have ended.
Usage: slow_streams.py PORT PID N TARGET SECONDS"""
import os
import socket
import sys
import time


def counts(pid):
    resident = 0
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("VmRSS:"):
                resident = int(line.split()[1])
    threads = len(os.listdir(f"/proc/{pid}/task"))
    descriptors = len(os.listdir(f"/proc/{pid}/fd"))
    children = 0
    for task in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{task}/children") as listed:
                children += len(listed.read().split())
        except FileNotFoundError:
            pass  # the thread ended meanwhile
    return resident, threads, descriptors, children


def show(label, values):
    resident, threads, descriptors, children = values
    print(f"{label}: resident {resident / 1024:.1f} MiB, threads {threads}, "
          f"descriptors {descriptors}, children {children}", flush=True)


def main():
    port, pid, count, target, seconds = (int(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3]),
                                         sys.argv[4], int(sys.argv[5]))
    request = f"GET {target} HTTP/1.1\r\nHost: localhost\r\n\r\n".encode()
    before = counts(pid)
    show("before", before)
    clients = []
    for _ in range(count):
        client = socket.socket()
        # A small receive buffer keeps the reading pace close to 1 KiB/s.
        client.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        client.connect(("127.0.0.1", port))
        client.sendall(request)
        client.setblocking(False)
        clients.append(client)
    peak = before
    for _ in range(seconds):
        started = time.monotonic()
        for client in clients:
            try:
                client.recv(1024)
            except BlockingIOError:
                pass
        now = counts(pid)
        peak = max(peak, now)
        time.sleep(max(0.0, 1.0 - (time.monotonic() - started)))
    show(f"{count} streams, peak", peak)
    for client in clients:
        client.close()
    # The programs meet a broken pipe and the requests end; give them time.
    for _ in range(300):
        after = counts(pid)
        if after[1:] <= before[1:]:
            break
        time.sleep(0.1)
    show("after they ended", counts(pid))


if __name__ == "__main__":
    main()
