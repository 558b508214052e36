// A page that tries to get round the person's consent: five subscribes to a phone in one write,
// then once it watches, one more subscribe (which the person refuses), then another burst within
// the quiet time. Prints what reached it as one JSON line.
//
//   node consent-burst.mjs ws://127.0.0.1:<port>/s/<token>/ws P1
import WebSocket from "ws";

const [url, device] = process.argv.slice(2);
const origin = new URL(url.replace(/^ws/, "http")).origin;
const socket = new WebSocket(url, { origin });
const seen = { asking: 0, phases: [], frames: 0, framesAfterDenied: 0, closed: false };
let deniedAt = null;
let resubscribed = false;

const burst = () => {
  const subscribe = JSON.stringify({ type: "subscribe", device, codec: "jpeg" });
  // Corked: the five messages leave in one write.
  socket._socket.cork();
  for (let i = 0; i < 5; i += 1) socket.send(subscribe);
  socket._socket.uncork();
};

const finish = () => {
  process.stdout.write(JSON.stringify(seen) + "\n");
  socket.close();
  setTimeout(() => process.exit(0), 200);
};

socket.on("open", burst);
socket.on("close", () => { seen.closed = true; });
socket.on("message", (data, isBinary) => {
  if (isBinary) {
    seen.frames += 1;
    if (deniedAt !== null) seen.framesAfterDenied += 1;
    socket.send(JSON.stringify({ type: "ack" }));
    if (seen.frames === 3 && !resubscribed) {
      resubscribed = true;
      socket.send(JSON.stringify({ type: "subscribe", device, codec: "jpeg" }));
    }
    return;
  }
  const message = JSON.parse(data.toString());
  if (message.type !== "state") return;
  if (seen.phases[seen.phases.length - 1] !== message.phase) seen.phases.push(message.phase);
  if (message.phase === "asking") seen.asking += 1;
  if (message.phase === "denied" && deniedAt === null) {
    deniedAt = Date.now();
    // Within the five quiet seconds after a refusal: no new question, whatever the page sends.
    setTimeout(burst, 500);
    setTimeout(finish, 1500);
  }
});
setTimeout(() => { seen.timedOut = true; finish(); }, 20000);
