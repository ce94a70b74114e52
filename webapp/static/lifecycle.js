// Tab lifecycle and the update flow. Each tab has an id of its own for its whole life; it
// sends a heartbeat every 30 seconds (and at once when it becomes visible again) and a
// disconnect beacon when it is hidden or unloaded, so the server can stop itself when the
// last tab has gone. The update button posts "/update/apply" and shows the overlay it gets.
(function () {
  "use strict";
  const HEARTBEAT_MS = 30000;
  const meta = (name) => (document.querySelector('meta[name="' + name + '"]') || {}).content || "";
  const token = meta("session-token");
  const csrf = meta("csrf-token");
  if (!token) return;
  const url = (path) => path + "?t=" + encodeURIComponent(token);
  const tabId = (window.crypto && crypto.randomUUID) ? crypto.randomUUID()
    : String(Date.now()) + "-" + Math.random().toString(16).slice(2);
  const body = () => JSON.stringify({ tab_id: tabId });

  function heartbeat() {
    fetch(url("/heartbeat"), {
      method: "POST", headers: { "Content-Type": "application/json" }, body: body(),
      credentials: "same-origin", keepalive: true,
    }).catch(() => {});
  }

  // sendBeacon survives the page's unload; it cannot set headers, which is why the route
  // needs no CSRF header.
  function disconnect() {
    const payload = new Blob([body()], { type: "application/json" });
    if (!(navigator.sendBeacon && navigator.sendBeacon(url("/disconnect"), payload))) {
      fetch(url("/disconnect"), { method: "POST", body: body(), keepalive: true, credentials: "same-origin" }).catch(() => {});
    }
  }

  heartbeat();
  setInterval(() => { if (document.visibilityState !== "hidden") heartbeat(); }, HEARTBEAT_MS);
  document.addEventListener("visibilitychange", () => {
    if (document.visibilityState === "hidden") disconnect(); else heartbeat();
  });
  window.addEventListener("pagehide", disconnect);

  document.addEventListener("click", async (e) => {
    const button = e.target.closest && e.target.closest("[data-update-apply]");
    if (!button) return;
    e.preventDefault();
    button.disabled = true;
    try {
      const res = await fetch(url("/update/apply"), {
        method: "POST", headers: { "X-CSRF-Token": csrf, "HX-Request": "true" }, credentials: "same-origin",
      });
      if (!res.ok) { button.disabled = false; return; }
      const host = document.createElement("div");
      host.innerHTML = await res.text();
      const overlay = host.firstElementChild;
      if (overlay) document.body.appendChild(overlay);
    } catch (err) {
      button.disabled = false;
    }
  });
})();
