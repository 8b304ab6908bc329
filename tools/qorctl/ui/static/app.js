// qorctl ui: the page. Everything it shows comes from its own server: the
// configuration and the commands over /api, the live view and the joints'
// state over one WebSocket (/ws). The plots are uPlot's (a canvas each).
"use strict";

const $ = (id) => document.getElementById(id);

// Panels of the live view: fields of the stream, axis unit, and the axis rule
// (the smallest span shown, per quantity, as in every qorctl plot).
const PANELS = [
  { title: "position", unit: "rad", fields: ["pos"], span: "pos" },
  { title: "velocity", unit: "rad/s", fields: ["vel"], span: "vel" },
  { title: "current", unit: "A", fields: ["cur"], span: "cur" },
  { title: "torque", unit: "N·m", fields: ["tor"], span: "tor" },
  { title: "temperature (MOS solid, coil dashed)", unit: "°C", fields: ["mos", "coil"], span: "temp" },
  { title: "bus voltage", unit: "V", fields: ["vbus"], span: "vbus" },
];
const UNITS = { pos: "rad", vel: "rad/s", cur: "A", tor: "N·m", mos: "°C", coil: "°C", vbus: "V" };
const VALUE_DIGITS = [4, 4, 3, 3, 1, 1, 2];
const GAINS = [
  ["pos_kp", "position loop Kp", true], ["vel_kp", "velocity loop Kp", true], ["vel_ki", "velocity loop Ki", true],
  ["pd_kp", "PD Kp", true], ["pd_kd", "PD Kd", true],
  ["comm_timeout_ms", "communication time-out [ms] (0 = off)", true],
  ["protect_pos_kp", "protection position Kp", false], ["protect_vel_kp", "protection velocity Kp", false],
  ["protect_vel_ki", "protection velocity Ki", false],
];
const RUN_COLORS = ["#1f77b4", "#d62728", "#2ca02c", "#9467bd", "#ff7f0e", "#17becf", "#8c564b", "#e377c2"];

let cfg = null;           // /api/state's config
let J = 0, F = 0;         // joints, fields per joint in the live view
const live = { x: [], cols: [], charts: [], windowS: 10, drawQueued: false, batch: null, xmax: Date.now() / 1000 };
const runs = new Map();   // run id -> its data
const compare = new Set();
let ws = null;
let lastGains = null;

// What the page measures of itself: frames drawn per second and the delay
// from a frame's arrival (the kernel's receive time) to its point on screen.
const stats = window.qorStats = {
  draws: 0, drawMs: 0, fps: 0, slots: 0, delays: [], delayNewest: [], lastDelay: null, connected: false,
  xmax: null, state: null,
};

// ---------------------------------------------------------------- helpers

function toast(text, bad) {
  const t = $("toast");
  t.textContent = text;
  t.className = "toast show" + (bad ? " bad" : "");
  clearTimeout(toast.timer);
  toast.timer = setTimeout(() => { t.className = "toast"; }, bad ? 6000 : 2500);
}

async function api(name, body) {
  const r = await fetch("/api/" + name, {
    method: "POST", headers: { "Content-Type": "application/json" }, body: JSON.stringify(body || {}),
  });
  let reply;
  try { reply = await r.json(); } catch (e) { reply = { ok: false, error: r.status + " " + r.statusText }; }
  if (!reply.ok) { toast(reply.error, true); throw new Error(reply.error); }
  return reply.result;
}

function el(tag, attrs, ...children) {
  const e = document.createElement(tag);
  for (const [k, v] of Object.entries(attrs || {})) {
    if (k === "class") e.className = v; else if (k === "style") e.style.cssText = v; else e.setAttribute(k, v);
  }
  for (const c of children) e.append(c);
  return e;
}

function fmt(v, digits) { return v === null || v === undefined ? "–" : Number(v).toFixed(digits); }
function ms(v) { return v === null || v === undefined ? "–" : (v * 1000).toFixed(1); }
function selected() {
  return [...document.querySelectorAll("input.pick:checked")].map((c) => Number(c.value));
}
function numberOf(id) {
  const v = Number($(id).value);
  if ($(id).value.trim() === "" || !Number.isFinite(v)) { toast($(id).closest("label").textContent.trim() + ": a number, please", true); throw new Error("bad number"); }
  return v;
}

