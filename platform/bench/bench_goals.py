#!/usr/bin/env python3
"""Prints one line per speed goal: the figure, its reference measured in the
same run, the goal, whether it is met, and the machine's load when it was
measured. Reads the JSON output (--benchmark_out) of the benchmark programs
(with --benchmark_repetitions, the median of the repetitions);
a goal whose benchmark did not run is left out. tools/bench.sh runs it last.
"""
import json
import sys


def load_runs(paths):
    runs, context_load = {}, {}
    for path in paths:
        try:
            with open(path) as file:
                data = json.load(file)
        except (OSError, ValueError):
            continue
        load = (data.get("context", {}).get("load_avg") or [None])[0]
        for run in data.get("benchmarks", []):
            # With repetitions, a goal reads their median, which comes after them.
            if run.get("run_type") == "aggregate" and run.get("aggregate_name") != "median":
                continue
            name = run.get("run_name", run["name"])
            runs[name] = run
            context_load[name] = load
    return runs, context_load


def fmt(value, digits=2):
    if value is None:
        return "-"
    if abs(value) >= 1000:
        return f"{value:,.0f}"
    return f"{value:.{digits}f}"


def none_lost(run):
    counts = [run.get(k, 0) for k in ("frames_dropped", "frames_lost", "frames_skipped", "bad_frames")]
    return all(c == 0 for c in counts), "dropped %d, lost %d, skipped %d, bad %d" % tuple(counts)


# Each goal: (benchmark name, figure, function(run) -> (value text, reference text, goal text, met)).
def request(run):
    r = run["median_ratio"]
    return (fmt(r) + " x", "socket %s us, request %s us (p99 ratio %s)" % (
        fmt(run["socket_median_us"], 1), fmt(run["request_median_us"], 1), fmt(run["p99_ratio"])),
        "<= 1.1 x", r <= 1.1)


def idle(run):
    percent = run["host_cpu_fraction"] * 100
    return (fmt(percent, 3) + " % of a core", "%s switches/s" % fmt(run["host_switches_per_s"], 0),
            "<= 0.2 %", percent <= 0.2)


def grab_2048(run):
    r = run["grab_to_memcpy"]
    return (fmt(r) + " of memcpy (%s frames/s)" % fmt(run["frames_per_s"], 0),
            "memcpy %s GB/s, grab %s GB/s" % (fmt(run["memcpy_GBps"]), fmt(run["grab_GBps"])),
            ">= 0.8 (the SDK road's goal)", r >= 0.8)


def sustained(rate_counter, unit, camera):
    def measure(run):
        whole, counts = none_lost(run)
        return (fmt(run[rate_counter]) + " " + unit, "camera %s %s; %s" % (camera, unit, counts),
                ">= %s %s, nothing dropped, lost or skipped" % (camera, unit),
                whole and run["of_camera_rate"] >= 0.999)
    return measure


def cpu_256(run):
    cpu = run["cpu_us_per_frame"]
    return (fmt(cpu, 1) + " us/frame", "host %s us + client %s us" % (
        fmt(run["host_cpu_us_per_frame"], 1), fmt(run["client_cpu_us_per_frame"], 1)), "<= 50 us", cpu <= 50)


def sdk_grab(run):
    r = run["grab_to_memcpy"]
    return (fmt(r) + " of memcpy (%s frames/s)" % fmt(run["frames_per_s"], 0),
            "memcpy %s GB/s, grab %s GB/s; camera at %s us" % (
                fmt(run["memcpy_GBps"]), fmt(run["grab_GBps"]), fmt(run["camera_period_us"], 0)),
            ">= 0.8 with the camera at 200 us", r >= 0.8 and run["camera_period_us"] <= 200)


def callback_median(run):
    v = run["eof_to_callback_us_median"]
    return fmt(v, 1) + " us", "mean %s us" % fmt(run["eof_to_callback_us_mean"], 1), "<= 15 us", v <= 15


def callback_p99(run):
    v = run["eof_to_callback_us_p99"]
    return fmt(v, 1) + " us", "largest %s us" % fmt(run["eof_to_callback_us_max"], 1), "<= 60 us", v <= 60


# Every run read, for goals that set one size beside another.
RUNS = {}


def chain_destroy(run):
    per = [RUNS["DestroyMirroredChain/%d/iterations:3/real_time" % side]["s_per_descriptor"] * 1e9
           for side in (1024, 2048, 4096)]
    built = RUNS.get("BuildMirroredChain/4096/iterations:1/real_time", {}).get("s_per_descriptor")
    spread = max(per) / min(per)
    return (fmt(spread) + " x (%s ns a descriptor)" % " / ".join(fmt(v) for v in per),
            "beside the abort delays of %s ms; built at 4096 x 4096 %s ns" % (
                fmt(run["fixed_ms"]), fmt(built and built * 1e9)),
            "<= 2 x", spread <= 2)


