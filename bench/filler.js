// Deterministic filler for the benchmarks' work data, so every run measures the same data.
'use strict';

const WORDS = ['צביעת', 'קירות', 'ותקרה', 'החלפת', 'ברז', 'מטבח', 'פירוק', 'התקנה', 'ארון', 'שעת', 'עבודה', 'חומרים'];

// A fresh sequence from the same seed: `rand` in [0, 1), `words(n)` n Hebrew words.
function filler() {
  let seed = 1;
  function rand() {
    seed = (seed * 1103515245 + 12345) % 2147483648;
    return seed / 2147483648;
  }
  const words = (n) => Array.from({ length: n }, () => WORDS[Math.floor(rand() * WORDS.length)]).join(' ');
  return { rand, words };
}

module.exports = { filler };
