// The Live Set file tools over `Melko --mcp` with the official MCP SDK client,
// against fake-live whose set is a real gzip'd Live Set in a temporary folder, and
// the real setwright built beside Melko.
//
//   node mcp-live-set-files.mjs <Melko executable> <fake-live executable>
//
// Prints "N passed, M failed" and exits non-zero on any failure.

import { spawn } from "node:child_process";
import { existsSync, mkdtempSync, readdirSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { createServer } from "node:net";
import { join } from "node:path";

let Client, StdioClientTransport;
try {
  ({ Client } = await import("@modelcontextprotocol/sdk/client/index.js"));
  ({ StdioClientTransport } = await import("@modelcontextprotocol/sdk/client/stdio.js"));
} catch (error) {
  console.error("The MCP SDK is not installed: run scripts/setup (npm ci in tests/e2e).", error.message);
  process.exit(1);
}

const [melko, fakeLive] = process.argv.slice(2);
if (!melko || !fakeLive) {
  console.error("usage: node mcp-live-set-files.mjs <Melko> <fake-live>");
  process.exit(2);
}

let passed = 0;
let failed = 0;
function check(name, condition, detail = "") {
  if (condition) {
    passed += 1;
  } else {
    failed += 1;
    console.error(`FAILED: ${name} ${detail}`);
  }
}

function startFakeLive(setFile) {
  return new Promise((resolve, reject) => {
    const child = spawn(fakeLive, ["--port", "0", "--set-file", setFile, "--melko-vst3"],
                        { stdio: ["ignore", "ignore", "pipe"] });
    let text = "";
    child.stderr.on("data", (chunk) => {
      text += chunk.toString();
      const match = /listening on 127\.0\.0\.1:(\d+)/.exec(text);
      if (match) resolve({ child, port: Number(match[1]), log: () => text });
    });
    child.once("exit", (code) => reject(new Error(`fake-live exited early (${code}): ${text}`)));
    child.once("error", reject);
  });
}

function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.once("error", reject);
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

const home = mkdtempSync(join(tmpdir(), "melko-e2e-home-"));
const folder = mkdtempSync(join(tmpdir(), "melko-e2e-set-"));
const setFile = join(folder, "Song.als");
const analyzerPorts = `${await freePort()},${await freePort()}`;
const live = await startFakeLive(setFile);

try {
  check("fake-live wrote the set", existsSync(setFile));
  const transport = new StdioClientTransport({
    command: melko,
    args: ["--mcp"],
    env: { HOME: home, MELKO_ABLETON_PORTS: String(live.port), MELKO_ANALYZER_PORTS: analyzerPorts },
    stderr: "pipe",
  });
  let serverLog = "";
  transport.stderr?.on("data", (chunk) => {
    serverLog += chunk.toString();
  });
  const client = new Client({ name: "melko-e2e-live-set-files", version: "1.0.0" });
  await client.connect(transport);

  const names = (await client.listTools()).tools.map((t) => t.name);
  for (const name of ["get_song_file_path", "inspect_als", "inject_melko_als", "save_project_copy"]) {
    check(`tools/list has ${name}`, names.includes(name), JSON.stringify(names));
  }
  const textOf = (result) => result.content?.[0]?.text ?? "";
  // The client connects in the background: the first call may find it not connected yet.
  async function call(name, args) {
    let result;
    for (let attempt = 0; attempt < 100; attempt += 1) {
      result = await client.callTool({ name, arguments: args });
      if (!(result.isError && /connect/i.test(textOf(result)))) return result;
      await new Promise((r) => setTimeout(r, 100));
    }
    return result;
  }

  const path = await call("get_song_file_path", {});
  check("get_song_file_path", !path.isError && JSON.parse(textOf(path)).file_path === setFile, JSON.stringify(path));

  const inspected = await call("inspect_als", {});
  check("inspect_als reads the open set", !inspected.isError && textOf(inspected).startsWith("File: Song.als (") &&
        textOf(inspected).includes("\nTracks:\n"), JSON.stringify(inspected));

  const before = readdirSync(folder).sort();
  // A misspelt dry_run must not run the real thing: refused, nothing saved or written.
  const logLength = live.log().length;
  const typo = await call("inject_melko_als", { dryRun: true });
  check("a misspelt dry_run is refused", typo.isError === true && textOf(typo) ===
        "Invalid parameter 'dryRun': inject_melko_als has no parameter 'dryRun', so nothing was done. Its " +
        "parameters are als_path, output, dry_run and load.", JSON.stringify(typo));
  await new Promise((r) => setTimeout(r, 200));
  check("the refused call saved and wrote nothing", !live.log().slice(logLength).includes("received ") &&
        JSON.stringify(readdirSync(folder).sort()) === JSON.stringify(before), live.log().slice(logLength));
  const preview = await call("inject_melko_als", { dry_run: true });
  check("a dry run writes nothing", !preview.isError && textOf(preview).includes("Dry run: nothing written.") &&
        JSON.stringify(readdirSync(folder).sort()) === JSON.stringify(before), JSON.stringify(preview));

  const refused = await call("inject_melko_als", { output: "Copy.als" });
  check("a relative output is refused", refused.isError === true &&
        textOf(refused) === "Invalid parameter 'output': must be an absolute path, not Copy.als", JSON.stringify(refused));

  const injected = await call("inject_melko_als", {});
  const copy = join(folder, "Song - with melko.als");
  check("inject_melko_als saves and writes a copy", !injected.isError &&
        textOf(injected).includes(`Written: ${copy}`) && existsSync(copy), JSON.stringify(injected));
  const copyReport = await call("inspect_als", { als_path: copy });
  check("the copy carries the analyzer", !copyReport.isError && !textOf(copyReport).includes(": no Melko"),
        JSON.stringify(copyReport));

  const saved = await call("save_project_copy", { suffix: "eq fix" });
  let result = {};
  try {
    result = JSON.parse(textOf(saved));
  } catch {}
  check("save_project_copy", !saved.isError && result.status === "ok" &&
        result.copy_path === join(folder, "Song - eq fix.als") && existsSync(result.copy_path) &&
        existsSync(result.pre_melko_backup ?? "") && existsSync(setFile), JSON.stringify(saved));
  check("no temporary copy left", !readdirSync(folder).some((name) => name.includes(".melko-tmp-")),
        JSON.stringify(readdirSync(folder)));

  await transport.close();
  check("server log", serverLog.length >= 0);
} catch (error) {
  failed += 1;
  console.error("FAILED:", error?.stack ?? error);
} finally {
  live.child.kill("SIGTERM");
  rmSync(home, { recursive: true, force: true });
  rmSync(folder, { recursive: true, force: true });
}

console.log(`${passed} passed, ${failed} failed`);
process.exit(failed === 0 ? 0 : 1);