// A value axis that never shows less than the quantity's smallest span.
function spanRange(span) {
  return (u, min, max) => {
    if (min === null || max === null || !Number.isFinite(min)) return [0, 1];
    if (max - min < span) { const m = (min + max) / 2; return [m - span / 2, m + span / 2]; }
    const pad = (max - min) * 0.05;
    return [min - pad, max + pad];
  };
}

// ---------------------------------------------------------------- set-up

async function start() {
  const r = await fetch("/api/state");
  const s = await r.json();
  cfg = s.config;
  J = cfg.joints.length;
  F = cfg.fields.length;
  for (let c = 0; c < J * F; c++) live.cols.push([]);
  buildJoints();
  buildControls();
  buildPlots();
  for (const id of s.test.runs) await fetchRun(id);
  renderRuns();
  connect();
  setInterval(measure, 1000);
}

function buildJoints() {
  const swatch = (j) => el("td", { class: "l" }, el("span", { class: "swatch", style: "background:" + j.color }),
    String(j.index));
  const head = el("tr", {},
    el("th", { class: "l" }, el("input", { type: "checkbox", id: "pick-all", title: "all joints" })),
    ...["joint", "address", "state"].map((h) => el("th", { class: "l" }, h)),
    ...cfg.fields.map((f) => el("th", {}, `${f} [${UNITS[f]}]`)),
    ...["stream", "rate [Hz]", "frames", "lost", "kernel drops"].map((h) => el("th", {}, h)),
    el("th", { class: "l" }, "errors"));
  const table = $("joints");
  table.append(head);
  const identity = $("identity");
  identity.append(el("tr", {}, ...["joint", "address", "name", "firmware", "model", "sub-version", "serial",
    "UID"].map((h) => el("th", { class: "l" }, h))));
  cfg.joints.forEach((j) => {
    table.append(el("tr", { id: "joint-" + j.index },
      el("td", { class: "l" }, el("input", { type: "checkbox", class: "pick", value: String(j.index) })),
      swatch(j),
      el("td", { class: "l" }, j.address),
      el("td", { class: "l state st-off" }, "off"),
      ...cfg.fields.map(() => el("td", { class: "num v" }, "–")),
      ...[0, 1, 2, 3, 4].map(() => el("td", { class: "num s" }, "–")),
      el("td", { class: "l errors" }, "–")));
    identity.append(el("tr", {}, swatch(j),
      ...[j.address, j.name, j.firmware, j.model, j.sub_version, j.sn, j.uid].map((v) => el("td", { class: "l" }, v || "–"))));
  });
  $("pick-all").addEventListener("change", (e) => {
    document.querySelectorAll("input.pick").forEach((c) => { c.checked = e.target.checked; });
  });
}

