#!/usr/bin/env python3
# SPDX-FileCopyrightText: The ZRK plugins authors
# SPDX-License-Identifier: MIT
"""Writes RESULTS.md and the growth charts from the benchmark's data files.

Reads run<N>.tsv and ethernet<N>.tsv of every run in the data folder (lines written by the
benchmark programs), takes for each row the median of the runs with their range, draws each
growth series with gnuplot and inserts the fixed readings of notes.tsv for the ratios above
the threshold. Prints the summary; a ratio above the threshold without a reading is flagged
(in the output and in RESULTS.md), not failed.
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

THRESHOLD = 1.2
LIMIT_THRESHOLD = 1.15  # plugin / limit above this needs a reading beside the figure

LIMIT_FIELDS = ["name", "plugin", "limit", "direct", "to_limit", "to_direct", "batch"]

ROW_FIELDS = ["name", "series", "x", "plugin", "direct", "host", "added", "host_share", "own",
              "ratio", "ratio_low", "ratio_high", "own_ratio", "batch", "make", "drop"]


def number(text):
    try:
        return float(text)
    except ValueError:
        return math.nan


def read_limits(folder, runs):
    """The rows against their limits (limits<N>.tsv), by name in order, one entry per run."""
    order, rows = [], {}
    for run in range(1, runs + 1):
        path = os.path.join(folder, f"limits{run}.tsv")
        if not os.path.exists(path):
            continue
        with open(path, encoding="utf-8", errors="replace") as data:
            for line in data:
                fields = line.rstrip("\r\n").split("\t")
                if fields[0] != "limit":
                    continue
                row = dict(zip(LIMIT_FIELDS, fields[1:]))
                for key in LIMIT_FIELDS[1:]:
                    row[key] = number(row[key])
                if row["name"] not in rows:
                    order.append(row["name"])
                    rows[row["name"]] = []
                rows[row["name"]].append(row)
    return order, rows


def read_runs(folder, runs):
    """Per run: rows by name (in order of first appearance), loads, first calls, DLL sizes."""
    order, rows, loads, firsts, machine, trivial = [], {}, {}, {}, None, None
    for run in range(1, runs + 1):
        for stem in ("run", "ethernet"):
            path = os.path.join(folder, f"{stem}{run}.tsv")
            if not os.path.exists(path):
                continue
            with open(path, encoding="utf-8", errors="replace") as data:
                for line in data:
                    fields = line.rstrip("\r\n").split("\t")
                    kind, rest = fields[0], fields[1:]
                    if kind == "row":
                        row = dict(zip(ROW_FIELDS, rest))
                        for key in ROW_FIELDS[2:]:
                            row[key] = number(row[key])
                        if row["name"] not in rows:
                            order.append(row["name"])
                            rows[row["name"]] = []
                        rows[row["name"]].append(row)
                    elif kind == "load":
                        loads.setdefault(rest[0], []).append([number(v) for v in rest[1:]])
                    elif kind == "first":
                        firsts.setdefault(rest[0], (rest[1], []))[1].append(
                            [number(v) for v in rest[2:]])
                    elif kind == "dll":
                        trivial = number(rest[1])
                    elif kind == "machine":
                        machine = rest
    return order, rows, loads, firsts, machine, trivial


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


def read_notes(path):
    notes = []
    if os.path.exists(path):
        with open(path, encoding="utf-8") as data:
            for line in data:
                if line.strip() and not line.startswith("#"):
                    key, _, text = line.rstrip("\n").partition("\t")
                    notes.append((key, text.strip()))
    return notes


def note_for(notes, name, series):
    """The reading for a row: its own name, its series, or the longest key it starts with."""
    best = None
    for key, text in notes:
        if key == name or (series and key == series):
            return key, text
        if name.startswith(key) and (best is None or len(key) > len(best[0])):
            best = (key, text)
    return best


def growth_of(points):
    """Constant, linear or worse, from the plugin's added cost at the smallest and largest x."""
    points = [(x, v, total) for x, v, total in points if v is not None]
    if len(points) < 2:
        return "?"
    (x0, v0, _), (x1, v1, total1) = points[0], points[-1]
    noise = 0.03 * total1  # what a few per cent of the whole call hides
    if v1 - v0 <= max(0.5 * abs(v0), noise):
        return "constant"
    if v0 <= 0:
        (x0, v0, _) = points[-2]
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


