"""The history's rows of the benchmark (tools/bench adds them to its report; run alone with
`python3 tools/bench_history.py [TOOL]`).

What the history of the chip runs costs:
  - the record of one run (open the history, the unfinished record, the chip, the verdict) as a
    fresh process pays it: processor time, wall time, and the memory the first one adds (the
    history's own allocations; and the resident set, which also counts the pages of the shared
    SQLite library it touches);
  - -yield over 100 000 records, in the program's code and as the whole program.
Figures come from uafw_history_bench (tools/history_bench.cpp), built next to the program.
"""
import os
import subprocess
import sys
import tempfile
import time

RECORDS = 100000


def _figures(output):
    values = {}
    for line in output.splitlines():
        parts = line.split()
        if len(parts) >= 2:
            values[parts[0]] = float(parts[1])
    return values


def _median(values):
    values = sorted(values)
    return values[len(values) // 2]


def rows(tool):
    """The history's table rows: [measure, value, goal]; an empty list when no bench program."""
    bench = os.path.join(os.path.dirname(tool), "uafw_history_bench")
    if not os.access(bench, os.X_OK):
        return [["history", "n/a", "uafw_history_bench is not built next to the program"]]
    with tempfile.TemporaryDirectory() as work:
        run = _figures(subprocess.run([bench, "run", work], capture_output=True, text=True,
                                      check=True).stdout)
        yield_dir = os.path.join(work, "yield")
        os.makedirs(yield_dir)
        y = _figures(subprocess.run([bench, "yield", yield_dir, str(RECORDS)], capture_output=True,
                                    text=True, check=True).stdout)
        env = dict(os.environ, UAFW_HISTORY=os.path.join(yield_dir, "history.db"))
        walls = []
        for _ in range(3):
            start = time.monotonic()
            subprocess.run([tool, "-yield", "--by", "image"], env=env, capture_output=True,
                           check=True)
            walls.append((time.monotonic() - start) * 1000)
    return [
        ["record of one run: processor time (mean of 200)",
         f"{run['run_cpu_ms_mean']:.2f} ms", "< 2 ms"],
        ["record of one run: wall time (median, p95)",
         f"{run['run_ms_median']:.1f} ms, {run['run_ms_p95']:.1f} ms",
         "< 2 ms (commits wait for the disk)"],
        ["memory the first record adds: the history's own",
         f"{run['first_run_anonymous_added'] / 1024:.2f} MiB", "< 0.5 MiB"],
        ["memory the first record adds: resident, with the SQLite library's pages",
         f"{run['first_run_peak_added'] / 1024:.2f} MiB", ""],
        [f"-yield over {RECORDS} records by image: processor time / wall time",
         f"{y['yield_image_cpu_ms']:.0f} ms / {y['yield_image_ms']:.0f} ms", "< 200 ms"],
        [f"-yield over {RECORDS} records by result, station, day: processor time",
         f"{y['yield_result_cpu_ms']:.0f}, {y['yield_station_cpu_ms']:.0f}, "
         f"{y['yield_day_cpu_ms']:.0f} ms", "< 200 ms"],
        [f"uafwtool -yield over {RECORDS} records: the whole program, wall time (median of 3)",
         f"{_median(walls):.0f} ms", ""],
    ]


def section(tool):
    """The history's part of the report, in Markdown."""
    lines = ["## History", "",
             "What the history of the chip runs costs (`tools/bench_history.py`, SQLite in WAL "
             "mode, commits on the disk before they return).", "",
             "| measure | value | goal |", "|---|---|---|"]
    lines += ["| " + " | ".join(r) + " |" for r in rows(tool)]
    return "\n".join(lines) + "\n"


if __name__ == "__main__":
    top = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    print(section(os.path.abspath(sys.argv[1] if len(sys.argv) > 1
                                  else os.path.join(top, "build", "bin", "uafwtool"))))
