// The receiver package as a web developer installs it: the tarball of `npm pack` in web/,
// unpacked into an app's node_modules, with packages of the tests' own lock file beside it.

import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, readFileSync, symlinkSync } from "node:fs";
import { join } from "node:path";
import { fileURLToPath } from "node:url";

export const WEB = fileURLToPath(new URL("../../../web/", import.meta.url));
export const ROOT = fileURLToPath(new URL("../../../", import.meta.url));
export const E2E = fileURLToPath(new URL("../", import.meta.url));
export const manifest = JSON.parse(readFileSync(`${WEB}package.json`, "utf8"));

/**
 * Packs web/ (with its scripts, as `make dist` runs it: prepack copies the project's LICENSE in)
 * into `app`, unpacks it into `app`/node_modules and links `linked` (names of tests/e2e's
 * node_modules) beside it. Resolves to the package's folder there.
 */
export function installPacked(app, linked = []) {
  const [{ filename }] = JSON.parse(execFileSync("npm", ["pack", "--json", "--pack-destination", app],
    { cwd: WEB, encoding: "utf8" }));
  const target = join(app, "node_modules", manifest.name);
  mkdirSync(target, { recursive: true });
  execFileSync("tar", ["-xzf", join(app, filename), "-C", target, "--strip-components=1"]);
  for (const name of linked) {
    if (!existsSync(join(E2E, "node_modules", name))) throw new Error(`${name} is not in tests/e2e/node_modules: run scripts/install-deps.sh`);
    symlinkSync(join(E2E, "node_modules", name), join(app, "node_modules", name));
  }
  return target;
}
