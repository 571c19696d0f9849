#!/usr/bin/env python3
"""The fault campaign: the route server against the simulated cluster at 1,500
players, one fault per case, and a report of what it met.

For each case a fresh routeserver instance and a routesim run that plays the
fault (routesim --fault ...). Every second the server's resident memory and its
packets in use (the console's /metrics) are sampled. A case passes when routesim ends
OK (every session in a state its checks accept), the server is still running,
the median of the last 10 s is within 10 % of the median of the 10 s before the
fault for resident memory, and the fewest packets in use in the last 10 s are back
at the fewest of the 10 s before (10 %, or 50 packets, whichever is larger). The
floor, not the median: a sample catches whatever batch is in flight at that
instant (hundreds at 1,500 players), while packets that leaked never leave it.

Usage: faults.py [--bin DIR] [--out DIR] [--players N] [case ...]
"""
import argparse
import os
import re
import signal
import statistics
import subprocess
import sys
import time
import urllib.request

# name: (routesim arguments, second the fault begins, seconds until the run ends, what it plays)
CASES = {
    "none": ([], 60, 120, "no fault: the control, for how resident memory moves in a run without one"),
    "center-gate-flap": (["--fault", "center-gate-flap", "--fault-for", "30"], 60, 130,
                         "center gate dropped every 5 s for 30 s during logins and moves"),
    "map-kill": (["--fault", "map-kill", "--change-map-every", "100"], 60, 110,
                 "map servers 1 and 2 killed (no crash data) 5 s apart while players move"),
    "rungate-lost": (["--fault", "rungate-lost"], 60, 110,
                     "2 of 3 RunGates lost (1,000 players)"),
    "map-stall": (["--fault", "map-stall", "--fault-for", "30"], 60, 130,
                  "map server 1 stops reading its socket for 30 s while its players send"),
    "rungate-flood": (["--fault", "rungate-flood", "--flood-mib", "100"], 60, 120,
                      "RunGate 1 floods 100 MiB of valid frames"),
    "malformed": (["--fault", "malformed"], 60, 140,
                  "garbage, a bad length, a 100 MiB frame and a cut frame at both listeners; garbage and a bad length from the center gate"),
    "map-freeze": (["--fault", "map-freeze", "--fault-for", "30"], 60, 130,
                   "map server 1 frozen (neither reads nor writes) for 30 s, then thawed"),
}

RSS_TOLERANCE = 0.10

# The soak: churn, moves, a map server crash every 20 s and the center gate
# dropped every 5 minutes, for --soak seconds.
SOAK_ARGS = ["--map-crash-every", "20", "--drop-center-gate-every", "300"]
SOAK_FLATNESS = 0.05


def rss_kib(pid):
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
    except OSError:
        return None
    return None


# The /metrics series sampled each second, by their key in the samples.
SERIES = {
    "packets": r"routeserver_packet_pool_in_use",
    "recv_queue": r'routeserver_queue_length\{queue="recv"\}',
    "send_queue": r'routeserver_queue_length\{queue="send"\}',
    "rungate_queue": r'routeserver_listener_send_queue_length\{listener="rungate"\}',
    "map_queue": r'routeserver_listener_send_queue_length\{listener="mapserver"\}',
}


def scrape(http):
    """The SERIES figures of one scrape; None for each when the server does not answer."""
    try:
        with urllib.request.urlopen(f"http://{http}/metrics", timeout=3) as r:
            text = r.read().decode()
    except OSError:
        return dict.fromkeys(SERIES)
    found = {}
    for key, series in SERIES.items():
        m = re.search(rf"^{series} (-?\d+)", text, re.M)
        found[key] = int(m.group(1)) if m else None
    return found


def write_config(instance, ports):
    os.makedirs(os.path.join(instance, "Config"), exist_ok=True)
    with open(os.path.join(instance, "Config", "Config.ini"), "w") as f:
        f.write("[VornServer]\n"
                f"edtCenterGateServerPort={ports['center']}\n"
                f"edtRunGatePort={ports['rungate']}\n"
                f"edt_MapPort={ports['map']}\n"
                "edtRunGateThreadNum=2\ncbb_MapThreadNum=2\nedtMaxClientCount=1500\n")


def median_of(samples, start, end, key):
    values = [s[key] for s in samples if start <= s["t"] < end and s[key] is not None]
    return statistics.median(values) if values else None


