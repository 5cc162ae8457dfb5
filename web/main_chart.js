// The main page's income chart on the documents tab: the last 12 months, the amount demanded (or, for
// quotes, offered) and the amount received per month, as inline SVG with the figures on hover and in
// a table for screen readers. It follows the list's type filter.
(function () {
  "use strict";
  const $ = Base.$;
  const esc = Core.esc;
  const money = Core.money;
  const M = Main;

  const MONTHS = ['ינואר', 'פברואר', 'מרץ', 'אפריל', 'מאי', 'יוני', 'יולי', 'אוגוסט', 'ספטמבר', 'אוקטובר', 'נובמבר', 'דצמבר'];
  // The picture is drawn at the width it is shown at, so its text keeps its size in every window (drawn at a
  // fixed width and scaled down, a narrow or zoomed window had figures of 7 pixels).
  const H = 200;
  const AXIS = 70; // the figures of the scale, at the right
  const TOP = 12;
  const BASE = 160; // the zero line
  let W = 1600;
  let SLOT = (W - AXIS) / 12;
  let shownAt = 0;

  // The 12 months up to this one as YYYY-MM keys, oldest first.
  function months(today) {
    let y = Number(today.slice(0, 4));
    let m = Number(today.slice(5, 7));
    const out = [];
    for (let i = 0; i < 12; i++) {
      out.unshift(y + '-' + (m < 10 ? '0' : '') + m);
      if (--m === 0) {
        m = 12;
        y--;
      }
    }
    return out;
  }

  const monthName = (k) => MONTHS[Number(k.slice(5, 7)) - 1] + ' ' + k.slice(0, 4);

  // Per month: the totals of the documents of the filtered type by their date (payment demands when
  // no type is chosen; cancelled ones left out), and the payments on them by their date, in shekels. A
  // foreign document without a rate to shekels is left out of the bars and counted in `apart`.
  function series(d, type, keys) {
    const at = new Map(keys.map((k, i) => [k, i]));
    const asked = keys.map(() => Core.purse());
    const got = keys.map(() => Core.purse());
    const apart = new Set();
    for (const o of d.docs) {
      if (type && o.type !== type) continue;
      const unrated = Core.ils(o, 0) === null;
      if ((type || o.type === 'demand') && o.status !== 'cancel' && typeof o.date === 'string') {
        const i = at.get(o.date.slice(0, 7));
        if (i !== undefined) {
          Core.put(asked[i], o, M.sums(o).total);
          if (unrated) apart.add(o);
        }
      }
      for (const p of o.pays || []) {
        const i = typeof p.date === 'string' ? at.get(p.date.slice(0, 7)) : undefined;
        if (i === undefined) continue;
        Core.put(got[i], o, Number(p.amt) || 0);
        if (unrated) apart.add(o);
      }
    }
    const ils = (p) => p.agorot / 100;
    return { asked: asked.map(ils), got: got.map(ils), apart: apart.size };
  }

  // A round top for the scale: 1, 2, 2.5 or 5 times a power of ten.
  function niceTop(v) {
    if (!(v > 0)) return 1000;
    const p = Math.pow(10, Math.floor(Math.log10(v)));
    for (const m of [1, 2, 2.5, 5, 10]) if (m * p >= v) return m * p;
    return 10 * p;
  }

  const whole = new Intl.NumberFormat('he-IL', { maximumFractionDigits: 0 });

  function drawChart() {
    const box = $('dChart');
    const inner = box.clientWidth - (parseFloat(getComputedStyle(box).paddingLeft) || 0) - (parseFloat(getComputedStyle(box).paddingRight) || 0);
    W = inner > 0 ? Math.max(600, Math.round(inner)) : 1600;
    SLOT = (W - AXIS) / 12;
    const type = $('fT').value;
    const keys = months(Core.today());
    const s = series(M.D, type, keys);
    const askedLabel = type === 'quote' ? 'הוצע' : 'נדרש';
    const top = niceTop(Math.max(0, ...s.asked, ...s.got));
    const y = (v) => BASE - (Math.max(0, v) / top) * (BASE - TOP);
    let g = '';
    for (let i = 0; i <= 4; i++) {
      const v = (top / 4) * i;
      g += '<line class="gl" x1="0" x2="' + (W - AXIS) + '" y1="' + y(v) + '" y2="' + y(v) + '"/>'
        + '<text class="ax" x="' + (W - AXIS + 8) + '" y="' + (y(v) + 4) + '">' + esc(whole.format(v)) + '</text>';
    }
    const bar = Math.round(SLOT * 0.3);
    let rows = '';
    keys.forEach((k, i) => {
      // Right to left: the oldest month at the right, next to the scale.
      const x0 = W - AXIS - (i + 1) * SLOT;
      const mid = x0 + SLOT / 2;
      const a = s.asked[i];
      const r = s.got[i];
      const says = monthName(k) + ': ' + askedLabel + ' ' + money(a) + ', התקבל ' + money(r);
      g += '<g class="m" data-k="' + k + '" data-says="' + esc(says) + '"><title>' + esc(says) + '</title>'
        + '<rect class="hit" x="' + x0 + '" y="0" width="' + SLOT + '" height="' + H + '"/>'
        + '<rect class="a" x="' + (mid) + '" y="' + y(a) + '" width="' + bar + '" height="' + (BASE - y(a)) + '"/>'
        + '<rect class="b" x="' + (mid - bar) + '" y="' + y(r) + '" width="' + bar + '" height="' + (BASE - y(r)) + '"/>'
        + '<text class="mn" x="' + mid + '" y="' + (BASE + 18) + '">' + MONTHS[Number(k.slice(5, 7)) - 1] + '</text>'
        + (i === 0 || k.slice(5) === '01' ? '<text class="yr" x="' + mid + '" y="' + (BASE + 34) + '">' + k.slice(0, 4) + '</text>' : '')
        + '</g>';
      rows += '<tr><th scope="row">' + esc(monthName(k)) + '</th><td>' + money(a) + '</td><td>' + money(r) + '</td></tr>';
    });
    shownAt = box.clientWidth;
    $('dChart').innerHTML = '<div class="row"><h3 id="dChartT">📊 ' + (type === 'quote' ? 'הצעות מחיר' : 'הכנסות')
      + ' ב-12 החודשים האחרונים</h3><span class="mini key"><i class="a"></i>' + askedLabel + ' <i class="b"></i>התקבל</span>'
      + '<span class="mini" id="dChartV" aria-hidden="true"></span></div>'
      + (s.apart ? '<p class="mini" id="dChartA">' + esc(s.apart === 1 ? 'מסמך אחד במטבע חוץ בלי שער לשקל לא נכלל בגרף.'
        : s.apart + ' מסמכים במטבע חוץ בלי שער לשקל לא נכללו בגרף.') + '</p>' : '')
      + '<svg viewBox="0 0 ' + W + ' ' + H + '" aria-hidden="true" focusable="false">' + g + '</svg>'
      // A table does not shrink to the hidden box's size: the box around it clips it, or it lengthened the page.
      + '<div class="sr"><table><caption>' + (type === 'quote' ? 'הצעות מחיר' : 'הכנסות') + ' לפי חודש, 12 החודשים האחרונים</caption>'
      + '<thead><tr><th scope="col">חודש</th><th scope="col">' + askedLabel + '</th><th scope="col">התקבל</th></tr></thead>'
      + '<tbody>' + rows + '</tbody></table></div>';
  }

  // The month under the pointer shows its figures beside the title.
  $('dChart').addEventListener('mouseover', (e) => {
    const m = e.target.closest('g.m');
    if (m) $('dChartV').textContent = m.dataset.says;
  });
  $('dChart').addEventListener('mouseleave', () => {
    if ($('dChartV')) $('dChartV').textContent = '';
  });

  M.view('docs', drawChart);
  // A window made wider or narrower draws it again at its new width.
  let drawn = 0;
  window.addEventListener('resize', () => {
    if (drawn || M.current() !== 'docs') return;
    drawn = requestAnimationFrame(() => {
      drawn = 0;
      if (Math.round($('dChart').clientWidth) !== Math.round(shownAt)) drawChart();
    });
  });
  $('fT').addEventListener('change', drawChart);
  // A status chosen in the list may cancel a document, or bring one back.
  $('dRows').addEventListener('change', drawChart);
})();
