// How every benchmark verdict tells a figure that can be judged from one that cannot: a figure
// that is not a finite number, is negative, or stands for nothing measured (no iterations, no
// blocks, zero time) says nothing about the target, and the run fails on it instead of calling
// the target met or missed.
//
//   judge(value, limit)     "met" (value <= limit), "MISSED", or "IMPOSSIBLE: <why>"
//   impossible(value)       why a figure cannot be judged, or null
//   benchmarkProblems(json) Google Benchmark's JSON output -> one line per impossible figure
//   node bench/verdict.mjs FILE.json...   prints those lines and exits 1 when there are any

import { readFileSync } from "node:fs";
import { fileURLToPath } from "node:url";

/** Why `value` cannot be judged, or null when it can. Zero is a figure (nothing dropped). */
export function impossible(value) {
  if (typeof value !== "number" || Number.isNaN(value)) return `not a number (${value})`;
  if (!Number.isFinite(value)) return `not finite (${value})`;
  if (value < 0) return `negative (${value})`;
  return null;
}

/** A time or a count that must be above zero for anything to have been measured. */
export function nothingMeasured(value) {
  return impossible(value) ?? (value === 0 ? "zero: nothing was measured" : null);
}

/** The verdict of a figure held to "at most `limit`". */
export function judge(value, limit) {
  const why = nothingMeasured(value);
  if (why !== null) return `IMPOSSIBLE: ${why}`;
  return value <= limit ? "met" : "MISSED";
}

/** Google Benchmark's JSON (--benchmark_out_format=json): every figure it reports, checked. */
export function benchmarkProblems(report) {
  const problems = [];
  const runs = report?.benchmarks;
  if (!Array.isArray(runs) || runs.length === 0) return ["no benchmark ran"];
  for (const run of runs) {
    const name = run.name ?? "(unnamed)";
    if (run.error_occurred) {
      problems.push(`${name}: ${run.error_message ?? "failed"}`);
      continue;
    }
    // Aggregates' "iterations" count repetitions, and a coefficient of variation may be 0.
    const counted = run.run_type === "aggregate" ? [] : ["iterations", "real_time"];
    for (const field of counted) {
      const why = nothingMeasured(run[field]);
      if (why !== null) problems.push(`${name}: ${field} ${why}`);
    }
    for (const field of ["real_time", "cpu_time"]) {
      const why = impossible(run[field]);
      if (why !== null && !counted.includes(field)) problems.push(`${name}: ${field} ${why}`);
    }
    const known = new Set(["name", "family_index", "per_family_instance_index", "run_name", "run_type",
      "repetitions", "repetition_index", "threads", "iterations", "real_time", "cpu_time", "time_unit",
      "aggregate_name", "aggregate_unit", "error_occurred", "error_message", "label"]);
    for (const [field, value] of Object.entries(run)) {
      if (known.has(field)) continue;
      // A counter: a rate, a size, a count. JSON has no NaN: Google Benchmark writes it as a
      // string or null, which is impossible too.
      const why = impossible(value);
      if (why !== null) problems.push(`${name}: ${field} ${why}`);
    }
  }
  return problems;
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  let failed = false;
  for (const file of process.argv.slice(2)) {
    let report;
    try {
      // Google Benchmark writes NaN and infinities bare, which JSON cannot carry.
      report = JSON.parse(readFileSync(file, "utf8").replace(/:\s*(-?(?:nan|inf)\w*)/gi, ': "$1"'));
    } catch (error) {
      console.log(`${file}: IMPOSSIBLE: not a benchmark report (${error.message})`);
      failed = true;
      continue;
    }
    for (const problem of benchmarkProblems(report)) {
      console.log(`${file}: IMPOSSIBLE: ${problem}`);
      failed = true;
    }
  }
  process.exit(failed ? 1 : 0);
}
