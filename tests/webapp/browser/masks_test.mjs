// Manual masks, detector settings and feedback in a real browser (Debian chromium driven by
// playwright-core): select a missed name and mask it from the keyboard, switch the e-mail
// detector off, add and remove a matter term, send feedback, mask a span of a PDF (checked
// with pdftotext), and mask and unmask quickly from two tabs of one session.
//
//   node tests/webapp/browser/masks_test.mjs build/quorvel
import { spawn, execFileSync } from "node:child_process";
import { mkdtempSync, writeFileSync, readFileSync, existsSync, readdirSync } from "node:fs";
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
const chromiumPath = process.env.QUORVEL_CHROMIUM || "/usr/bin/chromium";
if (!existsSync(chromiumPath)) {
  console.log("browser test skipped: " + chromiumPath + " is not installed");
  process.exit(77);
}

const work = mkdtempSync(join(tmpdir(), "quorvel-masks-"));
const letter = join(work, "letter.txt");
writeFileSync(letter,
  "Письмо от Глиммета Ашо, e-mail glimmet@example.org.\n" +
  "Ответ подписал Zorvath Quillen.\n" +
  "Копия: Zorvath Quillen, zorvath@example.org.\n");
const pdf = join(work, "note.pdf");
execFileSync("/usr/bin/python3", ["-c", `
import sys
text = b"BT /F1 12 Tf 72 700 Td (Payment approved by Zorvath Quillen today) Tj ET"
objs = [b"<< /Type /Catalog /Pages 2 0 R >>", b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 4 0 R >> >> /Contents 5 0 R >>",
        b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
        b"<< /Length %d >>\\nstream\\n" % len(text) + text + b"\\nendstream"]
out = b"%PDF-1.4\\n"; offs = []
for i, o in enumerate(objs):
    offs.append(len(out)); out += b"%d 0 obj\\n" % (i + 1) + o + b"\\nendobj\\n"
x = len(out)
out += b"xref\\n0 %d\\n0000000000 65535 f \\n" % (len(objs) + 1) + b"".join(b"%010d 00000 n \\n" % o for o in offs)
out += b"trailer\\n<< /Size %d /Root 1 0 R >>\\nstartxref\\n%d\\n%%%%EOF\\n" % (len(objs) + 1, x)
open(sys.argv[1], "wb").write(out)
`, pdf]);

const state = join(work, "state");
const env = Object.assign({}, process.env, { QUORVEL_SETTINGS_PATH: join(work, "settings.json"), QUORVEL_STATE_DIR: state });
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

// Selects `text` inside the original pane's block that holds it (first occurrence).
async function selectInOriginal(page, text) {
  return page.evaluate((needle) => {
    for (const el of document.querySelectorAll(".pv-orig")) {
      const walker = document.createTreeWalker(el, NodeFilter.SHOW_TEXT);
      for (let node = walker.nextNode(); node; node = walker.nextNode()) {
        const at = node.data.indexOf(needle);
        if (at < 0) continue;
        const range = document.createRange();
        range.setStart(node, at);
        range.setEnd(node, at + needle.length);
        const sel = window.getSelection();
        sel.removeAllRanges();
        sel.addRange(range);
        el.dispatchEvent(new MouseEvent("mouseup", { bubbles: true }));
        return true;
      }
    }
    return false;
  }, text);
}

async function uploadAndWait(page, file) {
  await page.goto(url);
  await page.setInputFiles("#file-input", file);
  await page.waitForSelector("[data-preview]", { timeout: 30000 });
}

const anonText = async (page) => (await page.locator(".pv-anon").allInnerTexts()).join("\n");

