#!/usr/bin/python3
"""Writes bench/report.md and its charts from the result lines of one run
(see collect.py for their form). Run with Debian's python3, which has
matplotlib (python3-matplotlib).
Usage: report.py RESULTS OUT-DIR FAILED-PARTS MACHINE-LINES..."""
import math
import sys
import textwrap

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402


def parse(path):
    rows = []
    with open(path) as results:
        for line in results:
            fields = line.rstrip("\n").split(" ", 6)
            if len(fields) == 7 and fields[0] == "RESULT":
                rows.append(dict(zip(("key", "ours", "peer", "unit", "goal", "text"), fields[1:])))
    return rows


def value(text):
    try:
        return float(text)
    except ValueError:
        return math.nan


def ratio(row):
    ours, peer = value(row["ours"]), value(row["peer"])
    return ours / peer if peer and not math.isnan(ours) and not math.isnan(peer) else math.nan


def goal_met(row):
    """True or False against the goal, None when there is none or a figure is missing."""
    goal = row["goal"]
    for prefix, subject in (("ratio", ratio(row)), ("ours", value(row["ours"]))):
        if not goal.startswith(prefix) or math.isnan(subject):
            continue
        operator, limit = goal[len(prefix):len(prefix) + 2], float(goal[len(prefix) + 2:])
        return {">=": subject >= limit, "<=": subject <= limit, "==": subject == limit}[operator]
    return None


def goal_text(goal):
    if goal == "-":
        return "—"
    if goal.startswith("ratio"):
        return "ratio " + goal[5:].replace(">=", "≥ ").replace("<=", "≤ ")
    return goal[4:].replace("<=", "≤ ").replace("==", "= ")


def figure(text):
    number = value(text)
    if math.isnan(number):
        return "—"
    return f"{number:,.0f}" if abs(number) >= 100 else f"{number:g}"


def ratio_chart(rows, path):
    # Figures with a budget of their own are in the budget chart instead.
    shown = [row for row in rows if not math.isnan(ratio(row)) and not row["goal"].startswith("ours")]
    fig, axes = plt.subplots(figsize=(11, 0.5 * len(shown) + 1.2))
    colours = {True: "#3a923a", False: "#c0392b", None: "#8c8c8c"}
    labels = [textwrap.fill(row["text"], 60) for row in shown]
    ratios = [ratio(row) for row in shown]
    positions = range(len(shown))[::-1]
    axes.barh(list(positions), [min(r, 3) for r in ratios], color=[colours[goal_met(row)] for row in shown])
    for position, row, r in zip(positions, shown, ratios):
        axes.text(min(r, 3) + 0.02, position, f"{r:.2f}", va="center", fontsize=8)
        if row["goal"].startswith("ratio"):
            limit = float(row["goal"][7:])
            axes.plot([limit, limit], [position - 0.4, position + 0.4], color="black", linewidth=1.5)
    axes.axvline(1, color="#555555", linewidth=0.8, linestyle=":")
    axes.set_yticks(list(positions), labels, fontsize=8)
    axes.set_xlim(0, 3.3)
    axes.set_xlabel("ours / peer; black tick: goal (green met, red missed, grey none); bars cut at 3")
    axes.set_title("Ours against the peer of each scenario")
    fig.tight_layout()
    fig.savefig(path, dpi=110)
    plt.close(fig)


def budget_chart(rows, path):
    shown = [row for row in rows if row["goal"].startswith("ours<=") and not math.isnan(value(row["ours"]))]
    if not shown:
        return False
    fig, axes = plt.subplots(figsize=(11, 0.5 * len(shown) + 1.2))
    positions = range(len(shown))[::-1]
    shares = [100 * value(row["ours"]) / float(row["goal"][6:]) for row in shown]
    axes.barh(list(positions), shares, color=["#3a923a" if goal_met(row) else "#c0392b" for row in shown])
    for position, row, share in zip(positions, shown, shares):
        axes.text(share + 1, position, f"{row['ours']} of {row['goal'][6:]} {row['unit']}", va="center", fontsize=8)
    axes.axvline(100, color="black", linewidth=1)
    axes.set_yticks(list(positions), [textwrap.fill(row["text"], 60) for row in shown], fontsize=8)
    axes.set_xlim(0, max(shares + [100]) * 1.35)
    axes.set_xlabel("share of the goal's budget used, %")
    axes.set_title("Memory against its budget")
    fig.tight_layout()
    fig.savefig(path, dpi=110)
    plt.close(fig)
    return True


def main():
    results, out_dir, failed = sys.argv[1], sys.argv[2], sys.argv[3]
    machine = sys.argv[4:]
    rows = parse(results)
    ratio_chart(rows, f"{out_dir}/report-ratios.png")
    has_budget = budget_chart(rows, f"{out_dir}/report-memory.png")
    met = [goal_met(row) for row in rows]
    lines = ["# Benchmark report", "",
             "Written by `make bench` (bench/run-all) from one run: every figure stands beside its peer's "
             "figure from the same run on the same machine.", ""]
    lines += [f"- {line}" for line in machine]
    lines += [f"- Goals met: {met.count(True)} of {met.count(True) + met.count(False)} "
              f"({met.count(None)} figures without a goal or with a figure missing)"]
    if failed.strip():
        lines += [f"- Parts that failed or were skipped: {failed.strip()} (see bench/report.log)"]
    lines += ["", "| Scenario | Ours | Peer | Unit | Ratio | Goal | Met |", "|---|---:|---:|---|---:|---|---|"]
    for row, ok in zip(rows, met):
        r = ratio(row)
        lines.append(f"| {row['text']} | {figure(row['ours'])} | {figure(row['peer'])} | {row['unit']} | "
                     f"{'—' if math.isnan(r) else f'{r:.2f}'} | {goal_text(row['goal'])} | "
                     f"{ {True: 'yes', False: '**no**', None: '—'}[ok] } |")
    lines += ["", "![Ours against the peer of each scenario](report-ratios.png)", ""]
    if has_budget:
        lines += ["![Memory against its budget](report-memory.png)", ""]
    lines += ["How the figures are taken: servers and load tools run on 127.0.0.1, pinned to separate CPUs with "
              "taskset where the script does so; throughput is the best of a few downloads; the raw output of "
              "every script is in bench/report.log. Ratios are ours / peer, so for latency, memory and archive "
              "size lower is better.", ""]
    with open(f"{out_dir}/report.md", "w") as report:
        report.write("\n".join(lines))


if __name__ == "__main__":
    main()
