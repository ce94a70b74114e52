// Damaged files of supported types in a real browser: random bytes named .docx and a
// truncated PDF show the processing error, and the header stops saying "processing".
//
//   node tests/webapp/browser/damaged_upload_test.mjs build/quorvel
import { spawn } from "node:child_process";
import { mkdtempSync, writeFileSync, existsSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { createRequire } from "node:module";
import { randomBytes } from "node:crypto";

const require = createRequire(import.meta.url);
let chromium;
try {
  ({ chromium } = require("playwright-core"));
} catch (_) {
  console.log("browser test skipped: playwright-core is not installed (scripts/install-deps.sh)");
  process.exit(77);
}
const quorvel = process.argv[2] || "build/quorvel";
const chromiumPath = process.env.QUORVEL_CHROMIUM || "/usr/bin/chromium";
if (!existsSync(chromiumPath)) {
  console.log("browser test skipped: " + chromiumPath + " is not installed");
  process.exit(77);
}

const work = mkdtempSync(join(tmpdir(), "quorvel-damaged-"));
const files = {
  "random.docx": randomBytes(4096),
  "truncated.pdf": Buffer.from("%PDF-1.7\n1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n2 0 obj\n<< /Type /Pag"),
};
for (const [name, data] of Object.entries(files)) writeFileSync(join(work, name), data);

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
  const context = await browser.newContext({ locale: "ru-RU" });
  const page = await context.newPage();
  const jsErrors = [];
  page.on("pageerror", (e) => jsErrors.push(String(e)));
  for (const name of Object.keys(files)) {
    await page.goto(url);
    await page.setInputFiles("#file-input", join(work, name));
    await page.waitForSelector("[data-processing]", { timeout: 10000 });
    await page.waitForFunction(() => {
      const e = document.querySelector("[data-error]");
      return (e && e.textContent.trim() !== "") || document.querySelector("[data-preview]");
    }, null, { timeout: 30000 });
    const error = await page.locator("[data-error]").innerText();
    check(error.includes("Не удалось обработать документ"), name + ": the error is shown");
    const status = await page.locator("[data-status]").innerText();
    check(status !== "обработка" && status.trim() !== "", name + ": the header no longer says processing (" + status + ")");
    check(!(await page.locator("[data-preview]").count()), name + ": no preview");
  }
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
console.log("damaged-upload browser checks: ok");
