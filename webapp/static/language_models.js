// Language models inside the settings dialog: mounts the rows of "/settings/languages/modal"
// into the dialog's [data-language-models] container, sends download, cancel and remove,
// and polls the status route of every row that is running until it settles.
(function () {
  "use strict";
  const meta = (name) => (document.querySelector('meta[name="' + name + '"]') || {}).content || "";
  const withToken = (url) => url + (url.indexOf("?") >= 0 ? "&" : "?") + "t=" + encodeURIComponent(meta("session-token"));
  const POLL_MS = 700;

  function fromHtml(html) {
    const t = document.createElement("template");
    t.innerHTML = html.trim();
    return t.content.firstElementChild;
  }

  // Replaces a row with the server's row fragment and keeps polling while it runs.
  function swapRow(row, html) {
    const next = fromHtml(html);
    if (!next) return;
    row.replaceWith(next);
    watch(next);
  }

  async function request(row, method, action) {
    const code = row.dataset.langRow;
    const headers = { "HX-Request": "true" };
    if (method === "POST") headers["X-CSRF-Token"] = meta("csrf-token");
    const r = await fetch(withToken("/settings/languages/" + encodeURIComponent(code) + "/" + action),
                          { method, headers, credentials: "same-origin" });
    if (!r.ok) return false;
    const trigger = r.headers.get("HX-Trigger") || "";
    if (document.body.contains(row)) swapRow(row, await r.text());
    trigger.split(",").map((s) => s.trim()).filter(Boolean)
      .forEach((name) => document.body.dispatchEvent(new CustomEvent(name, { bubbles: true })));
    return true;
  }

  function watch(row) {
    row.querySelectorAll("[data-lang-action]").forEach((b) => b.addEventListener("click", async () => {
      b.disabled = true;
      if (!(await request(row, "POST", b.dataset.langAction))) b.disabled = false;
    }));
    if (!row.hasAttribute("data-polling")) return;
    setTimeout(async () => {
      if (document.body.contains(row)) await request(row, "GET", "status");
    }, POLL_MS);
  }

  async function mount(container) {
    if (container.dataset.mounted) return;
    container.dataset.mounted = "1";
    const r = await fetch(withToken("/settings/languages/modal"), { headers: { "HX-Request": "true" }, credentials: "same-origin" });
    if (!r.ok) { container.hidden = true; return; }  // no model delivery in this installation
    container.innerHTML = await r.text();
    container.querySelectorAll("[data-lang-row]").forEach(watch);
  }

  // The settings dialog is inserted by masks.js; mount as soon as its container appears.
  const scan = () => document.querySelectorAll("[data-language-models]:not([data-mounted])").forEach(mount);
  new MutationObserver(scan).observe(document.documentElement, { childList: true, subtree: true });
  document.addEventListener("DOMContentLoaded", scan);
})();
