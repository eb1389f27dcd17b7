// Drives `Melko --mcp` with the MCP SDK client against fake-live, for the routing,
// options, view and audio-to-MIDI tools, and the sidechain fallback that this
// platform cannot script (fake-live --sidechain-in-window).
//
//   node mcp-routing-view-tools.mjs <Melko executable> <fake-live executable>
//
// Prints "N passed, M failed" and exits non-zero on any failure.

import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

import { Client, StdioClientTransport, check, finish, freePort, results, startFakeLive, withTimeout } from "./support.mjs";

const [melko, fakeLive] = process.argv.slice(2);
if (!melko || !fakeLive) {
  console.error("usage: node mcp-routing-view-tools.mjs <Melko> <fake-live>");
  process.exit(2);
}

const home = mkdtempSync(join(tmpdir(), "melko-e2e-"));
const analyzerPorts = `${await freePort()},${await freePort()}`;
const live = await startFakeLive(fakeLive, ["--sidechain-in-window"]);

try {
  const transport = new StdioClientTransport({
    command: melko,
    args: ["--mcp"],
    env: { HOME: home, MELKO_ABLETON_PORTS: String(live.port), MELKO_ANALYZER_PORTS: analyzerPorts },
    stderr: "pipe",
  });
  const client = new Client({ name: "melko-e2e-routing", version: "1.0.0" });
  await withTimeout(client.connect(transport), 20000, "initialize");

  const names = (await client.listTools()).tools.map((t) => t.name);
  for (const name of ["track_send", "track_routing", "sidechain_routing", "toggle_view", "automation_mode", "fold_track",
                      "clip_trigger_quantization", "midi_recording_quantization", "exclusive_solo", "groove_amount",
                      "draw_mode", "slice_to_new_midi_track", "convert_audio_to_midi", "separate_stems"]) {
    check(`tools/list has ${name}`, names.includes(name), JSON.stringify(names));
  }
  check("no web_search without a search key", !names.includes("web_search"));

  // The client connects in the background.
  for (let attempt = 0; attempt < 100; attempt += 1) {
    const state = await client.callTool({ name: "check_connection", arguments: {} });
    if (JSON.parse(state.content?.[0]?.text ?? "{}").connected === true) break;
    await new Promise((r) => setTimeout(r, 100));
  }
  const call = async (name, args) => {
    const result = await client.callTool({ name, arguments: args });
    return { isError: result.isError, text: result.content?.[0]?.text ?? "" };
  };

  if (process.platform !== "darwin") {
    const here = `{"error": "This device's sidechain source is reached only through Live's window, which Melko ` +
                 `does not drive on this platform: read or set it in Live's device view."}`;
    const get = await call("sidechain_routing", { action: "get", track_index: 3, device_index: 0 });
    check("sidechain get through the window fails as an error", get.isError === true && get.text === here,
          JSON.stringify(get));
    const set = await call("sidechain_routing", { action: "set", track_index: 3, device_index: 0, source: "Drums" });
    check("sidechain set through the window fails as an error", set.isError === true && set.text === here,
          JSON.stringify(set));
  }

  const send = await call("track_send", { action: "set", track_index: 1, send_index: 2, level_db: 0 });
  const sent = JSON.parse(send.text || "{}");
  check("track_send sets a send in dB", send.isError === false && sent.raw_value === 0.85 && sent.level_db === 0 &&
        sent.name === "B-Delay", JSON.stringify(send));
  const routing = await call("track_routing", { action: "get", track_index: 1, target: "output" });
  const routed = JSON.parse(routing.text || "{}");
  check("track_routing numbers the track from 1", routing.isError === false && routed.track_index === 1 &&
        routed.routing_type === "Master", JSON.stringify(routing));

  const refused = await call("clip_trigger_quantization", { action: "set", value: 20 });
  check("Live's refusal is an error", refused.isError === true &&
        refused.text === "[INVALID_VALUE] value must be between 0 and 13", JSON.stringify(refused));
  await call("clip_trigger_quantization", { action: "set", value: "7" });
  const quantization = await call("clip_trigger_quantization", { action: "get" });
  check("clip_trigger_quantization round trip", quantization.text === '{"value":7}', JSON.stringify(quantization));

  const view = await call("toggle_view", { target: "arrangement_session" });
  check("toggle_view switches views", view.text === '{"view":"Arrangement"}', JSON.stringify(view));
  const fold = await call("fold_track", { action: "set", track_index: 1 });
  check("fold_track on a plain track is Live's error", fold.isError === true &&
        fold.text.startsWith("[NOT_A_GROUP]"), JSON.stringify(fold));

  const drums = await call("convert_audio_to_midi", { mode: "drums" });
  check("convert_audio_to_midi answers steps", drums.isError === false &&
        drums.text.startsWith('{"status":"instruction","message":"To convert drums'), JSON.stringify(drums));
  const badMode = await call("convert_audio_to_midi", { mode: "Drums" });
  check("a bad mode is an error", badMode.isError === true &&
        badMode.text === "Invalid parameter 'mode': must be 'harmony', 'melody', or 'drums'", JSON.stringify(badMode));

  const search = await call("web_search", { query: "sidechain" });
  check("web_search is unknown here", search.isError === true && search.text === "Unknown tool: web_search",
        JSON.stringify(search));

  await transport.close();
} catch (error) {
  results.failed += 1;
  console.error("FAILED:", error?.stack ?? error);
} finally {
  live.child.kill("SIGTERM");
  rmSync(home, { recursive: true, force: true });
}

finish();
