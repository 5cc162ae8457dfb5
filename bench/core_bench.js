// Benchmark of the model over a maximal work data (5,000 documents, about 40 MB of JSON): normalize, totals over
// every document, and one preview of a 200-line document. Prints figures only; run with `node bench/core_bench.js`.
'use strict';
const Core = require('../web/core.js');
const { filler } = require('./filler.js');

const DOCS = 5000;
const LINES = 52; // per document, so that the whole text comes to about 40 MB
const PAYS = 6;
const RUNS = 7;

const { rand, words } = filler();

function maximal() {
  const d = Core.blank();
  for (let i = 0; i < 3000; i++) d.clients.push(Core.client({ name: words(3), phone: '050-0000000', addr: words(4) }));
  for (let i = 0; i < 2000; i++) d.products.push(Core.product({ desc: words(5), unit: 'יח׳', price: Math.round(rand() * 1e5) / 100 }));
  for (let i = 0; i < DOCS; i++) {
    const o = Core.newDoc(d, i % 3 ? 'quote' : 'demand');
    o.client = d.clients[i % 3000].id;
    o.title = words(4);
    o.notes = words(20);
    o.disc = i % 4 ? 0 : 5;
    for (let j = 0; j < LINES; j++) {
      o.lines.push(Core.line({ desc: words(6), qty: 1 + (j % 5), unit: 'יח׳', price: Math.round(rand() * 1e6) / 100, disc: j % 7 ? 0 : 10 }));
    }
    if (o.type === 'demand') for (let j = 0; j < PAYS; j++) o.pays.push(Core.pay({ amt: Math.round(rand() * 1e5) / 100, note: words(2) }));
  }
  return d;
}

function median(xs) {
  const s = [...xs].sort((a, b) => a - b);
  return s[Math.floor(s.length / 2)];
}

function time(fn) {
  const xs = [];
  for (let i = 0; i < RUNS; i++) {
    const t0 = process.hrtime.bigint();
    fn();
    xs.push(Number(process.hrtime.bigint() - t0) / 1e6);
  }
  return median(xs);
}

const text = JSON.stringify(maximal());
const mb = Buffer.byteLength(text) / 1048576;
let parsed;
const parseMs = time(() => { parsed = JSON.parse(text); });
// normalize leaves its input alone, so every run reads the same parsed value.
let data;
const normMs = time(() => { data = Core.normalize(parsed); });
const totalsMs = time(() => { for (const o of data.docs) Core.totals(data, o); });
const big = Core.newDoc(data, 'demand');
for (let j = 0; j < 200; j++) big.lines.push(Core.line({ desc: words(12), qty: 2, price: 99.9, disc: j % 2 ? 0 : 5 }));
const previewMs = time(() => Core.preview(data, big));

const f = (n, digits) => n.toFixed(digits);
console.log(`work data: ${DOCS} documents, ${LINES} lines each, ${f(mb, 1)} MB of JSON`);
console.log(`JSON.parse            ${f(parseMs, 1)} ms per call`);
console.log(`normalize             ${f(normMs, 1)} ms per call, ${f((normMs * 1000) / DOCS, 1)} us per document, ${f(normMs / parseMs, 2)} x JSON.parse`);
console.log(`totals (all docs)     ${f(totalsMs, 1)} ms per pass, ${f((totalsMs * 1000) / DOCS, 2)} us per document`);
console.log(`preview (200 lines)   ${f(previewMs, 2)} ms per call`);
console.log(`median of ${RUNS} runs, node ${process.version}`);
