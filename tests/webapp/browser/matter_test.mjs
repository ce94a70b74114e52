// A whole matter in a real browser (Debian chromium driven by playwright-core): three files
// of different formats chosen at once, then a folder with a nested file, a damaged file and
// one the page does not take; every file reaches "done" (the damaged one fails alone with
// its error); a file and a folder dropped onto the list join it; a token unmasked while reviewing one file changes in the others; the
// download-all ZIP keeps the tree and every member opens in an independent reader
// (python-docx, openpyxl, pdftotext), with report.jsonl listing what was left out; the
// tokens panel unmasks a token in every file; Clear empties the page.
//
//   node tests/webapp/browser/matter_test.mjs build/quorvel [screenshot-dir]
import { spawn, execFileSync } from "node:child_process";
import { mkdtempSync, mkdirSync, writeFileSync, existsSync } from "node:fs";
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
const python = "/usr/bin/python3";

// ---- the matter -------------------------------------------------------------------------
// buyer@example.com is in every file (unmasked later); seller@example.org in the office
// files and the PDF stays masked.
const work = mkdtempSync(join(tmpdir(), "quorvel-matter-"));
const loose = join(work, "loose");
const folder = join(work, "matter");
mkdirSync(loose);
mkdirSync(join(folder, "letters", "deep"), { recursive: true });
execFileSync(python, ["-c", `
import sys, docx, openpyxl
loose, folder = sys.argv[1], sys.argv[2]
d = docx.Document()
d.add_paragraph("Supply contract. Buyer: buyer@example.com. Seller: seller@example.org.")
d.save(loose + "/contract.docx")
wb = openpyxl.Workbook(); ws = wb.active
ws.append(["Role", "E-mail"]); ws.append(["Buyer", "buyer@example.com"]); ws.append(["Seller", "seller@example.org"])
wb.save(loose + "/parties.xlsx")
text = b"BT /F1 12 Tf 72 700 Td (Invoice sent by seller@example.org to buyer@example.com) Tj ET"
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
open(folder + "/invoice.pdf", "wb").write(out)
`, loose, folder]);
writeFileSync(join(loose, "notes.txt"), "Call notes: the buyer writes from buyer@example.com.\n");
writeFileSync(join(folder, "letters", "deep", "letter.md"), "# Letter\n\nReply to buyer@example.com by Friday.\n");
writeFileSync(join(folder, "broken.docx"), "PK\u0003\u0004 this is not a Word document");
writeFileSync(join(folder, "tool.exe"), "MZ");

// ---- server and browser -----------------------------------------------------------------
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

// Rows of the live list: {path: stage}.
const rows = async (page) => Object.fromEntries(await page.locator("tr.doc-row").evaluateAll(
  (trs) => trs.map((tr) => [tr.dataset.path, tr.dataset.stage])));
const allFinished = (n) => (r) => Object.keys(r).length === n && Object.values(r).every((s) => s === "done" || s === "error");
async function waitRows(page, n) {
  await page.waitForFunction((n) => {
    const trs = Array.from(document.querySelectorAll("tr.doc-row"));
    return trs.length === n && trs.every((tr) => tr.dataset.stage === "done" || tr.dataset.stage === "error");
  }, n, { timeout: 60000 }).catch(async (e) => {
    console.log("list at the time-out: " + JSON.stringify(await rows(page)));
    throw e;
  });
  return rows(page);
}
async function review(page, path) {
  await page.locator(`tr.doc-row[data-path="${path}"] [data-review]`).click();
  await page.waitForSelector("[data-preview]", { timeout: 20000 });
  return (await page.locator(".pv-anon").allInnerTexts()).join("\n");
}

