// The page's behaviour: every request carries the session token ("?t=") and, when it
// changes state, the CSRF token ("X-CSRF-Token"); uploads (drag and drop or the file
// picker), the progress stream, the preview, tooltips, language switching.
(function () {
  "use strict";
  const meta = (name) => (document.querySelector('meta[name="' + name + '"]') || {}).content || "";
  const csrf = meta("csrf-token");
  const token = meta("session-token");
  const withToken = (url) => {
    if (!token || /[?&]t=/.test(url)) return url;
    return url + (url.indexOf("?") >= 0 ? "&" : "?") + "t=" + encodeURIComponent(token);
  };
  const workspace = () => document.getElementById("workspace");
  const announce = (text) => {
    const el = document.getElementById("announcer");
    if (el) { el.textContent = ""; setTimeout(() => { el.textContent = text; }, 30); }
  };
  const mutating = (m) => !["GET", "HEAD", "OPTIONS"].includes(String(m || "GET").toUpperCase());

  // htmx requests: token in the address, CSRF header on state changes.
  document.addEventListener("htmx:configRequest", (e) => {
    e.detail.path = withToken(e.detail.path);
    if (mutating(e.detail.verb)) e.detail.headers["X-CSRF-Token"] = csrf;
  });

  function swapWorkspace(html) {
    closeMatterStream();
    const ws = workspace();
    if (!ws) return;
    if (/<html[\s>]/i.test(html)) {
      // A whole page (for instance the upload page with an error): keep its workspace.
      const doc = new DOMParser().parseFromString(html, "text/html");
      const inner = doc.getElementById("workspace");
      html = inner ? inner.innerHTML : html;
    }
    ws.innerHTML = html;
    if (window.htmx) window.htmx.process(ws);
    enhance(ws);
  }

  async function request(method, url, opts = {}) {
    const headers = Object.assign({ "HX-Request": "true" }, opts.headers || {});
    if (mutating(method)) headers["X-CSRF-Token"] = csrf;
    return fetch(withToken(url), { method, headers, body: opts.body, credentials: "same-origin" });
  }

  // ---- upload -------------------------------------------------------------------------
  function upload(file, form) {
    const box = form.querySelector(".upload-progress");
    const bar = box && box.querySelector(".bar");
    const text = box && box.querySelector(".upload-progress-text");
    if (box) box.hidden = false;
    const data = new FormData();
    // The language choice goes first: the server reads it before it stores the file.
    const language = form.querySelector('select[name="language"]');
    if (language && language.value) data.append("language", language.value);
    data.append("file", file, file.name);
    const xhr = new XMLHttpRequest();
    xhr.open("POST", withToken("/upload"));
    xhr.setRequestHeader("HX-Request", "true");
    xhr.setRequestHeader("X-CSRF-Token", csrf);
    xhr.upload.onprogress = (e) => {
      if (!e.lengthComputable) return;
      const p = Math.round((e.loaded / e.total) * 100);
      if (bar) bar.style.width = p + "%";
      if (text) text.textContent = file.name + " — " + p + "%";
    };
    xhr.onload = () => {
      if (xhr.status >= 200 && xhr.status < 300) {
        swapWorkspace(xhr.responseText);
      } else {
        let detail = xhr.statusText;
        try { detail = JSON.parse(xhr.responseText).detail; } catch (_) { /* not JSON */ }
        if (box) box.hidden = true;
        showUploadError(form, detail);
      }
    };
    xhr.onerror = () => showUploadError(form, "network error");
    xhr.send(data);
  }

  function showUploadError(form, detail) {
    let el = form.parentNode.querySelector(".upload-error");
    if (!el) {
      el = document.createElement("div");
      el.className = "error-block compact upload-error";
      el.setAttribute("role", "alert");
      form.parentNode.insertBefore(el, form);
    }
    el.textContent = detail;
  }

  function initDropzone(form) {
    if (form.dataset.ready) return;
    form.dataset.ready = "1";
    const inMatter = form.hasAttribute("data-matter-drop");
    const language = () => {
      const el = form.querySelector('[name="language"]');
      return el ? el.value : "";
    };
    form.querySelectorAll('input[type="file"]').forEach((input) => {
      input.addEventListener("change", () => {
        const files = Array.from(input.files || []);
        input.value = "";
        if (!files.length) return;
        // One plain file on the upload page goes the single-document way; more files, a
        // folder, or anything added to a matter go to the matter's list.
        if (!inMatter && files.length === 1 && !input.hasAttribute("webkitdirectory")) upload(files[0], form);
        else uploadMany(files.map((f) => ({ file: f, path: f.webkitRelativePath || f.name })), language());
      });
    });
    ["dragenter", "dragover"].forEach((n) => form.addEventListener(n, (e) => {
      e.preventDefault(); form.classList.add("dragover");
    }));
    ["dragleave", "drop"].forEach((n) => form.addEventListener(n, (e) => {
      e.preventDefault(); form.classList.remove("dragover");
    }));
    form.addEventListener("drop", async (e) => {
      if (!e.dataTransfer) return;
      const entries = await entriesFromDrop(e.dataTransfer);
      if (!entries.length) return;
      if (!inMatter && entries.length === 1 && entries[0].path.indexOf("/") < 0) upload(entries[0].file, form);
      else uploadMany(entries, language());
    });
    form.addEventListener("submit", (e) => e.preventDefault());
  }

  // ---- a matter: many files and folders in one session ----------------------------------
  // The files of a drop, folders walked: [{file, path}] with the path as dropped
  // ("matter/a/b.docx"). The entries must be taken before the drop handler yields.
  async function entriesFromDrop(dt) {
    const roots = Array.from(dt.items || [])
      .map((item) => (item.kind === "file" && item.webkitGetAsEntry ? item.webkitGetAsEntry() : null))
      .filter(Boolean);
    if (!roots.length) return Array.from(dt.files || []).map((f) => ({ file: f, path: f.name }));
    const out = [];
    const walk = async (entry) => {
      if (entry.isFile) {
        try {
          const file = await new Promise((res, rej) => entry.file(res, rej));
          out.push({ file, path: entry.fullPath.replace(/^\/+/, "") });
        } catch (_) {
          refused.push({ path: entry.fullPath.replace(/^\/+/, ""), detail: "unreadable" });
        }
      } else if (entry.isDirectory) {
        const reader = entry.createReader();
        for (;;) {
          const batch = await new Promise((res, rej) => reader.readEntries(res, rej)).catch(() => []);
          if (!batch.length) break;
          for (const child of batch) await walk(child);
        }
      }
    };
    for (const root of roots) await walk(root);
    return out;
  }

  const refused = [];  // files the server did not take: {path, detail}
  const uploads = { waiting: [], running: 0, total: 0, done: 0 };
  const UPLOADS_AT_ONCE = 2;
  let matterStream = null;

  async function showMatter() {
    if (document.querySelector("[data-matter]")) return;
    const r = await request("GET", "/matter");
    if (r.ok) swapWorkspace(await r.text());
  }

  async function uploadMany(entries, language) {
    await showMatter();
    uploads.total += entries.length;
    entries.forEach((e) => uploads.waiting.push(Object.assign({ language }, e)));
    updateUploadStatus();
    while (uploads.running < UPLOADS_AT_ONCE && uploads.waiting.length) uploadNext();
  }

  function uploadNext() {
    const next = uploads.waiting.shift();
    if (!next) return;
    uploads.running++;
    const data = new FormData();
    if (next.language) data.append("language", next.language);
    data.append("path", next.path);
    data.append("file", next.file, next.file.name);
    fetch(withToken("/upload?matter=1"), {
      method: "POST", headers: { "X-CSRF-Token": csrf }, body: data, credentials: "same-origin",
    }).then(async (r) => {
      if (r.ok) return;
      let detail = r.statusText;
      try { detail = (await r.json()).detail; } catch (_) { /* not JSON */ }
      refused.push({ path: next.path, detail });
    }).catch(() => refused.push({ path: next.path, detail: "network error" })).finally(() => {
      uploads.running--;
      uploads.done++;
      updateUploadStatus();
      renderRefused();
      if (uploads.waiting.length) uploadNext();
    });
  }

  function updateUploadStatus() {
    const el = document.querySelector("[data-upload-status]");
    if (!el) return;
    if (!uploads.total || uploads.done >= uploads.total) { el.textContent = ""; return; }
    el.textContent = (el.dataset.template || "{done} / {total}")
      .replace("{done}", uploads.done).replace("{total}", uploads.total);
  }

  function renderRefused() {
    const box = document.querySelector("[data-refused]");
    if (!box) return;
    const list = box.querySelector("[data-refused-list]");
    list.innerHTML = "";
    refused.forEach((r) => {
      const li = document.createElement("li");
      li.dataset.path = r.path;
      // The server's reason in the page's language, when the page knows it.
      const known = list.getAttribute("data-msg-" + String(r.detail).toLowerCase().replace(/ /g, "-"));
      li.textContent = r.path + " — " + (known || r.detail);
      list.appendChild(li);
    });
    box.hidden = refused.length === 0;
  }

  function closeMatterStream() {
    if (matterStream) { matterStream.close(); matterStream = null; }
  }

  function initMatter(section) {
    if (section.dataset.ready) return;
    section.dataset.ready = "1";
    renderRefused();
    updateUploadStatus();
    closeMatterStream();
    const es = new EventSource(withToken("/matter/events"));
    matterStream = es;
    const fill = (selector) => (e) => {
      if (!document.body.contains(section)) { es.close(); return; }
      const host = section.querySelector(selector);
      host.innerHTML = e.data;
      if (window.htmx) window.htmx.process(host);
    };
    es.addEventListener("list", fill("[data-matter-list]"));
    es.addEventListener("tokens", fill("[data-matter-tokens]"));
  }

  document.addEventListener("htmx:beforeSwap", (e) => {
    if (e.detail.target && e.detail.target.id === "workspace") closeMatterStream();
  });
  document.addEventListener("htmx:beforeRequest", (e) => {
    // "Clear" starts a new matter on the page too.
    if (/\/session\/reset/.test(e.detail.pathInfo ? e.detail.pathInfo.requestPath : "")) {
      refused.length = 0;
      uploads.total = uploads.done = 0;
    }
  });

  // ---- processing -----------------------------------------------------------------------
  async function initProcessing(section) {
    if (section.dataset.ready) return;
    section.dataset.ready = "1";
    const docId = section.dataset.docId;
    const host = section.querySelector("[data-stages]");
    if (section.dataset.startOnLoad === "true") {
      await request("POST", "/process/" + docId + "/start");
    }
    let finished = false;
    const es = new EventSource(withToken("/process/" + docId));
    es.addEventListener("stage", (e) => {
      host.innerHTML = e.data;
      const active = host.querySelector(".stage.active");
      if (active) announce(active.textContent.replace(/^\S+\s*/, ""));
    });
    es.addEventListener("done", () => { finished = true; es.close(); loadPreview(docId); });
    es.addEventListener("failed", (e) => {
      finished = true; es.close();
      const err = section.querySelector("[data-error]");
      err.innerHTML = e.data;
      // The header said "processing" until now; it must not contradict the error below it.
      const status = section.querySelector("[data-status]");
      if (status) status.textContent = status.dataset.failedText;
      if (window.htmx) window.htmx.process(err);
      announce(err.textContent);
    });
    es.onerror = () => {
      if (finished) return;
      es.close();
      pollCompletion(docId);
    };
  }

  async function pollCompletion(docId) {
    for (let i = 0; i < 600; i++) {
      const r = await request("GET", "/process/" + docId + "/completion");
      if (r.status === 200) { swapWorkspace(await r.text()); focusTitle(); return; }
      if (r.status !== 204) return;
      await new Promise((res) => setTimeout(res, 1000));
    }
  }

  async function loadPreview(docId, extra) {
    const r = await request("GET", "/preview/" + docId + (extra || ""));
    if (r.ok) { swapWorkspace(await r.text()); focusTitle(); }
  }

  function focusTitle() {
    const title = document.getElementById("preview-title");
    if (title) { title.focus(); announce(title.textContent); }
  }

  // ---- preview --------------------------------------------------------------------------
  function enhance(root) {
    root.querySelectorAll("[data-dropzone]").forEach(initDropzone);
    root.querySelectorAll("[data-processing]").forEach(initProcessing);
    root.querySelectorAll("[data-matter]").forEach(initMatter);
    root.querySelectorAll(".tok").forEach((el) => {
      if (el.dataset.ready) return;
      el.dataset.ready = "1";
      el.tabIndex = 0;
      el.setAttribute("role", "button");
      el.setAttribute("aria-haspopup", "dialog");
      // Keyboard users get the same tooltip as mouse users.
      el.addEventListener("focus", () => window.htmx && window.htmx.trigger(el, "mouseenter"));
      el.addEventListener("mouseenter", () => highlightEntity(el, true));
      el.addEventListener("mouseleave", () => highlightEntity(el, false));
    });
    root.querySelectorAll("[data-download]").forEach((a) => {
      if (a.dataset.ready) return;
      a.dataset.ready = "1";
      a.addEventListener("click", () => {
        const section = a.closest("[data-preview]");
        if (section) setTimeout(() => loadPreview(section.dataset.docId, "?downloaded=1"), 800);
      });
    });
  }

  function highlightEntity(tokenEl, on) {
    const id = tokenEl.getAttribute("data-token-entity");
    if (!id) return;
    document.querySelectorAll('[data-entity-id="' + id + '"]').forEach((el) => el.classList.toggle("flash", on));
  }

  function closeTips(except) {
    document.querySelectorAll(".tk-tip-host").forEach((h) => {
      if (h !== except && !h.contains(document.activeElement)) h.innerHTML = "";
    });
  }
  document.addEventListener("htmx:afterSwap", (e) => {
    const target = e.detail.target;
    if (target && target.classList && target.classList.contains("tk-tip-host")) closeTips(target);
    enhance(target || document);
    if (target && target.id === "workspace") focusTitle();
  });
  document.addEventListener("click", (e) => {
    if (!e.target.closest(".tk-tip-host") && !e.target.closest(".tok")) closeTips(null);
  });

  // ---- language --------------------------------------------------------------------------
  window.setLang = async function (code) {
    await fetch(withToken("/session/lang"), {
      method: "POST",
      headers: { "Content-Type": "application/json", "X-CSRF-Token": csrf },
      body: JSON.stringify({ lang: code }),
      credentials: "same-origin",
    });
    window.location.href = withToken("/");
  };

  async function toggleLangMenu(open) {
    const button = document.getElementById("lang-button");
    const host = document.getElementById("lang-menu-host");
    if (!button || !host) return;
    if (!open) {
      host.innerHTML = "";
      button.setAttribute("aria-expanded", "false");
      return;
    }
    const r = await request("GET", "/session/lang/menu");
    host.innerHTML = await r.text();
    button.setAttribute("aria-expanded", "true");
    const items = host.querySelectorAll('[role="menuitemradio"]');
    items.forEach((item, i) => item.addEventListener("keydown", (e) => {
      if (e.key === "Enter" || e.key === " ") { e.preventDefault(); item.click(); }
      if (e.key === "ArrowDown") { e.preventDefault(); items[(i + 1) % items.length].focus(); }
      if (e.key === "ArrowUp") { e.preventDefault(); items[(i + items.length - 1) % items.length].focus(); }
    }));
    const checked = host.querySelector('[aria-checked="true"]') || items[0];
    if (checked) checked.focus();
  }

  document.addEventListener("keydown", (e) => {
    if (e.key !== "Escape") return;
    closeTips(null);
    const host = document.getElementById("lang-menu-host");
    if (host && host.innerHTML) { toggleLangMenu(false); document.getElementById("lang-button").focus(); }
  });

  document.addEventListener("DOMContentLoaded", () => {
    const button = document.getElementById("lang-button");
    if (button) {
      button.addEventListener("click", () => toggleLangMenu(button.getAttribute("aria-expanded") !== "true"));
      document.addEventListener("click", (e) => {
        if (!e.target.closest(".lang-wrap")) toggleLangMenu(false);
      });
    }
    enhance(document);
  });
})();
