// The page for every visitor: a phone upright and sideways, a keyboard user who must be able to
// leave the screen and keep the browser's own keys, a screen reader that must hear what the
// screen shows, and a visitor who must lose nothing (a reload mid-application, Ctrl+C, a huge
// paste, Start again offline), on a load that logs no error.
import assert from "node:assert/strict";
import { test } from "node:test";

import { browserAndSite, open, reference, serveSite, step, until, waitRows } from "./harness.mjs";

const session = browserAndSite();
const { devices } = (await import("./chromium.mjs")).playwright(process.env.QLM_WEB_DIR);

const COURIER = [
  "line:Zoé Quill", "line:Zoe Quill", "line:19", "line:ZQ", "line:33.6", "line:555-0100",
  "line:Quill Town", "line:Nonex", "line:The Quiet Vale", "line:Yes", "line:Often", "line:Sometimes",
];

// The generator at the courier's first question, "Zo" typed.
async function atQuestion(options = {}) {
  const o = await open(session.browser, session.site.url + "qlmapp.html", options);
  await until(o.page, () => qlm.rows()[24].includes("paused"));
  for (const s of ["x", "down", "enter", "text:Zo"]) await step(o.page, s);
  await until(o.page, () => qlm.rows()[4].startsWith("Handle: Zo "));
  return o;
}

const handleRow = (page) => page.evaluate(() => qlm.rows()[4].trimEnd());

// The screen's box and what the page around it shows, in CSS pixels.
const measure = (page) =>
  page.evaluate(() => {
    const box = (id) => document.getElementById(id).getBoundingClientRect();
    const s = box("cells"), e = document.scrollingElement;
    const lh = parseFloat(getComputedStyle(document.getElementById("help")).lineHeight);
    const keys = [...document.querySelectorAll("#touch button")].map((b) => {
      const r = b.getBoundingClientRect();
      return { key: b.dataset.key, w: r.width, h: r.height, bottom: r.bottom, right: r.right };
    });
    return { w: s.width, h: s.height, top: s.top, bottom: s.bottom, iw: innerWidth, ih: innerHeight,
             sw: e.scrollWidth, sh: e.scrollHeight, helpLines: Math.round(box("help").height / lh),
             helpBottom: box("help").bottom, keys, touch: getComputedStyle(document.getElementById("touch")).display,
             rendering: getComputedStyle(document.getElementById("cells")).imageRendering,
             side: document.getElementById("page").classList.contains("side") };
  });

