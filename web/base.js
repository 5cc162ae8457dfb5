var TOKEN = "__TOKEN__";
/* The window shell shared by every program window: host calls, messages, busy cover, dialogs,
   the about box with the first-run terms, the update check, announcements and the keep-alive. */
var Base = (function () {
  "use strict";

  var NO_ANSWER = "התוכנה לא עונה. אולי היא נסגרה? פתחו אותה שוב.";
  var FAILED = "משהו לא הצליח. נסו שוב.";
  var WAIT = "רגע...";

  var toastTimer = 0;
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

  function api(path, body) {
    var post = body !== undefined && body !== null;
    var init = {
      method: post ? "POST" : "GET",
      headers: { "X-Token": TOKEN, "Content-Type": "application/json" },
      cache: "no-store"
    };
    // A body may come as its JSON text already, in a blob (a save built a slice at a time).
    if (post) init.body = body instanceof Blob ? body : JSON.stringify(body);
    return fetch(path, init).then(function (res) {
      return res.text().then(function (text) {
        var data;
        try {
          data = JSON.parse(text);
        } catch (e) {
          data = {};
        }
        if (!res.ok) {
          var error = isObject(data) && typeof data.error === "string" && data.error ? data.error : FAILED;
          throw new Error(error);
        }
        return data;
      }, function () {
        throw new Error(NO_ANSWER);
      });
    }, function () {
      throw new Error(NO_ANSWER);
    });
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
    $("toast").hidden = true;
  }

  function toast(text, buttons, bad) {
    var strip = $("toast");
    var row = $("toastBtns");
    var list = Array.isArray(buttons) ? buttons : [];
    $("toastText").textContent = str(text);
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

  function open(id) {
    var box = $(id);
    if (!box) return;
    // A second open of a shown dialog would leave an entry that no close ever takes back.
    if (box.hidden) lastFocus.push(document.activeElement);
    box.hidden = false;
    var first = firstControl(box);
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
    var back = lastFocus.pop();
    if (back && typeof back.focus === "function" && back.isConnected) back.focus();
  }

  function ask(title, text, yes, run, alt) {
    var yesBtn = $("askYes");
    var altBtn = $("askAlt");
    $("askTitle").textContent = str(title);
    $("askText").textContent = str(text);
    yesBtn.textContent = yes ? str(yes) : "כן";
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
      altBtn.hidden = false;
    } else {
      altBtn.onclick = null;
      altBtn.hidden = true;
    }
    open("askDlg");
  }

  function showAbout(first) {
    $("firstRun").hidden = !first;
    $("aboutX").hidden = !!first;
    $("startBtn").disabled = !$("agree").checked;
    open("about");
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
    return api("/api/state").then(function (state) {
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

  document.addEventListener("keydown", function (e) {
    if (e.key !== "Escape") return;
    var shown = Array.prototype.filter.call(document.querySelectorAll(".overlay"), function (o) {
      return !o.hidden;
    });
    var top = shown[shown.length - 1];
    if (top && !(top.id === "about" && !$("firstRun").hidden)) {
      close(top.id);
      e.preventDefault();
    } else if (!$("toast").hidden) {
      hideToast();
    }
  });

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
    start: start
  };
})();
