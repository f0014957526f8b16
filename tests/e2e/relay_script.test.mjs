// scripts/relay.sh: bad input is refused before anything runs, and a real Janus started by it
// keeps its secrets to itself, creates rooms only with the admin key, admits no second start
// and ends by its PID. Binds 127.0.0.1:39742: run it in a network namespace of its own.
// Without Janus the server's cases are skipped, saying why.

import { test } from "node:test";
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, readlinkSync, rmSync, statSync, symlinkSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const RELAY = join(dirname(fileURLToPath(import.meta.url)), "..", "..", "scripts", "relay.sh");
const relay = (...args) => spawnSync(RELAY, args, { encoding: "utf8", timeout: 60000 });
// The Janus start runs: the project's unpacked copy, else a system-wide one.
const janus = relay("janus").stdout.trim();

test("bad input is refused with a reason, before anything is installed or started", () => {
  const folder = mkdtempSync(join(tmpdir(), "pelora-relay-"));
  const cases = [
    [["start", "--address", "1.2.3.400"], /not an IPv4 address/],
    [["start", "--address", "127.0.0.1;id"], /not an IPv4 address/],
    [["start", "--address", "$(id)"], /not an IPv4 address/],
    [["start", "--address", "0.0.0.0"], /not 0\.0\.0\.0/],
    [["start", "--port", "70000"], /not a port number/],
    [["start", "--port", "0"], /not a port number/],
    [["start", "--room", "0"], /a room is a number/],
    [["start", "--room", "1e3"], /a room is a number/],
    [["start", "--room", "1234567890"], /a room is a number/],
    [["start", "--stun", "stun.example;id:3478"], /--stun is HOST:PORT/],
    [["start", "--stun", "stun.example:99999"], /--stun is HOST:PORT/],
    [["start", "--dir", join(folder, 'a"b')], /quote, backslash or line break/],
    [["start", "--room"], /--room needs a value/],
    [["start", "--bogus", "1"], /unknown option/],
    [["restart"], /Usage|scripts\/relay\.sh/],
  ];
  for (const [args, reason] of cases) {
    const run = relay(...args, ...(args.includes("--dir") ? [] : ["--dir", join(folder, "server")]));
    assert.equal(run.status, 2, `${args.join(" ")}: exit status ${run.status}\n${run.stderr}`);
    assert.match(run.stderr, reason, args.join(" "));
  }
  assert.deepEqual(readdirSync(folder), [], "nothing was made for refused input");
  rmSync(folder, { recursive: true });
});

test("stop and status without a server say so and make no folder", () => {
  const folder = join(tmpdir(), `pelora-relay-none-${process.pid}`);
  assert.equal(relay("stop", "--dir", folder).status, 0);
  const status = relay("status", "--dir", folder);
  assert.equal(status.status, 3);
  assert.match(status.stdout, /not running/);
  assert.equal(existsSync(folder), false);
});

test("the project's unpacked Janus comes before a system-wide one, and none is said so", () => {
  const folder = mkdtempSync(join(tmpdir(), "pelora-relay-deps-"));
  const tree = join(folder, "janus-9.9.9-1");
  mkdirSync(join(tree, "usr", "bin"), { recursive: true });
  mkdirSync(join(tree, "usr", "lib", "some-arch", "janus", "plugins"), { recursive: true });
  writeFileSync(join(tree, "usr", "bin", "janus"), "#!/bin/sh\n", { mode: 0o755 });
  symlinkSync("janus-9.9.9-1", join(folder, "janus"));
  const which = (depsDir) => spawnSync(RELAY, ["janus"], { encoding: "utf8", env: { ...process.env, PELORA_DEPS_DIR: depsDir } });
  const unpacked = which(folder);
  assert.equal(unpacked.status, 0, unpacked.stderr);
  assert.equal(unpacked.stdout.trim(), join(tree, "usr", "bin", "janus"));
  // Without it: the system's janus where Debian's package is installed, else none.
  const empty = join(folder, "empty");
  mkdirSync(empty);
  const system = spawnSync("sh", ["-c", "command -v janus"], { encoding: "utf8" }).stdout.trim();
  const without = which(empty);
  if (system) assert.deepEqual([without.status, without.stdout.trim()], [0, system]);
  else assert.deepEqual([without.status, /no Janus here/.test(without.stderr)], [3, true]);
  rmSync(folder, { recursive: true });
});