test("the screen fills a phone upright and sideways, and a laptop's window", async (t) => {
  const cases = [
    { name: "Pixel 7 upright", options: devices["Pixel 7"], phone: true },
    { name: "Pixel 7 sideways", options: devices["Pixel 7 landscape"], phone: true, sideways: true },
    { name: "iPhone 13 upright", options: devices["iPhone 13"], phone: true },
    { name: "iPhone 13 sideways", options: devices["iPhone 13 landscape"], phone: true, sideways: true },
    { name: "1366x768", options: { viewport: { width: 1366, height: 768 }, deviceScaleFactor: 1 } },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      const { page, context } = await open(session.browser, session.site.url + "qlmapp.html", c.options);
      try {
        await until(page, () => qlm.firstFrame !== null);
        const m = await measure(page);
        const said = JSON.stringify(m);
        t.diagnostic(`${c.name}: screen ${m.w.toFixed(0)}x${m.h.toFixed(0)} in ${m.iw}x${m.ih}`);
        assert.ok(Math.abs(m.w / m.h - 1.6) < 0.01, `the screen keeps its shape: ${said}`);
        if (c.sideways) {
          // At least 90% of the width, or the whole height less the page's margins.
          assert.ok(m.w >= 0.9 * m.iw || m.h >= m.ih - 12, `sideways: ${said}`);
        } else if (c.phone) {
          assert.ok(m.w >= 0.95 * m.iw, `upright: ${said}`);
        } else {
          // The largest size beside the lines, or a whole scale no smaller than 2/3 of it.
          const most = Math.min((m.iw - 8) / 640, (m.ih - (m.helpBottom - m.bottom) - m.top - 8) / 400);
          assert.ok(m.w >= (2 / 3) * 640 * most, `desktop: ${said}`);
          assert.ok(m.w > 640, `larger than one pixel a pixel: ${said}`);
        }
        assert.ok(m.sw <= m.iw && m.sh <= m.ih, `nothing to scroll: ${said}`);
        // Under the screen, the key line takes two lines at most; beside it, it has its column.
        assert.ok((m.helpLines <= 2 || m.side) && m.helpBottom <= m.ih, `the key line: ${said}`);
        assert.match(m.rendering, /^(pixelated|crisp-edges)$/);
        if (c.phone) {
          assert.equal(m.touch, "flex");
          assert.deepEqual(m.keys.map((k) => k.key), ["up", "down", "enter", "esc", "bs", "tab", "space", "q"]);
          for (const k of m.keys)
            assert.ok(k.w >= 44 && k.h >= 44 && k.bottom <= m.ih && k.right <= m.iw, `key ${JSON.stringify(k)}`);
          assert.match(await page.locator("#help").innerText(), /tap the screen to type/);
          // The longest key line, a question's, still fits as it should.
          await until(page, () => qlm.reading.kind === "pause");
          for (const s of ["x", "down", "enter", "text:Zo"]) await step(page, s);
          await until(page, () => qlm.reading.said === "Handle: Zo");
          const q = await measure(page);
          assert.ok((q.helpLines <= 2 || q.side) && q.sh <= q.ih && q.w === m.w, `at a question: ${JSON.stringify(q)}`);
        }
      } finally {
        await context.close();
      }
    });
  }
});

test("on a phone, tapping the screen opens the keyboard and the touch keys edit an answer", async () => {
  const { page, context } = await atQuestion(devices["Pixel 7"]);
  await page.evaluate(() => document.activeElement.blur());
  await page.locator("#screen").tap();
  assert.equal(await page.evaluate(() => document.activeElement.id), "keys");
  const tap = (k) => page.locator(`#touch button[data-key="${k}"]`).tap();
  await tap("bs");
  await until(page, () => qlm.rows()[4].trimEnd() === "Handle: Z");
  await tap("tab");
  await until(page, () => qlm.cell(10, 5).ch === " " && qlm.cursor.col === 17);
  await tap("enter");
  await until(page, () => qlm.rows()[5].startsWith("Real Name:"));
  await context.close();
});

test("the browser's keys stay the browser's, the program's reach it, and none ends an answer", async (t) => {
  const { page, context } = await atQuestion();
  // Whether the page kept a key from the browser (its default prevented), as pressed on the
  // screen's text field.
  const kept = (key, mods = {}) =>
    page.evaluate(([key, mods]) => {
      const e = new KeyboardEvent("keydown", { key, bubbles: true, cancelable: true, ...mods });
      return !document.getElementById("keys").dispatchEvent(e);
    }, [key, mods]);
  const browser = [
    ["F5"], ["r", { ctrlKey: true }], ["l", { ctrlKey: true }], ["d", { altKey: true }], ["F6"],
    ["ArrowLeft", { altKey: true }], ["ArrowRight", { altKey: true }], ["f", { ctrlKey: true }],
    ["p", { ctrlKey: true }], ["F11"], ["w", { ctrlKey: true }], ["t", { ctrlKey: true }],
    ["c", { ctrlKey: true }], ["d", { ctrlKey: true }], ["z", { ctrlKey: true }], ["v", { ctrlKey: true }],
    ["Tab", { shiftKey: true }], ["F12"],
  ];
  for (const [key, mods] of browser)
    assert.equal(await kept(key, mods), false, `${JSON.stringify(mods ?? {})} ${key} is the browser's`);
  // None of them reached the program: the answer is as typed.
  await page.keyboard.type("e");
  await until(page, () => qlm.rows()[4].trimEnd() === "Handle: Zoe");
  for (const key of ["ArrowUp", "ArrowDown", "Escape", "Backspace", "Tab", "PageDown", "F1", "Enter"])
    assert.equal(await kept(key), true, `${key} is the program's`);
  assert.equal(await kept("F10", { altKey: true }), true, "Alt+F10 is the program's");
  await t.test("Ctrl+C, Ctrl+D and Ctrl+Z pressed mid-answer lose nothing", async () => {
    const fresh = await atQuestion();
    for (const k of ["Control+C", "Control+D", "Control+Z", "Control+C"]) await fresh.page.keyboard.press(k);
    await fresh.page.keyboard.type("e");
    await until(fresh.page, () => qlm.rows()[4].trimEnd() === "Handle: Zoe");
    await fresh.page.keyboard.press("Control+D");
    await fresh.page.keyboard.press("Enter");
    await until(fresh.page, () => qlm.rows()[5].startsWith("Real Name:"));
    assert.equal(await fresh.page.evaluate(() => qlm.ended), false);
    await fresh.context.close();
  });
  await t.test("Tab is kept in an answer, as the terminal keeps it", async () => {
    const fresh = await atQuestion();
    await fresh.page.keyboard.press("Tab");
    await fresh.page.keyboard.type("e");
    await until(fresh.page, () => qlm.cell(17, 5).ch === "e");
    assert.equal(await handleRow(fresh.page), "Handle: Zo      e");
    assert.equal(await fresh.page.evaluate(() => document.activeElement.id), "keys");
    await fresh.context.close();
  });
  await context.close();
});

