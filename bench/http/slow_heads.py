#!/usr/bin/env python3
"""Opens N connections to 127.0.0.1:PORT that each send one byte of a request
head every second for SECONDS seconds, while one other client makes ordinary
requests; prints the server's resident memory growth and that client's
latencies. Usage: slow_heads.py PORT PID N SECONDS"""
import socket
import statistics
import sys
import time

HEAD = b"GET / HTTP/1.1\r\nHost: localhost\r\nX-Slow: " + b"s" * 4096


def resident_kib(pid):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def timed_request(connection):
    start = time.perf_counter()
    connection.sendall(b"GET / HTTP/1.1\r\nHost: localhost\r\n\r\n")
    answer = b""
    while not answer.endswith(b"Hello, World!\r\n"):
        answer += connection.recv(4096)
    return (time.perf_counter() - start) * 1000


def main():
    port, pid, count, seconds = (int(argument) for argument in sys.argv[1:5])
    other = socket.create_connection(("127.0.0.1", port))
    alone = [timed_request(other) for _ in range(200)]
    before = resident_kib(pid)
    slow = [socket.create_connection(("127.0.0.1", port)) for _ in range(count)]
    latencies = []
    peak = before
    for second in range(seconds):
        tick = time.monotonic()
        for connection in slow:
            connection.send(HEAD[second:second + 1])
        while time.monotonic() - tick < 1:
            latencies.append(timed_request(other))
            time.sleep(0.01)
        peak = max(peak, resident_kib(pid))
    print(f"{count} slow heads for {seconds} s: {peak - before} KiB more resident at most "
          f"({(peak - before) / count:.2f} KiB each)")
    for name, sample in (("alone", alone), ("beside them", latencies)):
        sample.sort()
        print(f"other client {name}: median {statistics.median(sample):.3f} ms, "
              f"p99 {sample[int(len(sample) * 0.99)]:.3f} ms, max {sample[-1]:.3f} ms ({len(sample)} requests)")
    for connection in slow:
        connection.close()


if __name__ == "__main__":
    main()
