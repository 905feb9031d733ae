#!/usr/bin/env python3
"""The lines bench/run prints: each figure beside its floor, the ratio and whether it meets its
target. Usage: figures.py SECTION ARGS... (see each function); the benches' JSON lines come in as
arguments or on standard input."""

import json
import statistics
import sys


def verdict(value, target):
    return "met" if value <= target else "NOT met"


def lines(text):
    return [json.loads(line) for line in text.splitlines() if line.startswith("{")]


def startup(platform, load, *hyperfine_jsons):
    """hyperfine's exports of the commands blank, agent and restored, a round each: the rounds
    take turns, so that a change of the machine's load falls on all three alike."""
    times = {}
    for path in hyperfine_jsons:
        for r in json.load(open(path))["results"]:
            times.setdefault(r["command"], []).extend(t * 1000 for t in r["times"])
    median = {name: statistics.median(values) for name, values in times.items()}

    def timed(name):
        values = times[name]
        return (f"median {median[name]:.0f} ms (mean {statistics.mean(values):.0f} ± "
                f"{statistics.stdev(values):.0f}, {len(values)} runs)")

    plain = median["agent"] / median["blank"]
    restored_less = median["restored"] - 1000
    restored = restored_less / median["blank"]
    print(f"   {platform:9s} blank    {timed('blank')}")
    print(f"   {'':9s} agent    {timed('agent')}: {plain:.2f} x blank ({verdict(plain, 1.5)})")
    print(f"   {'':9s} restored {timed('restored')}; less the pause {restored_less:.0f} ms: "
          f"{restored:.2f} x blank ({verdict(restored, 2)})")
    print(f"   {'':9s} load {load}")


