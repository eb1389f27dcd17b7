// The smallest stdio MCP server the TypeScript SDK makes: one tool. The benchmark
// of `Melko --mcp`'s cold start measures against it.
import { McpServer } from "@modelcontextprotocol/sdk/server/mcp.js";
import { StdioServerTransport } from "@modelcontextprotocol/sdk/server/stdio.js";

const server = new McpServer({ name: "minimal", version: "1.0.0" });
server.tool("get_version", "Get the server version.", async () => ({ content: [{ type: "text", text: "1.0.0" }] }));
await server.connect(new StdioServerTransport());