def floor_of(samples, start, end, key):
    values = [s[key] for s in samples if start <= s["t"] < end and s[key] is not None]
    return min(values) if values else None


def run_case(name, out_dir, bin_dir, players, ports):
    sim_args, fault_at, duration, _ = CASES[name]
    return run_instance(name, sim_args + ["--fault-at", str(fault_at)], duration, fault_at, out_dir, bin_dir,
                        players, ports)


def run_instance(name, sim_args, duration, fault_at, out_dir, bin_dir, players, ports):
    instance = os.path.join(out_dir, name)
    write_config(instance, ports)
    http = f"127.0.0.1:{ports['http']}"
    sim_log = open(os.path.join(instance, "routesim.txt"), "w")
    sim = subprocess.Popen(
        [os.path.join(bin_dir, "routesim"), "--center-port", str(ports["center"]),
         "--rungate-port", str(ports["rungate"]), "--mapserver-port", str(ports["map"]),
         "--rungates", "3", "--maps", "3", "--lines", "2", "--players", str(players), "--churn",
         "--duration", str(duration)] + sim_args,
        stdout=sim_log, stderr=subprocess.STDOUT)
    time.sleep(0.5)
    server_log = open(os.path.join(instance, "routeserver.txt"), "w")
    server = subprocess.Popen(
        [os.path.join(bin_dir, "routeserver"), "autostart", "routeserver", "routeserver",
         "--dir", instance, "--http", http], stdout=server_log, stderr=subprocess.STDOUT)
    began = time.monotonic()
    samples = []
    with open(os.path.join(instance, "samples.csv"), "w") as csv:
        csv.write("second,rss_kib," + ",".join(SERIES) + "\n")
        while sim.poll() is None and server.poll() is None:
            t = time.monotonic() - began
            sample = {"t": t, "rss": rss_kib(server.pid), **scrape(http)}
            samples.append(sample)
            csv.write(f"{t:.1f},{sample['rss']}," + ",".join(str(sample[k]) for k in SERIES) + "\n")
            csv.flush()
            time.sleep(max(0.0, 1.0 - (time.monotonic() - began - t)))
    server_alive = server.poll() is None
    if sim.poll() is None:
        sim.send_signal(signal.SIGINT)
    sim_rc = sim.wait()
    end = samples[-1]["t"] if samples else 0
    if server_alive:
        server.send_signal(signal.SIGTERM)
        try:
            server.wait(timeout=30)
        except subprocess.TimeoutExpired:
            server.kill()
    sim_log.close()
    server_log.close()
    with open(os.path.join(instance, "routesim.txt")) as f:
        sim_text = f.read()
    verdict = [l for l in sim_text.splitlines() if l.startswith("routesim: ")]
    outcomes = [l[len("fault: "):] for l in sim_text.splitlines() if l.startswith("fault: ")]
    before = {"rss": median_of(samples, fault_at - 10, fault_at, "rss"),
              "packets": floor_of(samples, fault_at - 10, fault_at, "packets")}
    after = {"rss": median_of(samples, end - 10, end + 1, "rss"), "packets": floor_of(samples, end - 10, end + 1, "packets")}
    problems = []
    if sim_rc != 0:
        problems.append(verdict[-1] if verdict else f"routesim exited {sim_rc}")
    if not server_alive:
        problems.append(f"routeserver ended (exit {server.returncode})")
    if None in before.values() or None in after.values():
        problems.append("no samples before the fault or at the end")
    else:
        if abs(after["rss"] - before["rss"]) > RSS_TOLERANCE * before["rss"]:
            problems.append("resident memory not back within 10 %")
        if after["packets"] > max(before["packets"] * 1.1, before["packets"] + 50):
            problems.append("packets in use not back")
    peak_rss = max((s["rss"] for s in samples if s["rss"]), default=None)
    # Where a surge of packets waited: the largest figure each queue reached.
    peaks = {k: max((s[k] for s in samples if s[k] is not None), default=None) for k in SERIES}
    return {"samples": samples, "case": name, "ok": not problems, "problems": problems, "before": before, "after": after,
            "peak_rss": peak_rss, "peaks": peaks, "outcomes": outcomes, "verdict": verdict[-1] if verdict else "",
            "instance": instance}


def mib(kib):
    return f"{kib / 1024:.1f}" if kib is not None else "-"


