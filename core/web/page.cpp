/*
 * Builds the two HTML pages the upload server sends, both from fixed text in this file. The upload
 * page's template holds two placeholders: upload_page copies it, puts the escaped display name in
 * place of each "{{NAME}}", then puts the base path, unescaped, in place of each "{{BASE}}". The
 * not-found page is returned as it stands. The upload page's script queues chosen or dropped files
 * and runs at most two requests at once, starting the next as each ends. It lists each file newest
 * first with a progress bar and marks it sent on status 200, or failed with the response text (or
 * the status when that text is empty). A dropped folder gets a failed row and is not sent, and
 * while any file is running or queued, leaving the page triggers the browser's leave prompt.
 */
#include "core/web/page.h"

namespace vq::web {
namespace {

// "{{NAME}}" (title and heading) becomes the escaped display name, then "{{BASE}}" (in the
// script) the base path.
constexpr std::string_view kUploadPage = R"PAGE(<!doctype html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>Send files to {{NAME}}</title>
<style>
:root {
  --bg: #f4f5f7; --card: #ffffff; --text: #1d1f23; --muted: #6b7280; --line: #d8dbe0;
  --accent: #2f6fed; --tint: rgba(47, 111, 237, 0.1); --ok: #1f8f4e; --bad: #c62828;
}
@media (prefers-color-scheme: dark) {
  :root {
    --bg: #15171b; --card: #1f2227; --text: #e8eaed; --muted: #9aa0a6; --line: #343840;
    --accent: #6c9cff; --tint: rgba(108, 156, 255, 0.1); --ok: #4cc27f; --bad: #ff6b6b;
  }
}
* { box-sizing: border-box; }
html { background: var(--bg); }
body {
  margin: 0 auto; max-width: 640px; padding: 28px 16px 48px;
  font: 16px/1.45 system-ui, -apple-system, "Segoe UI", Roboto, "Helvetica Neue", Arial, sans-serif;
  color: var(--text); background: var(--bg);
}
h1 { font-size: 24px; margin: 0 0 4px; }
.sub { margin: 0 0 20px; color: var(--muted); }
#drop {
  background: var(--card); border: 2px dashed var(--line); border-radius: 14px;
  padding: 28px 16px; text-align: center;
}
#drop.over { border-color: var(--accent); background: var(--tint); }
#pick {
  background: var(--accent); color: #fff; border: 0; border-radius: 10px;
  font: inherit; font-size: 17px; font-weight: 600; padding: 12px 22px; cursor: pointer;
}
#drop small { display: block; margin-top: 10px; color: var(--muted); }
#summary { margin: 16px 0 8px; color: var(--muted); min-height: 1.45em; }
#list { list-style: none; margin: 0; padding: 0; }
.file { background: var(--card); border-radius: 10px; padding: 12px 14px; margin: 0 0 10px; }
.row { display: flex; gap: 12px; align-items: baseline; }
.name { flex: 1; min-width: 0; font-weight: 700; overflow: hidden; text-overflow: ellipsis;
  white-space: nowrap; }
.status { font-size: 14px; color: var(--muted); font-variant-numeric: tabular-nums;
  white-space: nowrap; }
.bar { height: 4px; margin-top: 8px; border-radius: 2px; background: var(--line);
  overflow: hidden; }