function buildControls() {
  for (const m of cfg.modes) $("mode").append(el("option", { value: m }, m));
  for (const sel of ["gains-joint", "test-joint"]) {
    for (const j of cfg.joints) $(sel).append(el("option", { value: String(j.index) }, `${j.index}: ${j.address}`));
  }
  const g = $("gains");
  for (const [key, label, editable] of GAINS) {
    g.append(el("tr", {}, el("td", { class: "l" }, label),
      el("td", {}, editable ? el("input", { type: "number", step: "any", id: "g-" + key }) : el("span", { id: "g-" + key }, "–"))));
  }
  const act = (fn) => async () => { try { await fn(); } catch (e) { /* shown by api() */ } };
  $("enable").onclick = act(async () => {
    const done = await api("enable", { joints: selected(), mode: $("mode").value });
    toast(`enabled in ${$("mode").value} mode: ${done.join(", ")}`);
  });
  $("disable").onclick = act(async () => { toast("disabled: " + (await api("disable", { joints: selected() })).join(", ")); });
  $("send").onclick = act(async () => { await api("setpoint", { joints: selected(), value: numberOf("sp") }); });
  $("jog-plus").onclick = act(async () => { await api("setpoint", { joints: selected(), delta: numberOf("jog") }); });
  $("jog-minus").onclick = act(async () => { await api("setpoint", { joints: selected(), delta: -numberOf("jog") }); });
  $("gains-read").onclick = act(readGains);
  $("gains-joint").onchange = act(readGains);
  $("gains-write").onclick = act(async () => {
    const values = {};
    for (const [key, , editable] of GAINS) {
      if (!editable) continue;
      const input = $("g-" + key);
      if (input.value.trim() === "") continue;
      const v = Number(input.value);
      if (!lastGains || v !== lastGains[key]) values[key] = v;
    }
    if (!Object.keys(values).length) { toast("no gain changed"); return; }
    showGains(await api("set_gains", { joint: Number($("gains-joint").value), values }));
    toast("gains written and read back");
  });
  $("record").onclick = act(async () => {
    const on = !$("record").classList.contains("on");
    const r = await api("record", { on });
    if (!on && r) toast(`recorded ${r.frames} frames to ${r.path}`);
  });
  $("stop").onclick = stopAll;
  // The stop key works wherever the focus is (an input, a button).
  document.addEventListener("keydown", (e) => {
    if (e.key === "Escape") { e.preventDefault(); stopAll(); }
  }, true);
  $("window").onchange = () => { live.windowS = Number($("window").value); queueDraw(); };
  $("test-run").onclick = act(async () => {
    await api("test", {
      joint: Number($("test-joint").value), kind: $("test-kind").value, amplitude: numberOf("test-amp"),
      duration: numberOf("test-dur"), frequency: numberOf("test-freq"),
    });
  });
  readGains().catch(() => {});
}

async function stopAll() {
  const b = $("stop");
  b.disabled = true;
  try { toast(await api("stop", {})); } catch (e) { /* shown */ } finally { b.disabled = false; }
}

async function readGains() {
  showGains(await api("gains", { joint: Number($("gains-joint").value) }));
}

function showGains(g) {
  lastGains = g;
  for (const [key, , editable] of GAINS) {
    const e = $("g-" + key);
    if (editable) e.value = String(g[key]); else e.textContent = fmt(g[key], 4);
  }
}

// ---------------------------------------------------------------- live plots

function plotWidth(container, columns) {
  const w = container.clientWidth || 1200;
  return Math.max(360, Math.floor((columns > 1 ? (w - 8) / columns : w) - 10));
}

function buildPlots() {
  const box = $("plots");
  const columns = Math.max(1, Math.floor((box.clientWidth || 1200) / 568));
  for (const p of PANELS) {
    const series = [{}];
    const data = [live.x];
    for (const j of cfg.joints) {
      p.fields.forEach((f, n) => {
        series.push({
          label: `${j.index} ${j.address} ${f}`, stroke: j.color, width: 1, spanGaps: true,
          dash: n ? [6, 4] : undefined, points: { show: false },
        });
        data.push(live.cols[j.index * F + cfg.fields.indexOf(f)]);
      });
    }
    const panel = el("div", { class: "panel" });
    box.append(panel);
    const u = new uPlot({
      title: `${p.title} [${p.unit}]`, width: plotWidth(box, columns), height: 200,
      legend: { show: false }, cursor: { points: { show: false }, drag: { x: false, y: false } },
      scales: {
        x: { time: true, range: () => [live.xmax - live.windowS, live.xmax] },
        y: { range: spanRange(cfg.min_span[p.span]) },
      },
      axes: [{ stroke: "#333" }, { stroke: "#333", size: 60, label: p.unit, labelSize: 16 }],
      series,
    }, data, panel);
    live.charts.push({ u, data });
  }
  window.addEventListener("resize", () => {
    const cols = Math.max(1, Math.floor(box.clientWidth / 568));
    for (const c of live.charts) c.u.setSize({ width: plotWidth(box, cols), height: 200 });
  });
}

