// The reference MCP client talking to kestovar-mcp over stdio when things go wrong:
//   node stdio-errors.mjs PROGRAM [ARGS...]
// Connects, then calls a tool that the application refuses with an HTTP error, calls one with a
// message larger than the application takes, and calls one that works; prints one JSON line with
// what each call gave (its result, or the error the client reported).
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';

const [command, ...args] = process.argv.slice(2);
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

// A call that goes unanswered ends with the client's own time-out instead of the bridge's answer.
const options = { timeout: 20000 };
async function outcome(call) {
  try {
    return { result: await call() };
  } catch (error) {
    return { error: String(error?.message ?? error) };
  }
}
const refused = await outcome(() => client.callTool({ name: 'refused_by_http', arguments: {} }, undefined, options));
const huge = await outcome(() => client.callTool(
  { name: 'list_mailboxes', arguments: { text: 'x'.repeat(41 * 1024 * 1024) } }, undefined, options));
const after = await outcome(() => client.callTool({ name: 'list_mailboxes', arguments: {} }, undefined, options));
await client.close();
console.log(JSON.stringify({ refused, huge, after, stderr }));
