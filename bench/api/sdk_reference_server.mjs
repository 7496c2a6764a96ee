// The yardstick of the API benchmark: the reference MCP TypeScript SDK's Streamable HTTP server
// on 127.0.0.1, with sessions and JSON answers.
//   node sdk_reference_server.mjs SDK_FOLDER PORT [TOOLS_FILE]
// SDK_FOLDER holds node_modules with @modelcontextprotocol/sdk and zod (the tests' client folder).
// TOOLS_FILE, when given, is a JSON object {"tools": [...], "answers": {name: [...]}}: the server
// lists those tools (Pelwyn's catalogue, as Pelwyn lists it) and answers a tools/call of a named
// tool with the content items given for it (what Pelwyn answered the same call), so that both
// servers list and answer the same bytes. Without it: one trivial tool, "echo".
import http from 'node:http';
import fs from 'node:fs';
import { randomUUID } from 'node:crypto';
import { createRequire } from 'node:module';
import path from 'node:path';

const [sdkFolder, portText, toolsFile] = process.argv.slice(2);
const require = createRequire(path.join(path.resolve(sdkFolder), 'package.json'));
const { McpServer } = require('@modelcontextprotocol/sdk/server/mcp.js');
const { Server } = require('@modelcontextprotocol/sdk/server/index.js');
const { ListToolsRequestSchema, CallToolRequestSchema } = require('@modelcontextprotocol/sdk/types.js');
const { StreamableHTTPServerTransport } = require('@modelcontextprotocol/sdk/server/streamableHttp.js');
const z = require('zod');

const catalogue = toolsFile ? JSON.parse(fs.readFileSync(toolsFile, 'utf8')) : null;

function makeServer() {
  if (catalogue) {
    const server = new Server({ name: 'reference', version: '0.0.1' }, { capabilities: { tools: {} } });
    server.setRequestHandler(ListToolsRequestSchema, async () => ({ tools: catalogue.tools }));
    server.setRequestHandler(CallToolRequestSchema, async (request) => ({
      content: catalogue.answers[request.params.name] ?? [],
    }));
    return server;
  }
  const server = new McpServer({ name: 'reference', version: '0.0.1' });
  server.registerTool('echo', { description: 'Echo text', inputSchema: { text: z.string() } },
    async ({ text }) => ({ content: [{ type: 'text', text }] }));
  return server;
}

const sessions = new Map();
const listener = http.createServer(async (request, response) => {
  const id = request.headers['mcp-session-id'];
  let transport = id && sessions.get(id);
  if (!transport) {
    if (id) { response.writeHead(404).end(); return; }
    transport = new StreamableHTTPServerTransport({
      sessionIdGenerator: () => randomUUID(),
      enableJsonResponse: true,
      onsessioninitialized: (sessionId) => sessions.set(sessionId, transport),
    });
    await makeServer().connect(transport);
  }
  await transport.handleRequest(request, response);
});
listener.listen(Number(portText), '127.0.0.1', () => console.log('listening'));
