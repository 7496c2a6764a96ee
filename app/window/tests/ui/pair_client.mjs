// The reference MCP client (the TypeScript SDK) connecting to a running Pelwyn through its bridge,
// kestovar-mcp, over stdio, as an outside assistant does:
//   node pair_client.mjs SDK_DIR BRIDGE TOOL
// Connects, lists the tools, calls TOOL without arguments and prints one JSON line: the tools,
// the call's result or the error the call ended with, and what the bridge wrote to its standard
// error. The bridge pairs with Pelwyn on its own when it has no token.
import { pathToFileURL } from 'node:url';

const [sdkDir, bridge, tool] = process.argv.slice(2);
const sdk = (path) => pathToFileURL(`${sdkDir}/node_modules/@modelcontextprotocol/sdk/dist/esm/${path}`).href;
const { Client } = await import(sdk('client/index.js'));
const { StdioClientTransport } = await import(sdk('client/stdio.js'));

// The transport passes only a few variables of its own environment on; the bridge needs these.
const env = {};
for (const name of ['PATH', 'HOME', 'XDG_DATA_HOME', 'XDG_DATA_DIRS', 'XDG_RUNTIME_DIR', 'DBUS_SESSION_BUS_ADDRESS',
                    'KESTOVAR_PORT', 'KESTOVAR_APP', 'ASAN_OPTIONS', 'UBSAN_OPTIONS', 'LSAN_OPTIONS']) {
  if (process.env[name] !== undefined) env[name] = process.env[name];
}
const transport = new StdioClientTransport({ command: bridge, args: [], env, stderr: 'pipe' });
let stderr = '';
transport.stderr.on('data', (chunk) => { stderr += chunk; });

const client = new Client({ name: 'pelwyn-ui-test', version: '1.0.0' });
const report = {};
try {
  await client.connect(transport);
  const { tools } = await client.listTools();
  report.tools = tools.map((t) => t.name);
  // The call waits for the user's answer to the pairing question.
  report.call = await client.callTool({ name: tool, arguments: {} }, undefined, { timeout: 120000 });
} catch (error) {
  report.error = String((error && error.message) || error);
}
await client.close();
report.stderr = stderr;
console.log(JSON.stringify(report));
