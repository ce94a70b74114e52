// Manual masks, the settings dialog and the feedback dialog.
//
// Selecting text inside one block of the original pane asks the server for a type guess and
// opens a small dialog (Tab cycles inside it, Enter applies, Escape closes and returns focus).
// Offsets sent to the server are block-relative Unicode code points; the selected text itself
// travels only in request bodies.
(function () {
  "use strict";
  const meta = (name) => (document.querySelector('meta[name="' + name + '"]') || {}).content || "";
  const csrf = meta("csrf-token");
  const token = meta("session-token");
  const withToken = (url) => url + (url.indexOf("?") >= 0 ? "&" : "?") + "t=" + encodeURIComponent(token);
  const cpLength = (s) => Array.from(s).length;
  const announce = (text) => {
    const el = document.getElementById("announcer");
    if (el) { el.textContent = ""; setTimeout(() => { el.textContent = text; }, 30); }
  };

  async function post(url, body, json) {
    const headers = { "HX-Request": "true", "X-CSRF-Token": csrf };
    if (json) headers["Content-Type"] = "application/json";
    return fetch(withToken(url), {
      method: "POST", headers, credentials: "same-origin",
      body: json ? JSON.stringify(body) : body,
    });
  }

  function swapWorkspace(html) {
    const ws = document.getElementById("workspace");
    if (!ws) return;
    ws.innerHTML = html;
    if (window.htmx) window.htmx.process(ws);
    ws.dispatchEvent(new CustomEvent("htmx:afterSwap", { bubbles: true, detail: { target: ws } }));
  }

  // ---- selection -> block offsets --------------------------------------------------------
  // The element whose text is exactly one block's text: a paragraph row's original cell, or
  // a table cell's block span.
  function blockRoot(node) {
    const el = node && (node.nodeType === 1 ? node : node.parentElement);
    const holder = el && el.closest("[data-block-id]");
    if (!holder) return null;
    if (holder.classList.contains("pv-row")) {
      const orig = holder.querySelector(".pv-orig");
      return orig && orig.contains(el) ? { root: orig, blockId: holder.dataset.blockId } : null;
    }
    return holder.closest(".pv-orig") ? { root: holder, blockId: holder.dataset.blockId } : null;
  }

  function offsetIn(root, node, offset) {
    const range = document.createRange();
    range.selectNodeContents(root);
    range.setEnd(node, offset);
    return cpLength(range.toString());
  }

  function currentSelection() {
    const sel = window.getSelection();
    if (!sel || sel.rangeCount === 0 || sel.isCollapsed) return null;
    const range = sel.getRangeAt(0);
    const a = blockRoot(range.startContainer);
    const b = blockRoot(range.endContainer);
    if (!a || !b || a.root !== b.root) return null;
    let start = offsetIn(a.root, range.startContainer, range.startOffset);
    let end = offsetIn(a.root, range.endContainer, range.endOffset);
    // Leading and trailing white space of a double-click selection is not part of the mask.
    const text = Array.from(a.root.textContent);
    while (start < end && /\s/.test(text[start])) start++;
    while (end > start && /\s/.test(text[end - 1])) end--;
    if (end <= start) return null;
    const preview = a.root.closest("[data-preview]");
    if (!preview) return null;
    return { blockId: a.blockId, start, end, text: text.slice(start, end).join(""), docId: preview.dataset.docId,
             rect: range.getBoundingClientRect() };
  }

  // ---- the popup ---------------------------------------------------------------------------
  let popupHost = null;
  let returnFocus = null;

  function closePopup(restore) {
    if (popupHost) { popupHost.remove(); popupHost = null; }
    if (restore && returnFocus && document.body.contains(returnFocus)) returnFocus.focus();
  }

  function trapFocus(container, e) {
    const items = Array.from(container.querySelectorAll("select, button, input:not([type=hidden])"))
      .filter((el) => !el.disabled);
    if (!items.length) return;
    const first = items[0], last = items[items.length - 1];
    if (e.shiftKey && document.activeElement === first) { e.preventDefault(); last.focus(); }
    else if (!e.shiftKey && document.activeElement === last) { e.preventDefault(); first.focus(); }
  }

  async function openPopup(sel) {
    closePopup(false);
    const guess = await post("/preview/" + encodeURIComponent(sel.docId) + "/manual-mask/guess", { text: sel.text }, true);
    if (!guess.ok) return;
    const { type } = await guess.json();
    const r = await post("/preview/manual-mask/popup", {
      suggested_type: type, start: sel.start, end: sel.end, doc_id: sel.docId, block_id: sel.blockId,
    }, true);
    if (!r.ok) return;
    returnFocus = document.activeElement && document.activeElement !== document.body
      ? document.activeElement : document.getElementById("preview-title");
    popupHost = document.createElement("div");
    popupHost.className = "sel-popup-host";
    popupHost.innerHTML = await r.text();
    popupHost.style.top = Math.round(window.scrollY + sel.rect.bottom + 6) + "px";
    popupHost.style.left = Math.round(window.scrollX + Math.max(8, sel.rect.left)) + "px";
    document.body.appendChild(popupHost);
    const dialog = popupHost.querySelector("[data-sel-popup]");
    // The selected text is shown to the user as a description, never put in an address.
    const shown = document.createElement("div");
    shown.className = "sel-popup-text";
    shown.id = "sel-popup-text";
    shown.textContent = sel.text;
    dialog.querySelector(".sel-popup-title").after(shown);
    dialog.setAttribute("aria-describedby", "sel-popup-text");
    const form = dialog.querySelector("form");
    form.addEventListener("submit", (e) => { e.preventDefault(); applyMask(form, sel.docId); });
    dialog.querySelector("[data-sel-cancel]").addEventListener("click", () => closePopup(true));
    dialog.addEventListener("keydown", (e) => {
      if (e.key === "Escape") { e.preventDefault(); e.stopPropagation(); closePopup(true); }
      else if (e.key === "Tab") trapFocus(dialog, e);
      else if (e.key === "Enter" && e.target.tagName === "SELECT") { e.preventDefault(); form.requestSubmit(); }
    });
    dialog.querySelector("select").focus();
  }

  async function applyMask(form, docId) {
    const apply = form.querySelector("[data-sel-apply]");
    if (apply) apply.disabled = true;
    const body = new URLSearchParams(new FormData(form));
    const r = await post("/preview/" + encodeURIComponent(docId) + "/manual-mask", body, false);
    if (!r.ok) {
      if (apply) apply.disabled = false;
      let detail = "";
      try { detail = (await r.json()).detail; } catch (_) { /* not JSON */ }
      let err = form.querySelector(".sel-popup-error");
      if (!err) {
        err = document.createElement("div");
        err.className = "sel-popup-error";
        err.setAttribute("role", "alert");
        form.appendChild(err);
      }
      err.textContent = typeof detail === "string" && detail ? detail : "processing failed";
      return;
    }
    closePopup(false);
    swapWorkspace(await r.text());
    const title = document.getElementById("preview-title");
    if (title) title.focus();
    announce(form.dataset.appliedText || "");
  }

  let pending = null;
  function onSelectionDone(e) {
    if (e.target.closest && e.target.closest(".sel-popup-host")) return;
    clearTimeout(pending);
    pending = setTimeout(() => {
      const sel = currentSelection();
      if (sel) openPopup(sel);
    }, 10);
  }
  document.addEventListener("mouseup", onSelectionDone);
  // Keyboard selection (caret browsing, Shift+arrows) ends with the Shift key released.
  document.addEventListener("keyup", (e) => { if (e.key === "Shift") onSelectionDone(e); });
  document.addEventListener("mousedown", (e) => {
    if (popupHost && !popupHost.contains(e.target)) closePopup(false);
  });

  // ---- modal dialogs (settings, feedback) -------------------------------------------------
  let modalHost = null;
  let modalReturn = null;

  function closeModal() {
    if (modalHost) { modalHost.remove(); modalHost = null; }
    if (modalReturn && document.body.contains(modalReturn)) modalReturn.focus();
  }

  async function openModal(url, opener) {
    closeModal();
    const r = await fetch(withToken(url), { headers: { "HX-Request": "true" }, credentials: "same-origin" });
    if (!r.ok) return null;
    modalReturn = opener || document.activeElement;
    modalHost = document.createElement("div");
    modalHost.className = "modal-host";
    modalHost.innerHTML = await r.text();
    document.body.appendChild(modalHost);
    const dialog = modalHost.querySelector('[role="dialog"]');
    modalHost.querySelectorAll("[data-modal-close]").forEach((b) => b.addEventListener("click", closeModal));
    dialog.addEventListener("keydown", (e) => {
      if (e.key === "Escape") { e.preventDefault(); e.stopPropagation(); closeModal(); }
      else if (e.key === "Tab") trapFocus(dialog, e);
    });
    const first = dialog.querySelector("input:not([type=hidden]), select, button");
    if (first) first.focus();
    return dialog;
  }

  async function openSettings(opener) {
    const dialog = await openModal("/settings/modal", opener);
    if (!dialog) return;
    dialog.querySelectorAll("[data-detector-toggle]").forEach((box) => box.addEventListener("change", async () => {
      const name = box.dataset.detectorToggle;
      const r = await post("/detector/" + encodeURIComponent(name) + "/toggle",
                           new URLSearchParams({ enabled: box.checked ? "1" : "0" }), false);
      if (!r.ok) box.checked = !box.checked;
    }));
    const strict = dialog.querySelector("[data-strict-toggle]");
    if (strict) strict.addEventListener("change", async () => {
      const r = await post("/settings/strict-mode/toggle", "", false);
      if (!r.ok) strict.checked = !strict.checked;
      document.querySelectorAll(".pill.strict").forEach((p) => { p.hidden = !strict.checked; });
    });
    const logs = dialog.querySelector("[data-open-logs]");
    if (logs) logs.addEventListener("click", () => post("/settings/open-logs-folder", "", false));
    bindTerms(dialog);
    const limits = dialog.querySelector("[data-matter-limits]");
    if (limits) limits.addEventListener("submit", async (e) => {
      e.preventDefault();
      const status = limits.querySelector("[data-matter-limits-status]");
      const r = await post("/settings/matter-limits", new URLSearchParams(new FormData(limits)), false);
      status.textContent = r.ok ? status.dataset.saved || "" : "✕";
    });
  }

  // ---- matter terms (settings dialog) -----------------------------------------------------
  // A change answers with the section drawn again; the document on the page is rerun by the
  // server and its preview fetched afresh.
  function bindTerms(dialog) {
    dialog.addEventListener("submit", (e) => {
      const form = e.target.closest("[data-term-add]");
      if (!form) return;
      e.preventDefault();
      const fields = { text: form.elements.text.value };
      if (form.elements.type) fields.type = form.elements.type.value;
      changeTerm(dialog, form.closest("[data-terms-list]"), "/settings/terms/add", fields);
    });
    dialog.addEventListener("click", (e) => {
      const button = e.target.closest("[data-term-remove]");
      if (!button) return;
      changeTerm(dialog, button.closest("[data-terms-list]"), "/settings/terms/remove",
                 { text: button.dataset.text, type: button.dataset.type });
    });
  }

  async function changeTerm(dialog, list, url, fields) {
    const preview = document.querySelector("[data-preview]");
    const docId = preview ? preview.dataset.docId : "";
    const body = new URLSearchParams(Object.assign({ list: list.dataset.termsList, doc_id: docId }, fields));
    const r = await post(url, body, false);
    if (!r.ok) {
      let detail = "";
      try { detail = (await r.json()).detail; } catch (_) { /* not JSON */ }
      const err = list.querySelector("[data-terms-error]");
      err.textContent = typeof detail === "string" && detail ? detail : String(r.status);
      return;
    }
    const key = list.dataset.termsList;
    dialog.querySelector("[data-terms]").outerHTML = await r.text();
    if (docId) {
      const p = await fetch(withToken("/preview/" + encodeURIComponent(docId)),
                            { headers: { "HX-Request": "true" }, credentials: "same-origin" });
      if (p.ok) swapWorkspace(await p.text());
    }
    // The dialog stays open: focus returns to its list, not to the swapped preview.
    const input = dialog.querySelector('[data-terms-list="' + key + '"] input[name="text"]');
    if (input) input.focus();
  }

  async function openFeedback(opener) {
    const selection = window.getSelection ? String(window.getSelection()) : "";
    const dialog = await openModal("/feedback/modal", opener);
    if (!dialog) return;
    const form = dialog.querySelector("[data-feedback-form]");
    const text = form.querySelector('[name="entity_text"]');
    if (selection && text) text.value = selection.trim().slice(0, 1000);
    form.addEventListener("submit", async (e) => {
      e.preventDefault();
      const entity = text.value;
      const preview = document.querySelector("[data-preview]");
      // Context around the first occurrence in the original pane; only its digests are kept.
      let before = "", after = "";
      const original = Array.from(document.querySelectorAll(".pv-orig")).map((el) => el.textContent).join("\n");
      const at = entity ? original.indexOf(entity) : -1;
      if (at >= 0) { before = original.slice(Math.max(0, at - 200), at); after = original.slice(at + entity.length, at + entity.length + 200); }
      const r = await post("/feedback", {
        doc_id: preview ? preview.dataset.docId : "",
        entity_text: entity,
        feedback_type: form.querySelector('[name="feedback_type"]').value,
        suggested_token_type: form.querySelector('[name="suggested_token_type"]').value,
        surrounding_before: before,
        surrounding_after: after,
      }, true);
      const status = form.querySelector("[data-feedback-status]");
      if (r.ok) {
        status.textContent = status.dataset.sent || "";
        form.reset();
        setTimeout(closeModal, 1200);
      } else {
        status.textContent = "✕";
      }
    });
  }

  document.addEventListener("click", (e) => {
    const settings = e.target.closest("[data-open-settings]");
    if (settings) { e.preventDefault(); openSettings(settings); return; }
    const feedback = e.target.closest("[data-open-feedback]");
    if (feedback) { e.preventDefault(); openFeedback(feedback); }
  });
})();
