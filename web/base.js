var TOKEN = "__TOKEN__";
/* The window shell shared by every program window: host calls, messages, busy cover, dialogs,
   the about box with the first-run terms, the update check, announcements and the keep-alive. */
var Base = (function () {
  "use strict";

  var NO_ANSWER = "התוכנה לא עונה. אולי היא נסגרה? פתחו אותה שוב.";
  var FAILED = "משהו לא הצליח. נסו שוב.";
  var WAIT = "רגע...";

  var toastTimer = 0;
  var toastBack = null; // where the keyboard was before a message took it
  var CONTROL = "a[href], button, input:not([type=hidden]), select, textarea, [tabindex]";
  var lastFocus = [];
  var news = null;

  function $(id) {
    return document.getElementById(id);
  }

  function noop() {}

  function isObject(v) {
    return v !== null && typeof v === "object" && !Array.isArray(v);
  }

  // Host texts may be of any type; they always enter the page as plain text.
  function str(v) {
    return v === null || v === undefined ? "" : typeof v === "string" ? v : String(v);
  }

  function readable(res) {
    return !!res.body && typeof res.body.getReader === "function" && typeof TextDecoder === "function";
  }

  // Hands each piece of an answer's text to `each` as it arrives, decoded; gives a promise settled once the
  // answer has ended. The state answer of a large work data is tens of megabytes: decoding it whole after the
  // last byte held the page for a tenth of a second or more. (A worker that decoded it held the answer up
  // instead: each piece crossed the page's thread to reach it.)
  function readPieces(res, each) {
    var reader = res.body.getReader();
    var decoder = new TextDecoder();
    var more = function () {
      return reader.read().then(function (r) {
        if (r.done) {
          each(decoder.decode());
          return;
        }
        each(decoder.decode(r.value, { stream: true }));
        return more();
      });
    };
    return more();
  }

  function parseNow(text) {
    return JSON.parse(text);
  }

  // The answer to a request under way (a fetch's promise) as the host's data, or an error saying why.
  // `read`, for a large answer: makes a reader that is handed the text of a successful answer piece by piece
  // as it arrives (push) and told its end (end, giving a promise of what the text reads as); other answers are
  // read whole.
  function answer(pending, read) {
    return pending.then(function (res) {
      var into = read && res.ok && readable(res) ? read() : null;
      var text = into ? readPieces(res, into.push) : res.text();
      return text.then(function (t) {
        return (into ? into.end() : Promise.resolve(t).then(parseNow)).catch(function () {
          return {};
        });
      }).then(function (data) {
        if (!res.ok) {
          var error = new Error(isObject(data) && typeof data.error === "string" && data.error ? data.error : FAILED);
          // 409: the request was based on a version of the work data that is no longer stored.
          error.status = res.status;
          throw error;
        }
        return data;
      }, function () {
        throw new Error(NO_ANSWER);
      });
    }, function () {
      throw new Error(NO_ANSWER);
    });
  }

  function request(post) {
    return {
      method: post ? "POST" : "GET",
      headers: { "X-Token": TOKEN, "Content-Type": "application/json" },
      cache: "no-store"
    };
  }

  // `outlive`: the request is to go on after the window has closed, which the browser grants only to a
  // small body. `headers`: more request headers, by name.
  function api(path, body, outlive, headers) {
    var post = body !== undefined && body !== null;
    var init = request(post);
    if (headers) for (var name in headers) init.headers[name] = headers[name];
    // A body may come as its JSON text already, in a blob (a save built a slice at a time).
    if (post) init.body = body instanceof Blob ? body : JSON.stringify(body);
    if (outlive) init.keepalive = true;
    return answer(fetch(path, init));
  }

  // Outside addresses open in the user's own browser, never in a program window.
  function link(url) {
    api("/api/link", { url: str(url) }).catch(noop);
  }

  function button(label, className, run) {
    var b = document.createElement("button");
    b.type = "button";
    b.className = className;
    b.textContent = str(label);
    b.addEventListener("click", run);
    return b;
  }

  function hideToast() {
    clearTimeout(toastTimer);
    var strip = $("toast");
    var had = strip.contains(document.activeElement);
    strip.hidden = true;
    placeStrip();
    // The keyboard came here from the page: it goes back where it was, when that is still there.
    if (had && toastBack && toastBack.isConnected && focusable(toastBack)) toastBack.focus();
    toastBack = null;
  }

  // What the message strip must leave uncovered, as boxes in window coordinates: every control drawn in
  // the window (an invisible input by the label it is drawn as, so the tab bar counts by its labels) and
  // the announcement bar. Behind a dialog only the dialog's own controls count. A control scrolled out of
  // its box, or under something else, is not drawn where its box says and does not count.
  function keepClear(strip) {
    var top = topDialog();
    var all = (top || document).querySelectorAll(CONTROL + ", .news");
    var w = document.documentElement.clientWidth;
    var h = window.innerHeight;
    // What scrolls under the sticky header is seen only below it.
    var head = document.querySelector(".top");
    var under = head && getComputedStyle(head).position === "sticky" ? head.getBoundingClientRect().bottom : 0;
    var out = [];
    for (var i = 0; i < all.length; i++) {
      var el = all[i];
      if (strip.contains(el) || el.hidden) continue;
      var box = el;
      var r = el.getBoundingClientRect();
      var label = el.tagName === "INPUT" ? el.closest("label") : null;
      if (label && (r.width <= 2 || r.height <= 2 || getComputedStyle(el).opacity === "0")) {
        box = label;
        r = label.getBoundingClientRect();
      }
      var left = Math.max(r.left, 0);
      var right = Math.min(r.right, w);
      var up = Math.max(r.top, head && head.contains(el) ? 0 : under);
      var down = Math.min(r.bottom, h);
      if (right - left < 1 || down - up < 1) continue;
      var at = document.elementsFromPoint((left + right) / 2, (up + down) / 2);
      for (var k = 0; k < at.length; k++) {
        if (box.contains(at[k])) {
          out.push(r);
          break;
        }
      }
    }
    return out;
  }

  // Where along a band of the window (its top and bottom) a strip `sw` wide covers no box of `clear`: the
  // free place nearest the middle, as the strip's centre, or null.
  function freeAt(top, bottom, clear, sw, w) {
    var spans = [];
    for (var i = 0; i < clear.length; i++) {
      var r = clear[i];
      if (r.top < bottom - 1 && r.bottom > top + 1) spans.push(r);
    }
    spans.sort(function (a, b) { return a.left - b.left; });
    var best = null;
    var from = 8;
    var gap = function (l, r) {
      if (r - l < sw) return;
      var c = Math.max(l + sw / 2, Math.min(r - sw / 2, w / 2));
      if (best === null || Math.abs(c - w / 2) < Math.abs(best - w / 2)) best = c;
    };
    for (var k = 0; k < spans.length; k++) {
      gap(from, spans[k].left - 1);
      from = Math.max(from, spans[k].right + 1);
    }
    gap(from, w - 8);
    return best;
  }

  // The strip sits at the bottom of the window; where that would cover a control, under the header; where
  // that would too, at the first place up from the bottom that covers none, narrower if it must be. Where no
  // place is free, the page makes room for it.
  var placing = 0;
  var WIDTHS = ["", "440px", "340px", "280px"];
  function placeStrip() {
    placing = 0;
    var strip = $("toast");
    strip.style.left = "";
    strip.style.top = "";
    strip.style.bottom = "";
    strip.style.maxWidth = "";
    strip.classList.remove("away");
    // While it shows, the keyboard's scrolling keeps clear of its place at the bottom.
    document.documentElement.style.setProperty("--strip", strip.hidden ? "0px" : strip.offsetHeight + 12 + "px");
    var room = $("toastRoom");
    if (strip.hidden) {
      if (room) room.remove();
      return;
    }
    if (findPlace(strip, room)) return;
    if (!room) {
      room = makeRoom(strip);
      if (!room || findPlace(strip, room)) return;
    }
    // Its room scrolled out of view: the strip stays over it, gone with the page as text would be.
    var r = room.getBoundingClientRect();
    strip.style.left = (r.left + r.right) / 2 + "px";
    strip.style.top = r.top + "px";
    strip.style.bottom = "auto";
    strip.classList.add("away");
  }

  // Where every place of the window would cover a control (a form that fills it), the page makes room for
  // the strip at the top of its content, shown in the window; the strip lies over that room.
  function makeRoom(strip) {
    var main = document.querySelector("main");
    if (!main) return null;
    var room = document.createElement("div");
    room.id = "toastRoom";
    room.setAttribute("aria-hidden", "true");
    room.style.height = strip.offsetHeight + "px";
    main.insertBefore(room, main.firstChild);
    room.scrollIntoView({ block: "nearest" });
    return room;
  }

  // Places the strip where it covers no control, over its room first when that is in view; false when no
  // place is free.
  function findPlace(strip, room) {
    var w = document.documentElement.clientWidth;
    var h = window.innerHeight;
    var head = document.querySelector(".top");
    var high = head && getComputedStyle(head).position === "sticky" ? head.getBoundingClientRect().bottom + 12 : 12;
    var clear = keepClear(strip);
    var was = Infinity;
    for (var i = 0; i < WIDTHS.length; i++) {
      strip.style.maxWidth = WIDTHS[i];
      var sw = strip.offsetWidth;
      var sh = strip.offsetHeight;
      // A width the strip was already narrower than tells nothing new.
      if (sw >= was) continue;
      was = sw;
      var low = h - 24 - sh;
      var ys = [low, high];
      for (var y = low - 8; y > high; y -= 8) ys.push(y);
      var at = room ? room.getBoundingClientRect().top : -1;
      if (at >= high - 12 && at <= low) ys.unshift(at);
      for (var j = 0; j < ys.length; j++) {
        var x = freeAt(ys[j], ys[j] + sh, clear, sw, w);
        if (x === null) continue;
        if (i === 0 && ys[j] === low && Math.abs(x - w / 2) < 1) return true;
        strip.style.left = x + "px";
        strip.style.top = ys[j] + "px";
        strip.style.bottom = "auto";
        return true;
      }
    }
    strip.style.maxWidth = "";
    return false;
  }

  function replaceStrip() {
    if (!placing && !$("toast").hidden) placing = requestAnimationFrame(placeStrip);
  }

  // `take`: the keyboard moves to the first button (an action done from the keyboard that can be
  // undone puts its undo within one key).
  // A message's text: plain text, or a list of parts, each plain text or {path}, a file or folder path
  // isolated left to right so a sentence around it cannot scramble it.
  function says(el, text) {
    el.textContent = "";
    (Array.isArray(text) ? text : [text]).forEach(function (part) {
      if (part && typeof part === "object") {
        var b = document.createElement("bdi");
        b.dir = "ltr";
        b.textContent = str(part.path);
        el.appendChild(b);
      } else el.appendChild(document.createTextNode(str(part)));
    });
  }

  function toast(text, buttons, bad, take) {
    var strip = $("toast");
    var row = $("toastBtns");
    var list = Array.isArray(buttons) ? buttons : [];
    says($("toastText"), text);
    row.textContent = "";
    list.forEach(function (b) {
      row.appendChild(button(b && b.label, "btn", function () {
        hideToast();
        if (b && typeof b.run === "function") b.run();
      }));
    });
    strip.classList.toggle("bad", !!bad);
    strip.hidden = false;
    clearTimeout(toastTimer);
    toastTimer = setTimeout(hideToast, list.length ? 12000 : 5000);
    placeStrip();
    toastBack = null;
    if (take && row.firstChild) {
      var from = document.activeElement;
      toastBack = from && from !== document.body ? from : null;
      row.firstChild.focus();
    }
  }

  function busy(text) {
    var cover = $("busy");
    if (text) {
      $("busyText").textContent = str(text);
      cover.hidden = false;
    } else {
      cover.hidden = true;
      $("busyText").textContent = WAIT;
    }
  }

  // A control counts only when it can take the focus now: shown and enabled.
  function focusable(el) {
    return !el.disabled && el.getClientRects().length > 0;
  }

  function firstControl(box) {
    var pick = function (selector) {
      return Array.prototype.filter.call(box.querySelectorAll(selector), focusable)[0] || null;
    };
    return pick("input:not([type=hidden]), textarea, select, button:not(.x)") || pick("button");
  }

  // Every control of a box that Tab can reach, in document order.
  function controls(box) {
    var all = box.querySelectorAll("a[href], button, input:not([type=hidden]), select, textarea, [tabindex]");
    return Array.prototype.filter.call(all, function (el) {
      return focusable(el) && el.tabIndex >= 0;
    });
  }

  function topDialog() {
    var shown = Array.prototype.filter.call(document.querySelectorAll(".overlay"), function (o) {
      return !o.hidden;
    });
    return shown[shown.length - 1] || null;
  }

  // Behind the top dialog everything is inert: neither the pointer, nor Tab, nor a screen reader
  // reaches the page or a dialog below it. The message strip stays live, so its buttons still work,
  // and so does the busy cover, which lies over everything.
  function settle() {
    var top = topDialog();
    Array.prototype.forEach.call(document.body.children, function (el) {
      if (el.id === "toast" || el.id === "busy" || el.tagName === "SCRIPT") return;
      var off = !!top && el !== top && !el.contains(top);
      if (el.inert !== off) el.inert = off;
    });
  }

  // `focus`: the control to start on, when not the first one.
  function open(id, focus) {
    var box = $(id);
    if (!box) return;
    // A second open of a shown dialog would leave an entry that no close ever takes back.
    if (box.hidden) lastFocus.push(document.activeElement);
    box.hidden = false;
    settle();
    var first = focus && focusable(focus) ? focus : firstControl(box);
    if (first) {
      setTimeout(function () {
        first.focus();
      }, 30);
    }
  }

  function close(id) {
    var box = $(id);
    if (!box || box.hidden) return;
    box.hidden = true;
    settle();
    var back = lastFocus.pop();
    if (back && typeof back.focus === "function" && back.isConnected) back.focus();
  }

  // `safe`: the confirming choice takes nothing away (it starts something), so it is not drawn as a warning.
  function ask(title, text, yes, run, alt, safe) {
    var yesBtn = $("askYes");
    var altBtn = $("askAlt");
    $("askTitle").textContent = str(title);
    says($("askText"), text);
    yesBtn.textContent = yes ? str(yes) : "כן";
    yesBtn.className = safe ? "btn btn--gold" : "btn btn--bad";
    yesBtn.onclick = function () {
      close("askDlg");
      if (typeof run === "function") run();
    };
    if (alt) {
      altBtn.textContent = str(alt.label);
      altBtn.onclick = function () {
        close("askDlg");
        if (typeof alt.run === "function") alt.run();
      };
      altBtn.className = safe ? "btn" : "btn btn--gold";
      altBtn.hidden = false;
    } else {
      altBtn.onclick = null;
      altBtn.hidden = true;
    }
    // The confirming choice replaces or removes something: the keyboard starts on the safe one.
    open("askDlg", $("askNo"));
  }

  // An in-page question for one line of text: the title, the field's label, and what to do with
  // the trimmed answer; an empty answer does nothing.
  function prompt(title, label, run) {
    var field = $("inText");
    $("inTitle").textContent = str(title);
    $("inLabel").textContent = str(label);
    field.value = "";
    $("inForm").onsubmit = function (e) {
      e.preventDefault();
      var v = field.value.trim();
      close("inDlg");
      if (v && typeof run === "function") run(v);
    };
    open("inDlg", field);
  }

  function showAbout(first) {
    $("firstRun").hidden = !first;
    $("aboutX").hidden = !!first;
    $("startBtn").disabled = !$("agree").checked;
    // On the first run the terms come first: the keyboard starts on their checkbox.
    open("about", first ? $("agree") : null);
  }

  function showAd() {
    var bar = $("news");
    if (!bar) return;
    var ads = news && Array.isArray(news.ads) ? news.ads : [];
    if (!ads.length) {
      bar.hidden = true;
      return;
    }
    var ad = isObject(ads[0]) ? ads[0] : {};
    var sign = document.createElement("span");
    var para = document.createElement("p");
    sign.textContent = "📣";
    sign.setAttribute("aria-hidden", "true");
    if (str(ad.title)) {
      var title = document.createElement("b");
      title.textContent = str(ad.title);
      para.appendChild(title);
      para.appendChild(document.createTextNode(" "));
    }
    para.appendChild(document.createTextNode(str(ad.text)));
    bar.textContent = "";
    bar.appendChild(sign);
    bar.appendChild(para);
    if (str(ad.link)) {
      bar.appendChild(button(str(ad.label) || "לפרטים", "btn btn--gold", function () {
        link(ad.link);
      }));
    }
    var x = button("×", "x", function () {
      api("/api/adseen", { id: str(ad.id) }).catch(noop);
      if (news && Array.isArray(news.ads)) {
        news.ads = news.ads.filter(function (other) {
          return other !== ad && !(isObject(other) && str(other.id) === str(ad.id));
        });
      }
      showAd();
    });
    x.setAttribute("aria-label", "סגירת ההודעה");
    bar.appendChild(x);
    bar.hidden = false;
  }

  function checkUpdates(quiet) {
    var out = $("updText");
    if (!quiet) {
      out.textContent = "בודקים...";
      out.hidden = false;
    }
    return api("/api/news").then(function (answer) {
      var n = isObject(answer) ? answer : {};
      news = n;
      var download = function () {
        link(n.url);
      };
      if (!quiet) {
        if (n.error) out.textContent = "לא הצלחנו לבדוק עכשיו. אולי אין חיבור לאינטרנט.";
        else if (n.newer) out.textContent = "יש גרסה חדשה: " + str(n.latest) + (str(n.notes) ? ". " + str(n.notes) : "");
        else out.textContent = "יש לכם את הגרסה החדשה ביותר.";
      }
      if (n.newer) {
        if (quiet) {
          toast("יש גרסה חדשה של התוכנה (" + str(n.latest) + "). העבודות השמורות יישארו.",
            [{ label: "⬇ להורדה", run: download }]);
        } else {
          out.appendChild(document.createElement("br"));
          out.appendChild(button("⬇ להורדת הגרסה החדשה", "btn btn--gold", download));
        }
      }
      showAd();
    }, function () {
      if (!quiet) out.textContent = "לא הצלחנו לבדוק עכשיו.";
    });
  }

  function start(aboutText, onReady) {
    $("aboutText").textContent = str(aboutText);
    setInterval(function () {
      fetch("/alive", { cache: "no-store" }).catch(noop);
    }, 5000);
    // A page may have asked for its state before its script was read (STATE_ASKED, in its head): the
    // answer then came in while the script was parsed and run. That request is taken once.
    var asked = typeof STATE_ASKED !== "undefined" && STATE_ASKED ? STATE_ASKED : null;
    if (asked) STATE_ASKED = null;
    var read = onReady && typeof onReady.reader === "function" ? onReady.reader : null;
    return answer(asked || fetch("/api/state", request()), read).then(function (state) {
      $("startBtn").onclick = function () {
        api("/api/accept", {}).catch(noop);
        close("about");
        if (onReady && typeof onReady.firstRunDone === "function") onReady.firstRunDone();
      };
      var prefs = isObject(state) ? state.prefs : null;
      if (!isObject(prefs) || prefs.accepted !== true) showAbout(true);
      setTimeout(function () {
        checkUpdates(true);
      }, 1500);
      return state;
    });
  }

  // A date as people type it, day first ("19.12.2026", "19/12/26", "1-2-2027"), to its key; "" for an
  // empty text and null for anything that is not a real date.
  function dateKey(text) {
    var t = str(text).trim();
    if (!t) return "";
    var m = /^(\d{1,2})\s*[./-]\s*(\d{1,2})\s*[./-]\s*(\d{2}|\d{4})$/.exec(t);
    if (!m) return null;
    var d = Number(m[1]);
    var mo = Number(m[2]);
    var y = m[3].length === 2 ? 2000 + Number(m[3]) : Number(m[3]);
    var probe = new Date(2000, 0, 1, 12);
    probe.setFullYear(y, mo - 1, d);
    if (probe.getFullYear() !== y || probe.getMonth() !== mo - 1 || probe.getDate() !== d) return null;
    var two = function (n) {
      return n < 10 ? "0" + n : String(n);
    };
    return String(y).padStart(4, "0") + "-" + two(mo) + "-" + two(d);
  }

  // The folder of a file path as the host's system wrote it (either kind of separator).
  function folderOf(path) {
    var p = str(path);
    var cut = Math.max(p.lastIndexOf("/"), p.lastIndexOf("\\"));
    return cut > 0 ? p.slice(0, cut) : cut === 0 ? p.slice(0, 1) : "";
  }

  // The address of the maker's site: the one the badge links to.
  function siteHome() {
    var a = document.querySelector(".sig a[href]");
    return a ? a.href : "";
  }

  document.addEventListener("click", function (e) {
    var t = e.target;
    if (!(t instanceof Element)) return;
    var closer = t.closest("[data-close]");
    if (closer) {
      close(closer.getAttribute("data-close"));
      return;
    }
    if (t.classList.contains("overlay")) {
      if (t.id !== "about") close(t.id);
      return;
    }
    var a = t.closest("a[href]");
    if (a && typeof a.href === "string" && a.href.indexOf("https://") === 0) {
      e.preventDefault();
      link(a.href);
    }
  });

  // Tab and Shift+Tab go round the top dialog's controls and never leave it.
  function trap(e, box) {
    var list = controls(box);
    if (!list.length) {
      e.preventDefault();
      return;
    }
    var at = list.indexOf(document.activeElement);
    var to = -1;
    if (e.shiftKey && at <= 0) to = list.length - 1;
    else if (!e.shiftKey && (at < 0 || at === list.length - 1)) to = 0;
    if (to >= 0) {
      e.preventDefault();
      list[to].focus();
    }
  }

  document.addEventListener("keydown", function (e) {
    if (e.key === "Tab" && !e.altKey && !e.ctrlKey && !e.metaKey) {
      var box = topDialog();
      if (box && !$("toast").contains(document.activeElement)) trap(e, box);
      return;
    }
    if (e.key !== "Escape") return;
    var top = topDialog();
    if (top && !(top.id === "about" && !$("firstRun").hidden)) {
      close(top.id);
      e.preventDefault();
    } else if (!$("toast").hidden) {
      hideToast();
    }
  });

  // The sticky header's height, as room the keyboard's scrolling keeps free at the top.
  var head = document.querySelector(".top");
  if (head) {
    var headRoom = function () {
      var stuck = getComputedStyle(head).position === "sticky";
      document.documentElement.style.setProperty("--head", stuck ? head.offsetHeight + 8 + "px" : "0px");
    };
    headRoom();
    if (typeof ResizeObserver === "function") new ResizeObserver(headRoom).observe(head);
    window.addEventListener("resize", headRoom);
  }

  // A tall control (a long description) is scrolled only as far as its caret when it takes the focus:
  // while the message strip shows, the whole control is brought clear of it.
  document.addEventListener("focusin", function (e) {
    var el = e.target;
    var strip = $("toast");
    if (strip.hidden || !(el instanceof Element) || el.closest(".overlay") || strip.contains(el)) return;
    // The strip moves off the control first; only where no place is free is the control scrolled clear.
    placeStrip();
    var r = el.getBoundingClientRect();
    var s = strip.getBoundingClientRect();
    if (r.bottom > s.top && r.top < s.bottom && r.left < s.right && s.left < r.right) el.scrollIntoView({ block: "nearest" });
  });

  window.addEventListener("scroll", replaceStrip, { passive: true, capture: true });
  window.addEventListener("resize", replaceStrip);
  $("toastX").addEventListener("click", hideToast);
  $("agree").addEventListener("change", function () {
    $("startBtn").disabled = !$("agree").checked;
  });
  $("updBtn").addEventListener("click", function () {
    checkUpdates(false);
  });
  $("siteBtn").addEventListener("click", function () {
    link(siteHome());
  });

  return {
    $: $,
    api: api,
    toast: toast,
    busy: busy,
    open: open,
    close: close,
    ask: ask,
    showAbout: showAbout,
    prompt: prompt,
    dateKey: dateKey,
    folderOf: folderOf,
    start: start
  };
})();
