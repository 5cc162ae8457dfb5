// Runs axe-core in a page and gives its critical and serious findings, each as one readable line.
'use strict';
const fs = require('node:fs');
const path = require('node:path');

const SOURCE = fs.readFileSync(path.join(__dirname, '..', '..', 'node_modules', 'axe-core', 'axe.min.js'), 'utf8');

// `context` is what axe.run takes (a selector, or { include, exclude }); the whole document by default.
async function axeFaults(page, context) {
  if (!(await page.evaluate(() => typeof window.axe === 'object'))) await page.addScriptTag({ content: SOURCE });
  const found = await page.evaluate(async (ctx) => {
    const r = await window.axe.run(ctx || document, { resultTypes: ['violations'] });
    return r.violations.map((v) => ({
      id: v.id,
      impact: v.impact,
      nodes: v.nodes.map((n) => n.target.join(' ') + (n.any[0] && n.any[0].message ? ': ' + n.any[0].message : '')),
    }));
  }, context || null);
  return found.filter((v) => v.impact === 'critical' || v.impact === 'serious')
    .map((v) => `${v.id} (${v.impact}) at ${v.nodes.slice(0, 4).join(' | ')}`);
}

module.exports = { axeFaults };