// One binary message: earliest and latest receive time (ms) of the frames in
// it, the number of slots, then per slot its time (s) and every joint's fields.
function onSlots(buffer) {
  const a = new Float64Array(buffer);
  const n = a[2], width = 1 + J * F;
  for (let k = 0; k < n; k++) {
    const o = 3 + k * width;
    live.x.push(a[o]);
    for (let c = 0; c < J * F; c++) {
      const v = a[o + 1 + c];
      live.cols[c].push(v === v ? v : null);  // NaN: no frame of this joint in the slot
    }
  }
  stats.slots += n;
  live.batch = { first: a[0], last: a[1] };
  queueDraw();
}

function queueDraw() {
  if (live.drawQueued) return;
  live.drawQueued = true;
  requestAnimationFrame(draw);
}

function draw() {
  live.drawQueued = false;
  const batch = live.batch;
  live.batch = null;
  const x = live.x;
  if (x.length) {
    live.xmax = x[x.length - 1];
    // Points older than the window are dropped now and then, not every frame.
    const limit = live.xmax - live.windowS;
    if (x.length > 100 && x[Math.floor(x.length * 0.2)] < limit) {
      let cut = 0;
      while (cut < x.length && x[cut] < limit) cut++;
      x.splice(0, cut);
      for (const c of live.cols) c.splice(0, cut);
    }
    const t0 = performance.now();
    for (const c of live.charts) c.u.setData(c.data);
    stats.xmax = live.xmax;
    // uPlot redraws in a microtask queued by setData: this one runs after it.
    queueMicrotask(() => { stats.drawMs += performance.now() - t0; stats.draws++; drawn(batch); });
  } else {
    drawn(batch);
  }
}

// The batch is on screen: its delay is measured, and the server may send the next.
function drawn(batch) {
  if (!batch) return;
  const now = Date.now();
  stats.lastDelay = now - batch.first;
  stats.delays.push(now - batch.first);
  stats.delayNewest.push(now - batch.last);
  if (stats.delays.length > 2000) { stats.delays.splice(0, 1000); stats.delayNewest.splice(0, 1000); }
  if (ws && ws.readyState === WebSocket.OPEN) ws.send("drawn");
}

function measure() {
  stats.fps = stats.draws - (measure.last || 0);
  measure.last = stats.draws;
  const recent = stats.delays.slice(-60).sort((p, q) => p - q);
  const median = recent.length ? recent[Math.floor(recent.length / 2)] : null;
  $("perf").textContent = `screen ${stats.fps} fps` + (median !== null ? `, frame to screen ${Math.round(median)} ms` : "");
}

// ---------------------------------------------------------------- state

function connect() {
  ws = new WebSocket((location.protocol === "https:" ? "wss://" : "ws://") + location.host + "/ws");
  ws.binaryType = "arraybuffer";
  ws.onopen = () => { stats.connected = true; $("conn").textContent = "connected"; $("conn").className = "conn live"; };
  ws.onmessage = (ev) => {
    if (typeof ev.data === "string") onState(JSON.parse(ev.data)); else onSlots(ev.data);
  };
  ws.onclose = () => {
    stats.connected = false;
    $("conn").textContent = "connection lost: reconnecting";
    $("conn").className = "conn lost";
    setTimeout(connect, 1000);
  };
}

