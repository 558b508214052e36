// The main road through the tool server, as an agent program walks it with the official Model
// Context Protocol client: start `mcp`, find the simulator, read the screen, open the notes app by
// its label, type a note and find it again in the element tree, read the words off the picture,
// scroll the catalogue to a row, take a screenshot, read logs, and turn the phone and take another.
// The server opens the device on its first call and keeps it open for the later ones.
//
//   node mcp-main-road.mjs <path of mcp> <device id> <note text>
//
// The environment is passed to mcp as it is. Prints one JSON line with what each step answered;
// exits 1 when a call could not be made at all (a tool's own failure is reported in the line).

import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';
import { step as callTool, textOf } from './mcp-steps.mjs';

const [server, device, note] = process.argv.slice(2);

const transport = new StdioClientTransport({ command: server, args: [], env: process.env, stderr: 'inherit' });
const client = new Client({ name: 'obrisk-main-road', version: '1.0.0' });
const seen = {};
const step = (name, tool, args) => callTool(client, device, seen, name, tool, args);

try {
  await client.connect(transport);
  const list = await client.callTool({ name: 'device_list', arguments: {} });
  seen.list = { failed: Boolean(list.isError), text: textOf(list) };
  await step('home', 'device_snapshot', { format: 'text' });
  await step('openNotes', 'device_tap', { selector: { text: 'Notes' } });
  await step('type', 'device_type', { selector: { text: 'Title' }, text: note });
  await step('reread', 'device_snapshot', { format: 'text' });
  await step('ocr', 'device_ocr');
  await step('goHome', 'device_press', { key: 'home' });
  await step('openCatalogue', 'device_tap', { selector: { text: 'Catalogue' } });
  await step('scroll', 'device_scroll_to', { selector: { text: 'Item 40' } });
  await step('scrolled', 'device_snapshot', { format: 'text' });
  await step('screenshot', 'device_screenshot', { format: 'png' });
  await step('logs', 'device_logs', { limit: 50 });
  await step('rotate', 'device_orientation', { orientation: 'landscapeLeft' });
  await step('sideways', 'device_screenshot', { format: 'png' });
  console.log(JSON.stringify(seen));
} catch (error) {
  console.error(error?.stack ?? String(error));
  console.log(JSON.stringify(seen));
  process.exitCode = 1;
} finally {
  await client.close().catch(() => {});
}
