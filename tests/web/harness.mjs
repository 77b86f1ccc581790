// What the browser tests share: the built site served on 127.0.0.1, Debian's Chromium driven
// headless by playwright-core, the terminal build's reference runs, and waits on the page's
// window.qlm contract with a deadline.
import { execFileSync } from "node:child_process";
import { cpSync, existsSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before } from "node:test";

import { chromiumPath, launch as launchChromium } from "./chromium.mjs";

const need = (name) => {
  const v = process.env[name];
  if (!v) throw new Error(`${name} is not set: run the browser tests through ctest`);
  return v;
};
export const SITE = need("QLM_SITE");
const WEB = need("QLM_WEB_DIR");
const REFERENCE = need("QLM_REFERENCE");
const CHROMIUM = chromiumPath();

for (const [what, path, fix] of [
  ["the site", join(SITE, "qlmapp.html"), "make web"],
  ["playwright-core", join(WEB, "node_modules", "playwright-core"), "npm ci --prefix web"],
  ["Chromium", CHROMIUM, "apt-get install chromium"],
]) {
  if (!existsSync(path)) throw new Error(`${what} is missing (${path}): ${fix}`);
}

const { serve } = await import(join(WEB, "serve.mjs"));

export const launch = () => launchChromium(WEB);

// A browser and a server of the site, started before a test file's tests and closed after them;
// session.browser and session.site are theirs once started.
export function browserAndSite() {
  const session = { browser: null, site: null };
  before(async () => {
    session.browser = await launch();
    session.site = await serveSite();
  });
  after(async () => {
    await session.browser?.close();
    session.site?.close();
  });
  return session;
}

// Serves the site, or a copy of it with extra files (name -> text) beside it and the files
// named in drop left out.
export async function serveSite(extra = null, drop = []) {
  let root = SITE, scratch = null;
  if (extra || drop.length) {
    scratch = mkdtempSync(join(tmpdir(), "qlm-site-"));
    cpSync(SITE, scratch, { recursive: true });
    for (const [name, text] of Object.entries(extra ?? {})) writeFileSync(join(scratch, name), text);
    for (const name of drop) rmSync(join(scratch, name));
    root = scratch;
  }
  const server = await serve(root, 0);
  return {
    url: `http://127.0.0.1:${server.address().port}/`,
    close() {
      server.close();
      if (scratch) rmSync(scratch, { recursive: true, force: true });
    },
  };
}

// A fresh page on one of the programs, with every request it makes and every error it throws
// recorded, and window.qlm there before the test goes on.
export async function open(browser, url, options = {}) {
  const context = await browser.newContext({ acceptDownloads: true, ...options });
  const page = await context.newPage();
  const requests = [], errors = [];
  page.on("request", (r) => requests.push(r.url()));
  page.on("pageerror", (e) => errors.push(e.message));
  await page.goto(url);
  await page.waitForFunction(() => window.qlm !== undefined);
  return { page, context, requests, errors };
}

// The terminal build's run of the same steps (see tests/web/web_reference.cpp), in a scratch
// working folder.
export function reference(program, steps) {
  const dir = mkdtempSync(join(tmpdir(), "qlm-ref-"));
  try {
    return JSON.parse(execFileSync(REFERENCE, [program, dir, ...steps], { maxBuffer: 1 << 26 }));
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

export const rows = (page) => page.evaluate(() => qlm.rows());

// Waits until the page shows these rows (all 25, or the first n given), or fails after the
// deadline saying what it showed instead.
export async function waitRows(page, want, deadlineMs = 10000) {
  try {
    await page.waitForFunction((w) => qlm.rows().slice(0, w.length).every((r, i) => r === w[i]),
                               want, { timeout: deadlineMs, polling: 20 });
  } catch (e) {
    const got = await rows(page);
    throw new Error(`the page did not show the expected screen:\n${got.join("\n")}\n` +
                    `expected:\n${want.join("\n")}`);
  }
}

// Waits for a condition on the page, with a deadline.
export const until = (page, fn, arg, deadlineMs = 10000) =>
  page.waitForFunction(fn, arg, { timeout: deadlineMs, polling: 20 });

// Every cell of the page's screen, as [code point, fg, bg] like the reference's.
export const cells = (page) =>
  page.evaluate(() => {
    const out = [];
    for (let r = 1; r <= 25; r++)
      for (let c = 1; c <= 80; c++) {
        const x = qlm.cell(c, r);
        out.push([x.ch.codePointAt(0), x.fg, x.bg]);
      }
    return out;
  });

// The keys the reference's steps name, pressed on the page.
const PRESS = { up: "ArrowUp", down: "ArrowDown", enter: "Enter", esc: "Escape", bs: "Backspace",
                pgdn: "PageDown", altf10: "Alt+F10", ctrlc: "Control+C" };
export async function step(page, s) {
  if (s.startsWith("line:")) {
    await page.keyboard.type(s.slice(5));
    await page.keyboard.press("Enter");
  } else if (s.startsWith("text:")) {
    await page.keyboard.type(s.slice(5));
  } else {
    await page.keyboard.press(PRESS[s] ?? s);
  }
}
