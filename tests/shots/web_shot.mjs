// The README's pictures of the web page in headless Chromium: the generator's menu as a visitor
// at a desktop sees it (the screen at twice its size), and a phone held sideways in the middle of
// an application, with its key row.
// usage: node tests/shots/web_shot.mjs SITE_DIR DESKTOP.png PHONE.png
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

import { serve } from "../../web/serve.mjs";
import { launch, playwright } from "../web/chromium.mjs";

const [site, desktop, phone] = process.argv.slice(2);
if (!site || !desktop || !phone) {
  console.error("usage: node tests/shots/web_shot.mjs SITE_DIR DESKTOP.png PHONE.png");
  process.exit(2);
}
const web = join(dirname(fileURLToPath(import.meta.url)), "..", "..", "web");

const server = await serve(site, 0);
const url = `http://127.0.0.1:${server.address().port}/qlmapp.html`;
const browser = await launch(web);

const page = await browser.newPage({ viewport: { width: 1320, height: 880 } });
await page.goto(url);
await page.waitForFunction(() => qlm.rows()[24].includes("paused"));
await page.keyboard.press("x");
await page.waitForFunction(() => qlm.rows().join("").includes("Outa Here"));
await page.keyboard.press("ArrowDown");
await page.waitForFunction(() => qlm.reading.said === "Courier, 2 of 4");  // the bar on "Courier"
await page.screenshot({ path: desktop, animations: "disabled" });

const context = await browser.newContext(playwright(web).devices["Pixel 7 landscape"]);
const held = await context.newPage();
await held.goto(url);
await held.waitForFunction(() => qlm.rows()[24].includes("paused"));
for (const key of ["x", "ArrowDown", "Enter"]) await held.keyboard.press(key);
await held.waitForFunction(() => qlm.rows()[4].startsWith("Handle:"));
await held.keyboard.type("Zoe Quill");
await held.keyboard.press("Enter");
await held.keyboard.type("Zoe");
await held.waitForFunction(() => qlm.reading.said === "Real Name: Zoe");
await held.screenshot({ path: phone, animations: "disabled" });

await browser.close();
server.close();
console.log(desktop, phone);