def report(results):
    print("\nfault campaign report")
    print(f"{'case':<18} {'result':<7} {'RSS MiB before/peak/after':<27} {'fewest packets in use before/after':<34}")
    for r in results:
        b, a = r["before"], r["after"]
        rss = f"{mib(b['rss'])} / {mib(r['peak_rss'])} / {mib(a['rss'])}"
        packets = f"{b['packets']} / {a['packets']}"
        print(f"{r['case']:<18} {'OK' if r['ok'] else 'FAILED':<7} {rss:<27} {packets:<34}")
        print("    peaks: " + ", ".join(f"{k} {v}" for k, v in r["peaks"].items()))
        for o in r["outcomes"]:
            print(f"    {o}")
        print(f"    {r['verdict']}")
        for p in r["problems"]:
            print(f"    problem: {p}")
    failed = [r["case"] for r in results if not r["ok"]]
    print("faults: OK" if not failed else f"faults: FAILED: {', '.join(failed)}")
    return not failed


def soak(seconds, out_dir, bin_dir, players, ports):
    """One long run; the table of its 10-second samples and whether they stay flat after the first minute."""
    r = run_instance("soak", SOAK_ARGS, seconds, 60, out_dir, bin_dir, players, ports)
    samples = r["samples"]
    r["problems"] = [p for p in r["problems"] if "not back" not in p and "no samples" not in p]
    rows = []
    for start in range(0, int(samples[-1]["t"]) if samples else 0, 10):
        rss = median_of(samples, start, start + 10, "rss")
        packets = median_of(samples, start, start + 10, "packets")
        rows.append((start, rss, packets))
    table = os.path.join(out_dir, "soak-samples.csv")
    with open(table, "w") as f:
        f.write("second,rss_kib,packets_in_use\n")
        for start, rss, packets in rows:
            f.write(f"{start},{rss},{packets}\n")
    settled = [row for row in rows if row[0] >= 60 and row[1] is not None]
    if settled:
        reference = statistics.median(row[1] for row in settled)
        low, high = min(row[1] for row in settled), max(row[1] for row in settled)
        print(f"soak: RSS after the first minute {mib(low)}..{mib(high)} MiB (median {mib(reference)}), "
              f"packets in use {min(row[2] for row in settled if row[2] is not None)}.."
              f"{max(row[2] for row in settled if row[2] is not None)}")
        if high > reference * (1 + SOAK_FLATNESS) or low < reference * (1 - SOAK_FLATNESS):
            r["problems"].append("resident memory not flat within 5 % after the first minute")
    print(f"soak: {r['verdict']}")
    for p in r["problems"]:
        print(f"soak: problem: {p}")
    print(f"soak samples every 10 s: {table}")
    print("soak: OK" if not r["problems"] else "soak: FAILED")
    return not r["problems"]


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--bin", default="build/bin", help="folder of routeserver and routesim")
    parser.add_argument("--out", default=f"run/faults-{time.strftime('%Y%m%d-%H%M%S')}")
    parser.add_argument("--players", type=int, default=1500)
    parser.add_argument("--soak", type=int, metavar="SECONDS", help="run the soak instead of the cases")
    parser.add_argument("cases", nargs="*", help="cases to run (default: all): " + ", ".join(CASES))
    args = parser.parse_args()
    unknown = [c for c in args.cases if c not in CASES]
    if unknown:
        parser.error("unknown case(s): " + ", ".join(unknown))
    ports = {"center": int(os.environ.get("RS_CENTER_PORT", 19108)),
             "rungate": int(os.environ.get("RS_RUNGATE_PORT", 19100)),
             "map": int(os.environ.get("RS_MAP_PORT", 19101)),
             "http": int(os.environ.get("RS_HTTP_PORT", 19180))}
    if args.soak:
        sys.exit(0 if soak(args.soak, args.out, args.bin, args.players, ports) else 1)
    results = []
    for name in args.cases or list(CASES):
        print(f"== {name}: {CASES[name][3]}", flush=True)
        results.append(run_case(name, args.out, args.bin, args.players, ports))
        print("   " + ("OK" if results[-1]["ok"] else "FAILED: " + "; ".join(results[-1]["problems"])), flush=True)
    ok = report(results)
    print(f"instances and samples: {args.out}/")
    sys.exit(0 if ok else 1)


if __name__ == "__main__":
    main()
