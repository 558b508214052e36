// What the tool-server roads share: one call of a tool on a device through the official Model
// Context Protocol client, noted as an agent program would see it.
//
//   const seen = {};
//   const result = await step(client, device, seen, 'shot', 'device_screenshot', { format: 'png' });
//   seen.shot   // { failed, text, mimeType, size: [width, height] }

export function textOf(result) {
  return result.content.filter((item) => item.type === 'text').map((item) => item.text).join('\n');
}

// Width and height from a PNG's header; null when the bytes are no PNG.
export function pngSize(bytes) {
  const signature = Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
  if (bytes.length < 24 || !bytes.subarray(0, 8).equals(signature)) {
    return null;
  }
  return [bytes.readUInt32BE(16), bytes.readUInt32BE(20)];
}

// Calls `tool` on `device` and notes under `seen[name]` whether it failed, its text, and the type and
// size of a picture it answered with.
export async function step(client, device, seen, name, tool, args = {}) {
  const result = await client.callTool({ name: tool, arguments: { deviceId: device, ...args } });
  seen[name] = { failed: Boolean(result.isError), text: textOf(result) };
  const image = result.content.find((item) => item.type === 'image');
  if (image) {
    seen[name].mimeType = image.mimeType;
    seen[name].size = pngSize(Buffer.from(image.data, 'base64'));
  }
  return result;
}
