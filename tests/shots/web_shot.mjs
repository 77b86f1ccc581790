// The README's picture of the web page: the generator's menu screen in headless Chromium, the
// page as a visitor sees it at twice the screen's size.
// usage: node tests/shots/web_shot.mjs SITE_DIR OUT.png
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

import { serve } from "../../web/serve.mjs";
import { launch } from "../web/chromium.mjs";

const [site, out] = process.argv.slice(2);
if (!site || !out) {
  console.error("usage: node tests/shots/web_shot.mjs SITE_DIR OUT.png");
  process.exit(2);
}
const web = join(dirname(fileURLToPath(import.meta.url)), "..", "..", "web");

const server = await serve(site, 0);
const browser = await launch(web);
const page = await browser.newPage({ viewport: { width: 1320, height: 880 } });
await page.goto(`http://127.0.0.1:${server.address().port}/qlmapp.html`);
await page.waitForFunction(() => qlm.rows()[24].includes("paused"));
await page.keyboard.press("x");
await page.waitForFunction(() => qlm.rows().join("").includes("Outa Here"));
await page.keyboard.press("ArrowDown");
await page.waitForFunction(() => qlm.cell(37, 5).fg === 11);  // the bar on "Courier"
await page.screenshot({ path: out, animations: "disabled" });
await browser.close();
server.close();
console.log(out);