function onState(s) {
  stats.state = s;
  s.joints.forEach((j, i) => {
    const row = $("joint-" + i);
    const st = row.querySelector(".state");
    st.textContent = j.enabled ? j.enabled + (j.armed_ms ? ` (protection ${j.armed_ms} ms)` : "") : "off";
    st.className = "l state " + (j.enabled ? "st-on" : "st-off");
    row.querySelectorAll(".v").forEach((c, k) => { c.textContent = fmt(j.values[k], VALUE_DIGITS[k]); });
    const cells = row.querySelectorAll(".s");
    cells[0].textContent = j.stream;
    cells[0].className = "num s" + (j.stream === "live" || j.stream === "waiting" ? "" : " stale");
    cells[1].textContent = j.rate_hz.toFixed(0);
    cells[2].textContent = j.frames;
    cells[3].textContent = j.lost;
    cells[4].textContent = j.kernel_drops;
    const errors = row.querySelector(".errors");
    const text = j.errors.map((e) => e.name).join(", ") || "none";
    if (errors.textContent !== text) {
      errors.replaceChildren(...(j.errors.length ? j.errors.map((e, k) => el("span",
        { class: "sev-" + e.severity, title: `${e.severity}, level ${e.level}, word ${e.word} bit ${e.bit}, code ${e.code}` },
        (k ? ", " : "") + e.name)) : ["none"]));
    }
  });
  const rec = s.recording;
  $("record").classList.toggle("on", !!rec);
  $("record").textContent = rec ? "■ Stop recording" : "● Record MCAP";
  const status = $("rec-status");
  if (rec) {
    status.textContent = `recording ${rec.frames} frames, ${rec.seconds.toFixed(1)} s → ${rec.path}`;
  } else if (s.last_recording) {
    const last = s.last_recording;
    if (status.dataset.name !== last.name) {
      status.dataset.name = last.name;
      status.replaceChildren(`last: ${last.frames} frames `,
        el("a", { href: "/recordings/" + encodeURIComponent(last.name), style: "color:#9cf" }, last.name));
    }
  } else {
    status.textContent = "";
  }
  $("test-status").textContent = s.test.status;
  $("test-run").disabled = s.test.running;
  const fresh = s.test.runs.filter((id) => !runs.has(id));
  if (fresh.length) {
    Promise.all(fresh.map(fetchRun)).then(() => {
      compare.add(fresh[fresh.length - 1]);
      renderRuns();
    });
  }
  for (const e of s.events || []) addEvent(e);
}

function addEvent(e) {
  const list = $("events");
  const t = new Date(e.t * 1000);
  const joint = e.joint === null ? "all" : `${e.joint} ${cfg.joints[e.joint].address}`;
  const stamp = t.toLocaleTimeString([], { hour12: false }) + "." + String(t.getMilliseconds()).padStart(3, "0");
  list.prepend(el("li", { class: e.level }, `${stamp}  ${joint}: ${e.text}`));
  while (list.children.length > 300) list.lastChild.remove();
}

// ---------------------------------------------------------------- tuning runs

async function fetchRun(id) {
  const r = await fetch("/api/runs/" + id);
  if (r.ok) runs.set(id, await r.json());
}

// The command at each time t: the last set-point sent at or before t.
function commandAt(run, ts) {
  const out = new Array(ts.length);
  let k = -1;
  for (let i = 0; i < ts.length; i++) {
    while (k + 1 < run.cmd_t.length && run.cmd_t[k + 1] <= ts[i]) k++;
    out[i] = k >= 0 ? run.cmd[k] : run.y0;
  }
  return out;
}

function runPlot(container, title, data, series, unit) {
  container.replaceChildren();
  if (data[0].length < 2) return;
  new uPlot({
    title, width: Math.max(360, container.clientWidth - 8), height: 240, legend: { show: true },
    cursor: { points: { show: false } },
    scales: { x: { time: false } },
    axes: [{ label: "time from the command [s]", labelSize: 16 }, { size: 60, label: unit, labelSize: 16 }],
    series: [{ label: "t [s]" }, ...series],
  }, data, container);
}

function unitOf(run) { return run.mode === "velocity" ? "rad/s" : "rad"; }