def draw(series, points, out):
    """One SVG per series: each side's ns per call and the plugin's own share, by x."""
    data_path = os.path.join(out, f"{slug(series)}.dat")
    svg = f"{slug(series)}.svg"
    with open(data_path, "w", encoding="utf-8") as data:
        data.write("# x plugin direct host own own_low own_high (ns per call, medians of runs)\n")
        for p in points:
            data.write(" ".join(fmt(v, 3).replace(",", "") if v is not None else "NaN"
                                for v in p) + "\n")
    x_name = series.rsplit(" by ", 1)[-1]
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
plot '{data_path}' using 1:2 with linespoints title 'plugin', \\
     '' using 1:3 with linespoints title 'direct', \\
     '' using 1:4 with linespoints title 'direct + the same host calls', \\
     '' using 1:5:6:7 with yerrorlines title "plugin's own share (range of runs)"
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


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--data", required=True)
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--out", required=True)
    parser.add_argument("--notes", required=True)
    parser.add_argument("--command", default="bench/run.sh")
    parser.add_argument("--commit", default="?")
    parser.add_argument("--framework-tree", default="?")
    parser.add_argument("--plugins-tree", default="?")
    parser.add_argument("--seconds", default="?")
    args = parser.parse_args()
    limit_order, limit_rows = read_limits(args.data, args.runs)

    order, rows, loads, firsts, machine, trivial = read_runs(args.data, args.runs)
    notes = read_notes(args.notes)
    if not order:
        print("report: no rows in the data", file=sys.stderr)
        return 1

    md = ["# What the plugins cost over calling Windows directly", "",
          "Written by `bench/run.sh` from the runs' data (`bench/report.py`); do not edit.", ""]
    md += [f"- Command: `{args.command}`, {args.runs} runs, {args.seconds} s in all (the build "
           "not counted).",
           f"- Measured: commit `{args.commit}`, framework/ tree `{args.framework_tree}`, "
           f"plugins/ tree `{args.plugins_tree}`. The test `bench_results_match` fails once "
           "either tree differs: run `bench/run.sh` again.",
           f"- Date: {datetime.datetime.now(datetime.timezone.utc):%Y-%m-%d %H:%M} UTC."]
    md += machine_lines(machine)
    summary = []
    flagged = []
    if limit_order:
        md += ["", "## Each call against its limit", "",
               "On the benchmark's own lean host (`bench/lean_host.h`: strings, objects and "
               "memory blocks as small reference-counted records, classes read from their "
               "records word by word, no checks, no locks, no tables of live handles), three "
               "sides per row in rounds of batches, the side going first moving on every round:",
               "",
               "- *plugin*: the plugin's registered function, called as the host's compiled code "
               "calls it, with what it returns released by the caller;",
               "- *limit*: the work the call must do (the Windows call, the buffers, host calls and "
               "ClassData reads and writes it requires, host functions called through bound "
               "addresses as a plugin calls them) plus a call of the same signature into "
               "`zrk_floor_plugin.dll`, the framework and a class whose functions do nothing, "
               "built with the plugins' flags (`bench/floor_plugin.cpp`): the least any plugin "
               "could cost;",
               "- *direct*: the Windows call alone (for the version texts: the host's string "
               "functions alone).",
               "",
               "ns per call are medians of a run's rounds (time-stamp counter, calibrated against "
               "the performance counter), then the median of the runs; the ratios are medians of "
               "each round's ratio, then the median of the runs [range over the runs]. A ratio "
               f"to the limit above {LIMIT_THRESHOLD} has its reading beside it.", "",
               "| row | plugin ns | limit ns | direct ns | plugin / limit | plugin / direct | "
               "reading |", "|---|---:|---:|---:|---|---|---|"]
        for name in limit_order:
            runs_of = limit_rows[name]
            agg = {key: spread([r[key] for r in runs_of]) for key in LIMIT_FIELDS[1:]}
            reading = ""
            if agg["to_limit"] and agg["to_limit"][0] > LIMIT_THRESHOLD:
                found = note_for(notes, "limit " + name, None)
                if found is None:
                    flagged.append("limit " + name)
                    reading = "**No reading yet.**"
                else:
                    reading = found[1]
            md.append(f"| {name} | {fmt(agg['plugin'][0])} | {fmt(agg['limit'][0])} | "
                      f"{fmt(agg['direct'][0])} | {fmt_spread(agg['to_limit'])} | "
                      f"{fmt_spread(agg['to_direct'])} | {reading} |")
            summary.append(f"{'limit ' + name[:56]:<62} {fmt_spread(agg['to_limit']):>22} "
                           f"{fmt_spread(agg['to_direct']):>22}")
        md += [""]
        found = note_for(notes, "limits", None)
        if found:
            md += [found[1], ""]

    md += ["", "## With the checked host stand-in", "",
           "The rows below run on `standin/`, the checked host of the tests, whose host "
           "functions cost 100 ns to 1 us each (a lock, counts, tables of live handles): the "
           "plugin's own share there is small beside the host's and can come out below zero "
           "within the noise. The table above is the one to judge a plugin by; these rows "
           "give the growth series, the making and releasing apart, and the load and first-call "
           "figures.", "",
           "### How to read it", "",
           "- Each row times the same work through the plugin (its registered function called "
           "with the instance first, as the host's compiled code calls it) and directly "
           "(Windows, or the host function alone). The sides run in rounds of batches, the side "
           "going first moving on every round; every side gets the same warm-up; what a batch "
           "made (strings, objects) is released inside its timed part.",
           "- A row whose plugin side calls host functions has a third side, *host*: the direct "
           "side followed by the same host calls (counted from the plugin side, checked to "
           "match), made alone. `own` = plugin - host, the plugin's own share; the stand-in's "
           "share is host - direct. `own ratio` = plugin / host.",
           "- ns are per call, medians of each run's rounds, then the median of the runs. "
           "`ratio` = plugin / direct; the figures in brackets are the range over the runs.",
           "- The host functions are the stand-in's (`standin/host.h`): each takes a lock, counts "
           "itself and looks the handle up in tables of live handles, so a real host's share may "
           "well be smaller.", ""]

    md += ["### All rows", "",
           "| row | plugin ns | direct ns | host ns | own ns | ratio | own ratio |",
           "|---|---:|---:|---:|---:|---|---|"]
    aggregated = {}
    for name in order:
        runs = rows[name]
        agg = {key: spread([r[key] for r in runs]) for key in ROW_FIELDS[2:]}
        agg["series"] = runs[0]["series"]
        aggregated[name] = agg
        med = lambda key: agg[key][0] if agg[key] else None  # noqa: E731
        ratio = agg["ratio"]
        mark = ""
        if ratio and ratio[0] > THRESHOLD:
            found = note_for(notes, name, agg["series"])
            if found is None:
                flagged.append(name)
                mark = " (no reading)"
            else:
                mark = " *"
        md.append(f"| {name}{mark} | {fmt(med('plugin'))} | {fmt(med('direct'))} | "
                  f"{fmt(med('host'))} | {fmt(med('own'))} | {fmt_spread(ratio)} | "
                  f"{fmt_spread(agg['own_ratio'])} |")
        summary.append(f"{name[:62]:<62} {fmt_spread(ratio):>22} {fmt_spread(agg['own_ratio']):>22}"
                       f"{'  <-- no reading' if name in flagged else ''}")
    md += ["", "`*`: read below, under *Readings*.", ""]

    constructions = [n for n in order if aggregated[n]["make"]]
    if constructions:
        md += ["#### Construction rows: making and releasing apart (plugin side)", "",
               "| row | making ns | releasing ns |", "|---|---:|---:|"]
        for name in constructions:
            agg = aggregated[name]
            md.append(f"| {name} | {fmt(agg['make'][0])} | {fmt(agg['drop'][0])} |")
        md.append("")

    # Growth series.
    series_names = []
    for name in order:
        s = aggregated[name]["series"]
        if s and s not in series_names:
            series_names.append(s)
    growth_lines = []
    if series_names:
        md += ["## How costs grow", ""]
    for s in series_names:
        names = sorted((n for n in order if aggregated[n]["series"] == s),
                       key=lambda n: aggregated[n]["x"][0])
        points, growth_points, total_points = [], [], []
        for n in names:
            a = aggregated[n]
            m = lambda key: a[key][0] if a[key] else None  # noqa: E731
            own = a["own"]
            points.append((a["x"][0], m("plugin"), m("direct"), m("host"), own[0], own[1],
                           own[2]))
            growth_points.append((a["x"][0], own[0], m("plugin")))
            total_points.append((a["x"][0], m("added"), m("plugin")))
        svg = draw(s, points, args.out)
        own_growth = growth_of(growth_points)
        added_growth = growth_of(total_points)
        has_host = any(aggregated[n]["host"] for n in names)
        line = (f"{s}: plugin's own share {own_growth}" +
                (f"; with the host's share {added_growth}" if has_host else ""))
        growth_lines.append(line)
        md += [f"### {s}", "", f"**{line}.**", ""]
        if svg:
            md += [f"![{s}]({svg})", ""]
        md += ["| x | plugin ns | direct ns | host ns | added ns | own ns [range] | ratio |",
               "|---:|---:|---:|---:|---:|---|---|"]
        for n in names:
            a = aggregated[n]
            md.append(f"| {fmt(a['x'][0], 0)} | {fmt(a['plugin'][0])} | {fmt(a['direct'][0])} | "
                      f"{fmt(a['host'][0] if a['host'] else None)} | {fmt(a['added'][0])} | "
                      f"{fmt_spread(a['own'], 1)} | {fmt_spread(a['ratio'])} |")
        found = note_for(notes, s, s)
        if found:
            md += ["", found[1]]
        md.append("")

    if loads:
        md += ["## Start-up: load and registration in fresh processes", "",
               "Each DLL against `zrk_trivial_plugin.dll` (the framework and one class without "
               "members, built with the plugins' flags" +
               (f", {trivial:,.0f} bytes" if trivial else "") +
               "); 21 rounds a run, the side going first alternating; us are each run's medians, "
               "then the median of the runs; ratio per round, median [range over the runs].", "",
               "| DLL | bytes | plugin us | trivial us | ratio |", "|---|---:|---:|---:|---|"]
        for name, values in loads.items():
            ratio = spread([v[3] for v in values])
            md.append(f"| {name} | {values[0][0]:,.0f} | {fmt(spread([v[1] for v in values])[0], 0)}"
                      f" | {fmt(spread([v[2] for v in values])[0], 0)} | {fmt_spread(ratio)} |")
            summary.append(f"{'load ' + name:<62} {fmt_spread(ratio):>22}")
            if ratio[0] > THRESHOLD and note_for(notes, "load " + name, None) is None:
                flagged.append("load " + name)
        md.append("")
    if firsts:
        md += ["## First calls (lazy binding)", "",
               "In the same fresh processes as the loads: the first call of the plugin's cheapest "
               "method against the median of the 100 calls after it, each call timed alone "
               "(timer included).", "",
               "| DLL | method | first ns | later ns | first / later |",
               "|---|---|---:|---:|---|"]
        for name, (method, values) in firsts.items():
            ratio = spread([v[2] for v in values])
            md.append(f"| {name} | `{method}` | {fmt(spread([v[0] for v in values])[0], 0)} | "
                      f"{fmt(spread([v[1] for v in values])[0], 0)} | {fmt_spread(ratio, 1)} |")
            summary.append(f"{'first call ' + name:<62} {fmt_spread(ratio, 1):>22}")
            if ratio[0] > THRESHOLD and note_for(notes, "first call " + name, None) is None:
                flagged.append("first call " + name)
        md.append("")
        for name, (method, values) in firsts.items():
            found = note_for(notes, "first call " + name, None)
            if found:
                md += [f"- **{name}.** {found[1]}"]
        md += ["", "Each call is timed with the time-stamp counter, calibrated against the "
               "performance counter (whose steps under Wine are 100 ns), so these figures hold to "
               "a few ns; they include the reading of the counter.", ""]

    # Readings of the ratios above the threshold.
    md += ["## Readings of the stand-in rows", "",
           f"Every row there whose ratio is above {THRESHOLD} (median of the runs):",
           ""]
    readings = {}
    for name in order:
        ratio = aggregated[name]["ratio"]
        if ratio and ratio[0] > THRESHOLD:
            found = note_for(notes, name, aggregated[name]["series"])
            key = found[0] if found else name
            readings.setdefault(key, ([], found[1] if found else "**No reading yet.**"))[0].append(
                f"{name} ({ratio[0]:.2f})")
    for key, (names, text) in readings.items():
        md += [f"- **{'; '.join(names)}.** {text}", ""]

    with open(os.path.join(args.out, "RESULTS.md"), "w", encoding="utf-8") as results:
        results.write("\n".join(md).rstrip() + "\n")

    print(f"\n{'row':<62} {'ratio [runs range]':>22} {'own ratio':>22}")
    print("\n".join(summary))
    print("\ngrowth:")
    for line in growth_lines:
        print(f"  {line}")
    if flagged:
        # Not a failure: a noisy run can lift a row over the threshold. RESULTS.md marks them.
        print(f"\nratios above {THRESHOLD} without a reading in bench/notes.tsv (RESULTS.md says "
              "\"No reading yet\"; add one there):")
        for name in flagged:
            print(f"  {name}")
    print(f"\nwritten: {os.path.join(args.out, 'RESULTS.md')}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