.fill { height: 100%; width: 0; background: var(--accent); transition: width 0.2s ease; }
.file.done .status { color: var(--ok); }
.file.failed .status { color: var(--bad); white-space: normal; text-align: right; }
.file.done .bar, .file.failed .bar { display: none; }
footer { margin-top: 28px; font-size: 14px; color: var(--muted); text-align: center; }
</style>
</head>
<body>
<h1>Send files to {{NAME}}</h1>
<p class="sub">They go straight to that device over your local network.</p>
<div id="drop">
<button id="pick" type="button">Choose files</button>
<small>or drop files here</small>
<input id="input" type="file" multiple hidden>
</div>
<div id="summary" aria-live="polite"></div>
<ul id="list"></ul>
<footer>Parcelwick · Keep this page open until every file says Sent.</footer>
<script>
"use strict";
(function () {
  var BASE = "{{BASE}}";
  var MAX_RUNNING = 2;
  var running = 0, sent = 0, failed = 0, total = 0;
  var queue = [];
  var drop = document.getElementById("drop");
  var input = document.getElementById("input");
  var list = document.getElementById("list");
  var summary = document.getElementById("summary");

  function size(n) {
    var units = ["B", "KB", "MB", "GB", "TB"];
    var u = 0;
    while (n >= 1024 && u < units.length - 1) { n /= 1024; u++; }
    if (u === 0) return Math.round(n) + " B";
    return (n < 100 ? n.toFixed(1) : Math.round(n).toString()) + " " + units[u];
  }

  function refresh() {
    var parts = [];
    var sending = total - sent - failed;
    if (sending) parts.push(sending + " sending");
    if (sent) parts.push(sent + " sent");
    if (failed) parts.push(failed + " failed");
    summary.textContent = parts.join(" \u00b7 ");
  }

  function row(name) {
    var li = document.createElement("li");
    li.className = "file";
    var line = document.createElement("div");
    line.className = "row";
    var label = document.createElement("span");
    label.className = "name";
    label.textContent = name;
    label.title = name;
    var status = document.createElement("span");
    status.className = "status";
    status.textContent = "Waiting\u2026";
    line.appendChild(label);
    line.appendChild(status);
    var bar = document.createElement("div");
    bar.className = "bar";
    var fill = document.createElement("div");
    fill.className = "fill";
    bar.appendChild(fill);
    li.appendChild(line);
    li.appendChild(bar);
    list.insertBefore(li, list.firstChild);
    total++;
    return { li: li, status: status, fill: fill };
  }

  function fail(r, text) {
    r.li.className = "file failed";
    r.status.textContent = text;
    failed++;
  }

  function pump() {
    while (running < MAX_RUNNING && queue.length) start(queue.shift());
    refresh();
  }

  function start(job) {
    var file = job.file, r = job.row;
    running++;
    r.status.textContent = "Starting\u2026";
    var xhr = new XMLHttpRequest();
    xhr.open("POST", BASE + "/upload?name=" + encodeURIComponent(file.name) +
      "&size=" + file.size);
    xhr.upload.onprogress = function (e) {
      var done = e.lengthComputable ? e.loaded : 0;
      r.fill.style.width = (file.size ? Math.min(100, done / file.size * 100) : 100) + "%";
      r.status.textContent = size(done) + " of " + size(file.size);
    };
    xhr.onload = function () {
      if (xhr.status === 200) {
        r.li.className = "file done";
        r.status.textContent = "Sent \u2713";
        sent++;
      } else {
        fail(r, xhr.responseText || "Failed (" + xhr.status + ")");
      }
      finish();
    };
    xhr.onerror = function () {
      fail(r, "Connection lost. Is the Receive files window still open?");
      finish();
    };
    xhr.send(file);
  }

  function finish() {
    running--;
    pump();
  }

  function add(files) {
    for (var i = 0; i < files.length; i++) queue.push({ file: files[i], row: row(files[i].name) });
    pump();
  }

  document.getElementById("pick").addEventListener("click", function () { input.click(); });
  input.addEventListener("change", function () {
    var files = Array.prototype.slice.call(input.files);
    input.value = "";
    add(files);
  });

  function dragging(e) {
    e.preventDefault();
    drop.classList.add("over");
  }
  function undrag() { drop.classList.remove("over"); }
  document.addEventListener("dragenter", dragging);
  document.addEventListener("dragover", dragging);
  document.addEventListener("dragleave", function (e) { if (!e.relatedTarget) undrag(); });
  document.addEventListener("dragend", undrag);
  document.addEventListener("drop", function (e) {
    e.preventDefault();
    undrag();
    var files = [];
    var items = e.dataTransfer.items;
    if (!items) {
      add(Array.prototype.slice.call(e.dataTransfer.files));
      return;
    }
    for (var i = 0; i < items.length; i++) {
      if (items[i].kind !== "file") continue;
      var entry = items[i].webkitGetAsEntry ? items[i].webkitGetAsEntry() : null;
      var file = items[i].getAsFile();
      if (entry && entry.isDirectory) {
        fail(row(entry.name),
          "Folders can't be sent from a browser. Choose the files inside, or zip the folder.");
      } else if (file) {
        files.push(file);
      }
    }
    add(files);
  });

  window.addEventListener("beforeunload", function (e) {
    if (running || queue.length) {
      e.preventDefault();
      e.returnValue = "";
    }
  });
})();
</script>
</body>
</html>
)PAGE";

// Has no placeholders and no script, so not_found_page can hand it out as it stands.
constexpr std::string_view kNotFoundPage = R"PAGE(<!doctype html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>Parcelwick</title>
</head>
<body style="font: 16px system-ui, sans-serif; max-width: 32em; margin: 3em auto; padding: 0 16px">
<h1>Nothing here</h1>
<p>Type the whole address shown in Parcelwick's <b>Receive files</b> window, including the part after the slash. The window has to stay open while you send.</p>
</body>
</html>
)PAGE";

// Replaces each occurrence of `from` in `text` with `to`, left to right. The search resumes just
// past the inserted text, so text that `to` itself contains is not matched again. With from "ab"
// and to "xab", the text "ab" becomes "xab" after one step, the next search starts at 3 and the
// loop ends instead of growing the text.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

}  // namespace

// Works byte by byte, so a multi-byte character passes through unchanged as long as none of its
// bytes is one of the five. '&' is escaped like the others, so text that already holds an entity
// is escaped again: "&amp;" turns into "&amp;amp;".
std::string html_escape(std::string_view text) {
  std::string out;
  // Each input byte yields one or more output bytes, so the result is at least as long as the
  // input and this saves the first growths.
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '"':
        out += "&quot;";
        break;
      case '&':
        out += "&amp;";
        break;
      case '\'':
        out += "&#39;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      // Every other byte, control bytes and bytes above 0x7F included, is copied as it is.
      default:
        out += c;
    }
  }
  return out;
}

std::string upload_page(std::string_view display_name, std::string_view base_path) {
  // A fresh copy of the template for each call, so the constant itself is never changed.
  std::string page(kUploadPage);
  // The name lands only in element text, so escaping the five characters keeps markup in it from
  // taking effect: "<b>" shows as the text "<b>".
  replace_all(page, "{{NAME}}", html_escape(display_name));
  // Inserted raw inside a double-quoted script string, which is why the base path must hold only
  // token characters and "/"; a quote in it would end that string early.
  replace_all(page, "{{BASE}}", base_path);
  return page;
}

// The view refers to a constant with static storage, so it stays valid for the whole program and
// callers need not copy it.
std::string_view not_found_page() { return kNotFoundPage; }

}  // namespace vq::web
