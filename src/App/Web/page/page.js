"use strict";
(() => {
  const $ = (id) => document.getElementById(id);
  const screen = $("screen"), phone = $("phone"), note = $("note"), toastEl = $("toast");
  const hl = $("hl"), chip = $("chip"), ripple = $("ripple");
  const menu = $("device"), driveButton = $("drive"), pointButton = $("point"), keys = $("keys"), stat = $("stat");
  const composer = $("composer"), target = $("target"), request = $("request");

  const params = new URLSearchParams(location.hash.slice(1));
  const quiet = params.has("quiet"), measuring = params.has("measure");
  const view = { device: null, phase: "none", driver: "none", agent: null, codec: null, mode: "watch",
    devices: [], tree: null, snapshot: 0, picked: null, hovered: null, selector: null };
  const stats = { frames: 0, bytes: 0, age: [], encode: [], decode: [], glass: [], paints: 0, onPaint: null };
  const keep = (list, value) => { list.push(value); if (list.length > 2000) list.shift(); };

  // The socket: our own path followed by "ws".
  const socket = new WebSocket("ws://" + location.host + location.pathname + "ws");
  socket.binaryType = "arraybuffer";
  const send = (message) => { if (socket.readyState === WebSocket.OPEN) socket.send(JSON.stringify(message)); };
  const context = screen.getContext("2d", { alpha: false, desynchronized: true });

  // Springs: every overlay moves on x, y, scale x, scale y and opacity.
  const presets = { snappy: [320, 30], default: [170, 26] };
  const reduced = window.matchMedia("(prefers-reduced-motion: reduce)");
  const springs = new Set();
  let lastStep = 0;
  function spring(el, centred) {
    const s = { el, centred, value: { x: 0, y: 0, sx: 1, sy: 1, o: 0 }, velocity: { x: 0, y: 0, sx: 0, sy: 0, o: 0 },
      target: { x: 0, y: 0, sx: 1, sy: 1, o: 0 }, preset: "snappy" };
    s.to = (goal, preset) => {
      Object.assign(s.target, goal);
      s.preset = preset || "snappy";
      if (reduced.matches) for (const k of ["x", "y", "sx", "sy"]) { s.value[k] = s.target[k]; s.velocity[k] = 0; }
      springs.add(s);
      if (springs.size === 1) { lastStep = performance.now(); requestAnimationFrame(step); }
    };
    s.jump = (goal) => { Object.assign(s.value, goal); Object.assign(s.target, goal); for (const k in s.velocity) s.velocity[k] = 0; draw(s); };
    return s;
  }
  function draw(s) {
    const v = s.value;
    s.el.style.transform = (s.centred ? "translateX(-50%) " : "") + `translate(${v.x}px, ${v.y}px) scale(${v.sx}, ${v.sy})`;
    s.el.style.opacity = String(Math.max(0, Math.min(1, v.o)));
  }
  function step(now) {
    const dt = Math.min((now - lastStep) / 1000, 1 / 30);
    lastStep = now;
    for (const s of springs) {
      const [stiffness, damping] = reduced.matches ? [900, 60] : presets[s.preset];
      let resting = true;
      for (const k in s.value) {
        const v = s.velocity;
        v[k] += (-stiffness * (s.value[k] - s.target[k]) - damping * v[k]) * dt;
        s.value[k] += v[k] * dt;
        if (Math.abs(v[k]) > 0.01 || Math.abs(s.value[k] - s.target[k]) > 0.002) resting = false;
        else { s.value[k] = s.target[k]; v[k] = 0; }
      }
      draw(s);
      if (resting) springs.delete(s);
    }
    if (springs.size) requestAnimationFrame(step);
  }
  const noteSpring = spring(note, true), toastSpring = spring(toastEl, true), composerSpring = spring(composer, true);
  const hlSpring = spring(hl, false), chipSpring = spring(chip, false), rippleSpring = spring(ripple, false);
  noteSpring.jump({ y: -8, o: 0 }); toastSpring.jump({ y: 12, o: 0 }); composerSpring.jump({ y: 24, o: 0 });

  function showNote(text) {
    if (text) { note.textContent = text; noteSpring.to({ y: 0, o: 1 }); } else noteSpring.to({ y: -8, o: 0 });
  }
  let toastTimer = 0;
  function toast(text) {
    toastEl.textContent = text;
    toastSpring.to({ y: 0, o: 1 });
    clearTimeout(toastTimer);
    toastTimer = setTimeout(() => toastSpring.to({ y: 12, o: 0 }), 2600);
  }

  // Where things are on the canvas, in px of the phone box.
  const box = () => screen.getBoundingClientRect();
  function unitAt(event) {
    const r = box();
    const clamp = (v) => Math.max(0, Math.min(1, v));
    return { x: clamp((event.clientX - r.left) / r.width), y: clamp((event.clientY - r.top) / r.height) };
  }
  function frameRect(node) {
    const r = box(), p = phone.getBoundingClientRect();
    return { left: r.left - p.left + node.x * r.width, top: r.top - p.top + node.y * r.height, width: node.w * r.width, height: node.h * r.height };
  }

  // Modes.
  function setMode(mode) {
    view.mode = mode;
    document.body.classList.toggle("driving", mode === "drive");
    document.body.classList.toggle("pointing", mode === "point");
    driveButton.classList.toggle("on", mode === "drive");
    driveButton.textContent = mode === "drive" ? "Let go" : "Take over";
    pointButton.classList.toggle("on", mode === "point");
    keys.hidden = mode !== "drive";
    if (mode === "drive") screen.focus();
    if (mode === "point") send({ type: "tree" });
    else { hideHighlight(); closeComposer(); }
  }
  function toggleDrive() {
    if (view.mode === "drive") { send({ type: "release" }); return; }
    if (view.mode === "point") setMode("watch");
    send({ type: "takeover" });
  }
  function togglePoint() {
    if (view.mode === "point") { setMode("watch"); return; }
    if (view.mode === "drive") send({ type: "release" });
    setMode("point");
  }
  driveButton.addEventListener("click", toggleDrive);
  pointButton.addEventListener("click", togglePoint);
  for (const button of keys.querySelectorAll("button")) button.addEventListener("click", () => send({ type: "press", key: button.dataset.key }));

  // Devices and subscribing.
  // Decoding: the browser's hardware H.264 decoder, else its software one, else JPEG pictures. The
  // first this browser has is found before the first subscribe; a decoder that fails later hands on
  // to the next. The bar says which is in use.
  // A codec the link names is asked for as named, whichever this browser would pick by itself.
  const decoderPaths = ["prefer-hardware", "prefer-software"];
  const decoderNames = ["H.264, hardware decoding", "H.264, software decoding", "JPEG"];
  const namedCodec = params.get("codec");
  const decoding = { path: namedCodec === "jpeg" || !("VideoDecoder" in window) ? decoderPaths.length : 0 };
  const ready = (async () => {
    while (decoding.path < decoderPaths.length) {
      const config = { codec: "avc1.42c01f", codedWidth: 390, codedHeight: 844, optimizeForLatency: true,
        hardwareAcceleration: decoderPaths[decoding.path] };
      try { if ((await VideoDecoder.isConfigSupported(config)).supported) return; } catch (e) { /* not this one */ }
      decoding.path += 1;
    }
  })();
  const codecChoice = () => namedCodec || (decoding.path < decoderPaths.length ? "h264" : "jpeg");
  const decoderName = () => (view.codec === "jpeg" ? decoderNames[2] : decoderNames[Math.min(decoding.path, 2)]);
  function subscribe(id) {
    view.device = id;
    ready.then(() => send({ type: "subscribe", device: id, codec: codecChoice() }));
  }
  function onDevices(message) {
    view.devices = message.devices || [];
    menu.textContent = "";
    for (const row of view.devices) {
      const option = document.createElement("option");
      option.value = row.id; option.textContent = row.name; option.selected = row.id === view.device;
      menu.appendChild(option);
    }
    menu.hidden = view.devices.length === 0;
    if (view.devices.length === 0) showNote("No device is connected in the window.");
    if (!view.device && view.phase === "none" && view.devices.length) {
      const wanted = params.get("device");
      subscribe(view.devices.some((d) => d.id === wanted) ? wanted : view.devices[0].id);
    }
  }
  menu.addEventListener("change", () => { resetDecoder(); subscribe(menu.value); });

  function onState(message) {
    const before = view.driver;
    view.phase = message.phase; view.driver = message.driver;
    view.agent = message.agent || null; view.codec = message.codec || null;
    if (message.device) view.device = message.device;
    if (view.phase === "denied") view.device = null;
    if (view.driver === "you") { if (view.mode !== "drive") setMode("drive"); }
    else if (view.mode === "drive") setMode("watch");
    if (before === "you" && view.driver === "window") toast("Someone at the Mac took over.");
    if (before === "you" && view.driver === "other") toast("Another browser took over.");
    if (view.agent && view.agent.point && !quiet) playRipple(view.agent.point);
    let text = "";
    if (view.phase === "asking") text = "Asking in the Obrisk Devices window. Answer there.";
    else if (view.phase === "denied") text = "Not allowed in the window.";
    else if (view.phase === "ended") text = "This device disconnected.";
    else if (view.driver === "you") text = "You have control" + (view.agent ? " (" + view.agent.client + " paused)" : "");
    else if (view.agent) text = view.agent.client + (view.agent.action ? ": " + view.agent.action : "");
    else if (view.driver === "other") text = "Another browser has control";
    showNote(text);
  }
  function playRipple(point) {
    const r = frameRect({ x: point.x, y: point.y, w: 0, h: 0 });
    rippleSpring.jump({ x: r.left, y: r.top, sx: 0.4, sy: 0.4, o: 1 });
    rippleSpring.to({ sx: 1.5, sy: 1.5, o: 0 }, "default");
  }

  // Frames.
  let decoder = null, decoderCodec = null;
  const pending = new Map();
  function resetDecoder() {
    if (decoder) { try { decoder.close(); } catch (e) { /* already closed */ } }
    decoder = null; decoderCodec = null; pending.clear();
  }
  function refuseFrame() { send({ type: "ack" }); send({ type: "key" }); }
  // The decoder in use could not go on: the next way of decoding takes over, JPEG last (which asks
  // for the device anew).
  function decoderFailed() {
    resetDecoder();
    decoding.path += 1;
    if (decoding.path >= decoderPaths.length && view.device && view.codec === "h264") {
      send({ type: "subscribe", device: view.device, codec: "jpeg" });
      return;
    }
    refuseFrame();
  }
  // Draws the picture's own size from its top left: an H.264 picture of odd side comes padded.
  function paint(image, width, height, info) {
    if (screen.width !== width || screen.height !== height) { screen.width = width; screen.height = height; }
    context.drawImage(image, 0, 0, width, height, 0, 0, width, height);
    stats.paints += 1;
    const now = Date.now();
    keep(stats.age, now - info.capture); keep(stats.encode, info.encode); keep(stats.decode, performance.now() - info.arrival);
    paintTimes.push(performance.now());
    if (measuring) {
      const code = readBarcode();
      if (code !== null) { const glass = (Math.floor(now) - code) % 16777216; if (glass >= 0 && glass < 5000) keep(stats.glass, glass); }
    }
    if (stats.onPaint) stats.onPaint();
    send({ type: "ack" });
  }
  const scratch = document.createElement("canvas");
  scratch.width = 104; scratch.height = 1;
  function readBarcode() {
    const c = scratch.getContext("2d", { willReadFrequently: true });
    c.drawImage(screen, 0, Math.floor(screen.height * 0.4), screen.width, 1, 0, 0, 104, 1);
    const px = c.getImageData(0, 0, 104, 1).data;
    const bit = (cell) => (px[(4 * cell + 2) * 4] > 128 ? 1 : 0);
    if (bit(0) !== 1 || bit(1) !== 0) return null;
    let code = 0;
    for (let i = 0; i < 24; i++) code = code * 2 + bit(2 + i);
    return code;
  }
  function spsCodec(bytes) {
    for (let i = 0; i + 7 < bytes.length; i++) {
      if (bytes[i] === 0 && bytes[i + 1] === 0 && bytes[i + 2] === 0 && bytes[i + 3] === 1 && (bytes[i + 4] & 0x1f) === 7) {
        const hex = (b) => b.toString(16).padStart(2, "0");
        return "avc1." + hex(bytes[i + 5]) + hex(bytes[i + 6]) + hex(bytes[i + 7]);
      }
    }
    return null;
  }
  function onFrame(data) {
    const head = new DataView(data);
    const kind = head.getUint8(0), width = head.getUint16(2), height = head.getUint16(4), seq = head.getUint32(6);
    const info = { capture: head.getFloat64(10), encode: head.getUint16(18) / 10, arrival: performance.now(), width, height };
    const payload = new Uint8Array(data, 20);
    stats.frames += 1; stats.bytes += payload.length;
    if (kind === 1) {
      createImageBitmap(new Blob([payload], { type: "image/jpeg" })).then((image) => {
        paint(image, width, height, info); image.close();
      }, refuseFrame);
      return;
    }
    if (kind === 2) {
      const codec = spsCodec(payload);
      if (codec && codec !== decoderCodec && decoding.path < decoderPaths.length) {
        if (!decoder) {
          decoder = new VideoDecoder({
            output: (frame) => {
              const entry = pending.get(frame.timestamp);
              pending.delete(frame.timestamp);
              if (entry) paint(frame, Math.min(entry.width, frame.displayWidth), Math.min(entry.height, frame.displayHeight), entry);
              frame.close();
            },
            error: decoderFailed,
          });
        }
        try {
          decoder.configure({ codec, optimizeForLatency: true, hardwareAcceleration: decoderPaths[decoding.path],
            codedWidth: (width + 1) & ~1, codedHeight: (height + 1) & ~1 });
          decoderCodec = codec;
        } catch (e) { decoderFailed(); return; }
      }
    }
    if (!decoder || !decoderCodec) { refuseFrame(); return; }
    pending.set(seq, info);
    try {
      decoder.decode(new EncodedVideoChunk({ type: kind === 2 ? "key" : "delta", timestamp: seq, data: payload }));
    } catch (e) { resetDecoder(); refuseFrame(); }
  }

  // Driving with the pointer.
  let stroke = null;
  const sample = (event) => {
    const p = unitAt(event), s = { x: p.x, y: p.y, t: Math.round(performance.now() - stroke.start) };
    if (stroke.pinch) { s.x2 = 1 - p.x; s.y2 = 1 - p.y; }
    return s;
  };
  screen.addEventListener("pointerdown", (event) => {
    if (view.mode === "point") { pick(event); return; }
    if (view.mode !== "drive") return;
    screen.setPointerCapture(event.pointerId);
    stroke = { start: performance.now(), pinch: event.altKey, samples: [] };
    stroke.samples.push(sample(event));
  });
  screen.addEventListener("pointermove", (event) => {
    if (view.mode === "point") { hover(event); return; }
    if (stroke && stroke.samples.length < 1000) stroke.samples.push(sample(event));
  });
  screen.addEventListener("pointerup", (event) => {
    if (!stroke) return;
    if (stroke.samples.length < 1000) stroke.samples.push(sample(event));
    const last = stroke.samples[stroke.samples.length - 1];
    if (stroke.samples.length === 1 || last.t < 20) stroke.samples.push(Object.assign({}, last, { t: 30 }));
    send({ type: "gesture", samples: stroke.samples });
    stroke = null;
  });
  screen.addEventListener("pointercancel", () => { stroke = null; });
  screen.addEventListener("pointerleave", () => { if (view.mode === "point" && !view.picked) hideHighlight(); });

  // Scrolling becomes one swipe, 90 ms after the last wheel event.
  let wheel = null;
  screen.addEventListener("wheel", (event) => {
    if (view.mode !== "drive") return;
    event.preventDefault();
    const r = box();
    if (!wheel) wheel = { from: unitAt(event), dx: 0, dy: 0, timer: 0 };
    wheel.dx -= event.deltaX / r.width; wheel.dy -= event.deltaY / r.height;
    clearTimeout(wheel.timer);
    wheel.timer = setTimeout(() => {
      const w = wheel; wheel = null;
      const clamp = (v) => Math.max(0, Math.min(1, v));
      const to = { x: clamp(w.from.x + w.dx), y: clamp(w.from.y + w.dy) }, samples = [];
      for (let i = 0; i <= 10; i++) samples.push({ x: w.from.x + (to.x - w.from.x) * i / 10, y: w.from.y + (to.y - w.from.y) * i / 10, t: i * 20 });
      send({ type: "gesture", samples });
    }, 90);
  }, { passive: false });

  // Keyboard and paste.
  const named = { Enter: "enter", Backspace: "delete", Tab: "tab", Escape: "escape", ArrowUp: "up", ArrowDown: "down", ArrowLeft: "left", ArrowRight: "right" };
  document.addEventListener("keydown", (event) => {
    if (event.target === request) {
      if (event.key === "Escape") { event.preventDefault(); cancelPick(); }
      else if (event.key === "Enter" && !event.shiftKey) { event.preventDefault(); submit(); }
      return;
    }
    if (view.mode !== "drive") {
      if (event.metaKey || event.ctrlKey) return;
      if (event.key === "d") toggleDrive();
      else if (event.key === "p") togglePoint();
      else if (event.key === "Escape" && view.mode === "point") setMode("watch");
      return;
    }
    const focused = document.activeElement;
    if (focused && (focused.tagName === "BUTTON" || focused.tagName === "SELECT")) return;
    if (event.metaKey || event.ctrlKey) return;
    if (named[event.key]) { event.preventDefault(); send({ type: "press", key: named[event.key] }); }
    else if ([...event.key].length === 1) { event.preventDefault(); send({ type: "type", text: event.key }); }
  });
  document.addEventListener("paste", (event) => {
    if (view.mode !== "drive" || event.target === request) return;
    const text = (event.clipboardData && event.clipboardData.getData("text/plain")) || "";
    event.preventDefault();
    if (text) send({ type: "type", text: text.slice(0, 4000) });
  });

  // Point and prompt.
  function describe(node) {
    return node.role + (node.label ? ' "' + node.label + '"' : "") + (node.id ? " #" + node.id : "");
  }
  function nodeAt(p) {
    if (!view.tree) return null;
    let best = null;
    for (const node of view.tree) {
      if (p.x >= node.x && p.x <= node.x + node.w && p.y >= node.y && p.y <= node.y + node.h) {
        if (!best || node.w * node.h <= best.w * best.h) best = node;
      }
    }
    return best;
  }
  function showHighlight(node) {
    const r = frameRect(node);
    hlSpring.to({ x: r.left, y: r.top, sx: r.width / 100, sy: r.height / 100, o: 0.28 });
    chip.textContent = describe(node);
    chipSpring.to({ x: r.left, y: Math.max(0, r.top - 28), o: 1 });
  }
  function hideHighlight() { view.hovered = null; hlSpring.to({ o: 0 }); chipSpring.to({ o: 0 }); }
  function hover(event) {
    if (view.picked) return;
    const node = nodeAt(unitAt(event));
    const index = node ? node.i : null;
    if (index === view.hovered) return;
    view.hovered = index;
    if (node) showHighlight(node); else hideHighlight();
  }
  function pick(event) {
    const p = unitAt(event), node = nodeAt(p);
    if (node) {
      view.picked = { snapshot: view.snapshot, index: node.i };
      showHighlight(node);
      target.textContent = describe(node);
      send({ type: "select", snapshot: view.snapshot, index: node.i });
    } else {
      view.picked = { x: p.x, y: p.y };
      hideHighlight();
      target.textContent = "Spot at " + Math.round(p.x * 100) + "%, " + Math.round(p.y * 100) + "%";
    }
    composer.hidden = false;
    composerSpring.to({ y: 0, o: 1 }, "default");
    request.focus();
  }
  function closeComposer() {
    view.picked = null;
    request.value = "";
    composerSpring.to({ y: 24, o: 0 }, "snappy");
    setTimeout(() => { if (!view.picked) composer.hidden = true; }, 200);
  }
  function cancelPick() { closeComposer(); hideHighlight(); }
  function submit() {
    const picked = view.picked, text = request.value;
    if (!picked || !text.trim()) return;
    if ("x" in picked) send({ type: "prompt", x: picked.x, y: picked.y, request: text });
    else send({ type: "prompt", snapshot: picked.snapshot, index: picked.index, request: text });
  }
  composer.addEventListener("submit", (event) => { event.preventDefault(); submit(); });
  $("cancel").addEventListener("click", cancelPick);
  setInterval(() => { if (view.mode === "point" && !view.picked) send({ type: "tree" }); }, 1500);

  function onSelected(message) {
    view.selector = message.selector;
    if (view.picked && view.picked.index === message.index) {
      target.textContent = Object.entries(message.selector).map(([k, v]) => k + "=" + JSON.stringify(v)).join(" ");
    }
  }

  // Statistics, every second.
  const paintTimes = [];
  setInterval(() => {
    const now = performance.now();
    while (paintTimes.length && paintTimes[0] < now - 1000) paintTimes.shift();
    if (view.phase !== "live") { stat.textContent = ""; return; }
    const ages = stats.age.slice(-60).sort((a, b) => a - b);
    const median = ages.length ? ages[Math.floor(ages.length / 2)] : 0;
    stat.textContent = decoderName() + " · " + paintTimes.length + " fps, " + Math.round(median) + " ms capture to paint";
  }, 1000);

  document.addEventListener("visibilitychange", () => send({ type: "pause", paused: document.hidden }));

  socket.addEventListener("message", (event) => {
    if (typeof event.data !== "string") { onFrame(event.data); return; }
    let message;
    try { message = JSON.parse(event.data); } catch (e) { return; }
    switch (message.type) {
      case "devices": onDevices(message); break;
      case "state": onState(message); break;
      case "tree": view.tree = message.nodes; view.snapshot = message.snapshot; break;
      case "selected": onSelected(message); break;
      case "promptSent": toast("Sent to the agent."); setMode("watch"); break;
      case "error": toast(message.message); break;
      default: break;
    }
  });
  socket.addEventListener("close", () => {
    showNote("Disconnected. Reopen the link from Obrisk Devices.");
    if (view.mode !== "watch") setMode("watch");
  });

  window.__obrisk = { stats, view, send, codec: () => view.codec, decoder: decoderName };
})();
