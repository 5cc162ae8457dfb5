// The main page's Word export: a document described as the host's Word request (headings, paragraphs,
// tables, pictures) with the same figures and parts as the printed page, saved through "/api/docx".
(function () {
  "use strict";
  const $ = Base.$;
  const M = Main;
  const { O, bad, fname, folder, where } = Main;

  const GREY = '535a72';
  const PALE = '8892ab';
  const WHITE = 'ffffff';
  const BOX = 'f5f7fb';
  const STRIPE = 'fafbfd';

  // Each line of a run keeps the direction of its first strong character (see Core.marked).
  const run = (text, more) => Object.assign({ text: Core.marked(String(text)) }, more);
  const para = (runs, more) => Object.assign({ t: 'p', runs }, more);
  const cell = (paras, shade) => (shade ? { paras, shade } : { paras });
  // A cell of one paragraph of one run.
  const cell1 = (text, more, shade) => cell([[run(text, more)]], shade);

  function joined(values) {
    return values.filter((v) => v).join(' · ');
  }

  // A picture run fitted into a box of w by h points, keeping its proportions. The host takes PNG and
  // JPEG only: any other kind of picture is drawn again as PNG first. Gives null for a picture that
  // does not load.
  function picture(url, boxW, boxH) {
    return new Promise((resolve) => {
      if (!url) {
        resolve(null);
        return;
      }
      const im = new Image();
      im.onload = () => {
        const w = im.naturalWidth;
        const h = im.naturalHeight;
        if (!w || !h) {
          resolve(null);
          return;
        }
        let src = url;
        if (!/^data:image\/(png|jpeg);base64,/.test(url)) {
          const cv = document.createElement('canvas');
          cv.width = w;
          cv.height = h;
          cv.getContext('2d').drawImage(im, 0, 0);
          src = cv.toDataURL('image/png');
        }
        const scale = Math.min(boxW / w, boxH / h, 1);
        resolve({ img: src, w: Math.max(1, Math.round(w * scale)), h: Math.max(1, Math.round(h * scale)) });
      };
      im.onerror = () => resolve(null);
      im.src = url;
    });
  }

  // The Word request of document `id` in work data `d`, read as every print job reads it.
  async function request(data, id) {
    const d = Core.normalize(JSON.parse(JSON.stringify(data)));
    const o = Core.byId(d.docs, id);
    if (!o) return null;
    const b = d.biz;
    const c = Core.byId(d.clients, o.client) || Core.client({ name: '' });
    const t = Core.totals(d, o);
    const quote = o.type !== 'demand';
    const theme = Core.THEMES[b.theme] || Core.THEMES.navy;
    const main = theme.main.slice(1);
    const accent = theme.accent.slice(1);
    // The document's own exemption, kept from when it was made, says what kind of dealer wrote it.
    const exempt = o.exempt === true;
    // The words of the document's language, as the printed page has them.
    const W = Core.WORDS[o.lang] || Core.WORDS.he;
    // Amounts in the document's currency, written as its language writes them.
    const money = (v) => Core.money(v, o.cur, o.lang);
    const dShow = W.date;
    const kind = exempt ? W.kind.patur : W.kind[b.kind] || '';
    const src = quote || !o.from ? null : Core.byId(d.docs, o.from);
    if (!Core.byId(d.clients, o.client)) c.name = W.client;
    const [logo, sig] = await Promise.all([picture(b.logo, 128, 62), picture(b.sig, 160, 45)]);
    const blocks = [];

    // The business block, the document's name, number and dates.
    if (logo) blocks.push(para([logo], { space: 4 }));
    const bz = [run(b.name || W.bizName, { b: true, size: 16, color: main })];
    for (const v of [b.owner, [b.bn || exempt ? kind : '', b.bn].filter((x) => x).join(' '), joined([b.addr, b.phone, b.email, b.web])]) {
      if (v) bz.push(run('\n' + v, { size: 10, color: GREY }));
    }
    blocks.push(para(bz, { space: 8 }));
    blocks.push({ t: 'h1', runs: [run(W.types[o.type], { color: main })] });
    const dt = [run(W.no + o.no, { b: true, size: 13, color: accent }), run('\n' + W.on + dShow(o.date), { size: 10 })];
    if (!quote) dt.unshift(run(W.notInvoice + '\n', { b: true, size: 10 }));
    if (o.until) dt.push(run('\n' + (quote ? W.valid : W.payBy) + dShow(o.until), { size: 10 }));
    if (src && src.type === 'quote') dt.push(run('\n' + W.after + src.no, { size: 10 }));
    blocks.push(para(dt, { space: 8 }));

    // The client block and the subject, as two shaded boxes side by side.
    const to = [[run(W.to, { size: 9, color: PALE })], [run(c.name, { b: true, size: 12 })]];
    for (const v of [c.contact, c.bn ? W.idNo + c.bn : '', joined([c.addr, c.phone, c.email])]) {
      if (v) to.push([run(v, { size: 10, color: GREY })]);
    }
    const boxes = [cell(to, BOX)];
    if (o.title) boxes.push(cell([[run(W.subject, { size: 9, color: PALE })], [run(o.title, { b: true, size: 12 })]], BOX));
    blocks.push({ t: 'table', rows: [boxes], widths: boxes.length > 1 ? [45, 55] : [100] });

    // The lines, under a shaded header row that repeats on every page.
    const lines = Core.shown(o);
    const withDisc = lines.some((l) => Number(l.disc) !== 0);
    const hd = (text) => cell1(text, { b: true, size: 10, color: WHITE }, main);
    const rows = [[hd('#'), hd(W.cols[0]), hd(W.cols[1]), hd(W.cols[2])].concat(withDisc ? [hd(W.cols[3])] : [], [hd(W.cols[4])])];
    lines.forEach((l, i) => {
      const shade = i % 2 ? STRIPE : '';
      const row = [cell1(i + 1, {}, shade), cell1(l.desc, {}, shade), cell1(l.qty + (l.unit ? ' ' + l.unit : ''), {}, shade),
        cell1(money(l.price), {}, shade)];
      if (withDisc) row.push(cell1(l.disc !== 0 ? l.disc + '%' : '', {}, shade));
      row.push(cell1(money(t.lines[i]), {}, shade));
      rows.push(row);
    });
    if (!lines.length) rows.push([cell1('', {}), cell1(W.noLines, { color: PALE })]);
    blocks.push({ t: 'table', rows, head: true, widths: withDisc ? [6, 40, 13, 15, 10, 16] : [6, 46, 14, 16, 18] });

    // The totals; the amount to pay (and the balance of a payment demand) shaded.
    const sums = [];
    const sum = (label, value, big) => sums.push(big
      ? [cell1(label, { b: true, color: WHITE }, main), cell1(value, { b: true, color: WHITE }, main)]
      : [cell1(label, {}), cell1(value, {})]);
    if (t.disc !== 0) {
      sum(W.gross, money(t.gross));
      sum(W.disc + o.disc + '%', money(-t.disc));
    }
    if (o.vat === 'incl' && t.rate !== 0) sums.push([cell1(W.incl, { size: 9 }), cell1('', {})]);
    else if (o.vat === 'zero' && !exempt) sums.push([cell1(W.zero, { size: 9 }), cell1('', {})]);
    // A dealer who charges VAT prints it, at 0% too; an exempt dealer has none to print.
    if (t.rate !== 0 || !exempt) {
      sum(W.base, money(t.base));
      sum(W.vat + Core.r2(t.rate * 100) + '%', money(t.vat));
    }
    sum(W.total, money(t.total), true);
    const ils = o.cur === 'ILS' ? null : Core.ils(o, t.total);
    if (ils !== null) sums.push([cell1(W.ils(o.fx, o.fxDate), { size: 9 }), cell1(Core.money(ils, 'ILS', o.lang), { size: 9 })]);
    if (!quote && t.paid !== 0) {
      sum(W.paid, money(t.paid));
      if (t.due < 0) sum(W.credit, money(-t.due), true);
      else sum(W.due, money(t.due), true);
    }
    blocks.push({ t: 'table', rows: sums, widths: [65, 35], keep: true });

    const section = (title, text) => {
      blocks.push({ t: 'h2', runs: [run(title, { color: main })] });
      blocks.push(para([run(text, { size: 10 })]));
    };
    if (o.notes) section(W.notes, o.notes);
    if (!quote && o.pays.length) {
      blocks.push({ t: 'h2', runs: [run(W.pays, { color: main })] });
      const ph = (text) => cell1(text, { b: true, size: 10 }, BOX);
      const pays = [[ph(W.payCols[0]), ph(W.payCols[1]), ph(W.payCols[2]), ph(W.payCols[3])]];
      for (const p of o.pays) pays.push([cell1(dShow(p.date), {}), cell1(W.pay[p.method], {}), cell1(p.note, {}), cell1(money(p.amt), {})]);
      blocks.push({ t: 'table', rows: pays, head: true, widths: [20, 25, 35, 20] });
    }
    if (!quote && b.bank) section(W.bank, b.bank);
    if (o.terms === true && b.terms) section(W.terms, b.terms);

    // Signatures: the client's approval line on a quote, the business's picture and name.
    if (quote) {
      blocks.push(para([run('______________________________', { color: GREY })], { space: 0 }));
      blocks.push(para([run(W.approve, { size: 10, color: GREY })], { space: 10 }));
    }
    if (sig) blocks.push(para([sig], { space: 2 }));
    else blocks.push(para([run('______________________________', { color: GREY })], { space: 0 }));
    blocks.push(para([run(b.owner || b.name, { size: 10, color: GREY })], { space: 12 }));

    const foot = (quote ? '' : W.notInvoice + '. ' + (exempt ? W.receipt.exempt : W.receipt.dealer) + ' ') + b.footer;
    if (foot.trim()) blocks.push(para([run(foot, { size: 8, color: PALE })], { align: 'center' }));

    return { title: W.types[o.type] + ' ' + o.no, credit: W.made, blocks, ltr: o.lang !== 'he' };
  }

  function word(o) {
    Base.busy('מכינים קובץ Word...');
    request(M.D, o.id).then((doc) => {
      if (!doc) throw new Error('המסמך לא נמצא.');
      return Base.api('/api/docx', { name: fname(o), doc });
    }).then((answer) => {
      Base.busy('');
      Base.toast(['קובץ ה-Word נשמר בתיקייה "', { path: where(answer) }, '" ונפתח.'], [{ label: '📁 לתיקייה', run: folder }]);
    }, (e) => {
      Base.busy('');
      bad(e);
    });
  }

  $('eDocx').addEventListener('click', () => {
    const o = O();
    if (o) word(o);
  });

  M.word = word;
})();
