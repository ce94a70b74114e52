// The page in a real browser (Debian chromium driven by playwright-core): upload a document,
// watch the stages reach the preview, check both panes, unmask a token, download, switch to
// English, and walk the upload page with the keyboard only.
//
//   node tests/webapp/browser/page_test.mjs build/quorvel [screenshot-dir]
import { spawn } from "node:child_process";
import { mkdtempSync, writeFileSync, readFileSync, existsSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { createRequire } from "node:module";

const require = createRequire(import.meta.url);
let chromium;
try {
  ({ chromium } = require("playwright-core"));
} catch (_) {
  console.log("browser test skipped: playwright-core is not installed (scripts/install-deps.sh)");
  process.exit(77);
}

const quorvel = process.argv[2] || "build/quorvel";
const shots = process.argv[3] || "";
const chromiumPath = process.env.QUORVEL_CHROMIUM || "/usr/bin/chromium";
if (!existsSync(chromiumPath)) {
  console.log("browser test skipped: " + chromiumPath + " is not installed");
  process.exit(77);
}

const work = mkdtempSync(join(tmpdir(), "quorvel-browser-"));
const doc = join(work, "contract.txt");
writeFileSync(doc,
  "ДОГОВОР ПОСТАВКИ № 17\n" +
  "Покупатель: e-mail buyer@example.com, телефон +7 495 123-45-67.\n" +
  "Поставщик: supplier@example.org.\n" +
  "Дата подписания: 5 марта 2024 г.\n");

const env = Object.assign({}, process.env, { QUORVEL_SETTINGS_PATH: join(work, "settings.json") });
const server = spawn(quorvel, ["serve", "--no-browser", "--port", "0"], { env, stdio: ["ignore", "pipe", "inherit"] });
const url = await new Promise((resolve, reject) => {
  let out = "";
  const timer = setTimeout(() => reject(new Error("server did not start")), 15000);
  server.stdout.on("data", (d) => {
    out += d;
    const m = out.match(/Quorvel is running at (http:\/\/127\.0\.0\.1:\d+\/\?t=[0-9a-f]{32})/);
    if (m) { clearTimeout(timer); resolve(m[1]); }
  });
  server.on("exit", (code) => reject(new Error("server exited " + code)));
});

const failures = [];
const check = (cond, what) => { if (!cond) failures.push(what); console.log((cond ? "ok   " : "FAIL ") + what); };

const browser = await chromium.launch({
  executablePath: chromiumPath,
  args: ["--headless", "--no-sandbox", "--disable-gpu", "--disable-background-networking",
         "--disable-component-update", "--disable-sync", "--no-first-run"],
});
try {
  const context = await browser.newContext({ acceptDownloads: true, viewport: { width: 1360, height: 860 }, locale: "ru-RU" });
  const page = await context.newPage();
  const jsErrors = [];
  page.on("pageerror", (e) => jsErrors.push(String(e)));
  await page.goto(url);
  check(await page.locator("html").getAttribute("lang") === "ru", "Russian by default");
  check(await page.locator('meta[name="csrf-token"]').getAttribute("content") !== "", "page carries the CSRF token");
  if (shots) await page.screenshot({ path: join(shots, "upload.png") });

  // Upload through the file picker, then the stages, then the preview.
  await page.setInputFiles("#file-input", doc);
  await page.waitForSelector("[data-processing]", { timeout: 10000 });
  await page.waitForSelector("[data-preview]", { timeout: 20000 });
  check(await page.locator(".pv-orig").count() > 0 && await page.locator(".pv-anon").count() > 0, "both panes shown");
  const anon = await page.locator(".pv-anon").allInnerTexts();
  check(!anon.join("\n").includes("buyer@example.com"), "e-mail replaced in the anonymised pane");
  check(/\[EMAIL_1\]/.test(anon.join("\n")), "token [EMAIL_1] shown");
  check((await page.locator(".pv-orig").allInnerTexts()).join("\n").includes("buyer@example.com"), "original pane keeps the text");
  if (shots) await page.screenshot({ path: join(shots, "preview.png") });

  // Hovering a token loads its sources.
  await page.locator('.tok[data-token-id="EMAIL_1"]').first().hover();
  await page.waitForSelector(".tk-tip", { timeout: 5000 });
  check((await page.locator(".tk-tip").first().innerText()).includes("buyer@example.com"), "tooltip lists the source");
  if (shots) await page.screenshot({ path: join(shots, "tooltip.png") });

  // Download the file.
  const [download] = await Promise.all([page.waitForEvent("download"), page.click("[data-download]")]);
  const saved = join(work, "out.txt");
  await download.saveAs(saved);
  const text = readFileSync(saved, "utf8");
  check(text.includes("[EMAIL_1]") && !text.includes("buyer@example.com"), "downloaded file is anonymised");

  // Unmask the e-mail token from the token list: the text comes back.
  await page.click('.token-row[data-token="EMAIL_1"] button');
  await page.waitForFunction(() => !document.querySelector('.token-row[data-token="EMAIL_1"]'), null, { timeout: 15000 });
  check((await page.locator(".pv-anon").allInnerTexts()).join("\n").includes("buyer@example.com"), "unmasked text is back");

  // Switch the interface to English through the menu.
  await page.click("#lang-button");
  await page.waitForSelector(".lang-menu-popover");
  await Promise.all([page.waitForNavigation(), page.click('.lang-menu-popover [lang="en"]')]);
  check(await page.locator("html").getAttribute("lang") === "en", "switched to English");
  check((await page.locator("h1").first().innerText()).includes("Anonymise"), "English texts");
  if (shots) await page.screenshot({ path: join(shots, "upload-en.png") });

  // Keyboard only: skip link, then the file picker is reachable by Tab.
  await page.keyboard.press("Tab");
  check(await page.evaluate(() => document.activeElement.className) === "skip-link", "first Tab reaches the skip link");
  let reached = false;
  for (let i = 0; i < 12 && !reached; i++) {
    await page.keyboard.press("Tab");
    reached = await page.evaluate(() => document.activeElement && document.activeElement.id === "file-input");
  }
  check(reached, "the file picker is reachable with Tab");

  // A text too short to detect its language, with German chosen on the upload: the German
  // model reads it and the name is masked.
  const short = join(work, "kurz.txt");
  writeFileSync(short, "Unterschrift: Thomas Becker\n");
  await page.selectOption("#language-select", "de");
  if (shots) await page.screenshot({ path: join(shots, "upload-language.png") });
  await page.setInputFiles("#file-input", short);
  await page.waitForSelector("[data-preview]", { timeout: 20000 });
  const shortAnon = (await page.locator(".pv-anon").allInnerTexts()).join("\n");
  check(/\[Person_\d+\]/.test(shortAnon) && !shortAnon.includes("Becker"), "chosen language masks the name: " + shortAnon);
  check(jsErrors.length === 0, "no script errors" + (jsErrors.length ? ": " + jsErrors.join("; ") : ""));
} finally {
  await browser.close();
  server.kill("SIGTERM");
}
await new Promise((r) => server.on("exit", r));
if (failures.length) {
  console.log(failures.length + " browser check(s) failed");
  process.exit(1);
}
console.log("browser checks: ok");
