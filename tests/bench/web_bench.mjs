// The web build's figures, printed as a table beside their targets: what a visitor downloads for
// each page (gzipped, as a server would send it), the time from navigation to the first frame in
// headless Chromium, and the intro's length on the page against the terminal build's design.
// usage: node tests/bench/web_bench.mjs SITE_DIR BUILD_DIR
import { execFileSync } from "node:child_process";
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
    if (r.ok()) bodies.push(r.body().then((b) => ({ url: r.url(), bytes: b })));
  });
  await page.goto(url + name);
  await page.waitForFunction(() => qlm.firstFrame !== null, null, { polling: 10 });
  const firstFrame = await page.evaluate(() => qlm.firstFrame);
  return { page, context, bodies: await Promise.all(bodies), firstFrame };
}

const rows = [];
const row = (figure, value, target, ok) => rows.push([figure, value, target, ok === undefined ? "" : ok ? "ok" : "MISSED"]);

for (const name of ["qlmapp.html", "qlmview.html"]) {
  const frames = [];
  let sizes = null;
  for (let i = 0; i < 5; i++) {
    const { context, bodies, firstFrame } = await load(name);
    frames.push(firstFrame);
    sizes ??= bodies.map((b) => ({ file: b.url.slice(url.length), gz: gzipSync(b.bytes, { level: 9 }).length }));
    await context.close();
  }
  const total = sizes.reduce((n, s) => n + s.gz, 0) / 1024;
  // The front is the page's own code: no library is downloaded, so the page with the front
  // library and without it are the same download.
  row(`${name} download, gzipped KiB`, total.toFixed(1), "<= 60", total <= 60);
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
// key read at the menu.
{
  const { page, context } = await load("qlmapp.html");
  const cdp = await context.newCDPSession(page);
  await cdp.send("Performance.enable");
  const busy = async (seconds) => {
    const task = async () => (await cdp.send("Performance.getMetrics")).metrics.find((m) => m.name === "TaskDuration").value;
    const t0 = await task();
    await page.waitForTimeout(seconds * 1000);
    return ((await task()) - t0) / seconds * 100;
  };
  await page.waitForFunction(() => qlm.rows()[24].includes("paused"));
  const pausing = await busy(3);
  await page.keyboard.press("x");
  await page.waitForFunction(() => qlm.rows().join("").includes("Outa Here"));
  await page.waitForTimeout(200);
  const menu = await busy(3);
  // The sign redraws 20 times a second; nearly all of that is the browser painting the canvas.
  row("main thread busy at the pause sign, %", pausing.toFixed(2), "reported");
  // What is left at the menu is the blink of the text field's (unseen) caret.
  row("main thread busy at the menu (a key read), %", menu.toFixed(2), "<= 0.5", menu <= 0.5);
  await context.close();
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
