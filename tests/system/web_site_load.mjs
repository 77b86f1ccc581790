// Loads an installed web site once in Debian's Chromium, as a visitor would: the site folder
// served on 127.0.0.1, the index (which must name the version), then the generator's page from
// its link, up to the intro's pause sign. Every request must stay on the site's own server and
// the page must throw nothing. Prints one line per fault and exits 1 when there is any, else
// prints "loaded" and exits 0.
// usage: node web_site_load.mjs SITE_DIR WEB_DIR VERSION
//   WEB_DIR: the source tree's web/ (its static server and the pinned playwright-core)
import { join } from "node:path";

import { launch } from "../web/chromium.mjs";

const [site, web, version] = process.argv.slice(2);
if (!site || !web || !version) {
  console.error("usage: node web_site_load.mjs SITE_DIR WEB_DIR VERSION");
  process.exit(2);
}
const { serve } = await import(join(web, "serve.mjs"));

const faults = [];
const server = await serve(site, 0);
const origin = `http://127.0.0.1:${server.address().port}`;
const browser = await launch(web);
try {
  const page = await browser.newPage();
  page.on("pageerror", (e) => faults.push(`the page threw: ${e.message}`));
  page.on("request", (r) => {
    // blob: URLs of the site's own origin are made by the page itself (its drawing worker).
    const url = r.url();
    if (!url.startsWith(origin + "/") && !url.startsWith(`blob:${origin}/`) && !url.startsWith("data:"))
      faults.push(`a request left the site: ${url}`);
  });
  // settings.json is looked for beside the page and is absent from a fresh install.
  page.on("response", (r) => {
    if (r.status() >= 400 && !r.url().endsWith("/settings.json"))
      faults.push(`${r.url()}: status ${r.status()}`);
  });

  await page.goto(origin + "/");
  const index = await page.textContent("body");
  if (!index.includes(`QLM ${version}`)) faults.push(`the index does not name QLM ${version}`);

  await page.click('a[href="qlmapp.html"]');
  await page.waitForFunction(() => window.qlm !== undefined, null, { timeout: 10000 });
  try {
    await page.waitForFunction(() => qlm.rows()[24].toLowerCase().includes("paused"), null, {
      timeout: 10000,
    });
  } catch {
    faults.push("no pause sign on row 25:\n" + (await page.evaluate(() => qlm.rows().join("\n"))));
  }
} finally {
  await browser.close();
  server.close();
}
for (const f of faults) console.log(f);
if (faults.length) process.exit(1);
console.log("loaded");
