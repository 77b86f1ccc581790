// Debian's Chromium, headless, as the browser tests, the web figures and the page's picture start
// it: found through QLM_CHROMIUM, else on PATH, else where Debian puts it; nothing of its own on
// the network; sandboxed unless we are root (it will not start as root with its sandbox).
import { accessSync, constants } from "node:fs";
import { createRequire } from "node:module";
import { delimiter, join } from "node:path";

export function chromiumPath() {
  if (process.env.QLM_CHROMIUM) return process.env.QLM_CHROMIUM;
  for (const dir of (process.env.PATH || "").split(delimiter)) {
    try {
      accessSync(join(dir, "chromium"), constants.X_OK);
      return join(dir, "chromium");
    } catch {}
  }
  return "/usr/bin/chromium";
}

// playwright-core as web/package-lock.json pins it (never its own browser download).
export function playwright(webDir) {
  return createRequire(join(webDir, "package.json"))("playwright-core");
}

export function launch(webDir) {
  const args = ["--disable-background-networking", "--disable-component-update", "--disable-sync",
                "--no-first-run", "--disable-quic"];
  if (process.getuid?.() === 0) args.push("--no-sandbox");
  return playwright(webDir).chromium.launch({ executablePath: chromiumPath(), headless: true, args });
}
