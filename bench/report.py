#!/usr/bin/env python3
"""Writes RESULTS.md and the growth charts from the benchmark's data files.

Reads <compiler>/run<N>.tsv and run<N>-<variant>.tsv of every compiler and run in the data
folder (lines written by
zrk_bench: rows against their limits, what each plugin's limits hold, loads and first calls),
takes for each row and compiler the median of the runs with their range, and draws each growth
series with gnuplot. Every row, reading and plugin comes from the data, that is from the
plugins' benchmark parts. Prints the summary; a ratio to the limit above the threshold without a
reading is flagged (in the output and in RESULTS.md), not failed.
"""

import argparse
import datetime
import math
import os
import platform
import re
import statistics
import subprocess
import sys

LIMIT_THRESHOLD = 1.15  # plugin / limit above this needs a reading beside the figure
LOAD_THRESHOLD = 1.2

LIMIT_FIELDS = ["name", "plugin", "limit", "direct", "to_limit", "to_direct", "batch", "series",
                "x", "reading"]
NUMBERS = ["plugin", "limit", "direct", "to_limit", "to_direct", "batch", "x"]
NAMES = {"gcc": "GCC", "clang": "Clang"}


def number(text):
    try:
        return float(text)
    except ValueError:
        return math.nan


class Runs:
    """One compiler's runs: rows by name in order, each with one entry per run."""

    def __init__(self, folder, runs):
        self.order, self.rows, self.loads, self.firsts = [], {}, {}, {}
        self.holds, self.missing, self.machine, self.trivial = {}, [], None, None
        for run in range(1, runs + 1):
            # The run's main process, then its variants' processes (run<N>-<variant>.tsv).
            paths = [os.path.join(folder, f"run{run}.tsv")]
            if os.path.isdir(folder):
                paths += sorted(os.path.join(folder, f) for f in os.listdir(folder)
                                if f.startswith(f"run{run}-") and f.endswith(".tsv"))
            for path in paths:
                if not os.path.exists(path):
                    continue
                with open(path, encoding="utf-8", errors="replace") as data:
                    for line in data:
                        self.take(line.rstrip("\r\n").split("\t"))

    def take(self, fields):
        kind, rest = fields[0], fields[1:]
        if kind == "limit":
            row = dict(zip(LIMIT_FIELDS, rest + [""] * len(LIMIT_FIELDS)))
            for key in NUMBERS:
                row[key] = number(row[key])
            if row["name"] not in self.rows:
                self.order.append(row["name"])
                self.rows[row["name"]] = []
            self.rows[row["name"]].append(row)
        elif kind == "holds":
            self.holds[rest[0]] = rest[1]
        elif kind == "load":
            self.loads.setdefault(rest[0], []).append([number(v) for v in rest[1:]])
        elif kind == "first":
            entry = self.firsts.setdefault(rest[0], {"method": rest[1], "runs": [], "note": ""})
            entry["runs"].append([number(v) for v in rest[2:7]])
            entry["note"] = rest[7] if len(rest) > 7 else ""
        elif kind == "dll":
            self.trivial = number(rest[1])
        elif kind == "machine":
            self.machine = rest
        elif kind == "missing" and rest[0] not in self.missing:
            self.missing.append(rest[0])

    def spread(self, name, key):
        return spread([r[key] for r in self.rows.get(name, [])])


def spread(values):
    values = [v for v in values if not math.isnan(v)]
    if not values:
        return None
    return statistics.median(values), min(values), max(values)


def fmt(value, digits=1):
    if value is None or (isinstance(value, float) and math.isnan(value)):
        return "-"
    return f"{value:,.{digits}f}"


def fmt_spread(s, digits=2):
    if s is None:
        return "-"
    return f"{s[0]:.{digits}f} [{s[1]:.{digits}f}-{s[2]:.{digits}f}]"


def med(s):
    return s[0] if s else None


