// The six web tools through the tool server, as an agent program calls them with the official Model
// Context Protocol client: list the pages, open an address, then read the console and the requests
// of that page, evaluate in it and take its picture. One call each.
//
//   node mcp-web.mjs <path of mcp> <device id> <url> [tools]
//
// `tools` names the calls after the opening, comma-separated (default: eval,console,network,screenshot),
// for a device that offers fewer (a simulator: console). The opened page is waited for until it is
// listed with a title, so that its document has run; the last listing is noted as `listed`.
// The environment is passed to mcp as it is. Prints one JSON line with what each call answered;
// exits 1 when a call could not be made at all (a tool's own failure is reported in the line).

import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';
import { step as callTool, textOf } from './mcp-steps.mjs';

const [server, device, url, tools = 'eval,console,network,screenshot'] = process.argv.slice(2);
const calls = new Set(tools.split(','));

const transport = new StdioClientTransport({ command: server, args: [], env: process.env, stderr: 'inherit' });
const client = new Client({ name: 'obrisk-web', version: '1.0.0' });
const seen = {};

const step = (name, tool, args) => callTool(client, device, seen, name, tool, args);

try {
  await client.connect(transport);
  await step('pages', 'device_web_pages');
  const opened = await step('open', 'device_web_open', { url });
  // A tab just made may be listed by its address a moment later than the answer.
  let pageId;
  for (let read = 0, listing = opened; !pageId && read < 40; read += 1) {
    const pages = listing.isError ? [] : JSON.parse(textOf(listing)).pages ?? [];
    pageId = pages.find((page) => page.url.startsWith(url) && page.title)?.pageId;
    seen.listed = { failed: Boolean(listing.isError), text: textOf(listing) };
    if (!pageId) {
      await new Promise((resolve) => setTimeout(resolve, 500));
      listing = await client.callTool({ name: 'device_web_pages', arguments: { deviceId: device } });
    }
  }
  if (!pageId) {
    throw new Error(`no page for ${url} in ${textOf(opened)}`);
  }
  if (calls.has('eval')) {
    await step('eval', 'device_web_eval', {
      pageId,
      expression: "console.log('through the tool server'); fetch('/api/items').then((r) => r.status)",
    });
  }
  if (calls.has('console')) {
    await step('console', 'device_web_console', { pageId });
  }
  if (calls.has('network')) {
    await step('network', 'device_web_network', { pageId });
  }
  if (calls.has('screenshot')) {
    await step('screenshot', 'device_web_screenshot', { pageId, format: 'png' });
  }
  console.log(JSON.stringify(seen));
} catch (error) {
  console.error(error?.stack ?? String(error));
  console.log(JSON.stringify(seen));
  process.exitCode = 1;
} finally {
  await client.close().catch(() => {});
}
