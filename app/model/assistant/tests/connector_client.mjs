// The reference MCP client started the way an outside assistant starts Pelwyn's bridge: from the
// command, arguments and environment its configuration holds.
//   node connector_client.mjs SDK_FOLDER CONFIGURATION_JSON
// CONFIGURATION_JSON: {"command": ..., "args": [...], "env": {...}}. Connects, calls the tool
// "read_tool" and prints one JSON line; calls it again for each line read on standard input; at
// the end of the input closes and prints one last line with the bridge's standard error.
import { pathToFileURL } from 'node:url';
import readline from 'node:readline';

const [sdkFolder, configurationText] = process.argv.slice(2);
const client_ = sdkFolder + '/node_modules/@modelcontextprotocol/sdk/dist/esm/client/';
const { Client } = await import(pathToFileURL(client_ + 'index.js').href);
const { StdioClientTransport } = await import(pathToFileURL(client_ + 'stdio.js').href);

const configuration = JSON.parse(configurationText);
const env = { ...(configuration.env ?? {}) };
for (const name of ['PATH', 'HOME', 'XDG_DATA_HOME', 'ASAN_OPTIONS', 'UBSAN_OPTIONS', 'LSAN_OPTIONS']) {
  if (process.env[name] !== undefined && env[name] === undefined) env[name] = process.env[name];
}
const transport = new StdioClientTransport({
  command: configuration.command, args: configuration.args ?? [], env, stderr: 'pipe',
});
let stderr = '';
transport.stderr.on('data', (chunk) => { stderr += chunk; });
const client = new Client({ name: 'pelwyn-connector-test', version: '1.0.0' });
await client.connect(transport);

async function call() {
  try {
    return { result: await client.callTool({ name: 'read_tool', arguments: {} }) };
  } catch (error) {
    return { error: String(error?.message ?? error) };
  }
}

console.log(JSON.stringify(await call()));
const lines = readline.createInterface({ input: process.stdin });
for await (const line of lines) {
  if (line.length) console.log(JSON.stringify(await call()));
}
await client.close();
console.log(JSON.stringify({ stderr }));
