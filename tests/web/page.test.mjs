// The page itself: the keyboard focus on load, the screen at a whole scale where one comes near
// the largest that fits (else the largest) with nothing to scroll on screens large and small,
// and every pixel shown in the exact VGA colour of its cell.
import assert from "node:assert/strict";
import { inflateSync } from "node:zlib";
import { test } from "node:test";

import { browserAndSite, open, serveSite, until } from "./harness.mjs";

// One browser and one server of the site for the file's tests.
const session = browserAndSite();

const VGA = [
  0x000000, 0x0000aa, 0x00aa00, 0x00aaaa, 0xaa0000, 0xaa00aa, 0xaa5500, 0xaaaaaa,
  0x555555, 0x5555ff, 0x55ff55, 0x55ffff, 0xff5555, 0xff55ff, 0xffff55, 0xffffff,
];

// The pixels of a PNG as Chromium writes a screenshot (8-bit RGB or RGBA, not interlaced), as
// 0xRRGGBB numbers row by row.
function decodePng(buf) {
  assert.equal(buf.readUInt32BE(12), 0x49484452);  // IHDR
  const width = buf.readUInt32BE(16), height = buf.readUInt32BE(20);
  const depth = buf[24], type = buf[25], interlace = buf[28];
  assert.ok(depth === 8 && (type === 2 || type === 6) && interlace === 0, "a plain 8-bit PNG");
  const channels = type === 6 ? 4 : 3;
  const idat = [];
  for (let at = 8; at < buf.length;) {
    const len = buf.readUInt32BE(at), kind = buf.toString("latin1", at + 4, at + 8);
    if (kind === "IDAT") idat.push(buf.subarray(at + 8, at + 8 + len));
    at += 12 + len;
  }
  const raw = inflateSync(Buffer.concat(idat));
  const stride = width * channels, out = new Uint32Array(width * height);
  let prev = new Uint8Array(stride), cur = new Uint8Array(stride);
  for (let y = 0; y < height; y++) {
    const filter = raw[y * (stride + 1)], line = raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1));
    for (let i = 0; i < stride; i++) {
      const a = i >= channels ? cur[i - channels] : 0, b = prev[i], c = i >= channels ? prev[i - channels] : 0;
      const p = a + b - c, pa = Math.abs(p - a), pb = Math.abs(p - b), pc = Math.abs(p - c);
      const pred = [0, a, b, (a + b) >> 1, pa <= pb && pa <= pc ? a : pb <= pc ? b : c][filter];
      cur[i] = (line[i] + pred) & 0xff;
    }
    for (let x = 0; x < width; x++) {
      const i = x * channels;
      out[y * width + x] = (cur[i] << 16) | (cur[i + 1] << 8) | cur[i + 2];
    }
    [prev, cur] = [cur, prev];
  }
  return { width, height, pixels: out };
}

test("the page has the keyboard focus as soon as it loads", async () => {
  for (const name of ["qlmapp.html", "qlmview.html"]) {
    const { page, context } = await open(session.browser, session.site.url + name);
    await until(page, () => qlm.firstFrame !== null);
    assert.equal(await page.evaluate(() => document.activeElement.id), "keys", name);
    await context.close();
  }
});

test("a program the page cannot load is reported on it, not left blank", async (t) => {
  for (const [missing, said] of [["qlmview.wasm", /qlmview could not be started/],
                                 ["qlmview.js", /qlmview\.js could not be loaded/],
                                 ["font8x16.psf", /font8x16\.psf: the server answered 404/]]) {
    await t.test(missing, async () => {
      const s = await serveSite(null, [missing]);
      const { page, context } = await open(session.browser, s.url + "qlmview.html");
      try {
        await until(page, () => qlm.ended);
        assert.match(await page.locator("#message").innerText(), said);
        assert.ok(await page.locator("#message").isVisible());
        assert.notEqual(await page.evaluate(() => qlm.status), 0);
      } finally {
        await context.close();
        s.close();
      }
    });
  }
});