const browser = await chromium.launch({
  executablePath: chromiumPath,
  args: ["--headless", "--no-sandbox", "--disable-gpu", "--disable-background-networking",
         "--disable-component-update", "--disable-sync", "--no-first-run"],
});
try {
  const context = await browser.newContext({ acceptDownloads: true, viewport: { width: 1360, height: 900 }, locale: "ru-RU" });
  const page = await context.newPage();
  const jsErrors = [];
  page.on("pageerror", (e) => jsErrors.push(String(e)));
  await uploadAndWait(page, letter);

  // 1. A missed name: select it, the popup opens with its guess and the keyboard applies it.
  check(await selectInOriginal(page, "Zorvath Quillen"), "name selected in the original pane");
  await page.waitForSelector("[data-sel-popup]", { timeout: 10000 });
  const dialog = page.locator("[data-sel-popup]");
  check(await dialog.getAttribute("role") === "dialog" && !!(await dialog.getAttribute("aria-labelledby")), "popup is a labelled dialog");
  check(await page.evaluate(() => document.activeElement && document.activeElement.id === "sel-popup-type"), "focus moves into the popup");
  check(await page.locator("#sel-popup-type").inputValue() === "Custom", "guessed type shown");
  // Tab cycles inside the dialog; Escape closes it and gives focus back.
  await page.keyboard.press("Tab");
  await page.keyboard.press("Tab");
  await page.keyboard.press("Tab");
  check(await page.evaluate(() => !!document.activeElement.closest("[data-sel-popup]")), "Tab stays inside the popup");
  await page.keyboard.press("Escape");
  check(await page.locator("[data-sel-popup]").count() === 0, "Escape closes the popup");
  await selectInOriginal(page, "Zorvath Quillen");
  await page.waitForSelector("[data-sel-popup]");
  await page.selectOption("#sel-popup-type", "Person");
  await page.focus("#sel-popup-type");
  await page.keyboard.press("Enter");
  await page.waitForFunction(() => !document.querySelector("[data-sel-popup]") &&
    !Array.from(document.querySelectorAll(".pv-anon")).some((el) => el.textContent.includes("Zorvath")), null, { timeout: 20000 });
  const after = await anonText(page);
  check(!after.includes("Zorvath") && (after.match(/\[Person_\d+\]/g) || []).length >= 2, "masked name replaced in every place");
  const [download] = await Promise.all([page.waitForEvent("download"), page.click("[data-download]")]);
  const saved = join(work, "letter.out.txt");
  await download.saveAs(saved);
  const out = readFileSync(saved, "utf8");
  check(!out.includes("Zorvath") && /Ответ подписал \[Person_\d+\]/.test(out), "downloaded file has the mask");

  // 2. Settings: the e-mail detector off keeps e-mails in clear text in the next document.
  await page.click("[data-open-settings]");
  await page.waitForSelector('[data-detector-toggle="email"]');
  check(await page.locator('[role="dialog"][aria-labelledby="settings-title"]').count() === 1, "settings dialog opened");
  await Promise.all([
    page.waitForResponse((r) => r.url().includes("/detector/email/toggle") && r.status() === 200),
    page.uncheck('[data-detector-toggle="email"]'),
  ]);
  await page.keyboard.press("Escape");
  check(await page.locator('[aria-labelledby="settings-title"]').count() === 0, "Escape closes the settings dialog");
  await uploadAndWait(page, letter);
  check((await anonText(page)).includes("glimmet@example.org"), "e-mail stays in clear text with its detector off");

  // 2b. Matter terms: a mask term added in the dialog reruns the open document, a bad pattern
  // is refused with its reason, and removing the term brings the word back.
  const maskList = '[data-terms-list="mask"]';
  // The preview swapped in afresh: the word in it, or not.
  const previewShows = (word, shown) => page.waitForFunction(([w, s]) =>
    Array.from(document.querySelectorAll(".pv-anon")).some((el) => el.textContent.includes(w)) === s,
    [word, shown], { timeout: 20000 });
  await page.click("[data-open-settings]");
  await page.waitForSelector(maskList + ' input[name="text"]');
  await page.fill(maskList + ' input[name="text"]', "подписал");
  await page.click(maskList + ' button[type="submit"]');
  await previewShows("подписал", false);
  const masked = await anonText(page);
  check(!masked.includes("подписал") && /Ответ \[Custom_\d+\]/.test(masked), "a mask term from the dialog reruns the document");
  check(await page.locator(maskList + " [data-term]").count() === 1, "the mask list shows the term");
  await page.fill(maskList + ' input[name="text"]', "re:(unclosed");
  await page.click(maskList + ' button[type="submit"]');
  await page.waitForFunction((sel) => document.querySelector(sel).textContent !== "", maskList + " [data-terms-error]");
  check((await page.textContent(maskList + " [data-terms-error]")).includes("invalid pattern"), "an invalid pattern is refused with its reason");
  await page.click(maskList + " [data-term-remove]");
  await previewShows("подписал", true);
  check((await anonText(page)).includes("подписал"), "removing the term reruns the document");
  check(await page.locator(maskList + " [data-term]").count() === 0, "the mask list is empty again");
  await page.keyboard.press("Escape");
  check(await page.locator('[aria-labelledby="settings-title"]').count() === 0, "Escape closes the dialog after a change");

  // 3. Feedback: the dialog writes a record; the log holds no text of it.
  await page.click("[data-open-feedback]");
  await page.waitForSelector("[data-feedback-form]");
  await page.fill("#feedback-text", "Глиммета Ашо");
  await Promise.all([
    page.waitForResponse((r) => r.url().includes("/feedback") && r.request().method() === "POST" && r.status() === 200),
    page.click('[data-feedback-form] button[type="submit"]'),
  ]);
  const logDir = join(state, "logs");
  const logs = existsSync(logDir) ? readdirSync(logDir).map((f) => readFileSync(join(logDir, f), "utf8")).join("") : "";
  check(logs.includes('"event":"manual_mask_added"'), "feedback record written");
  check(!logs.includes("Глиммет") && !logs.includes("Ашо"), "feedback log holds no entity text");

  // 4. PDF: mask a span; the downloaded PDF's text layer no longer has it, the rest stays.
  await uploadAndWait(page, pdf);
  check(await selectInOriginal(page, "Zorvath Quillen"), "PDF span selected");
  await page.waitForSelector("[data-sel-popup]");
  await page.selectOption("#sel-popup-type", "Person");
  await page.click("[data-sel-apply]");
  await page.waitForFunction(() => !document.querySelector("[data-sel-popup]") && document.querySelector(".tok"), null, { timeout: 30000 });
  const [pdfDownload] = await Promise.all([page.waitForEvent("download"), page.click("[data-download]")]);
  const savedPdf = join(work, "note.out.pdf");
  await pdfDownload.saveAs(savedPdf);
  const pdfText = execFileSync("pdftotext", [savedPdf, "-"]).toString();
  check(!pdfText.includes("Zorvath") && !pdfText.includes("Quillen"), "downloaded PDF text layer has no masked span");
  check(pdfText.includes("Payment approved by"), "the rest of the PDF line stays");

  // 5. Two tabs of one session mask and unmask the same document quickly.
  await uploadAndWait(page, letter);
  const docId = await page.locator("[data-preview]").getAttribute("data-doc-id");
  const second = await context.newPage();
  await second.goto(url);
  const results = await Promise.all([page, second].map((p, i) => p.evaluate(async ({ docId, i }) => {
    const token = document.querySelector('meta[name="session-token"]').content;
    const csrf = document.querySelector('meta[name="csrf-token"]').content;
    const statuses = [];
    for (let k = 0; k < 6; k++) {
      const body = new URLSearchParams({ block_id: "line/0", start: i ? "10" : "10", end: "18", token_type: "Person" });
      const m = await fetch("/preview/" + docId + "/manual-mask?t=" + token,
        { method: "POST", headers: { "X-CSRF-Token": csrf }, body });
      statuses.push(m.status);
      const j = await m.json().catch(() => ({}));
      const tokenName = Object.entries(j.mapping_summary || {}).find(([, s]) => s.includes("Глиммета"));
      if (tokenName) {
        const u = await fetch("/preview/" + docId + "/token/" + tokenName[0].slice(1, -1) + "/unmask?t=" + token,
          { method: "POST", headers: { "X-CSRF-Token": csrf } });
        statuses.push(u.status);
      }
    }
    return statuses;
  }, { docId, i })));
  const all = results.flat();
  check(all.every((s) => s === 200 || s === 404), "concurrent masks and unmasks answer 200 (or 404 for a token already unmasked): " + all.join(","));
  const final = await page.evaluate(async (docId) => {
    const token = document.querySelector('meta[name="session-token"]').content;
    return (await fetch("/preview/" + docId + "?t=" + token)).json();
  }, docId);
  const summary = final.mapping_summary || {};
  const tokens = Object.keys(summary);
  check(tokens.every((t) => /^\[(Person|EMAIL|Company|ADDRESS|DATE|PHONE|NUMBER|DATA|CRYPTO|Custom)_\d+\]$/.test(t)), "token names well-formed");
  const owners = {};
  for (const [t, surfaces] of Object.entries(summary)) for (const s of surfaces) (owners[s] = owners[s] || new Set()).add(t);
  // Every surface of the session keeps one token: the names the two tabs fought over and the
  // name masked by hand earlier, which the detectors found too.
  const shared = Object.entries(owners).filter(([, set]) => set.size > 1).map(([s, set]) => s + " -> " + [...set].join("/"));
  check(shared.length === 0, "each surface has one token after concurrent reruns" + (shared.length ? ": " + shared.join("; ") : ""));
  check(server.exitCode === null, "server still running");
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
console.log("masks browser checks: ok");
