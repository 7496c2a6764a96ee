// Talks to the local API's MCP endpoint with the reference SDK's Streamable HTTP client, as an
// AI assistant would, and prints what it saw as one JSON object.
//   node sdk_client.mjs URL TOKEN
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StreamableHTTPClientTransport } from '@modelcontextprotocol/sdk/client/streamableHttp.js';

const [url, token] = process.argv.slice(2);

async function connect(withToken) {
  const transport = new StreamableHTTPClientTransport(new URL(url), {
    requestInit: withToken ? { headers: { Authorization: `Bearer ${withToken}` } } : undefined,
  });
  const client = new Client({ name: 'pelwyn-test-client', version: '0.0.1' });
  await client.connect(transport);
  return { client, transport };
}

const report = {};
{
  const { client, transport } = await connect(token);
  report.server = client.getServerVersion();
  report.protocolVersion = transport.protocolVersion;
  report.instructions = client.getInstructions();
  const { tools } = await client.listTools();
  report.tools = tools.map((t) => t.name);
  report.firstSchema = tools[0].inputSchema;
  report.call = await client.callTool({ name: 'list_accounts', arguments: {} });
  report.search = await client.callTool({ name: 'search_emails', arguments: { mailbox: 'inbox', limit: 2 } });
  const firstId = JSON.parse(report.search.content[0].text)[0].id;
  report.read = await client.callTool({ name: 'read_email', arguments: { id: firstId } });
  report.denied = await client.callTool({ name: 'send_email', arguments: { to: 'a@example.org', subject: 's', body: 'b' } });
  report.unknown = await client.callTool({ name: 'no_such_tool', arguments: {} });
  await client.close();
}
{
  // Without a token an assistant may initialise and list the tools, but not call one.
  const { client } = await connect(undefined);
  report.anonymousTools = (await client.listTools()).tools.length;
  try {
    await client.callTool({ name: 'list_accounts', arguments: {} });
    report.anonymousCall = 'answered';
  } catch (error) {
    report.anonymousCall = error.code ?? String(error);
  }
  await client.close();
}
{
  try {
    await connect('kv_not-a-real-token');
    report.wrongToken = 'connected';
  } catch (error) {
    report.wrongToken = error.code ?? String(error);
  }
}
console.log(JSON.stringify(report));
