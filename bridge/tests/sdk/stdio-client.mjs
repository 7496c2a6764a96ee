// The reference MCP client talking to kestovar-mcp over stdio, as a desktop assistant does:
//   node stdio-client.mjs PROGRAM [ARGS...]
// Connects (initialize, notifications/initialized), lists the tools, calls the first one and
// prints one JSON line with what it got and what the program wrote to its standard error.
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';

const [command, ...args] = process.argv.slice(2);
// The transport passes only a few variables of its own environment on; the program needs these.
const env = {};
for (const name of ['PATH', 'HOME', 'XDG_DATA_HOME', 'XDG_DATA_DIRS', 'KESTOVAR_PORT', 'KESTOVAR_APP',
                    'ASAN_OPTIONS', 'UBSAN_OPTIONS', 'LSAN_OPTIONS']) {
  if (process.env[name] !== undefined) env[name] = process.env[name];
}
const transport = new StdioClientTransport({ command, args, env, stderr: 'pipe' });
let stderr = '';
transport.stderr.on('data', (chunk) => { stderr += chunk; });

const client = new Client({ name: 'kestovar-bridge-test', version: '1.0.0' });
await client.connect(transport);
const server = client.getServerVersion();
const { tools } = await client.listTools();
const call = await client.callTool({ name: tools[0].name, arguments: {} });
await client.close();
console.log(JSON.stringify({ server, tools: tools.map((tool) => tool.name), call, stderr }));