test("Shift+Tab leaves the screen with the answer as it was, to the saved link once there is one", async () => {
  const { page, context } = await atQuestion();
  const ring = () => page.evaluate(() => getComputedStyle(document.getElementById("screen")).outlineStyle);
  assert.equal(await ring(), "solid", "a focus ring on the screen");
  await page.keyboard.press("Shift+Tab");
  const left = await page.evaluate(() => ({ tag: document.activeElement.tagName, text: document.activeElement.textContent }));
  assert.equal(left.tag, "A", JSON.stringify(left));
  assert.equal(await ring(), "none");
  assert.equal(await handleRow(page), "Handle: Zo");
  assert.match(await page.locator("#out").innerText(), /Shift\+Tab leaves the screen/);
  // Back with a click, and on with the answer.
  await page.locator("#screen").click();
  await page.keyboard.type("e");
  await page.keyboard.press("Enter");
  for (const s of COURIER.slice(1)) await step(page, s);
  await until(page, () => qlm.rows()[0].startsWith("Application saved as ZQ-QLM.APP"));
  await page.keyboard.press("Shift+Tab");
  assert.equal(await page.evaluate(() => document.activeElement.textContent), "ZQ-QLM.APP");
  await context.close();
});

// The accessibility tree as Chromium gives it to a screen reader: each node's role, name and
// the text of the nodes under it.
async function axTree(page) {
  const cdp = await page.context().newCDPSession(page);
  const { nodes } = await cdp.send("Accessibility.getFullAXTree");
  await cdp.detach();
  const byId = new Map(nodes.map((n) => [n.nodeId, n]));
  const text = (n) => (n.role?.value === "StaticText" ? n.name?.value ?? "" : "") +
                      (n.childIds ?? []).map((c) => text(byId.get(c) ?? {})).join("");
  return nodes.filter((n) => !n.ignored).map((n) => ({
    role: n.role?.value, name: n.name?.value ?? "", text: text(n),
    live: n.properties?.find((p) => p.name === "live")?.value?.value,
  }));
}
const liveText = async (page) => {
  const polite = (await axTree(page)).filter((n) => n.live === "polite" && n.role !== "StaticText");
  return polite.map((n) => n.text).join(" | ");
};

