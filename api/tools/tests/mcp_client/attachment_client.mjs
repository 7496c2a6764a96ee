// Opens one attachment through the local API's MCP endpoint with the reference SDK's client (which
// checks every content item against the protocol's schema) and prints the result as JSON.
//   node attachment_client.mjs URL TOKEN ATTACHMENT_ID
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StreamableHTTPClientTransport } from '@modelcontextprotocol/sdk/client/streamableHttp.js';

const [url, token, id] = process.argv.slice(2);
const transport = new StreamableHTTPClientTransport(new URL(url), {
  requestInit: { headers: { Authorization: `Bearer ${token}` } },
});
const client = new Client({ name: 'pelwyn-test-client', version: '0.0.1' });
await client.connect(transport);
const result = await client.callTool({ name: 'get_attachment', arguments: { id: Number(id) } });
await client.close();
console.log(JSON.stringify(result));