def growth_of(points):
    """Constant, linear or worse, from the distance to the limit at the smallest and largest x."""
    points = [(x, v, total) for x, v, total in points if v is not None and total is not None]
    if len(points) < 2:
        return "?"
    (x0, v0, _), (x1, v1, total1) = points[0], points[-1]
    noise = 0.03 * total1  # what a few per cent of the whole call hides
    if v1 - v0 <= max(0.5 * abs(v0), noise):
        return "constant"
    if v0 <= 0:
        return "linear or worse"
    slope = math.log(v1 / v0) / math.log(x1 / x0)
    return "linear" if slope <= 1.2 else f"worse than linear (slope {slope:.1f})"


def slug(text):
    return re.sub(r"[^a-z0-9]+", "_", text.lower()).strip("_")


def machine_lines(machine):
    cpu = "?"
    try:
        with open("/proc/cpuinfo", encoding="utf-8") as info:
            for line in info:
                if line.startswith("model name"):
                    cpu = line.split(":", 1)[1].strip()
                    break
    except OSError:
        pass
    system = platform.platform()
    try:
        with open("/etc/os-release", encoding="utf-8") as release:
            for line in release:
                if line.startswith("PRETTY_NAME="):
                    system = line.split("=", 1)[1].strip().strip('"')
    except OSError:
        pass
    try:
        wine = subprocess.run(["wine", "--version"], capture_output=True, text=True,
                              check=False).stdout.strip()
    except OSError:
        wine = "?"
    seen = f"; the benchmark saw {machine[0]} processors, {machine[1]}" if machine else ""
    return [f"- Machine: {os.cpu_count()} cores (`nproc`), {cpu}, {system}, {wine}{seen}.",
            f"- Linux {platform.release()}, {platform.machine()}."]


def draw(series, columns, points, out):
    """One SVG per series: each compiler's plugin and limit and the direct side, ns by x."""
    data_path = os.path.join(out, f"{slug(series)}.dat")
    svg = f"{slug(series)}.svg"
    with open(data_path, "w", encoding="utf-8") as data:
        data.write("# x " + " ".join(slug(c) for c in columns) + " (ns per call)\n")
        for p in points:
            data.write(" ".join(f"{v:.3f}" if v is not None else "NaN" for v in p) + "\n")
    x_name = series.rsplit(" by ", 1)[-1]
    plots = ", ".join(f"'{data_path}' using 1:{i + 2} with linespoints title '{c}'"
                      for i, c in enumerate(columns))
    script = f"""
set terminal svg size 720,420 dynamic font 'sans,12'
set output '{os.path.join(out, svg)}'
set title '{series}'
set logscale x
set xlabel '{x_name}'
set ylabel 'ns per call'
set key left top
set grid
set datafile missing 'NaN'
plot {plots}
"""
    result = subprocess.run(["gnuplot"], input=script, text=True, capture_output=True,
                            check=False)
    os.remove(data_path)
    if result.returncode != 0:
        print(f"report: gnuplot failed for {series}: {result.stderr.strip()}", file=sys.stderr)
        return None
    # No build paths in the committed picture.
    path = os.path.join(out, svg)
    with open(path, encoding="utf-8") as picture:
        text = picture.read()
    with open(path, "w", encoding="utf-8") as picture:
        picture.write(text.replace(data_path, f"{slug(series)}.dat"))
    return svg