test("a started server keeps its secrets, creates rooms only with the admin key and stops by its PID",
  { skip: janus ? false : "needs Janus (scripts/install-deps.sh relay unpacks it)" }, async () => {
    const folder = mkdtempSync(join(tmpdir(), "pelora-relay-"));
    const dir = join(folder, "server");
    const started = relay("start", "--dir", dir, "--room", "5");
    try {
      assert.equal(started.status, 0, started.stderr);
      const read = (name) => readFileSync(join(dir, name), "utf8").trim();
      const [adminKey, secret, pin] = ["admin.key", "room.secret", "room.pin"].map(read);
      for (const name of ["admin.key", "room.secret", "room.pin", "janus.jcfg", "janus.plugin.videoroom.jcfg"])
        assert.equal(statSync(join(dir, name)).mode & 0o777, 0o600, name);
      assert.equal(statSync(dir).mode & 0o777, 0o700);
      assert.match(pin, /^\d{8}$/);
      assert.match(secret, /^[0-9a-f]{48}$/);
      const printed = started.stdout + started.stderr;
      assert.ok(printed.includes(pin), "the PIN is printed for the listeners' link");
      assert.ok(!printed.includes(secret) && !printed.includes(adminKey), "neither the secret nor the admin key is printed");
      assert.deepEqual([...readdirSync(join(dir, "plugins")), ...readdirSync(join(dir, "transports"))],
        ["libjanus_videoroom.so", "libjanus_websockets.so"], "only VideoRoom and the WebSocket transport are loaded");
      assert.ok(!read("janus.jcfg").includes("/etc/janus"), "nothing of /etc/janus is read");
      assert.equal(readlinkSync(`/proc/${read("janus.pid")}/exe`), janus, "the Janus running is the one relay.sh names");

      // The server's own answers: no room without the admin key; the room is not listed.
      const answers = await videoroom("ws://127.0.0.1:39742", [
        { request: "create", room: 99 },
        { request: "create", room: 99, admin_key: "not the key" },
        { request: "list" },
        { request: "exists", room: 5 },
        { request: "exists", room: 5 + 1000000000 },
      ]);
      assert.equal(answers[0].error_code, 429, JSON.stringify(answers[0])); // no key: refused as missing
      assert.equal(answers[1].error_code, 433, JSON.stringify(answers[1]));
      assert.deepEqual(answers[2].list, [], "private rooms are not listed");
      assert.equal(answers[3].exists, true);
      assert.equal(answers[4].exists, true, "the roll call of listeners is there too");

      const again = relay("start", "--dir", dir);
      assert.equal(again.status, 2);
      assert.match(again.stderr, /running already/);
      assert.equal(read("room.secret"), secret, "a refused second start keeps the secrets");
    } finally {
      const pid = existsSync(join(dir, "janus.pid")) ? Number(readFileSync(join(dir, "janus.pid"), "utf8")) : null;
      const stopped = relay("stop", "--dir", dir);
      assert.equal(stopped.status, 0, stopped.stderr);
      assert.match(stopped.stdout, /stopped/);
      if (pid !== null) assert.equal(existsSync(`/proc/${pid}`), false, "Janus has ended");
      assert.equal(relay("status", "--dir", dir).status, 3);
      rmSync(folder, { recursive: true });
    }
  });

/** Each VideoRoom request's plugin data, in one session over Janus's WebSocket API. */
async function videoroom(url, bodies) {
  const ws = new WebSocket(url, "janus-protocol");
  await new Promise((resolve, reject) => { ws.onopen = resolve; ws.onerror = () => reject(new Error(`no server at ${url}`)); });
  const waiting = new Map();
  ws.onmessage = ({ data }) => {
    const message = JSON.parse(data);
    if (message.janus !== "ack") waiting.get(message.transaction)?.(message);
  };
  let next = 0;
  const request = (body) => new Promise((resolve) => {
    const transaction = String(next++);
    waiting.set(transaction, resolve);
    ws.send(JSON.stringify({ ...body, transaction }));
  });
  const session_id = (await request({ janus: "create" })).data.id;
  const handle_id = (await request({ janus: "attach", session_id, plugin: "janus.plugin.videoroom" })).data.id;
  const answers = [];
  for (const body of bodies) answers.push((await request({ janus: "message", session_id, handle_id, body })).plugindata.data);
  ws.close();
  return answers;
}