test("the screen takes a whole scale near the largest that fits, else the largest, and nothing scrolls", async (t) => {
  const cases = [
    { width: 1024, height: 600, dpr: 1, scale: 1 },
    { width: 1920, height: 1080, dpr: 1, scale: 2 },
    { width: 1440, height: 900, dpr: 2, scale: 4 },  // in device pixels
    { width: 2560, height: 1440, dpr: 1, scale: 3 },
    // A phone: no whole scale comes near, so the screen takes the width (less the margins).
    { width: 390, height: 844, dpr: 3, scale: (382 * 3) / 640, phone: true },
  ];
  for (const c of cases) {
    await t.test(`${c.width}x${c.height} at ${c.dpr}x`, async () => {
      const { page, context } = await open(session.browser, session.site.url + "qlmapp.html", {
        viewport: { width: c.width, height: c.height }, deviceScaleFactor: c.dpr,
        isMobile: !!c.phone, hasTouch: !!c.phone,
      });
      const m = await page.evaluate(() => {
        const r = document.getElementById("cells").getBoundingClientRect();
        const e = document.scrollingElement;
        return { w: r.width * devicePixelRatio, h: r.height * devicePixelRatio,
                 x: r.x * devicePixelRatio, y: r.y * devicePixelRatio,
                 help: document.getElementById("help").getBoundingClientRect().bottom,
                 touch: document.getElementById("touch").getBoundingClientRect().bottom,
                 sw: e.scrollWidth, sh: e.scrollHeight, iw: innerWidth, ih: innerHeight };
      });
      assert.equal(Math.round(m.w), Math.round(640 * c.scale));
      assert.equal(Math.round(m.h), Math.round(400 * c.scale));
      // Layout counts in 1/64 of a CSS pixel, which a device pixel at 3x is not a multiple of;
      // the browser snaps the painted canvas to the nearest device pixel.
      const whole = (v) => Math.abs(v - Math.round(v)) < 0.05;
      assert.ok(whole(m.x) && whole(m.y), `on whole device pixels: ${JSON.stringify(m)}`);
      assert.ok(m.sw <= m.iw && m.sh <= m.ih, `nothing to scroll: ${JSON.stringify(m)}`);
      assert.ok(m.help <= m.ih && m.touch <= m.ih, `the lines under the screen are in view: ${JSON.stringify(m)}`);
      await context.close();
    });
  }
});

test("every pixel shows its cell's VGA colour, whole blocks with no seam, at the shown scale", async () => {
  const { page, context } = await open(session.browser, session.site.url + "qlmapp.html",
                                       { viewport: { width: 1920, height: 1080 }, deviceScaleFactor: 1 });
  // The menu screen: the logo's blocks and shades in all their colours.
  await until(page, () => qlm.rows()[24].includes("paused"));
  await page.keyboard.press("x");
  await until(page, () => qlm.rows().join("").includes("Outa Here"));
  const canvas = await page.evaluate(async () => {
    const px = await qlm.pixels();
    const cells = [];
    for (let r = 1; r <= 25; r++) for (let col = 1; col <= 80; col++) cells.push(qlm.cell(col, r));
    return { px, cells };
  });
  // The cursor blinks in its cell's colour: that cell is left out.
  const at = await page.evaluate(() => (qlm.cursor.row - 1) * 80 + qlm.cursor.col - 1);
  let blocks = 0;
  for (let i = 0; i < 2000; i++) {
    if (i === at) continue;
    const { ch, fg, bg } = canvas.cells[i];
    const x0 = (i % 80) * 8, y0 = Math.floor(i / 80) * 16;
    for (let y = 0; y < 16; y++)
      for (let x = 0; x < 8; x++) {
        const p = canvas.px[(y0 + y) * 640 + x0 + x];
        const want = ch === "█" ? [VGA[fg]] : ch === " " ? [VGA[bg]] : [VGA[fg], VGA[bg]];
        assert.ok(want.includes(p), `cell ${i % 80 + 1},${Math.floor(i / 80) + 1} ${ch}: pixel ${p.toString(16)}`);
      }
    if (ch === "█") blocks++;
  }
  assert.ok(blocks > 100, "the menu screen has the logo's blocks");

  // What the browser shows is the canvas at twice its size, pixel for pixel, but for the cell
  // the blinking cursor stands in (it may have blinked between the two looks).
  const box = await page.evaluate(() => {
    const r = document.getElementById("cells").getBoundingClientRect();
    return { x: r.x, y: r.y, width: r.width, height: r.height };
  });
  assert.ok(Number.isInteger(box.x) && Number.isInteger(box.y), `on whole pixels: ${JSON.stringify(box)}`);
  const shot = decodePng(await page.screenshot({ clip: box }));
  assert.equal(shot.width, 1280);
  assert.equal(shot.height, 800);
  const cur = await page.evaluate(() => ({ col: qlm.cursor.col - 1, row: qlm.cursor.row - 1 }));
  for (let y = 0; y < shot.height; y++)
    for (let x = 0; x < shot.width; x++)
      if (Math.floor(x / 16) === cur.col && Math.floor(y / 32) === cur.row) continue;
      else if (shot.pixels[y * 1280 + x] !== canvas.px[(y >> 1) * 640 + (x >> 1)])
        assert.fail(`shown pixel ${x},${y} is ${shot.pixels[y * 1280 + x].toString(16)}`);
  await context.close();
});
