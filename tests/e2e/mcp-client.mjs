// An agent program's side of the stdio tool server, through the official Model Context Protocol
// client: start `mcp`, list the tools, open a device, tap it and take a screenshot.
//
//   node mcp-client.mjs <path of mcp> [device id]
//
// Without a device id it takes the first simulator that device_list reports. The environment is
// passed to mcp as it is (OBRISK_DEVICES_SOCKET and the like). Prints one JSON line with what it
// saw; exits 1 on any failure.

import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';

const [server, givenDevice] = process.argv.slice(2);

function textOf(result) {
  return result.content.filter((item) => item.type === 'text').map((item) => item.text).join('\n');
}

function check(result, what) {
  if (result.isError) {
    throw new Error(`${what} failed: ${textOf(result)}`);
  }
  return result;
}

const transport = new StdioClientTransport({ command: server, args: [], env: process.env, stderr: 'inherit' });
const client = new Client({ name: 'obrisk-e2e', version: '1.0.0' });
try {
  await client.connect(transport);
  const listed = await client.listTools();
  const names = listed.tools.map((tool) => tool.name);

  let device = givenDevice;
  if (!device) {
    const list = check(await client.callTool({ name: 'device_list', arguments: {} }), 'device_list');
    const devices = JSON.parse(textOf(list)).devices ?? [];
    device = devices.find((entry) => entry.kind === 'simulator')?.id;
    if (!device) {
      throw new Error(`no simulator in ${textOf(list)}`);
    }
  }
  const tap = check(
    await client.callTool({ name: 'device_tap', arguments: { deviceId: device, x: 0.5, y: 0.5 } }),
    'device_tap',
  );
  const shot = check(
    await client.callTool({ name: 'device_screenshot', arguments: { deviceId: device, format: 'png' } }),
    'device_screenshot',
  );
  const image = shot.content.find((item) => item.type === 'image');
  const picture = image ? Buffer.from(image.data, 'base64') : Buffer.alloc(0);
  console.log(JSON.stringify({
    server: client.getServerVersion(),
    tools: names.length,
    hasTap: names.includes('device_tap'),
    device,
    tap: JSON.parse(textOf(tap)),
    mimeType: image?.mimeType ?? null,
    pictureHex: picture.toString('hex'),
  }));
  await client.close();
} catch (error) {
  console.error(String(error?.stack ?? error));
  await client.close().catch(() => {});
  process.exit(1);
}