function renderRuns() {
  const table = $("runs");
  table.replaceChildren(el("tr", {}, ...["compare", "run", "joint", "mode", "test", "amplitude", "f [Hz]",
    "pos_kp", "vel_kp", "vel_ki", "pd_kp", "pd_kd", "rise [ms]", "overshoot [%]", "settling [ms]",
    "steady error", "gain", "phase [°]", "frames"].map((h) => el("th", {}, h))));
  const ids = [...runs.keys()].sort((a, b) => b - a);
  for (const id of ids) {
    const r = runs.get(id);
    const f = r.figures || {};
    const box = el("input", { type: "checkbox" });
    box.checked = compare.has(id);
    box.onchange = () => { if (box.checked) compare.add(id); else compare.delete(id); drawCompare(); };
    table.append(el("tr", {}, el("td", {}, box), el("td", {}, String(id)),
      el("td", {}, `${r.joint} ${r.address}`), el("td", {}, r.mode), el("td", {}, r.kind),
      el("td", {}, `${r.amplitude} ${unitOf(r)}`), el("td", {}, r.kind === "sine" ? String(r.frequency) : "–"),
      ...["pos_kp", "vel_kp", "vel_ki", "pd_kp", "pd_kd"].map((k) => el("td", {}, fmt(r.gains[k], 3))),
      el("td", {}, ms(f.rise_s)), el("td", {}, fmt(f.overshoot_pct, 1)), el("td", {}, ms(f.settling_s)),
      el("td", {}, fmt(f.steady_error, 4)), el("td", {}, fmt(f.gain, 3)), el("td", {}, fmt(f.phase_deg, 1)),
      el("td", {}, String(r.frames))));
  }
  if (ids.length) {
    const r = runs.get(ids[0]);
    const f = r.figures || {};
    const figures = r.kind === "step"
      ? `rise ${ms(f.rise_s)} ms, overshoot ${fmt(f.overshoot_pct, 1)} %, settling ` +
        (f.settling_s === null ? "none (not within ±2 % by the end)" : `${ms(f.settling_s)} ms`)
      : `gain ${fmt(f.gain, 3)}, phase ${fmt(f.phase_deg, 1)}°`;
    $("run-title").textContent = `Latest run: ${r.id}, ${r.kind} on ${r.address}: ${figures}`;
    const color = cfg.joints[r.joint].color;
    runPlot($("run-plot"), `run ${r.id}: command (dashed) and response`, [r.t, commandAt(r, r.t), r.y],
      [{ label: "command", stroke: "#222", dash: [6, 4], width: 1.5 },
        { label: "response", stroke: color, width: 1.5 }], unitOf(r));
  }
  drawCompare();
}

// The chosen runs on one time axis (from each run's command), response solid
// and command dashed in the run's colour.
function drawCompare() {
  const chosen = [...compare].filter((id) => runs.has(id)).sort((a, b) => a - b);
  if (!chosen.length) { $("compare-plot").replaceChildren(); return; }
  const step = 0.001;
  let end = 0, start = 0;
  for (const id of chosen) {
    const r = runs.get(id);
    end = Math.max(end, r.t[r.t.length - 1]);
    start = Math.min(start, r.t[0]);
  }
  const xs = [];
  for (let t = start; t <= end; t += step) xs.push(Number(t.toFixed(4)));
  const data = [xs];
  const series = [];
  chosen.forEach((id, n) => {
    const r = runs.get(id);
    const color = RUN_COLORS[n % RUN_COLORS.length];
    data.push(resample(r.t, r.y, xs));
    data.push(commandAt(r, xs).map((v, i) => (xs[i] < r.t[0] || xs[i] > r.t[r.t.length - 1] ? null : v)));
    series.push({ label: `run ${id}`, stroke: color, width: 1.5 });
    series.push({ label: `run ${id} command`, stroke: color, dash: [6, 4], width: 1 });
  });
  runPlot($("compare-plot"), "runs: response (solid) and command (dashed)", data, series,
    unitOf(runs.get(chosen[0])));
}

function resample(t, y, xs) {
  const out = new Array(xs.length).fill(null);
  let k = 0;
  for (let i = 0; i < xs.length; i++) {
    const x = xs[i];
    if (x < t[0] || x > t[t.length - 1]) continue;
    while (k + 1 < t.length && t[k + 1] < x) k++;
    const t0 = t[k], t1 = t[Math.min(k + 1, t.length - 1)];
    const w = t1 > t0 ? (x - t0) / (t1 - t0) : 0;
    out[i] = y[k] + w * (y[Math.min(k + 1, y.length - 1)] - y[k]);
  }
  return out;
}

start().catch((e) => { toast("could not start: " + e.message, true); });
