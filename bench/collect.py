#!/usr/bin/env python3
"""Turns the output of one benchmark script into result lines
  RESULT <id> <ours> <peer> <unit> <goal> <scenario text...>
(goal: "ratio>=X" or "ratio<=X" on ours / peer, "ours<=X", "ours==X", or "-";
"-" also stands for a missing figure). Scripts that print result lines
themselves are passed through; for the others a small reader of their
human-readable output is kept here.
Usage: collect.py PART OUTPUT-FILE  (PART: http, jarvault, dodozadi, live, zip, results)"""
import json
import re
import sys


def result(key, ours, peer, unit, goal, text):
    print(f"RESULT {key} {ours} {peer} {unit} {goal} {text}")


def number(pattern, text, default="-"):
    match = re.search(pattern, text, re.M)
    return match.group(1) if match else default


def http(text):
    for connections, ours, nginx in re.findall(r"^\s*(\d+) connections: ours\s+(\S+)\s+nginx\s+(\S+)", text, re.M):
        result(f"http_hello_{connections}", ours, nginx, "req/s", "ratio>=1",
               f"HTTP server, 15-byte answer, {connections} connections, vs nginx")
    chunks = re.search(r"ours \(TCP_NODELAY\)\s+(\d+)\s+minimal writer: TCP_NODELAY\s+(\d+), Nagle\s+(\d+)", text)
    if chunks:
        ours, nodelay, nagle = chunks.groups()
        result("http_chunks_nodelay", ours, nodelay, "MB/s", "ratio>=0.9",
               "HTTP server, flushed 4096-byte chunks, vs minimal writer (TCP_NODELAY)")
        result("http_chunks_nagle", ours, nagle, "MB/s", "-",
               "HTTP server, flushed 4096-byte chunks, vs minimal writer without TCP_NODELAY")
    held = re.search(r"^ours: (\d+) connections: .*?([\d.]+) KiB each", text, re.M)
    nginx = re.search(r"^nginx workers: \d+ connections: .*?([\d.]+) KiB each", text, re.M)
    if held:
        result("http_idle_connection", held.group(2), nginx.group(1) if nginx else "-", "KiB", "ours<=40",
               f"HTTP server, resident memory per idle keep-alive connection ({held.group(1)} held), vs nginx")


def jarvault(text):
    sections = dict(re.findall(r"^== (jarvault|nginx)\n(.*?)(?=^== |\Z)", text, re.M | re.S))
    ours, peer = sections.get("jarvault", ""), sections.get("nginx", "")
    for connections in ("16", "128"):
        pattern = rf"^GET 1 KiB, {connections} connections: ([\d.]+) requests/s"
        result(f"jarvault_get_small_{connections}", number(pattern, ours), number(pattern, peer), "req/s",
               "ratio>=1", f"jarvault GET of a 1 KiB file, {connections} connections, vs nginx")
    rows = [("get_big", r"^GET (\d+) MiB: (\d+) MiB/s", "ratio>=0.9", "GET of a {} MiB file"),
            ("put_big", r"^PUT (\d+) MiB: (\d+) MiB/s", "ratio>=1", "PUT of a {} MiB file"),
            ("put_big_sha1", r"^PUT (\d+) MiB then its \.sha1: (\d+) MiB/s", "ratio>=1", "PUT of a {} MiB file and its .sha1")]
    for key, pattern, goal, text_form in rows:
        mine, theirs = re.search(pattern, ours, re.M), re.search(pattern, peer, re.M)
        size = mine.group(1) if mine else "?"
        result(f"jarvault_{key}", mine.group(2) if mine else "-", theirs.group(2) if theirs else "-", "MiB/s",
               goal, "jarvault " + text_form.format(size) + ", vs nginx")
    upload = re.search(r"resident (\d+) KiB before, (\d+) KiB at most", ours)
    if upload:
        growth = (int(upload.group(2)) - int(upload.group(1))) / 1024
        result("jarvault_put_memory", f"{growth:.1f}", "-", "MiB", "-", "jarvault resident growth during the PUT (flat: about 0)")
    held = number(r"^jarvault: \d+ connections: .*?([\d.]+) KiB each", text)
    nginx = number(r"^nginx workers: \d+ connections: .*?([\d.]+) KiB each", text)
    result("jarvault_idle_connection", held, nginx, "KiB", "ours<=40",
           "jarvault resident memory per held keep-alive connection, vs nginx")


