// The web build's figures, printed as a table beside their targets: what a visitor downloads for
// each page (gzipped, as a server would send it), the time from navigation to the first frame in
// headless Chromium, on the machine and on a slow connection beside a plain xterm.js page writing
// the menu screen, the intro's length on the page against the terminal build's design, the main
// thread's busy time while the generator waits, and a huge paste.
// usage: node tests/bench/web_bench.mjs SITE_DIR BUILD_DIR
import { execFileSync } from "node:child_process";
import { copyFileSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { gzipSync } from "node:zlib";

import { serve } from "../../web/serve.mjs";
import { launch } from "../web/chromium.mjs";

const [site, build] = process.argv.slice(2);
if (!site || !build) {
  console.error("usage: node tests/bench/web_bench.mjs SITE_DIR BUILD_DIR");
  process.exit(2);
}
const web = join(dirname(fileURLToPath(import.meta.url)), "..", "..", "web");

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

const server = await serve(site, 0);
const url = `http://127.0.0.1:${server.address().port}/`;
const browser = await launch(web);

// One load of a page in a fresh context: the bodies it fetched, and when the first frame came.
async function load(name) {
  const context = await browser.newContext();
  const page = await context.newPage();
  const bodies = [];
  page.on("response", async (r) => {
    if (r.ok()) bodies.push(r.body().then((b) => ({ url: r.url(), bytes: b }), () => null));
  });
  await page.goto(url + name);
  await page.waitForFunction(() => qlm.firstFrame !== null, null, { polling: 10 });
  const firstFrame = await page.evaluate(() => qlm.firstFrame);
  // The page's icon is asked for by the browser in its own time: it is part of the download.
  await page.waitForFunction(() => performance.getEntriesByType("resource").length > 0, null, { polling: 10 });
  await page.waitForTimeout(100);
  return { page, context, bodies: (await Promise.all(bodies)).filter(Boolean), firstFrame };
}

const rows = [];
const row = (figure, value, target, ok) => rows.push([figure, value, target, ok === undefined ? "" : ok ? "ok" : "MISSED"]);

for (const name of ["qlmapp.html", "qlmview.html"]) {
  const frames = [];
  let sizes = null;
  for (let i = 0; i < 5; i++) {
    const { context, bodies, firstFrame } = await load(name);
    frames.push(firstFrame);
    sizes ??= bodies.filter((b) => b.url.startsWith(url))
                    .map((b) => ({ file: b.url.slice(url.length), gz: gzipSync(b.bytes, { level: 9 }).length }));
    await context.close();
  }
  const total = sizes.reduce((n, s) => n + s.gz, 0) / 1024;
  // The front is the page's own code: no library is downloaded, so the page with the front
  // library and without it are the same download.
  row(`${name} download, gzipped KiB`, total.toFixed(1), "<= 73.2 (75 KB)", total <= 75000 / 1024);
  for (const s of sizes) row(`  ${s.file}`, (s.gz / 1024).toFixed(1), "");
  const ms = median(frames);
  row(`${name} navigation to first frame, ms (median of 5)`, ms.toFixed(0), "<= 300", ms <= 300);
}

// The intro: from the first frame to the first frame with the pause sign, on the page and on the
// terminal build's virtual clock (the intro as designed).
const intro = [];
for (let i = 0; i < 3; i++) {
  const { page, context } = await load("qlmapp.html");
  const at = await page.evaluate(() => new Promise((resolve) => {
    const look = () => (qlm.rows()[24].includes("paused") ? resolve(performance.now() - qlm.firstFrame)
                                                           : requestAnimationFrame(look));
    look();
  }));
  intro.push(at);
  await context.close();
}
let design = null;
try {
  const out = execFileSync(join(build, "tests", "qlmapp_bench"),
                           ["--benchmark_filter=BM_IntroDissolve", "--benchmark_format=json"]);
  design = JSON.parse(out).benchmarks[0].duration_ms;
} catch (e) {
  console.error(`the terminal build's intro figure is missing (${e.message})`);
}
const page = median(intro);
if (design) {
  const off = (page / design - 1) * 100;
  row("intro on the page, ms (median of 3)", page.toFixed(0), `${design.toFixed(0)} +-10%`, Math.abs(off) <= 10);
  row("  against the terminal build's design, %", off.toFixed(1), "");
} else {
  row("intro on the page, ms (median of 3)", page.toFixed(0), "");
}

// The page's main thread while the generator waits: animating the pause sign, and blocked in a
// key read at the menu; in milliseconds of tasks a second.
{
  const { page, context } = await load("qlmapp.html");
  // The page's main thread (the renderer's main thread in a trace), not its workers: the sum of
  // its tasks over the time traced, as ms a second.
  const busy = async (seconds) => {
    await browser.startTracing(page, { categories: ["toplevel"] });
    await page.waitForTimeout(seconds * 1000);
    const events = JSON.parse((await browser.stopTracing()).toString()).traceEvents;
    const main = new Set(events.filter((e) => e.ph === "M" && e.name === "thread_name" && e.args.name === "CrRendererMain")
                               .map((e) => `${e.pid}:${e.tid}`));
    let sum = 0, t0 = Infinity, t1 = 0;
    for (const e of events)
      if (e.ph === "X" && e.name === "ThreadControllerImpl::RunTask" && main.has(`${e.pid}:${e.tid}`)) {
        sum += e.dur / 1000;
        t0 = Math.min(t0, e.ts);
        t1 = Math.max(t1, e.ts + e.dur);
      }
    return t1 > t0 ? sum / seconds : 0;
  };
  await page.waitForFunction(() => qlm.rows()[24].includes("paused"));
  await page.waitForTimeout(300);
  const pausing = await busy(4);
  await page.keyboard.press("x");
  await page.waitForFunction(() => qlm.rows().join("").includes("Outa Here"));
  await page.waitForTimeout(300);
  const menu = await busy(4);
  row("main thread busy at the pause sign, ms a second", pausing.toFixed(1), "<= 15", pausing <= 15);
  // What is left at the menu is the blink of the text field's (unseen) caret.
  row("main thread busy at the menu (a key read), ms a second", menu.toFixed(1), "<= 5", menu <= 5);

  // A 100,000-character paste into an answer: from the paste to the answer cut to what it takes.
  await page.keyboard.press("ArrowDown");
  await page.keyboard.press("Enter");
  await page.waitForFunction(() => qlm.rows()[4].startsWith("Handle:"));
  await context.grantPermissions(["clipboard-read", "clipboard-write"]);
  await page.evaluate(() => navigator.clipboard.writeText("Q".repeat(100000)));
  const t0 = await page.evaluate(() => performance.now());
  await page.keyboard.press("Control+V");
  await page.waitForFunction(() => qlm.bells.length > 0 && qlm.rows()[5].trim().length > 0, null, { polling: "raf" });
  const pasted = (await page.evaluate(() => performance.now())) - t0;
  row("a 100,000-character paste, to the answer cut and one beep, ms", pasted.toFixed(0), "<= 500", pasted <= 500);
  await context.close();
}

// The first frame on a slow connection (150 ms round trip, 1.6 Mbit/s each way, emulated in
// Chromium), beside a plain page with xterm.js 6 writing the menu screen's bytes: the terminal
// build's menu screen as a terminal receives it (colours, then the glyphs in UTF-8).
{
  const menu = JSON.parse(execFileSync(join(build, "tests", "web", "web_reference"),
                                       ["qlmapp", mkdtempSync(join(tmpdir(), "qlm-bench-")), "x"])).screens[1];
  let bytes = "\x1b[2J\x1b[H", last = "";
  menu.cells.forEach(([cp, fg, bg], i) => {
    const sgr = `\x1b[0;${fg > 7 ? "1;" : ""}${30 + (fg & 7)};${40 + bg}m`;
    if (sgr !== last) bytes += last = sgr;
    bytes += String.fromCodePoint(cp);
    if (i % 80 === 79 && i < 1999) bytes += "\r\n";
  });
  const peer = mkdtempSync(join(tmpdir(), "qlm-xterm-"));
  const xterm = join(web, "node_modules", "@xterm", "xterm");
  copyFileSync(join(xterm, "lib", "xterm.js"), join(peer, "xterm.js"));
  copyFileSync(join(xterm, "css", "xterm.css"), join(peer, "xterm.css"));
  writeFileSync(join(peer, "menu.html"), `<!doctype html><meta charset="utf-8"><title>xterm.js</title>
<link rel="stylesheet" href="xterm.css"><script src="xterm.js"></script><div id="t"></div>
<script>const term = new Terminal({ cols: 80, rows: 25 }); term.open(document.getElementById("t"));
term.write(${JSON.stringify(bytes)}, () => requestAnimationFrame(() => (window.firstFrame = performance.now())));</script>`);
  const peerServer = await serve(peer, 0);
  const peerUrl = `http://127.0.0.1:${peerServer.address().port}/menu.html`;
  const slow = async (target, ready) => {
    const context = await browser.newContext();
    const page = await context.newPage();
    const cdp = await context.newCDPSession(page);
    await cdp.send("Network.enable");
    await cdp.send("Network.setCacheDisabled", { cacheDisabled: true });
    await cdp.send("Network.emulateNetworkConditions", {
      offline: false, latency: 150, downloadThroughput: 1.6e6 / 8, uploadThroughput: 1.6e6 / 8 });
    await page.goto(target);
    await page.waitForFunction(ready, null, { polling: 10, timeout: 30000 });
    const at = await page.evaluate(ready);
    await context.close();
    return at;
  };
  const ours = [], theirs = [];
  for (let i = 0; i < 5; i++) {
    ours.push(await slow(url + "qlmapp.html", () => qlm.firstFrame));
    theirs.push(await slow(peerUrl, () => window.firstFrame));
  }
  const a = median(ours), b = median(theirs);
  row("slow connection, first frame, ms (median of 5): this page", a.toFixed(0), "");
  row("  xterm.js 6 writing the menu screen", b.toFixed(0), "");
  row("  this page / xterm.js", (a / b).toFixed(2), "<= 0.6", a / b <= 0.6);
  peerServer.close();
  rmSync(peer, { recursive: true, force: true });
}

await browser.close();
server.close();

const head = ["web figure", "value", "target", ""];
const widths = head.map((_, i) => Math.max(...[head, ...rows].map((r) => String(r[i]).length)));
const line = (r) => r.map((c, i) => String(c).padEnd(widths[i])).join("  ").trimEnd();
console.log("== web_bench");
console.log(line(head));
console.log(line(widths.map((w) => "-".repeat(w))));
for (const r of rows) console.log(line(r));
const missed = rows.filter((r) => r[3] === "MISSED");
if (missed.length) {
  console.error("\nweb goals missed:");
  for (const r of missed) console.error(`  ${r[0]}: ${r[1]}, target ${r[2]}`);
}
process.exit(missed.length ? 1 : 0);
