// A tiny reporter for a test that is one road of dependent steps: each check prints ok/not ok
// with both values on failure; the run ends with "N passed, N failed".

export const SKIP = 77; // CTest's SKIP_RETURN_CODE for the browser tests

export class Steps {
  passed = 0;
  failed = 0;
  skipped = 0;

  check(name, ok, detail = "") {
    if (ok) {
      this.passed++;
      console.log(`ok - ${name}`);
    } else {
      this.failed++;
      console.log(`not ok - ${name}${detail ? `\n    ${detail}` : ""}`);
    }
    return ok;
  }

  /** A check that the rest of the road depends on: throws when it fails. */
  require(name, ok, detail = "") {
    if (!this.check(name, ok, detail)) throw new Error(`cannot go on: ${name}`);
  }

  equal(name, actual, expected) {
    return this.check(name, Object.is(actual, expected) || JSON.stringify(actual) === JSON.stringify(expected),
      `expected ${JSON.stringify(expected)}, got ${JSON.stringify(actual)}`);
  }

  /** A check that cannot be judged in this run (the reason said); the run then ends as skipped. */
  notJudged(name, reason) {
    this.skipped++;
    console.log(`not judged - ${name}: ${reason}`);
  }

  summary() {
    console.log(`${this.passed} passed, ${this.failed} failed${this.skipped ? `, ${this.skipped} not judged` : ""}`);
    if (this.failed > 0) return 1;
    return this.skipped > 0 ? SKIP : 0;
  }
}

/** --name value pairs from argv. */
export function parseArgs(argv) {
  const args = {};
  for (let i = 0; i < argv.length; i++) {
    if (argv[i].startsWith("--")) {
      const next = argv[i + 1];
      if (next === undefined || next.startsWith("--")) args[argv[i].slice(2)] = true;
      else args[argv[i].slice(2)] = argv[++i];
    }
  }
  return args;
}

/**
 * Undo actions (stop the host, Xvfb, the browser) that run once: at the end, on SIGINT/SIGTERM,
 * or when the whole run takes longer than `limitMs`, so that no child outlives the test.
 */
export class Cleanup {
  #undo = [];
  #done = null;
  #timer;

  constructor(limitMs, onTimeout) {
    this.#timer = setTimeout(async () => {
      onTimeout();
      await this.run();
      process.exit(1);
    }, limitMs);
    this.#timer.unref();
    for (const signal of ["SIGINT", "SIGTERM"]) {
      process.on(signal, async () => {
        await this.run();
        process.exit(1);
      });
    }
  }

  push(undo) {
    this.#undo.push(undo);
  }

  run() {
    clearTimeout(this.#timer);
    this.#done ??= (async () => {
      for (const undo of this.#undo.reverse()) await Promise.resolve().then(undo).catch(() => {});
    })();
    return this.#done;
  }
}

/**
 * Runs a test that is one road: `road(cleanup)` with a Cleanup that is undone at the end, on a
 * signal or after `limitMs`; then exits with the status of the steps' summary.
 */
export async function runRoad(steps, limitMs, road) {
  process.exit(await travelRoad(steps, limitMs, road));
}

/** As runRoad, but resolves to the steps' summary instead of exiting: for a road taken again. */
export async function travelRoad(steps, limitMs, road) {
  const cleanup = new Cleanup(limitMs, () => {
    steps.check(`the road ends within ${limitMs / 1000} s`, false);
    steps.summary();
  });
  try {
    await road(cleanup);
  } catch (error) {
    steps.check("the road runs to its end", false, error.stack);
  } finally {
    await cleanup.run();
  }
  return steps.summary();
}