def memory(platform, blank_text, agent_text, load):
    """bench_blank memory and bench_home memory lines, as many of each."""
    blank = [r["peak_rss_mb"] for r in lines(blank_text)]
    agent = [r["peak_rss_mb"] for r in lines(agent_text)]
    if not blank or not agent:
        print(f"   {platform:9s} no figures")
        return
    b, a = statistics.median(blank), statistics.median(agent)
    print(f"   {platform:9s} agent {a:.1f} MB ({min(agent):.1f}..{max(agent):.1f}), blank {b:.1f} MB "
          f"({min(blank):.1f}..{max(blank):.1f}), medians of {len(agent)}: {a / b:.2f} x blank "
          f"({verdict(a / b, 1.5)}); load {load}")
    # Where the difference is, from the kernel's map of each process at its end (the median runs).
    runs_b = [r for r in lines(blank_text) if "rss_files" in r]
    runs_a = [r for r in lines(agent_text) if "rss_files" in r]
    if not runs_b or not runs_a:
        return
    mb = sorted(runs_b, key=lambda r: r["peak_rss_mb"])[len(runs_b) // 2]
    ma = sorted(runs_a, key=lambda r: r["peak_rss_mb"])[len(runs_a) // 2]
    print(f"   {'':9s} at the end: anonymous {ma['rss_anon_mb']:.1f} MB against {mb['rss_anon_mb']:.1f} "
          f"(heap in use {ma['heap_in_use_mb']:.1f} against {mb['heap_in_use_mb']:.1f}, held free "
          f"{ma['heap_free_mb']:.1f} against {mb['heap_free_mb']:.1f}); mapped files "
          f"{ma['rss_files_mb']:.1f} MB against {mb['rss_files_mb']:.1f}")
    if "heap_settled_mb" in ma:
        print(f"   {'':9s} the agent's heap in use: {ma['heap_before_agent_mb']:.1f} MB before it, "
              f"{ma['heap_agent_built_mb']:.1f} once built, {ma['heap_settled_mb']:.1f} on the "
              f"settled screen; the log viewer holds {ma['log_entries']} entries "
              f"({ma['log_text_mb']:.2f} MB of text)")
    files = set(ma["rss_files"]) | set(mb["rss_files"])
    more = sorted(((ma["rss_files"].get(f, 0) - mb["rss_files"].get(f, 0), f) for f in files),
                  reverse=True)
    print(f"   {'':9s} files the agent has more of: " +
          ", ".join(f"{name} +{d:.1f}" for d, name in more[:10] if d > 0.05))


def throughput(text, load):
    """One bench_throughput line."""
    r = json.loads(text)
    print(f"   agent as shipped      {r['agent_s']:6.1f} s: {r['agent_to_bound']:.2f} x max(floor, "
          f"{r['holds_s']:.0f} s of holds) ({verdict(r['agent_to_bound'], 1.1)}); "
          f"{r['agent_to_floor']:.2f} x floor")
    print(f"   agent without holds   {r['agent_without_holds_s']:6.1f} s: "
          f"{r['without_holds_to_floor']:.2f} x floor ({verdict(r['without_holds_to_floor'], 1.15)})")
    print(f"   curl + lp baseline    {r['baseline_s']:6.1f} s: {r['baseline_to_floor']:.2f} x floor; "
          f"agent / baseline {r['ratio']:.2f}, without holds {r['ratio_without_holds']:.2f}")
    print(f"   floor (lp, no wait)   {r['floor_s']:6.1f} s; load {load}")
    # Where the agent's time goes: while the queue held none of its jobs the time was the agent's.
    for label, prefix, total in (("as shipped", "", r["agent_s"]),
                                 ("without holds", "without_holds_", r["agent_without_holds_s"])):
        print(f"   {label}: the queue held none of the agent's jobs for "
              f"{r[prefix + 'queue_empty_s']:.1f} s of {total:.1f}, at most "
              f"{r[prefix + 'jobs_at_once']} at once; a job from its hand-over to its end known "
              f"{r[prefix + 'mean_job_s']:.2f} s on average, the longest {r[prefix + 'longest_job_s']:.1f} s")


def burst(text, load):
    """One bench_burst line."""
    r = json.loads(text)
    print(f"   agent {r['agent_s']:.1f} s for {r['printed']} reports ({r['pdf_requests']} PDF "
          f"requests): {r['agent_to_bound']:.2f} x max(floor, {r['holds_s']:.0f} s of holds) "
          f"({verdict(r['agent_to_bound'], 1.1)}); {r['agent_to_floor']:.2f} x floor")
    print(f"   floor (lp, no wait) {r['floor_s']:.1f} s; the agent's peak RSS {r['peak_rss_mb']:.1f} MB")
    print(f"   the queue held none of the agent's jobs for {r['queue_empty_s']:.1f} s, at most "
          f"{r['jobs_at_once']} at once; a job from its hand-over to its end known {r['mean_job_s']:.2f} s "
          f"on average, the longest {r['longest_job_s']:.1f} s")
    print(f"   event loop while printing: longest gap {r['longest_gap_ms']:.0f} ms "
          f"({verdict(r['longest_gap_ms'], 50)}; in it the loop's thread ran "
          f"{r['longest_gap_ran_ms']:.0f} ms and waited {r['longest_gap_waited_ms']:.0f} ms for a "
          f"core), 99.9 % {r['gap_p999_ms']:.0f} ms, {r['gaps_over_50ms']} of {r['ticks']} gaps "
          f"over 50 ms; the longest the thread ran between two ticks {r['longest_run_ms']:.0f} ms")
    print(f"   the same agent idle before (the machine's share): longest gap "
          f"{r['idle_longest_gap_ms']:.0f} ms (ran {r['idle_longest_gap_ran_ms']:.0f} ms, waited "
          f"{r['idle_longest_gap_waited_ms']:.0f} ms), "
          f"99.9 % {r['idle_gap_p999_ms']:.0f} ms, {r['idle_gaps_over_50ms']} of {r['idle_ticks']} "
          f"over 50 ms; longest run {r['idle_longest_run_ms']:.0f} ms")
    print(f"   cycles meanwhile: {r['cycles_meanwhile']}, longest between two list requests "
          f"{r['longest_cycle_s']:.1f} s ({verdict(r['longest_cycle_s'], 62)}); load {load}")


def soak(text, load):
    """One bench_soak line."""
    r = json.loads(text)
    days = r["days"]
    print(f"   RSS day 1 {r['rss_day1_mb']:.2f} MB, day {days} {r['rss_last_mb']:.2f} MB: growth "
          f"{r['growth_mb']:+.2f} MB ({verdict(r['growth_mb'], 2)})")
    once = r["printed_once"] == r["reports"] and r["printed_wrong"] == 0 and r["unknown_jobs"] == 0
    print(f"   {r['reports']} reports finished, {r['printed_once']} printed exactly once, "
          f"{r['printed_wrong']} not, {r['unknown_jobs']} jobs of no report "
          f"({'met' if once else 'NOT met'}); {r['cycles']} list requests; {r['wall_s']:.0f} s wall")
    print(f"   ledger at day {days}: {r['ledger_bytes'] / 1024:.0f} KB (file and write-ahead log); "
          f"load {load}")


def median(field):
    """Median of a field over the JSON lines on standard input."""
    values = [r[field] for r in lines(sys.stdin.read())]
    print(f"{statistics.median(values):.2f} (of {len(values)}: {min(values):.2f}..{max(values):.2f})"
          if values else "n/a")


if __name__ == "__main__":
    globals()[sys.argv[1]](*sys.argv[2:])