# Why GCC's DLLs load slower than Clang's, the trivial plugin's as much as any: found by tracing
# the probe's system calls under Wine (strace -f) for the two trivial plugins.
LOAD_READING = (
    "The difference is the runtime's start-up, not the sections, relocations or imports (GCC's "
    "few more sections are each mapped with a call or two of some microseconds, neither image "
    "is relocated, both import KERNEL32 and msvcrt alone, and a GCC DLL linked at Clang's image "
    "base loads as slowly): GCC links its "
    "`crtbegin.o`, whose `__gcc_register_frame` registers the DLL's unwind tables at "
    "`DLL_PROCESS_ATTACH` and first calls `GetModuleHandleA(\"libgcc_s_dw2-1.dll\")` to find a "
    "shared libgcc. Wine answers a name that no loaded module has by searching the DLL path on "
    "disk: the program's folder, `system32` (some 800 files), `system`, `windows`, the current "
    "folder and `PATH`, each listed and compared without case, which is most of a millisecond "
    "per DLL here. Clang's driver links the same mingw-w64 CRT without `crtbegin.o`, so its "
    "DLLs make no such call. On Windows that call is a walk of the loaded modules and costs "
    "little.")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--data", required=True, help="folder with <compiler>/run<N>.tsv")
    parser.add_argument("--compilers", default="gcc,clang")
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--out", required=True)
    parser.add_argument("--command", default="bench/run.sh")
    parser.add_argument("--commit", default="?")
    parser.add_argument("--framework-tree", default="?")
    parser.add_argument("--plugins-tree", default="?")
    parser.add_argument("--seconds", default="?")
    args = parser.parse_args()
    compilers = [c for c in args.compilers.split(",") if c]
    runs = {c: Runs(os.path.join(args.data, c), args.runs) for c in compilers}
    order = []
    for c in compilers:
        order += [n for n in runs[c].order if n not in order]
    if not order:
        print("report: no rows in the data", file=sys.stderr)
        return 1
    first = runs[compilers[0]]

    md = ["# What the plugins cost over calling Windows directly", "",
          "Written by `bench/run.sh` from the runs' data (`bench/report.py`); do not edit.", ""]
    md += [f"- Command: `{args.command}`, {args.runs} runs of each compiler's build, alternating, "
           f"{args.seconds} s in all (the builds not counted).",
           f"- Measured: commit `{args.commit}`, framework/ tree `{args.framework_tree}`, "
           f"plugins/ tree `{args.plugins_tree}`. The test `bench_results_match` fails once "
           "either tree differs: run `bench/run.sh` again.",
           f"- Date: {datetime.datetime.now(datetime.timezone.utc):%Y-%m-%d %H:%M} UTC."]
    md += machine_lines(first.machine)
    summary, flagged = [], []
    missing = sorted({m for c in compilers for m in runs[c].missing})
    if missing:
        md += [f"- **Without a benchmark part:** {', '.join(missing)}."]
        flagged += [f"no benchmark part: {m}" for m in missing]

    names = [NAMES.get(c, c) for c in compilers]
    md += ["", "## Each call against its limit", "",
           "On the benchmark's own lean host (`bench/lean_host.h`: strings, objects and memory "
           "blocks as small reference-counted records, classes read from their records word by "
           "word, no checks, no locks, no tables of live handles), three sides per row in rounds "
           "of batches, the side going first moving on every round:", "",
           "- *plugin*: the plugin's registered function, called as the host's compiled code "
           "calls it, with what it returns released by the caller;",
           "- *limit*: the work the call must do (the Windows call, the buffers, host calls and "
           "ClassData reads and writes it requires, host functions called through bound "
           "addresses as a plugin calls them) plus a call of the same signature into "
           "`zrk_floor_plugin.dll`, the framework and a class whose functions do nothing, built "
           "with the plugins' flags (`bench/floor_plugin.cpp`): the least any plugin could cost;",
           "- *direct*: the Windows call alone (or the host's functions alone where there is "
           "none).", "",
           "Each compiler's build runs whole: its plugins, its floor plugin and its benchmark "
           "program. ns per call are medians of a run's rounds (time-stamp counter, calibrated "
           "against the performance counter), then the median of the runs; the ratios are "
           "medians of each round's ratio, then the median of the runs [range over the runs]. "
           f"A ratio to the limit above {LIMIT_THRESHOLD} has its reading beside it. The rows and "
           "their limits are each plugin's benchmark part, `tests/<plugin>/<plugin>_bench.cpp`.",
           ""]
    head = "| row |"
    rule = "|---|"
    for n in names:
        head += f" {n} plugin ns | {n} limit ns | {n} plugin / limit |"
        rule += "---:|---:|---|"
    head += f" direct ns ({names[0]}) | reading |"
    rule += "---:|---|"
    md += [head, rule]
    for name in order:
        line = f"| {name} |"
        over = False
        reading = ""
        for c in compilers:
            r = runs[c]
            to_limit = r.spread(name, "to_limit")
            line += (f" {fmt(med(r.spread(name, 'plugin')))} | {fmt(med(r.spread(name, 'limit')))}"
                     f" | {fmt_spread(to_limit)} |")
            over = over or (to_limit is not None and to_limit[0] > LIMIT_THRESHOLD)
            summary.append(f"{NAMES.get(c, c) + ' ' + name[:52]:<62} {fmt_spread(to_limit):>22}")
            for entry in r.rows.get(name, []):
                reading = reading or entry["reading"]
        if over and not reading:
            flagged.append(name)
            reading = "**No reading yet.**"
        line += f" {fmt(med(first.spread(name, 'direct')))} | {reading if over else ''} |"
        md.append(line)
    md += ["", "What each limit holds, by plugin:", ""]
    md += [f"- **{dll}**: {text}" for dll, text in first.holds.items()]
    md.append("")

    # Growth series.
    series_names = []
    for name in order:
        for c in compilers:
            for entry in runs[c].rows.get(name, [])[:1]:
                if entry["series"] and entry["series"] not in series_names:
                    series_names.append(entry["series"])
    growth_lines = []
    if series_names:
        md += ["## How costs grow", "",
               "Rows of the table above that form a series: the same call as something grows "
               "(the entries of a section, the live instances). *own* is plugin - limit, the "
               "plugin's distance from its limit.", ""]
    for s in series_names:
        rows = [n for n in order
                if any(e["series"] == s for c in compilers for e in runs[c].rows.get(n, [])[:1])]
        rows.sort(key=lambda n: med(first.spread(n, "x")) or 0)
        columns = [f"{n} {side}" for n in names for side in ("plugin", "limit")] + ["direct"]
        points, table = [], []
        head = "| x |" + "".join(f" {n} plugin ns | {n} limit ns | {n} own ns |" for n in names)
        head += " direct ns |"
        table += [head, "|---:|" + "---:|---:|---:|" * len(names) + "---:|"]
        growth = {}
        for n in rows:
            x = med(first.spread(n, "x"))
            point = [x]
            line = f"| {fmt(x, 0)} |"
            for c in compilers:
                p = med(runs[c].spread(n, "plugin"))
                lim = med(runs[c].spread(n, "limit"))
                own = p - lim if p is not None and lim is not None else None
                point += [p, lim]
                line += f" {fmt(p)} | {fmt(lim)} | {fmt(own)} |"
                growth.setdefault(c, []).append((x, own, p))
            direct = med(first.spread(n, "direct"))
            point.append(direct)
            points.append(point)
            table.append(line + f" {fmt(direct)} |")
        svg = draw(s, columns, points, args.out)
        line = f"{s}: the plugin's distance from its limit " + ", ".join(
            f"{NAMES.get(c, c)} {growth_of(growth[c])}" for c in compilers)
        growth_lines.append(line)
        md += [f"### {s}", "", f"**{line}.**", ""]
        if svg:
            md += [f"![{s}]({svg})", ""]
        md += table + [""]

    if any(runs[c].loads for c in compilers):
        md += ["## Start-up: load and registration in fresh processes", "",
               "Each DLL against `zrk_trivial_plugin.dll` (the framework and one class without "
               "members, built with the plugins' flags by the same compiler" +
               (f", {first.trivial:,.0f} bytes with {names[0]}" if first.trivial else "") +
               "); 21 rounds a run, the side going first alternating; us are each run's medians, "
               "then the median of the runs; ratio per round, median [range over the runs].", ""]
        head = "| DLL |" + "".join(f" {n} bytes | {n} us | {n} trivial us | {n} ratio |"
                                   for n in names)
        md += [head, "|---|" + "---:|---:|---:|---|" * len(names)]
        totals = {c: 0.0 for c in compilers}
        dlls = []
        for c in compilers:
            dlls += [d for d in runs[c].loads if d not in dlls]
        for dll in dlls:
            line = f"| {dll} |"
            for c in compilers:
                values = runs[c].loads.get(dll)
                if not values:
                    line += " - | - | - | - |"
                    continue
                ratio = spread([v[3] for v in values])
                us = med(spread([v[1] for v in values]))
                totals[c] += us or 0
                line += (f" {values[0][0]:,.0f} | {fmt(us, 0)} |"
                         f" {fmt(med(spread([v[2] for v in values])), 0)} | {fmt_spread(ratio)} |")
                summary.append(f"{'load ' + NAMES.get(c, c) + ' ' + dll:<62} "
                               f"{fmt_spread(ratio):>22}")
                if ratio[0] > LOAD_THRESHOLD:
                    flagged.append(f"load {NAMES.get(c, c)} {dll}")
            md.append(line)
        md += ["", "All the DLLs together: " + ", ".join(
            f"{NAMES.get(c, c)} {totals[c] / 1000:.1f} ms" for c in compilers) + ".", ""]
        trivial = {c: [v[2] for values in runs[c].loads.values() for v in values]
                   for c in compilers}
        if all(trivial.values()) and len(compilers) > 1:
            md += ["The trivial plugin alone takes " + ", ".join(
                f"{statistics.median(trivial[c]):,.0f} us with {NAMES.get(c, c)}"
                for c in compilers) + ". " + LOAD_READING, ""]
    if any(runs[c].firsts for c in compilers):
        md += ["## First calls (lazy binding)", "",
               "In the same fresh processes as the loads: the first call of the plugin's cheapest "
               "method against the median of the 100 calls after it, each call timed alone "
               "(timer included).", ""]
        head = "| DLL | method |" + "".join(f" {n} first ns | {n} later ns | {n} first / later |"
                                           for n in names)
        md += [head, "|---|---|" + "---:|---:|---|" * len(names)]
        for dll, entry in first.firsts.items():
            line = f"| {dll} | `{entry['method']}` |"
            for c in compilers:
                e = runs[c].firsts.get(dll)
                if e is None:
                    line += " - | - | - |"
                    continue
                ratio = spread([v[2] for v in e["runs"]])
                line += (f" {fmt(med(spread([v[0] for v in e['runs']])), 0)} |"
                         f" {fmt(med(spread([v[1] for v in e['runs']])), 0)} |"
                         f" {fmt_spread(ratio, 1)} |")
                summary.append(f"{'first call ' + NAMES.get(c, c) + ' ' + dll:<62} "
                               f"{fmt_spread(ratio, 1):>22}")
            md.append(line)
        md.append("")
        for dll, entry in first.firsts.items():
            if entry["note"]:
                md += [f"- **{dll}.** {entry['note']}"]
        md += ["", "Each call is timed with the time-stamp counter, calibrated against the "
               "performance counter (whose steps under Wine are 100 ns), so these figures hold to "
               "a few ns; they include the reading of the counter.", ""]

    # Charts of series that are gone go too.
    drawn = {f"{slug(s)}.svg" for s in series_names}
    for stale in os.listdir(args.out):
        if stale.endswith(".svg") and stale not in drawn:
            os.remove(os.path.join(args.out, stale))

    with open(os.path.join(args.out, "RESULTS.md"), "w", encoding="utf-8") as results:
        results.write("\n".join(md).rstrip() + "\n")

    print(f"\n{'row':<62} {'ratio [runs range]':>22}")
    print("\n".join(summary))
    print("\ngrowth:")
    for line in growth_lines:
        print(f"  {line}")
    if flagged:
        # Not a failure: a noisy run can lift a row over the threshold. RESULTS.md marks them.
        print("\nabove the threshold without a reading in the plugin's benchmark part "
              "(RESULTS.md says \"No reading yet\"), or without a part:")
        for name in flagged:
            print(f"  {name}")
    print(f"\nwritten: {os.path.join(args.out, 'RESULTS.md')}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
