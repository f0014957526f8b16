// The receiver package in web/ as a web developer installs it: its version is the project's,
// the tarball that `npm pack` makes holds what its exports name and nothing but the library, and
// a TypeScript consumer and the React example compile against that tarball (tsc from tests/e2e's lock file; no network).
import { test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync, spawnSync } from "node:child_process";
import { cpSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { E2E, ROOT, WEB, installPacked, manifest } from "./lib/packed_package.mjs";

/** The version of the CMake project() line: the one version the whole release goes by. */
function cmakeVersion() {
  const match = /^project\(\s*\S+\s+VERSION\s+(\d+\.\d+\.\d+)/m.exec(readFileSync(`${ROOT}CMakeLists.txt`, "utf8"));
  assert.ok(match, "CMakeLists.txt has no project(... VERSION x.y.z ...) line");
  return match[1];
}

/** Every file an exports entry points at, conditions included. */
function exportTargets(entry) {
  if (typeof entry === "string") return [entry];
  return Object.values(entry).flatMap(exportTargets);
}

/** The files `npm pack` would put into the tarball (dry run: nothing is written, no network). */
function packedFiles() {
  const out = execFileSync("npm", ["pack", "--dry-run", "--json", "--ignore-scripts"], { cwd: WEB, encoding: "utf8" });
  return new Set(JSON.parse(out)[0].files.map((file) => file.path));
}

test("the package's version is the CMake project version", () => {
  assert.equal(manifest.version, cmakeVersion());
});

test("the manifest: an ES module package under the MIT licence, for Node 20 and later", () => {
  assert.equal(manifest.type, "module");
  assert.equal(manifest.license, "MIT");
  assert.equal(manifest.engines.node, ">=20");
  assert.ok(!manifest.private, "a private package cannot be published");
  assert.equal(manifest.repository?.directory, "web", "the repository names the package's folder");
});

test("the packed tarball holds every file the exports name, and nothing but the library", () => {
  const packed = packedFiles();
  for (const [subpath, entry] of Object.entries(manifest.exports)) {
    for (const target of exportTargets(entry)) {
      const file = target.replace(/^\.\//, "");
      assert.ok(existsSync(`${WEB}${file}`), `${subpath} -> ${target} does not exist`);
      assert.ok(packed.has(file), `${subpath} -> ${target} is not packed`);
    }
  }
  // The module that does something on load is the one the manifest tells bundlers to keep: the
  // worklet (it registers its processor there); the other exported modules only declare.
  assert.deepEqual([...manifest.sideEffects], ["./receiver-worklet.js"]);
  for (const file of manifest.sideEffects) assert.ok(packed.has(file.replace(/^\.\//, "")), `${file} is not packed`);
  // The tarball is the library: what the exports name, the manifest, the README and the licence.
  // The reference page, its server, the examples and the tests stay in the sources.
  const library = new Set(Object.values(manifest.exports).flatMap(exportTargets).map((file) => file.replace(/^\.\//, "")));
  for (const file of ["package.json", "README.md", "LICENSE"]) library.add(file);
  for (const file of packed) assert.ok(library.has(file), `${file} is packed, but is not the library's`);
  assert.ok(packed.has("README.md"), "README.md is not packed");
});

test("the package imports by its own name in Node, as a consumer's code does", async () => {
  // web/ is the package's root: a module there resolves the package's name through its exports.
  const probe = `import("${manifest.name}").then((m) => console.log(typeof m.PeloraStream, typeof m.parseSessionCode))`;
  const out = execFileSync(process.execPath, ["--input-type=module", "-e", probe], { cwd: WEB, encoding: "utf8" });
  assert.equal(out.trim(), "function function");
});

test("the player and its worklet import outside an audio worklet, the worklet registering nothing", () => {
  // The player's module takes its constants from the worklet's: a page (and its bundle) evaluates
  // the worklet module too, where AudioWorkletProcessor and registerProcessor do not exist.
  const probe = `Promise.all([import("${manifest.name}/player"), import("${manifest.name}/worklet")]).then(([player, worklet]) =>
    console.log(typeof player.PeloraPlayer, player.PLAYER_PROCESSOR_NAME === worklet.PLAYER_PROCESSOR_NAME, typeof player.DEFAULT_TARGET_LATENCY))`;
  const out = execFileSync(process.execPath, ["--input-type=module", "-e", probe], { cwd: WEB, encoding: "utf8" });
  assert.equal(out.trim(), "function true number");
});

/** The tarball installed into `app`, with React's types (and theirs) from the tests' own packages. */
function installPackedWithTypes(app) {
  const target = installPacked(app, ["@types", "csstype"]);
  if (existsSync(`${ROOT}LICENSE`)) {
    assert.equal(readFileSync(join(target, "LICENSE"), "utf8"), readFileSync(`${ROOT}LICENSE`, "utf8"), "the tarball's LICENSE is the project's");
  }
  return target;
}

const TSCONFIG = {
  compilerOptions: {
    strict: true, noEmit: true, target: "es2022", module: "esnext", moduleResolution: "bundler",
    lib: ["es2022", "dom", "dom.iterable"], jsx: "react-jsx", types: [], skipLibCheck: false,
    noUnusedLocals: true, exactOptionalPropertyTypes: true, verbatimModuleSyntax: true,
  },
  include: ["src"],
};

test("a TypeScript consumer and the React example compile against the packed tarball", () => {
  const tsc = join(E2E, "node_modules", "typescript", "bin", "tsc");
  assert.ok(existsSync(tsc), "TypeScript is not in tests/e2e/node_modules: run scripts/install-deps.sh");
  const app = mkdtempSync(join(tmpdir(), "pelora-consumer-"));
  try {
    installPackedWithTypes(app);
    mkdirSync(join(app, "src"));
    cpSync(join(E2E, "consumer", "consumer.ts"), join(app, "src", "consumer.ts"));
    // The example as a web developer copies it from the sources, compiled as part of an app.
    cpSync(join(WEB, "examples", "react"), join(app, "src", "react"), { recursive: true });
    writeFileSync(join(app, "tsconfig.json"), JSON.stringify(TSCONFIG, null, 2));
    const run = spawnSync(process.execPath, [tsc, "-p", app, "--listFilesOnly"], { encoding: "utf8" });
    const files = run.stdout.split("\n");
    for (const typesFile of ["pelora-stream.d.ts", "receiver-worklet.d.ts", "pelora-player.d.ts", "pelora-relay.d.ts"]) {
      assert.ok(files.some((f) => f.endsWith(`node_modules/${manifest.name}/${typesFile}`)), `${typesFile} is not what tsc read`);
    }
    const compile = spawnSync(process.execPath, [tsc, "-p", app], { encoding: "utf8" });
    assert.equal(compile.status, 0, `tsc --noEmit failed:\n${compile.stdout}${compile.stderr}`);
  } finally {
    rmSync(app, { recursive: true, force: true });
  }
});
