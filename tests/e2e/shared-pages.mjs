// Pages watching a shared link the way the viewer page does: each connects, subscribes to the first
// device it is offered and acknowledges every picture. Prints "watching" once every page is live and
// has had a picture (a still screen sends no more), then waits until the app has ended every page
// and prints, as one JSON line, what each saw: its pictures, its phases and how it ended (the close
// frame's code; 1006 when the socket merely dropped). Each wait lasts at most --seconds.
//
//   node shared-pages.mjs <link> [--pages 3] [--seconds 90]
import WebSocket from "ws";

const args = process.argv.slice(2);
const option = (name, fallback) => {
  const at = args.indexOf("--" + name);
  return at > 0 ? args[at + 1] : fallback;
};
const link = new URL(args[0]);
const count = Number(option("pages", "3"));
const seconds = Number(option("seconds", "90"));
const path = link.pathname.endsWith("/") ? link.pathname : link.pathname + "/";
const address = "ws://" + link.host + path + "ws";

const pages = [];
let announced = false;
let timer = null;
const report = (code) => {
  const seen = pages.map(({ frames, closeCode, closed, phases, errors }) => ({
    frames, closeCode, closed, phases, errors,
  }));
  process.stdout.write(JSON.stringify({ pages: seen }) + "\n");
  process.exit(code);
};
const settle = () => {
  if (!announced && pages.every((page) => page.frames >= 1 && page.phases.includes("live"))) {
    announced = true;
    process.stdout.write("watching\n");
    // From here the app has as long again to end every page.
    clearTimeout(timer);
    timer = setTimeout(() => report(1), seconds * 1000);
  }
  if (announced && pages.every((page) => page.closed)) report(0);
};

for (let i = 0; i < count; i += 1) {
  const page = { frames: 0, closeCode: null, closed: false, phases: [], errors: [] };
  pages.push(page);
  const socket = new WebSocket(address, { origin: link.origin });
  socket.on("message", (data, isBinary) => {
    if (isBinary) {
      page.frames += 1;
      socket.send(JSON.stringify({ type: "ack" }));
      settle();
      return;
    }
    const message = JSON.parse(data.toString());
    if (message.type === "state" && page.phases[page.phases.length - 1] !== message.phase) {
      page.phases.push(message.phase);
      settle();
    }
    if (message.type === "devices" && message.devices.length === 0) page.errors.push("no devices offered");
    if (message.type === "devices" && message.devices.length > 0 && page.frames === 0) {
      socket.send(JSON.stringify({ type: "subscribe", device: message.devices[0].id, codec: "jpeg" }));
    }
  });
  socket.on("error", (error) => page.errors.push(String(error)));
  socket.on("close", (code) => {
    page.closeCode = code;
    page.closed = true;
    settle();
  });
}
timer = setTimeout(() => report(1), seconds * 1000);
