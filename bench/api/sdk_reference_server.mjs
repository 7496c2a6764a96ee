// The yardstick of the API benchmark: the reference MCP TypeScript SDK's Streamable HTTP server
// with one trivial tool, on 127.0.0.1, with sessions and JSON answers.
//   node sdk_reference_server.mjs SDK_FOLDER PORT
// SDK_FOLDER holds node_modules with @modelcontextprotocol/sdk and zod (the tests' client folder).
import http from 'node:http';
import { randomUUID } from 'node:crypto';
import { createRequire } from 'node:module';
import path from 'node:path';

const [sdkFolder, portText] = process.argv.slice(2);
const require = createRequire(path.join(path.resolve(sdkFolder), 'package.json'));
const { McpServer } = require('@modelcontextprotocol/sdk/server/mcp.js');
const { StreamableHTTPServerTransport } = require('@modelcontextprotocol/sdk/server/streamableHttp.js');
const z = require('zod');

function makeServer() {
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
