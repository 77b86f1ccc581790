// The viewer on its page: title, both pages with the beep at either end, the quit screen, each
// screen held cell by cell to the terminal build's run of the same keys; the keys that quit, the
// touch keys, and a fresh start once it has ended.
import assert from "node:assert/strict";
import { test } from "node:test";

import { browserAndSite, cells, open, reference, serveSite, step, until, waitRows } from "./harness.mjs";

// One browser and one server of the site for the file's tests.
const session = browserAndSite();

// Runs the steps, each done by press(step), waiting after each for the reference's screen and
// comparing every cell; returns the reference run.
async function follow(page, steps, press = (s) => step(page, s)) {
  const ref = reference("qlmview", steps);
  for (let i = 0; i <= steps.length; i++) {
    if (i > 0) await press(steps[i - 1]);
    const want = ref.screens[i] ?? ref.last;
    await waitRows(page, want.rows);
    assert.deepEqual(await cells(page), want.cells, `the cells after step ${i} (${steps[i - 1] ?? "start"})`);
  }
  return ref;
}

test("title, both pages with a beep at either end, and the quit screen", async () => {
  const { page, context, requests, errors } = await open(session.browser, session.site.url + "qlmview.html");
  const ref = await follow(page, ["x", "up", "down", "down", "up", "pgdn"]);
  await until(page, () => qlm.ended);
  assert.equal(await page.evaluate(() => qlm.status), 0);
  assert.equal(ref.status, 0);
  // Up on the first page and Down on the last: a 100 Hz tone each time, started then stopped,
  // and heard, since keys had been pressed.
  assert.deepEqual(ref.tones, [100, 0, 100, 0]);
  const tones = await page.evaluate(() => qlm.tones);
  assert.deepEqual(tones.map((t) => t.hz), ref.tones);
  assert.ok(tones.every((t, i) => i === 0 || t.at >= tones[i - 1].at));
  assert.ok(tones.filter((t) => t.hz).every((t) => t.heard), JSON.stringify(tones));
  for (const url of requests) assert.ok(url.startsWith(session.site.url) || /^(data|blob):/.test(url), url);
  assert.deepEqual(errors, []);
  await context.close();
});

test("any key leaves the title, and each of the quit keys quits", async (t) => {
  // Esc is a key of its own on the page, with no wait to tell it from a sequence.
  for (const [leave, quit] of [["esc", "q"], ["enter", "Q"], [" ", "altf10"], ["x", "pgdn"]]) {
    await t.test(`${leave} then ${quit}`, async () => {
      const { page, context } = await open(session.browser, session.site.url + "qlmview.html");
      const ref = await follow(page, [leave, quit]);
      await until(page, () => qlm.ended);
      assert.equal(await page.evaluate(() => qlm.status), ref.status);
      await context.close();
    });
  }
});

test("a phone turns the pages with the touch keys", async () => {
  const { page, context } = await open(session.browser, session.site.url + "qlmview.html",
                                       { viewport: { width: 390, height: 844 }, deviceScaleFactor: 3,
                                         isMobile: true, hasTouch: true });
  assert.ok(await page.locator("#touch").isVisible());
  const TOUCH = { " ": "space", down: "down", up: "up", enter: "enter", esc: "esc", q: "q" };
  await follow(page, [" ", "down", "up", "enter", "q"],
               (s) => page.locator(`#touch button[data-key="${TOUCH[s]}"]`).tap());
  await until(page, () => qlm.ended);
  await context.close();
});

test("once ended, the last screen stays and the program starts again", async () => {
  const { page, context } = await open(session.browser, session.site.url + "qlmview.html");
  const ref = await follow(page, ["x", "q"]);
  await until(page, () => qlm.ended);
  await waitRows(page, ref.last.rows);
  // The control to start again has the focus, so Enter starts it.
  assert.ok(await page.locator("#again").isVisible());
  await page.keyboard.press("Enter");
  await until(page, () => !qlm.ended);
  await waitRows(page, ref.screens[0].rows);
  assert.ok(await page.locator("#again").isHidden());
  // The fresh run takes keys as the first did.
  await step(page, "x");
  await waitRows(page, ref.screens[1].rows);
  await context.close();
});
