#!/usr/bin/env python3
"""Opens N keep-alive connections to 127.0.0.1:PORT, makes one request on
each, then holds them while printing the server's resident memory growth per
connection, summed over its processes. Usage: hold_connections.py PORT PIDS N PATH
(PIDS separated by commas)"""
import socket
import sys
import time


def resident_kib(pids):
    total = 0
    for pid in pids:
        with open(f"/proc/{pid}/status") as status:
            for line in status:
                if line.startswith("VmRSS:"):
                    total += int(line.split()[1])
    return total


def main():
    port, count, path = int(sys.argv[1]), int(sys.argv[3]), sys.argv[4]
    pid = [int(p) for p in sys.argv[2].split(",")]
    request = f"GET {path} HTTP/1.1\r\nHost: localhost\r\n\r\n".encode()
    before = resident_kib(pid)
    connections = []
    for _ in range(count):
        connection = socket.create_connection(("127.0.0.1", port))
        connection.sendall(request)
        connections.append(connection)
    for connection in connections:
        connection.recv(65536)
    time.sleep(1)
    after = resident_kib(pid)
    print(f"{count} connections: {after - before} KiB more resident, {(after - before) / count:.1f} KiB each")
    for connection in connections:
        connection.close()


if __name__ == "__main__":
    main()