def beside_held(kind, counter, cpu_counter):
    def measure(run):
        steps = [RUNS["%s/held:%d/min_time:2.000/manual_time" % (kind, held)] for held in (256, 512, 1024)]
        ratios = [step[counter + "_vs_fresh"] for step in steps]
        return (fmt(ratios[-1]) + " x (%s ms)" % fmt(run[counter]),
                "with 256 / 512 held %s x; none held %s ms; processor time with 256 / 512 / 1024 held %s x" % (
                    " / ".join(fmt(r) for r in ratios[:-1]), fmt(run[counter] / ratios[-1]),
                    " / ".join(fmt(step[cpu_counter + "_vs_fresh"]) for step in steps)),
                "<= 1.5 x with 256, 512 and 1024 held", max(ratios) <= 1.5)
    return measure


def liveness(run):
    r = run["vs_one_thread"]
    return (fmt(r) + " x (%s us)" % fmt(run["check_us"]), "one thread %s us" % fmt(run["check_us"] / r),
            "<= 1.5 x", r <= 1.5)


GOALS = [
    ("RequestRoundTrip/iterations:20000/real_time", "device request vs a bare socket, median", request),
    ("IdleHost/iterations:1/real_time", "idle kernel host", idle),
    ("Grab2048/200/iterations:1/real_time", "2048 x 2048 board library, camera 200 us", grab_2048),
    ("Grab256/iterations:1/real_time", "256 x 256 board library, 10 s", sustained("frames_per_s", "frames/s", "10,000")),
    ("Grab256/iterations:1/real_time", "256 x 256 board library, processor time", cpu_256),
    ("LineScan/iterations:1/real_time", "line scan 2048 px into 16-line buffers, 10 s",
     sustained("lines_per_s", "lines/s", "100,000")),
    ("SdkGrab2048/module/200/iterations:1/real_time", "2048 x 2048 SDK road, camera 200 us", sdk_grab),
    ("SdkGrab256/module/iterations:1/real_time", "256 x 256 SDK road, 10 s",
     sustained("frames_per_s", "frames/s", "10,000")),
    ("SdkGrab256/module/iterations:1/real_time", "256 x 256 SDK road, processor time", cpu_256),
    ("SdkLineScan/module/iterations:1/real_time", "line scan 2048 px into 16-line buffers, SDK road, 10 s",
     sustained("lines_per_s", "lines/s", "100,000")),
    ("SdkGrab256/module/iterations:1/real_time", "end of frame to callback, 256 x 256, median", callback_median),
    ("SdkGrab256/module/iterations:1/real_time", "end of frame to callback, 256 x 256, 99th percentile",
     callback_p99),
    ("SdkGrab2048/module/200/iterations:1/real_time", "end of frame to callback, 2048 x 2048, median",
     callback_median),
    ("SdkGrab2048/module/200/iterations:1/real_time", "end of frame to callback, 2048 x 2048, 99th percentile",
     callback_p99),
    ("DestroyMirroredChain/4096/iterations:3/real_time",
     "destroying chains of 1024, 2048 and 4096 pixels a side, per descriptor, largest vs smallest", chain_destroy),
    ("SgBufferMakeFree/held:1024/min_time:2.000/manual_time",
     "a scatter-gather buffer made and freed beside 1024 the server holds, vs none held",
     beside_held("SgBufferMakeFree", "loop_ms", "loop_cpu_ms")),
    ("SgTransferConnect/held:1024/min_time:2.000/manual_time",
     "a transfer over eight buffers connected beside 1024 the server holds, vs none held",
     beside_held("SgTransferConnect", "connect_ms", "reconnect_cpu_ms")),
    ("ProcessAliveCheck/threads:1024", "a liveness check of a process of 1024 threads, vs one thread", liveness),
]


def main(paths):
    runs, context_load = load_runs(paths)
    RUNS.update(runs)
    for name, figure, measure in GOALS:
        run = runs.get(name)
        if run is None or run.get("error_occurred"):
            continue
        try:
            value, reference, goal, met = measure(run)
        except KeyError:
            continue
        load = run.get("load_1min", context_load.get(name))
        print("goal | %s: %s | reference: %s | goal %s | %s | load %s" % (
            figure, value, reference, goal, "met" if met else "NOT met", fmt(load, 1)))


if __name__ == "__main__":
    main(sys.argv[1:])
