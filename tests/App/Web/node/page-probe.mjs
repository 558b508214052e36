// Opens the browser viewer's page in headless Chromium and watches it through the DevTools
// protocol until it has painted enough frames (or the time is up), then prints what the page
// reports as one JSON line: its phase, codec, the way it decodes, frames painted, and the
// screenshot's path when one was asked for.
//
//   node page-probe.mjs <url> [--paints 20] [--seconds 30] [--screenshot out.png] [--profile dir]
//                             [--script "js run once the page is live"]
//                             [--before "js run before the page's own, on a reload"]
import { spawn } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import WebSocket from "ws";

const args = process.argv.slice(2);
const url = args[0];
const option = (name, fallback) => {
  const at = args.indexOf("--" + name);
  return at > 0 ? args[at + 1] : fallback;
};
const wantedPaints = Number(option("paints", "20"));
const seconds = Number(option("seconds", "30"));
const screenshot = option("screenshot", null);
const script = option("script", null);
const before = option("before", null);
const profile = option("profile", null) || mkdtempSync(join(tmpdir(), "page-probe-"));
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Chromium keeps its single-instance socket in a folder of its own under TMPDIR and leaves it
// behind however it ends: under the profile it goes with the profile.
const temporary = join(profile, "tmp");
mkdirSync(temporary, { recursive: true });
const browser = spawn(process.env.CHROMIUM || "chromium", [
  "--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage", "--no-first-run",
  "--disable-background-networking", "--disable-component-update", "--disable-sync",
  "--remote-debugging-port=0", "--user-data-dir=" + profile, "--window-size=480,900", before ? "about:blank" : url,
], { stdio: "ignore", detached: true, env: { ...process.env, TMPDIR: temporary } });

const result = { phase: null, codec: null, decoder: null, paints: 0 };
// The profile goes once Chromium has ended: it writes there until it does.
const finish = async (code) => {
  try { process.kill(-browser.pid, "SIGTERM"); } catch (e) { /* already gone */ }
  if (browser.exitCode === null && browser.signalCode === null) {
    await Promise.race([new Promise((resolve) => browser.once("exit", resolve)), sleep(5000)]);
  }
  try {
    if (!option("profile", null)) rmSync(profile, { recursive: true, force: true, maxRetries: 5, retryDelay: 100 });
  } catch (error) {
    result.leftBehind = String(error);
  }
  process.stdout.write(JSON.stringify(result) + "\n");
  process.exit(code);
};
const deadline = Date.now() + seconds * 1000;

try {
  // Chromium writes its port into the profile once it listens.
  const portFile = join(profile, "DevToolsActivePort");
  while (!existsSync(portFile) || readFileSync(portFile, "utf8").split("\n").length < 2) {
    if (Date.now() > deadline) throw new Error("Chromium never listened");
    await sleep(100);
  }
  const port = readFileSync(portFile, "utf8").split("\n")[0];
  let target = null;
  while (!target) {
    if (Date.now() > deadline) throw new Error("no page target");
    const list = await (await fetch(`http://127.0.0.1:${port}/json/list`)).json();
    target = list.find((t) => t.type === "page" && t.url.startsWith(before ? "about:blank" : url.split("#")[0]));
    if (!target) await sleep(100);
  }
  const socket = new WebSocket(target.webSocketDebuggerUrl);
  await new Promise((resolve, reject) => { socket.on("open", resolve); socket.on("error", reject); });
  let next = 1;
  const waiting = new Map();
  socket.on("message", (data) => {
    const message = JSON.parse(data.toString());
    if (message.id && waiting.has(message.id)) { waiting.get(message.id)(message); waiting.delete(message.id); }
  });
  const call = (method, params = {}) => new Promise((resolve) => {
    const id = next++;
    waiting.set(id, resolve);
    socket.send(JSON.stringify({ id, method, params }));
  });
  // A browser made to differ (one without a video decoder, say): the script goes in before the
  // page's own, which is opened only then.
  if (before) {
    await call("Page.enable", {});
    await call("Page.addScriptToEvaluateOnNewDocument", { source: before });
    await call("Page.navigate", { url });
  }
  const evaluate = async (expression) => {
    const answer = await call("Runtime.evaluate", { expression, returnByValue: true, awaitPromise: true });
    return answer.result && answer.result.result ? answer.result.result.value : undefined;
  };
  // Until the page's script runs, what the tab shows instead (still loading, an error page), so that a
  // page that never came up says why.
  const read = () => evaluate(`window.__obrisk ? JSON.stringify({ phase: __obrisk.view.phase,
    codec: __obrisk.codec(), decoder: __obrisk.decoder(), paints: __obrisk.stats.paints })
    : JSON.stringify({ tab: [document.readyState, location.href.split("/s/")[0], document.title,
      document.body ? document.body.innerText.slice(0, 200) : ""].join(" | ") })`);
  let ranScript = false;
  while (Date.now() < deadline) {
    const seen = await read();
    if (seen) Object.assign(result, JSON.parse(seen));
    if (result.phase !== null) delete result.tab;
    if (script && !ranScript && result.phase === "live") {
      ranScript = true;
      result.script = await evaluate(script);
    }
    if (result.paints >= wantedPaints && (!script || ranScript)) break;
    await sleep(200);
  }
  if (screenshot) {
    const shot = await call("Page.captureScreenshot", { format: "png" });
    writeFileSync(screenshot, Buffer.from(shot.result.data, "base64"));
    result.screenshot = screenshot;
  }
  socket.close();
  await finish(0);
} catch (error) {
  result.error = String(error);
  await finish(1);
}