def dodozadi(text):
    file_line = re.search(r"^dodozadi\s+(\d+)\s+minimal writer\s+(\d+)\s+nginx\s+(\d+)", text, re.M)
    size = number(r"^== (\d+) MiB file", text, "?")
    if file_line:
        ours, minimal, nginx = file_line.groups()
        result("stream_file", ours, minimal, "MB/s", "ratio>=0.9",
               f"dodozadi file streaming, {size} MiB, vs minimal writer (TCP_NODELAY, as ours)")
        nagle = number(r"^minimal writer without TCP_NODELAY (\d+)", text)
        result("stream_file_nagle", ours, nagle, "MB/s", "-",
               f"dodozadi file streaming, {size} MiB, vs minimal writer without TCP_NODELAY")
        result("stream_file_nginx", ours, nginx, "MB/s", "-", f"dodozadi file streaming, {size} MiB, vs nginx 4 KiB chunked")
    cat_section = text.split("== cat of", 1)[1] if "== cat of" in text else ""
    cat_line = re.search(r"^dodozadi\s+(\d+)\s+minimal writer\s+(\d+)", cat_section, re.M)
    if cat_line:
        result("stream_cat", *cat_line.groups(), "MB/s", "ratio>=0.9",
               f"dodozadi command streaming (cat), {size} MiB, vs minimal writer through a pipe")
    fields = r"resident ([\d.]+) MiB, threads (\d+), descriptors (\d+), children (\d+)"
    before = re.search(r"^before: " + fields, text, re.M)
    peak = re.search(r"^(\d+) streams, peak: " + fields, text, re.M)
    after = re.search(r"^after they ended: " + fields, text, re.M)
    if before and peak and after:
        count = peak.group(1)
        b = [float(v) for v in before.groups()]
        p = [float(v) for v in peak.groups()[1:]]
        a = [float(v) for v in after.groups()]
        name = f"dodozadi, {count} slow command streams"
        result("slow_streams_memory", f"{p[0]:.1f}", "-", "MiB", "ours<=150", f"{name}: resident memory at the peak (idle: {b[0]:.1f})")
        result("slow_streams_threads_left", int(a[1] - b[1]), "-", "threads", "ours==0", f"{name}: threads left once they end")
        result("slow_streams_fds_left", int(a[2] - b[2]), "-", "descriptors", "ours==0", f"{name}: descriptors left once they end")
        result("slow_streams_children_left", int(a[3] - b[3]), "-", "processes", "ours==0", f"{name}: children left once they end")


def live(text):
    def microseconds(value):
        amount, unit = re.match(r"([\d.]+)(us|ms|s)", value).groups()
        return f"{float(amount) * {'us': 1, 'ms': 1e3, 's': 1e6}[unit]:.0f}"
    runs = {(server, connections): (rps, p99) for server, connections, rps, p99 in
            re.findall(r"^(dodozadi|nginx)\s+(\d+) connections\s+([\d.]+) req/s\s+p99 (\S+)", text, re.M)}
    for connections in ("16", "128"):
        ours, peer = runs.get(("dodozadi", connections)), runs.get(("nginx", connections))
        if not ours or not peer:
            continue
        result(f"live_{connections}", f"{float(ours[0]):.0f}", f"{float(peer[0]):.0f}", "req/s", "ratio>=1",
               f"dodozadi /live, {connections} connections, vs nginx return 200")
        result(f"live_{connections}_p99", microseconds(ours[1]), microseconds(peer[1]), "us", "ratio<=1",
               f"dodozadi /live p99 latency, {connections} connections, vs nginx")


def zip_converter(path):
    """Google Benchmark's JSON: the least CPU time per iteration of each
    benchmark over its repetitions, as MB/s of content."""
    with open(path) as report:
        runs = json.load(report)["benchmarks"]
    best = {}
    for run in runs:
        if run.get("run_type") != "iteration" or "bytes_per_second" not in run:
            continue
        content_bytes = run["bytes_per_second"] * run["real_time"] / 1e3  # times are in milliseconds
        speed = content_bytes / (run["cpu_time"] / 1e3) / 1e6
        name = run["run_name"].removesuffix("/real_time")  # "BM_Converter/workers:1/real_time"
        best[name] = max(best.get(name, 0), speed)
    # CPU time is the calling thread's, so only the one-worker run compares.
    if "BM_Converter/workers:1" in best and "BM_Encoders" in best:
        result("zip_converter", f"{best['BM_Converter/workers:1']:.1f}", f"{best['BM_Encoders']:.1f}", "MB/s",
               "ratio>=0.95", "Tagged print to zip converter in process, one worker (CPU time), vs its encoders alone")


def main():
    part, path = sys.argv[1], sys.argv[2]
    if part == "zip":
        zip_converter(path)
        return
    with open(path, errors="replace") as output:
        text = output.read()
    passed = [line for line in text.splitlines() if line.startswith("RESULT ")]
    if passed or part == "results":
        print("\n".join(passed))
        return
    {"http": http, "jarvault": jarvault, "dodozadi": dodozadi, "live": live}[part](text)


if __name__ == "__main__":
    main()