test("a screen reader hears the pause, the lit role, the question with what is typed, the save, the end", async () => {
  const { page, context } = await open(session.browser, session.site.url + "qlmapp.html");
  const hears = async (want) => {
    try {
      await until(page, (w) => document.getElementById("said").textContent.includes(w), want);
    } catch {}
    assert.ok((await liveText(page)).includes(want), `the live region says "${want}": ${await liveText(page)}`);
  };
  const keyLine = () => page.locator("#help").innerText();
  await until(page, () => qlm.rows()[24].includes("paused"));
  await hears("Quillmoor Application Generator. Paused: press any key.");
  assert.match(await keyLine(), /Any key/);
  const tree = await axTree(page);
  assert.ok(tree.some((n) => n.role === "heading" && /QLM Application Generator/.test(n.name)));
  assert.ok(tree.some((n) => n.role === "image" && n.name === "QLM Application Generator: the screen"), "the canvas is named");
  assert.ok(tree.some((n) => n.role === "link" && n.name === "All programs"));
  assert.ok(tree.some((n) => n.role === "link" && n.name === "the Documentation Viewer"));

  await step(page, "x");
  await hears("Dist Site, 1 of 4");
  await step(page, "down");
  await hears("Courier, 2 of 4");
  assert.match(await keyLine(), /pick a role/);
  await step(page, "enter");
  await hears("Handle:");
  await step(page, "text:Zo");
  await hears("Handle: Zo");
  assert.match(await keyLine(), /Esc/);
  // The text version of the screen holds the question and the answer too.
  assert.ok((await axTree(page)).some((n) => n.role === "region" && n.name === "The screen as text" &&
                                             n.text.includes("General Information") && n.text.includes("Handle: Zo")));
  await step(page, "line:é");
  await hears("Real Name:");
  for (const s of COURIER.slice(1)) await step(page, s);
  await hears("Application saved as ZQ-QLM.APP. Upload this to the QUILLHOLD (617.555.0142)");
  // Back at the menu, the bar where it was.
  await step(page, "x");
  await hears("Courier, 2 of 4");
  await step(page, "up");
  await hears("Dist Site, 1 of 4");
  await step(page, "up");
  await hears("Outa Here, 4 of 4");
  await step(page, "enter");
  await hears("QLM Application Generator 1.0");
  await hears("The program has ended.");
  assert.match(await keyLine(), /starts it again/);
  await context.close();
});

test("a screen reader hears the viewer's title, each page's heading and the way out", async () => {
  const { page, context } = await open(session.browser, session.site.url + "qlmview.html");
  const hears = (want) => until(page, (w) => qlm.reading.said.includes(w), want);
  await hears("Quillmoor Doc. Viewer. Paused: press any key.");
  await step(page, "x");
  await hears("Tinderbarrow - Quill Notes #14 Author - Kettleburn. Page 1");
  assert.match(await page.locator("#help").innerText(), /turn the page/);
  await step(page, "down");
  await hears("Page 2");
  assert.ok((await axTree(page)).some((n) => n.role === "region" && n.text.includes("EXTRA STUFF")));
  await step(page, "q");
  await until(page, () => qlm.ended);
  await hears("The program has ended.");
  await context.close();
});

test("after a save the page shows the application as a PC does, from the file's own bytes", async () => {
  const { page, context } = await open(session.browser, session.site.url + "qlmapp.html");
  const steps = ["x", "down", "enter", ...COURIER];
  for (const s of steps) await step(page, s);
  await until(page, () => !document.getElementById("saved").hidden);
  const ref = reference("qlmapp", steps);
  const want = ref.shown["ZQ-QLM.APP"];
  assert.ok(want.rows.some((r) => r.startsWith("Handle: Zoé Quill")));
  assert.match(await page.locator("#todo").innerText(), /^Upload ZQ-QLM\.APP to QUILLHOLD/);
  assert.equal(await page.locator("#files a").innerText(), "ZQ-QLM.APP");
  // Every pixel of the picture in its cell's VGA colour, the glyph's pixels in the foreground.
  const bad = await page.evaluate((want) => {
    const d = document.getElementById("file").getContext("2d").getImageData(0, 0, 640, 400).data;
    const vga = [0x000000, 0x0000aa, 0x00aa00, 0x00aaaa, 0xaa0000, 0xaa00aa, 0xaa5500, 0xaaaaaa,
                 0x555555, 0x5555ff, 0x55ff55, 0x55ffff, 0xff5555, 0xff55ff, 0xffff55, 0xffffff];
    const wrong = [];
    for (let i = 0; i < 2000; i++) {
      const [cp, fg, bg] = want.cells[i];
      let lit = 0;
      for (let y = 0; y < 16; y++)
        for (let x = 0; x < 8; x++) {
          const p = (((Math.floor(i / 80) * 16 + y) * 640) + (i % 80) * 8 + x) * 4;
          const rgb = (d[p] << 16) | (d[p + 1] << 8) | d[p + 2];
          if (rgb === vga[fg] && fg !== bg) lit++;
          else if (rgb !== vga[bg]) wrong.push(i);
        }
      if ((cp === 32) !== (lit === 0)) wrong.push(i);
    }
    return wrong.slice(0, 5);
  }, want);
  assert.deepEqual(bad, []);
  await context.close();
});

