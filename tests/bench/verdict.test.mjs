// The benchmarks' verdicts fail on a figure that cannot be judged: fed impossible figures (a
// negative latency such as a clock mix-up gives, NaN, nothing measured, a failed benchmark), the
// verdict code says IMPOSSIBLE and the checker that scripts/run-benchmarks.sh runs exits 1.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { test } from "node:test";
import { fileURLToPath } from "node:url";
import { benchmarkProblems, judge } from "../../bench/verdict.mjs";

const CHECKER = fileURLToPath(new URL("../../bench/verdict.mjs", import.meta.url));

test("a figure is met, missed, or impossible, never met when it cannot be judged", () => {
  const cases = [
    [3.2, 5, "met"], [5, 5, "met"], [7.5, 5, "MISSED"],
    [-1.8e12, 5, "IMPOSSIBLE"], [-0.001, 5, "IMPOSSIBLE"], [NaN, 5, "IMPOSSIBLE"],
    [Infinity, 5, "IMPOSSIBLE"], [0, 5, "IMPOSSIBLE"], [undefined, 5, "IMPOSSIBLE"],
  ];
  for (const [value, limit, expected] of cases) {
    assert.equal(judge(value, limit).split(":")[0], expected, `judge(${value}, ${limit})`);
  }
});

const run = (fields) => ({
  name: "BM_Case", run_type: "iteration", iterations: 1000, real_time: 42.5, cpu_time: 42.1,
  time_unit: "ns", items_per_second: 1.2e10, ...fields,
});

test("every figure of a benchmark report is checked", () => {
  assert.deepEqual(benchmarkProblems({ benchmarks: [run({})] }), []);
  assert.deepEqual(benchmarkProblems({ benchmarks: [run({ dropped: 0 })] }), [], "a zero counter is a figure");
  const impossibleRuns = [
    [run({ real_time: -3 }), /real_time negative/],
    [run({ real_time: 0 }), /real_time zero/],
    [run({ iterations: 0 }), /iterations zero/],
    [run({ cpu_time: "nan" }), /cpu_time not a number/],
    [run({ items_per_second: null }), /items_per_second not a number/],
    [run({ sender_ns_per_frame: -1 }), /sender_ns_per_frame negative/],
    [run({ error_occurred: true, error_message: "no connection to the bridge" }), /no connection/],
  ];
  for (const [bad, pattern] of impossibleRuns) {
    const problems = benchmarkProblems({ benchmarks: [run({}), bad] });
    assert.equal(problems.length, 1, JSON.stringify(bad));
    assert.match(problems[0], pattern);
  }
  assert.deepEqual(benchmarkProblems({ benchmarks: [] }), ["no benchmark ran"]);
  assert.deepEqual(benchmarkProblems({}), ["no benchmark ran"]);
  // Aggregates count repetitions and may have a spread of zero.
  assert.deepEqual(benchmarkProblems({ benchmarks: [run({ run_type: "aggregate", aggregate_name: "cv", real_time: 0, cpu_time: 0 })] }), []);
});

test("the checker exits 1 on a report with an impossible figure, as Google Benchmark writes it", () => {
  const dir = mkdtempSync(join(tmpdir(), "verdict-"));
  try {
    const good = join(dir, "good.json");
    writeFileSync(good, JSON.stringify({ benchmarks: [run({})] }));
    execFileSync(process.execPath, [CHECKER, good]);
    // Bare NaN and -inf, as Google Benchmark prints them: not JSON, and impossible figures.
    const bad = join(dir, "bad.json");
    writeFileSync(bad, JSON.stringify({ benchmarks: [run({ real_time: 1 })] }).replace('"real_time":1', '"real_time": -nan'));
    const broken = join(dir, "broken.json");
    writeFileSync(broken, "{ truncated");
    for (const file of [bad, broken]) {
      assert.throws(() => execFileSync(process.execPath, [CHECKER, good, file], { stdio: "pipe" }),
        (error) => error.status === 1 && /IMPOSSIBLE/.test(error.stdout.toString()), file);
    }
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
});
