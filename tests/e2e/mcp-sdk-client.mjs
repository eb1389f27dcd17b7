// Drives `Melko --mcp` with the official MCP TypeScript SDK client, the way an
// assistant application does, against fake-live on an ephemeral port.
//
//   node mcp-sdk-client.mjs <Melko executable> <fake-live executable>
//
// Prints "N passed, M failed" and exits non-zero on any failure.

import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

import {
  Client, StdioClientTransport, check, finish, freePort, receivedSince, results, startFakeLive, withTimeout,
} from "./support.mjs";

const [melko, fakeLive] = process.argv.slice(2);
if (!melko || !fakeLive) {
  console.error("usage: node mcp-sdk-client.mjs <Melko> <fake-live>");
  process.exit(2);
}

const home = mkdtempSync(join(tmpdir(), "melko-e2e-"));
const analyzerPorts = `${await freePort()},${await freePort()}`;
const live = await startFakeLive(fakeLive);
let exitInfo = null;

try {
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
  const client = new Client({ name: "melko-e2e", version: "1.0.0" });
  await withTimeout(client.connect(transport), 20000, "initialize");
  const child = transport._process;
  const exited = new Promise((resolve) => child.once("exit", (code, signal) => resolve({ code, signal })));

  const info = client.getServerVersion();
  check("server name", info?.name === "melko", JSON.stringify(info));
  check("tools capability", client.getServerCapabilities()?.tools?.listChanged === true);
  check("instructions", (client.getInstructions() ?? "").startsWith("Melko is an Ableton-native"));

  const tools = await client.listTools();
  const names = tools.tools.map((t) => t.name);
  check("tools/list has get_version", names.includes("get_version"), JSON.stringify(names));
  const sorted = [...names].sort();
  check("tools/list sorted by name", JSON.stringify(sorted) === JSON.stringify(names));
  for (const tool of tools.tools) {
    check(`schema of ${tool.name}`, tool.inputSchema?.type === "object" && tool.inputSchema.additionalProperties === false);
  }

  const version = await client.callTool({ name: "get_version", arguments: {} });
  check("get_version succeeds", version.isError === false, JSON.stringify(version));
  check("get_version is bare text", /^v?\d|^[0-9a-f]/.test(version.content?.[0]?.text ?? ""), JSON.stringify(version));

  const unknown = await client.callTool({ name: "no_such_tool", arguments: {} });
  check("unknown tool is a tool error", unknown.isError === true, JSON.stringify(unknown));
  check("unknown tool text", unknown.content?.[0]?.text === "Unknown tool: no_such_tool", JSON.stringify(unknown));

  const resources = await client.listResources();
  const uris = resources.resources.map((r) => r.uri);
  check(
    "resources/list",
    JSON.stringify(uris) === JSON.stringify(["ableton://set/summary", "ableton://tracks", "ableton://selected-track"]),
    JSON.stringify(uris),
  );

  // The client connects in the background: the first reads may find it not yet connected.
  async function read(uri) {
    let lastError;
    for (let attempt = 0; attempt < 100; attempt += 1) {
      try {
        return await client.readResource({ uri });
      } catch (error) {
        lastError = error;
        await new Promise((r) => setTimeout(r, 100));
      }
    }
    throw lastError;
  }
  const summary = JSON.parse((await read("ableton://set/summary")).contents[0].text);
  check("summary tempo", typeof summary.tempo === "number", JSON.stringify(summary));
  check("summary selected track", typeof summary.selected_track?.name === "string", JSON.stringify(summary));
  check("summary file path", typeof summary.file_path === "string" && summary.file_path.length > 0, JSON.stringify(summary));
  const tracks = await read("ableton://tracks");
  check("tracks mime type", tracks.contents[0].mimeType === "application/json");
  const session = JSON.parse(tracks.contents[0].text);
  check("tracks are 1-based", session.tracks?.[0]?.track_index === 1 && session.tracks[0].track_type === "track",
        JSON.stringify(session.tracks?.[0]));
  check("master is track 0", session.master_track?.track_index === 0, JSON.stringify(session.master_track));
  const selected = JSON.parse((await read("ableton://selected-track")).contents[0].text);
  check("selected track", typeof selected.name === "string", JSON.stringify(selected));

  // The framework tools, now that the client is connected.
  for (const name of ["check_connection", "diagnose_connection", "get_session_info", "inspect_objects",
                      "enable_melko_remote_script", "disable_melko_remote_script", "get_job_status", "list_jobs"]) {
    check(`tools/list has ${name}`, names.includes(name), JSON.stringify(names));
  }
  const textOf = (result) => result.content?.[0]?.text ?? "";
  const connection = await client.callTool({ name: "check_connection", arguments: {} });
  check("check_connection", connection.isError === false && JSON.parse(textOf(connection)).connected === true,
        JSON.stringify(connection));
  const sessionInfo = await client.callTool({ name: "get_session_info", arguments: {} });
  const overview = JSON.parse(textOf(sessionInfo));
  check("get_session_info numbers tracks from 1", overview.tracks?.[0]?.track_index === 1 &&
        typeof overview.tracks[0].volume_db === "number" && typeof overview.tracks[0].has_melko === "boolean",
        JSON.stringify(overview.tracks?.[0]));
  const diagnosis = await client.callTool({ name: "diagnose_connection", arguments: {} });
  check("diagnose_connection is the setup check", textOf(diagnosis).startsWith("=== Melko Setup Check ===\n"),
        JSON.stringify(diagnosis));
  const jobs = await client.callTool({ name: "list_jobs", arguments: {} });
  check("list_jobs", textOf(jobs) === '{"count":0,"jobs":[]}', JSON.stringify(jobs));
  const missingJob = await client.callTool({ name: "get_job_status", arguments: { job_id: "0000002a", wait: true, timeout: -1 } });
  check("unknown job", missingJob.isError === false &&
        textOf(missingJob) === '{"error":"job 0000002a not found (may have expired)"}', JSON.stringify(missingJob));
  if (process.platform !== "darwin") {
    // Here Live's control surface is switched in Live's own settings: a refused request.
    const surface = await client.callTool({ name: "enable_melko_remote_script", arguments: { force: true } });
    check("the control surface is switched in Live here", surface.isError === false &&
          JSON.parse(textOf(surface)).error?.startsWith(
            "Live's control surface is not switched on or off from Melko on this platform: "), JSON.stringify(surface));
  }

  // A key the tool does not take is refused with its name and the tool's
  // parameters, before anything reaches Live; what it takes still does.
  const keyCases = [
    { args: { action: "set", track_index: 1, volume_db: -6, volumeDb: -60 }, key: "volumeDb" },
    { args: { action: "set", track_index: 1, volume_db: -6, colour: "red" }, key: "colour" },
  ];
  for (const { args, key } of keyCases) {
    const from = live.log().length;
    const refused = await client.callTool({ name: "track_volume", arguments: args });
    check(`an unknown key ${key} is refused`, refused.isError === true && textOf(refused) ===
          `Invalid parameter '${key}': track_volume has no parameter '${key}', so nothing was done. Its parameters ` +
          "are action, volume_db, track_index, track_type and daw.", JSON.stringify(refused));
    await new Promise((r) => setTimeout(r, 200));
    check(`nothing reached Live for ${key}`, receivedSince(live, from).length === 0,
          JSON.stringify(receivedSince(live, from)));
  }
  const noDaw = await client.callTool({ name: "list_jobs", arguments: { daw: "ableton" } });
  check("daw is refused where the tool has none", noDaw.isError === true &&
        textOf(noDaw).startsWith("Invalid parameter 'daw': list_jobs has no parameter 'daw'"), JSON.stringify(noDaw));
  const from = live.log().length;
  const taken = await client.callTool({
    name: "track_volume", arguments: { action: "set", track_index: 1, volume_db: -6, daw: "ableton" } });
  check("declared keys and daw are taken", taken.isError === false &&
        JSON.parse(textOf(taken)).volume_db === -6, JSON.stringify(taken));
  // fake-live's log comes in on its own pipe: give it a moment.
  for (let i = 0; i < 50 && !receivedSince(live, from).includes("set_track_volume"); i += 1) {
    await new Promise((r) => setTimeout(r, 100));
  }
  check("the change reached Live", receivedSince(live, from).includes("set_track_volume"),
        JSON.stringify(receivedSince(live, from)));

  // A name cut in the middle of an emoji, as the SDK sends it (a lone surrogate
  // escape): answered, refused with nothing done; the whole character is taken.
  const trackName = async () => JSON.parse(textOf(await client.callTool({
    name: "get_track_info", arguments: { track_index: 2 } }))).name;
  const before = await trackName();
  const half = await withTimeout(client.callTool({
    name: "set_track_name", arguments: { track_index: 2, name: "Vox \ud83d" } }), 10000, "a name cut in two");
  check("a lone surrogate is refused by name", half.isError === true && textOf(half) ===
        "Invalid parameter 'name': holds half of a character (\\ud83d, a UTF-16 surrogate without its other half), " +
        "so nothing was done. Send the whole character.", JSON.stringify(half));
  check("the name is as it was", await trackName() === before, before);
  const whole = await client.callTool({ name: "set_track_name", arguments: { track_index: 2, name: "Vox \u{1F3B8}" } });
  check("the whole character is taken", whole.isError === false, JSON.stringify(whole));
  check("the name is set", await trackName() === "Vox \u{1F3B8}", await trackName());

  let unknownResource = null;
  try {
    await client.readResource({ uri: "ableton://nope" });
  } catch (error) {
    unknownResource = error;
  }
  check("unknown resource is an error", unknownResource?.code === -32602, String(unknownResource));

  const pong = await client.ping();
  check("ping", pong && typeof pong === "object", JSON.stringify(pong));

  // End of input: the server finishes and exits with 0 by itself, before the SDK's SIGTERM.
  const closing = transport.close();
  exitInfo = await withTimeout(exited, 10000, "exit after end of input");
  await closing;
  check("exit status 0 at end of input", exitInfo.code === 0 && exitInfo.signal === null, JSON.stringify(exitInfo));
  check("log stayed on stderr", serverLog.includes("MCP server: stdin closed, shutting down"), serverLog);
} catch (error) {
  results.failed += 1;
  console.error("FAILED:", error?.stack ?? error);
} finally {
  live.child.kill("SIGTERM");
  rmSync(home, { recursive: true, force: true });
}

finish();
