// The generator on its page: whole runs held to the terminal build's run of the same keys, screen
// by screen and cell by cell, and the application it offers as a download byte for byte.
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { test } from "node:test";

import { browserAndSite, cells, open, reference, serveSite, step, until, waitRows } from "./harness.mjs";

// One browser and one server of the site for the file's tests.
const session = browserAndSite();

// While the pause sign sweeps, row 25 changes from frame to frame: the rows above it are held
// to the reference, and the sign must be there.
const pausing = (screen) => screen.rows[24].includes("paused");

// Runs the steps on the page, waiting after each for the reference's screen and comparing every
// cell; returns the reference run.
async function follow(page, steps) {
  const ref = reference("qlmapp", steps);
  for (let i = 0; i <= steps.length; i++) {
    if (i > 0) await step(page, steps[i - 1]);
    const want = ref.screens[i] ?? ref.last;  // the last step ends the program
    const n = pausing(want) ? 24 : 25;
    await waitRows(page, want.rows.slice(0, n));
    if (n === 24) await until(page, () => qlm.rows()[24].includes("paused"));
    assert.deepEqual((await cells(page)).slice(0, n * 80), want.cells.slice(0, n * 80),
                     `the cells after step ${i} (${steps[i - 1] ?? "start"})`);
  }
  return ref;
}

const COURIER = [
  "line:Zoé Quill", "line:Zoe Quill", "line:19", "line:ZQ", "line:33.6", "line:555-0100",
  "line:Quill Town", "text:Nonex", "esc", "bs", "line:", "line:The Quiet Vale",
  "line:Yes", "line:Often", "line:Sometimes",
];

test("a courier application from the intro to the download is the terminal build's file", async () => {
  const { page, context, requests, errors } = await open(session.browser, session.site.url + "qlmapp.html");
  const download = page.waitForEvent("download");
  // Through the pause sign and the menu, the bar down to Courier, the answers (one corrected
  // with Backspace, after an Esc that line input ignores), the pause after the save, and out
  // through "Outa Here".
  const ref = await follow(page, ["x", "down", "enter", ...COURIER, "x", "up", "up", "enter"]);
  const file = await download;
  assert.equal(file.suggestedFilename(), "ZQ-QLM.APP");
  const got = readFileSync(await file.path());
  const want = Buffer.from(ref.files["ZQ-QLM.APP"], "hex");
  assert.deepEqual(got, want);
  // "é" as code page 437 stores it, never as UTF-8.
  assert.ok(got.includes(Buffer.from("Handle: Zo\x82 Quill\r\n", "latin1")));
  assert.ok(!got.includes(Buffer.from("\xc3\xa9", "latin1")));

  assert.equal(await page.evaluate(() => qlm.ended), true);
  assert.equal(await page.evaluate(() => qlm.status), ref.status);
  assert.equal(ref.status, 0);
  assert.deepEqual(await page.evaluate(() => qlm.downloads), [{ name: "ZQ-QLM.APP", size: want.length }]);
  // Everything the page needed came from its own folder.
  for (const url of requests) assert.ok(url.startsWith(session.site.url) || /^(data|blob):/.test(url), url);
  assert.deepEqual(errors, []);
  await context.close();
});

test("each save is offered once, a second save of the same name again", async () => {
  const { page, context } = await open(session.browser, session.site.url + "qlmapp.html");
  const offered = [];
  page.on("download", (d) => offered.push(d.suggestedFilename()));
  await follow(page, ["x", "down", "enter", ...COURIER, "x", "enter", ...COURIER, "x"]);
  await until(page, () => qlm.downloads.length === 2);
  assert.deepEqual(offered, ["ZQ-QLM.APP", "ZQ-QLM.APP"]);
  await context.close();
});

test("Ctrl-C at the pause sign is the browser's copy, not a break", async () => {
  const { page, context } = await open(session.browser, session.site.url + "qlmapp.html");
  await until(page, () => qlm.rows()[24].includes("paused"));
  await page.keyboard.press("Control+C");
  // The pause goes on; the next key leaves it for the menu.
  await page.keyboard.press("x");
  await until(page, () => qlm.rows().join("").includes("Outa Here"));
  assert.equal(await page.evaluate(() => qlm.ended), false);
  await context.close();
});

// settings.json beside the page: used when it is good, refused on the page when it is not.
test("upload settings from settings.json", async (t) => {
  const cases = [
    { name: "good settings reach the confirmation",
      json: '{"hq_name": "LANTERN", "hq_phone": "555-0199", "upload_handle": "NEWBIE"}',
      line: "Upload this to the LANTERN (555-0199) using handle NEWBIE and password VLT" },
    { name: "not JSON", json: "hq_name = X", refused: /settings\.json: not valid JSON/ },
    { name: "not an object", json: '["X"]', refused: /settings\.json: expected an object/ },
    { name: "an unknown key", json: '{"hq_nam": "X"}', refused: /unknown key "hq_nam"/ },
    { name: "a number", json: '{"hq_phone": 5550199}', refused: /hq_phone is not a string/ },
    { name: "a line break", json: '{"hq_name": "A\\nB"}', refused: /hq_name contains a control character/ },
    { name: "too long", json: JSON.stringify({ hq_name: "x".repeat(41) }),
      refused: /^settings\.json: hq_name is longer than 40 characters$/ },
    { name: "no byte in code page 437", json: '{"upload_password": "\u20ac"}',
      refused: /^settings\.json: upload_password contains U\+20AC, which code page 437 does not have$/ },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      const s = await serveSite({ "settings.json": c.json });
      const { page, context } = await open(session.browser, s.url + "qlmapp.html");
      try {
        if (c.refused) {
          await until(page, () => qlm.ended);
          const text = await page.locator("#message").innerText();
          assert.match(text, c.refused);
          assert.ok(await page.locator("#message").isVisible());
          assert.equal(await page.evaluate(() => qlm.status), 2);
        } else {
          await until(page, () => qlm.rows()[24].includes("paused"));
          const steps = ["x", "down", "enter", ...COURIER];
          for (const k of steps) await step(page, k);
          await until(page, (line) => qlm.rows()[2].startsWith(line), c.line);
        }
      } finally {
        await context.close();
        s.close();
      }
    });
  }
});