try {
  const context = await browser.newContext({ acceptDownloads: true, viewport: { width: 1360, height: 900 }, locale: "en-US" });
  const page = await context.newPage();
  const jsErrors = [];
  page.on("pageerror", (e) => jsErrors.push(String(e)));
  await page.goto(url);

  // 1. Three files of different formats at once: the page turns into the matter's list.
  await page.setInputFiles("#file-input", ["contract.docx", "parties.xlsx", "notes.txt"].map((f) => join(loose, f)));
  await page.waitForSelector("[data-matter]", { timeout: 10000 });
  let r = await waitRows(page, 3);
  check(allFinished(3)(r) && Object.values(r).every((s) => s === "done"),
        "three files of three formats each reach done: " + JSON.stringify(r));

  // 2. A folder: its files join the list with their folder paths; the nested file is found.
  await page.setInputFiles("#matter-folder-input", folder);
  r = await waitRows(page, 6);
  check(r["matter/letters/deep/letter.md"] === "done", "the nested file is listed with its folder path and done");
  check(r["matter/invoice.pdf"] === "done", "the PDF of the folder is done");
  check(r["matter/broken.docx"] === "error", "the damaged file fails: " + r["matter/broken.docx"]);

  // A file dropped onto the list joins the matter too.
  await page.evaluate(() => {
    const dt = new DataTransfer();
    dt.items.add(new File(["Name,E-mail\nBuyer,buyer@example.com\n"], "contacts.csv", { type: "text/csv" }));
    document.querySelector("[data-matter-drop]").dispatchEvent(
      new DragEvent("drop", { dataTransfer: dt, bubbles: true, cancelable: true }));
  });
  r = await waitRows(page, 7);
  check(r["contacts.csv"] === "done", "a dropped file is listed and done");

  // A dropped folder: its entries are walked (a folder's reader answers in batches, as
  // Chromium's does for large folders) and each file keeps its path.
  await page.evaluate(() => {
    const file = (path, text) => ({
      isFile: true, isDirectory: false, fullPath: "/" + path,
      file: (ok) => ok(new File([text], path.split("/").pop(), { type: "text/plain" })),
    });
    const folder = (path, batches) => ({
      isFile: false, isDirectory: true, fullPath: "/" + path,
      createReader: () => { let i = 0; return { readEntries: (ok) => ok(batches[i++] || []) }; },
    });
    const root = folder("dropped", [[file("dropped/a.txt", "Plain text.\n")],
                                    [folder("dropped/sub", [[file("dropped/sub/b.md", "# Note\n")]])]]);
    const drop = new Event("drop", { bubbles: true, cancelable: true });
    Object.defineProperty(drop, "dataTransfer", {
      value: { items: [{ kind: "file", webkitGetAsEntry: () => root }], files: [] },
    });
    document.querySelector("[data-matter-drop]").dispatchEvent(drop);
  });
  r = await waitRows(page, 9);
  check(r["dropped/a.txt"] === "done" && r["dropped/sub/b.md"] === "done",
        "a dropped folder's files, nested ones too, are listed with their paths: " + Object.keys(r).join(", "));
  check(["contract.docx", "parties.xlsx", "notes.txt"].every((p) => r[p] === "done"), "the damaged file fails alone");
  const brokenError = await page.locator('tr.doc-row[data-path="matter/broken.docx"] .doc-error').innerText();
  check(brokenError.trim().length > 0, "the damaged file shows its error: " + brokenError.trim());
  const refusedItem = page.locator('[data-refused-list] li[data-path="matter/tool.exe"]');
  await refusedItem.waitFor({ timeout: 10000 });
  check((await refusedItem.innerText()).includes("not a supported file type"),
        "the unsupported file is listed as not taken, with its reason: " + await refusedItem.innerText());
  const counts = await page.locator('tr.doc-row[data-path="notes.txt"] .doc-counts').innerText();
  check(/EMAIL 1/.test(counts), "the row shows findings by type: " + counts);
  if (shots) await page.screenshot({ path: join(shots, "matter-list.png"), fullPage: true });

  // 3. One token for the buyer across the matter; the panel names its files.
  const buyerRow = page.locator("[data-matter-token]", { hasText: "buyer@example.com" });
  await buyerRow.first().waitFor({ timeout: 10000 });
  check(await buyerRow.count() === 1, "one token stands for the buyer's address in every file");
  const buyer = await buyerRow.first().getAttribute("data-matter-token");
  const buyerFiles = await buyerRow.first().locator(".token-file").allInnerTexts();
  check(buyerFiles.length === 6, "the buyer's token appears in the six good files: " + buyerFiles.join(", "));

  // 4. Review one file, unmask the buyer's token there; it changes in the others.
  const notes = await review(page, "notes.txt");
  check(notes.includes("[" + buyer + "]") && !notes.includes("buyer@example.com"), "notes.txt shows the token");
  await page.locator(`.token-row[data-token="${buyer}"] button`).click();
  await page.waitForFunction(() => Array.from(document.querySelectorAll(".pv-anon")).some(
    (el) => el.textContent.includes("buyer@example.com")), null, { timeout: 20000 });
  check(true, "unmasked in the file under review");
  await page.locator("[data-back-to-matter]").click();
  await page.waitForSelector("[data-matter]", { timeout: 10000 });
  r = await waitRows(page, 9);
  const letter = await review(page, "matter/letters/deep/letter.md");
  check(letter.includes("buyer@example.com") && !letter.includes("[" + buyer + "]"),
        "the nested letter shows the address again: " + letter);
  await page.locator("[data-back-to-matter]").click();
  await page.waitForSelector("[data-matter]", { timeout: 10000 });
  await waitRows(page, 9);
  await page.waitForFunction(() => document.querySelectorAll("[data-matter-token]").length > 0, null, { timeout: 10000 });

  // 5. Download all, and open every member with a reader of its own.
  const [download] = await Promise.all([page.waitForEvent("download"), page.click("[data-download-all]")]);
  const zipPath = join(work, "matter.zip");
  await download.saveAs(zipPath);
  const report = JSON.parse(execFileSync(python, ["-c", `
import sys, json, zipfile, io, subprocess, tempfile, os, docx, openpyxl
z = zipfile.ZipFile(sys.argv[1])
out = {"names": sorted(z.namelist()), "texts": {}}
tmp = tempfile.mkdtemp()
for name in z.namelist():
    data = z.read(name)
    if name.endswith(".docx"):
        text = "\\n".join(p.text for p in docx.Document(io.BytesIO(data)).paragraphs)
    elif name.endswith(".xlsx"):
        wb = openpyxl.load_workbook(io.BytesIO(data))
        text = "\\n".join(str(c.value) for ws in wb for row in ws.iter_rows() for c in row if c.value is not None)
    elif name.endswith(".pdf"):
        path = os.path.join(tmp, "m.pdf"); open(path, "wb").write(data)
        text = subprocess.run(["pdftotext", path, "-"], capture_output=True, check=True).stdout.decode()
    else:
        text = data.decode("utf-8")
    out["texts"][name] = text
print(json.dumps(out))
`, zipPath]).toString());
  const expected = ["contacts.anonymized.csv", "contract.anonymized.docx", "dropped/a.anonymized.txt",
                    "dropped/sub/b.anonymized.md", "matter/invoice.anonymized.pdf",
                    "matter/letters/deep/letter.anonymized.md", "notes.anonymized.txt", "parties.anonymized.xlsx",
                    "report.jsonl"];
  check(JSON.stringify(report.names) === JSON.stringify(expected), "the archive keeps the tree: " + report.names.join(", "));
  check(report.texts["dropped/sub/b.anonymized.md"] === "# Note\n", "the dropped folder's nested file is in the archive");
  for (const name of expected.filter((n) => n !== "report.jsonl" && !n.startsWith("dropped/"))) {
    const text = report.texts[name] || "";
    check(!text.includes("seller@example.org"), name + " opens and keeps the seller's address masked");
    check(text.includes("buyer@example.com"), name + " has the unmasked buyer's address");
  }
  const lines = report.texts["report.jsonl"].trim().split("\n").map((l) => JSON.parse(l));
  const byInput = Object.fromEntries(lines.map((l) => [l.input, l]));
  check(lines.length === 10, "report.jsonl has a record for every file: " + lines.length);
  check(byInput["matter/broken.docx"] && byInput["matter/broken.docx"].output === null && byInput["matter/broken.docx"].error,
        "the damaged file is left out and reported with its error");
  check(byInput["matter/tool.exe"] && byInput["matter/tool.exe"].skipped === "unsupported", "the unsupported file is reported as skipped");
  check(byInput["contract.docx"] && byInput["contract.docx"].output === "contract.anonymized.docx", "a written file names its member");

  // 6. "Unmask everywhere" in the matter's tokens panel: the seller's address comes back in
  //    every file that showed its token.
  const sellerRow = page.locator("[data-matter-token]", { hasText: "seller@example.org" }).first();
  await sellerRow.locator("button").click();
  await page.waitForFunction(() => Array.from(document.querySelectorAll("[data-matter-token]")).some(
    (row) => row.textContent.includes("seller@example.org") && !row.querySelector(".token-file")), null, { timeout: 20000 });
  await waitRows(page, 9);
  const contract = await review(page, "contract.docx");
  check(contract.includes("seller@example.org"), "unmasked everywhere: the contract shows the seller's address: " + contract);
  await page.locator("[data-back-to-matter]").click();
  await page.waitForSelector("[data-matter]", { timeout: 10000 });

  // 7. Clear: the list goes, and with it the session's files.
  page.once("dialog", (d) => d.accept());
  await page.locator('[data-matter] button[hx-post^="/session/reset"]').click();
  await page.waitForSelector("#upload-form", { timeout: 10000 });
  check(await page.locator("tr.doc-row").count() === 0, "Clear empties the page");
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
