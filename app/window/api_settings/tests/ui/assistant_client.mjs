// The reference MCP client (the TypeScript SDK) started the way an outside assistant starts
// Pelwyn's bridge: from the command, arguments and environment of the configuration Pelwyn wrote.
//   node assistant_client.mjs SDK_DIR LAUNCH_JSON SUBJECT
// LAUNCH_JSON: {"command": ..., "args": [...], "env": {...}}. Connects, lists the tools, saves a
// draft with the subject SUBJECT (none when it is empty) and prints one JSON line: the tools, the call's result or the
// error the session ended with, and what the bridge wrote to its standard error.
import { pathToFileURL } from 'node:url';

const [sdkDir, launchText, subject] = process.argv.slice(2);
const sdk = (path) => pathToFileURL(`${sdkDir}/node_modules/@modelcontextprotocol/sdk/dist/esm/${path}`).href;
const { Client } = await import(sdk('client/index.js'));
const { StdioClientTransport } = await import(sdk('client/stdio.js'));

const launch = JSON.parse(launchText);
// Only the sanitizers' settings of this test are added: the bridge is a sanitized build.
const env = { ...(launch.env ?? {}) };
for (const name of ['ASAN_OPTIONS', 'UBSAN_OPTIONS', 'LSAN_OPTIONS']) {
  if (process.env[name] !== undefined && env[name] === undefined) env[name] = process.env[name];
}
const transport = new StdioClientTransport({ command: launch.command, args: launch.args ?? [], env, stderr: 'pipe' });
let stderr = '';
transport.stderr.on('data', (chunk) => { stderr += chunk; });

const client = new Client({ name: 'pelwyn-connect-test', version: '1.0.0' });
const report = {};
try {
  await client.connect(transport);
  const { tools } = await client.listTools();
  report.tools = tools.map((t) => t.name);
  if (subject) {
    report.draft = await client.callTool(
      { name: 'create_draft', arguments: { subject, body: 'Written through ' + launch.command } }, undefined,
      { timeout: 60000 });
  }
} catch (error) {
  report.error = String((error && error.message) || error);
}
await client.close();
report.stderr = stderr;
console.log(JSON.stringify(report));
