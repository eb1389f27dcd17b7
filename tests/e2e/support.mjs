// What the e2e scripts share: checks that count, time-outs, fake-live on a free
// port, and `Melko --mcp` started through the MCP SDK's stdio transport.

import { spawn } from "node:child_process";
import { createServer } from "node:net";

let Client, StdioClientTransport;
try {
  ({ Client } = await import("@modelcontextprotocol/sdk/client/index.js"));
  ({ StdioClientTransport } = await import("@modelcontextprotocol/sdk/client/stdio.js"));
} catch (error) {
  console.error("The MCP SDK is not installed: run scripts/setup (npm ci in tests/e2e).", error.message);
  process.exit(1);
}
export { Client, StdioClientTransport };

export const results = { passed: 0, failed: 0 };

export function check(name, condition, detail = "") {
  if (condition) {
    results.passed += 1;
  } else {
    results.failed += 1;
    console.error(`FAILED: ${name} ${detail}`);
  }
}

export function withTimeout(promise, ms, what) {
  let timer;
  return Promise.race([
    promise,
    new Promise((_, reject) => {
      timer = setTimeout(() => reject(new Error(`${what} timed out after ${ms} ms`)), ms);
    }),
  ]).finally(() => clearTimeout(timer));
}

// fake-live on a free port: it names the port on standard error, where it also
// logs every request it receives ("received <command> ..."); log() gives it all.
export function startFakeLive(fakeLive, args = []) {
  return new Promise((resolve, reject) => {
    const child = spawn(fakeLive, ["--port", "0", ...args], { stdio: ["ignore", "ignore", "pipe"] });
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

// The commands fake-live received since its log was `from` characters long.
export function receivedSince(live, from) {
  return [...live.log().slice(from).matchAll(/^fake-live: received (\S+)/gm)].map((m) => m[1]);
}

// A TCP port that was free a moment ago; the analyzer's UDP port is taken from the
// same number, which is free for UDP as well often enough and harmless when not.
export function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.once("error", reject);
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

// Prints the tally and ends the process with its status.
export function finish() {
  console.log(`${results.passed} passed, ${results.failed} failed`);
  process.exit(results.failed === 0 ? 0 : 1);
}