test("a phone keyboard's composed text, corrections, Backspace and Enter reach the answer", async () => {
  const { page, context } = await atQuestion();
  const cdp = await context.newCDPSession(page);
  const row = (want) => until(page, (w) => qlm.rows()[4].trimEnd() === w, want);
  // Shown as it is composed, and corrected as the keyboard corrects it.
  await cdp.send("Input.imeSetComposition", { text: "e", selectionStart: 1, selectionEnd: 1 });
  await row("Handle: Zoe");
  await cdp.send("Input.imeSetComposition", { text: "ey", selectionStart: 2, selectionEnd: 2 });
  await row("Handle: Zoey");
  await cdp.send("Input.imeSetComposition", { text: "é", selectionStart: 1, selectionEnd: 1 });
  await row("Handle: Zoé");
  await cdp.send("Input.insertText", { text: "é!" });
  await row("Handle: Zoé!");
  // Backspace as a phone sends it: a 229 key with the deletion after it, or the deletion alone.
  await page.evaluate(() => {
    const k = document.getElementById("keys");
    k.dispatchEvent(new KeyboardEvent("keydown", { key: "Backspace", keyCode: 229, bubbles: true, cancelable: true }));
    k.dispatchEvent(new InputEvent("beforeinput", { inputType: "deleteContentBackward", bubbles: true, cancelable: true }));
    k.dispatchEvent(new KeyboardEvent("keyup", { key: "Backspace", keyCode: 229, bubbles: true }));
  });
  await row("Handle: Zoé");
  await page.evaluate(() => document.getElementById("keys").dispatchEvent(
    new InputEvent("beforeinput", { inputType: "deleteContentBackward", bubbles: true, cancelable: true })));
  await row("Handle: Zo");
  // The keyboard's Enter ends the answer.
  await page.evaluate(() => document.getElementById("keys").dispatchEvent(
    new InputEvent("beforeinput", { inputType: "insertLineBreak", bubbles: true, cancelable: true })));
  await until(page, () => qlm.rows()[5].startsWith("Real Name:"));
  assert.equal(await handleRow(page), "Handle: Zo");
  await context.close();
});

test("a 100,000-character paste is cut to what the answer takes, with one beep", async () => {
  const { page, context } = await atQuestion();
  await context.grantPermissions(["clipboard-read", "clipboard-write"]);
  await page.evaluate(() => navigator.clipboard.writeText("Q".repeat(100000) + "\nnext line"));
  await page.keyboard.press("Control+V");
  // What the terminal build shows for the same answer: as much as it takes.
  const ref = reference("qlmapp", ["x", "down", "enter", "text:Zo" + "Q".repeat(200)]);
  await waitRows(page, ref.screens[4].rows);
  await until(page, () => qlm.bells.length === 1);
  // Nothing of the paste is left to come: Enter ends the answer at once.
  await page.keyboard.press("Enter");
  await until(page, () => qlm.rows()[6].startsWith("Real Name:"));
  assert.equal(await page.evaluate(() => qlm.bells.length), 1);
  assert.equal(await page.evaluate(() => qlm.bells[0].dropping), true);
  const answer = ref.screens[4].rows.slice(4, 6).join("").trimEnd();
  assert.ok(answer.length > 70 && answer.endsWith("QQ"), answer);
  assert.equal((await page.evaluate(() => qlm.rows().slice(4, 6).join("").trimEnd())), answer);
  await context.close();
});

