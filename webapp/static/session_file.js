// "Open session file" and "Save session file" in the top bar: the encrypted token mapping
// of a matter, shared with the command line's --session. Kept apart from app.js.
(function () {
  "use strict";
  const meta = (name) => (document.querySelector('meta[name="' + name + '"]') || {}).content || "";
  const csrf = meta("csrf-token");
  const token = meta("session-token");
  const ru = (document.documentElement.lang || "").startsWith("ru");
  const text = ru
    ? { open: "Открыть файл сеанса", save: "Сохранить файл сеанса", pass: "Пароль файла сеанса",
        ok: "OK", cancel: "Отмена", opened: (n) => "Файл сеанса открыт: токенов " + n, saved: "Файл сеанса сохранён" }
    : { open: "Open session file", save: "Save session file", pass: "Session file passphrase",
        ok: "OK", cancel: "Cancel", opened: (n) => "Session file opened: " + n + " tokens", saved: "Session file saved" };
  const url = (path) => path + "?t=" + encodeURIComponent(token);

  function say(message) {
    const el = document.getElementById("announcer");
    if (el) el.textContent = message;
    const status = document.getElementById("session-file-status");
    if (status) status.textContent = message;
  }

  // A small dialog with a password field; resolves to the passphrase or null.
  function askPassphrase() {
    return new Promise((resolve) => {
      const dialog = document.createElement("dialog");
      dialog.className = "session-file-dialog";
      dialog.innerHTML =
        '<form method="dialog"><label>' + text.pass +
        ' <input type="password" name="passphrase" autocomplete="off" required></label>' +
        '<menu><button value="cancel" class="btn ghost" formnovalidate>' + text.cancel +
        '</button><button value="ok" class="btn">' + text.ok + "</button></menu></form>";
      document.body.appendChild(dialog);
      dialog.addEventListener("close", () => {
        const value = dialog.querySelector("input").value;
        dialog.remove();
        resolve(dialog.returnValue === "ok" && value ? value : null);
      });
      dialog.showModal();
    });
  }

  async function post(path, body) {
    const res = await fetch(url(path), { method: "POST", headers: { "X-CSRF-Token": csrf }, body,
                                         credentials: "same-origin" });
    if (!res.ok) {
      let detail = res.statusText;
      try { detail = (await res.json()).detail || detail; } catch (e) { /* not JSON */ }
      throw new Error(detail);
    }
    return res;
  }

  async function openFile(file) {
    const pass = await askPassphrase();
    if (!pass) return;
    const body = new FormData();
    body.append("session_file", file, file.name);
    body.append("passphrase", pass);
    try {
      const res = await post("/session/file/open", body);
      say(text.opened((await res.json()).tokens));
    } catch (e) {
      say(e.message);
    }
  }

  async function saveFile() {
    const pass = await askPassphrase();
    if (!pass) return;
    const body = new FormData();
    body.append("passphrase", pass);
    try {
      const res = await post("/session/file/save", body);
      const link = document.createElement("a");
      link.href = URL.createObjectURL(await res.blob());
      link.download = "matter.qvsession";
      document.body.appendChild(link);
      link.click();
      link.remove();
      setTimeout(() => URL.revokeObjectURL(link.href), 1000);
      say(text.saved);
    } catch (e) {
      say(e.message);
    }
  }

  document.addEventListener("DOMContentLoaded", () => {
    const bar = document.querySelector(".topbar");
    if (!bar) return;
    const box = document.createElement("span");
    box.className = "session-file";
    box.innerHTML =
      '<input type="file" id="session-file-input" accept=".qvsession" hidden>' +
      '<button type="button" class="btn ghost" id="session-file-open">' + text.open + "</button>" +
      '<button type="button" class="btn ghost" id="session-file-save">' + text.save + "</button>" +
      '<span id="session-file-status" class="sr-only" aria-live="polite"></span>';
    bar.insertBefore(box, bar.querySelector(".lang-wrap"));
    const input = box.querySelector("#session-file-input");
    box.querySelector("#session-file-open").addEventListener("click", () => input.click());
    input.addEventListener("change", () => {
      if (input.files && input.files[0]) openFile(input.files[0]);
      input.value = "";
    });
    box.querySelector("#session-file-save").addEventListener("click", saveFile);
  });
})();