test("leaving mid-application asks first; at the pause and after the end it does not", async () => {
  // Whether closing the page asks (a beforeunload dialog), declined so that the page stays.
  const asks = async (page) => {
    let asked = false;
    const onDialog = (d) => {
      asked = d.type() === "beforeunload";
      d.dismiss();
    };
    page.on("dialog", onDialog);
    await page.close({ runBeforeUnload: true });
    try {
      await until(page, () => true, null, 500);
    } catch {}
    page.off("dialog", onDialog);
    return asked;
  };
  const { page, context } = await open(session.browser, session.site.url + "qlmapp.html");
  await until(page, () => qlm.rows()[24].includes("paused"));
  await page.keyboard.press("x");
  await until(page, () => qlm.reading.kind === "menu");
  const menu = await page.evaluate(() => qlm.reading.half);
  for (const s of ["down", "enter", "text:Zo"]) await step(page, s);
  await until(page, () => qlm.reading.said === "Handle: Zo");
  assert.equal(menu, false);
  assert.equal(await asks(page), true);
  assert.equal(page.isClosed(), false);
  for (const s of ["line:", ...COURIER.slice(1), "x", "up", "up", "enter"]) await step(page, s);
  await until(page, () => qlm.ended);
  assert.equal(await asks(page), false);
  assert.equal(page.isClosed(), true);
  await context.close();
});

test("Start again offline runs the program afresh from what the page already has", async (t) => {
  for (const [name, quit, first] of [["qlmapp.html", ["x", "up", "enter"], (r) => r[24].includes("paused")],
                                     ["qlmview.html", ["x", "q"], (r) => r[24].includes("paused")]]) {
    await t.test(name, async () => {
      const { page, context } = await open(session.browser, session.site.url + name);
      await until(page, () => qlm.rows()[24].includes("paused"));
      for (const s of quit) await step(page, s);
      await until(page, () => qlm.ended);
      await context.setOffline(true);
      const asked = [];
      page.on("request", (r) => asked.push(r.url()));
      await page.keyboard.press("Enter");
      await until(page, () => !qlm.ended && qlm.rows()[24].includes("paused"));
      assert.ok(first(await page.evaluate(() => qlm.rows())));
      assert.deepEqual(asked.filter((u) => !u.startsWith("blob:")), []);
      await page.keyboard.press("x");
      await until(page, () => !qlm.rows()[24].includes("paused"));
      await context.close();
    });
  }
});

test("a load logs no error and asks for nothing that is not there", async (t) => {
  const cases = [
    { name: "the generator as built", page: "qlmapp.html" },
    { name: "the generator with a board's settings", page: "qlmapp.html",
      extra: { "settings.json": '{"hq_name": "LANTERN"}' } },
    { name: "the viewer", page: "qlmview.html" },
    { name: "the index", page: "index.html" },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      const s = c.extra ? await serveSite(c.extra) : session.site;
      const context = await session.browser.newContext();
      const page = await context.newPage();
      const problems = [];
      page.on("console", (m) => m.type() === "error" || m.type() === "warning" ? problems.push(m.text()) : 0);
      page.on("pageerror", (e) => problems.push(e.message));
      page.on("requestfailed", (r) => problems.push(`${r.url()} failed`));
      page.on("response", (r) => r.status() >= 400 ? problems.push(`${r.url()}: ${r.status()}`) : 0);
      await page.goto(s.url + c.page);
      if (c.page !== "index.html") await until(page, () => qlm.rows()[24].includes("paused"));
      // The favicon is asked for by the browser on its own time: asked here.
      const icon = await page.evaluate(async () => (await fetch(document.querySelector("link[rel=icon]").href)).status);
      assert.equal(icon, 200);
      assert.deepEqual(problems, []);
      await context.close();
      if (c.extra) s.close();
    });
  }
});
