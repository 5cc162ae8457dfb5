// Tests of the date keys under a time zone with daylight saving time (Israel), where a day can be 23 or 25 hours long.
'use strict';
// Must be set before the first Date is made; the first test proves that it took effect.
process.env.TZ = 'Asia/Jerusalem';
const test = require('node:test');
const assert = require('node:assert/strict');
const Core = require('../../web/core.js');

test('the Israel time zone is in effect, with summer time from 29 March to 27 October 2024', () => {
  assert.equal(new Date(2024, 0, 15, 12).getTimezoneOffset(), -120);
  assert.equal(new Date(2024, 6, 15, 12).getTimezoneOffset(), -180);
  assert.equal(new Date(2024, 2, 29, 12).getTimezoneOffset(), -180);
  assert.equal(new Date(2024, 9, 27, 12).getTimezoneOffset(), -120);
});

test('addDays counts calendar days across month and year ends and daylight saving changes', () => {
  const cases = [
    ['2024-01-31', 1, '2024-02-01'],
    ['2024-02-28', 1, '2024-02-29'],
    ['2023-02-28', 1, '2023-03-01'],
    ['2024-04-30', 1, '2024-05-01'],
    ['2024-12-31', 1, '2025-01-01'],
    ['2024-03-01', -1, '2024-02-29'],
    ['2024-03-28', 1, '2024-03-29'],
    ['2024-03-29', 1, '2024-03-30'],
    ['2024-03-20', 30, '2024-04-19'],
    ['2024-10-26', 1, '2024-10-27'],
    ['2024-10-27', 1, '2024-10-28'],
    ['2024-10-20', 30, '2024-11-19'],
    ['2024-11-19', -30, '2024-10-20'],
    ['2024-06-15', 365, '2025-06-15'],
    ['2024-06-15', 0, '2024-06-15'],
    ['2024-06-15', '14', '2024-06-29'],
    ['2024-06-15', 'x', '2024-06-15'],
    ['0050-01-01', 1, '0050-01-02'],
    ['9999-12-31', 1, ''],
    ['2024-6-15', 1, ''],
    ['', 1, ''],
    [null, 1, ''],
  ];
  for (const [k, n, want] of cases) assert.equal(Core.addDays(k, n), want, `${k} + ${n}`);
});

test('addDays over every day of two years matches counting days one by one', () => {
  let k = '2023-12-25';
  for (let i = 1; i <= 730; i++) {
    const step = Core.addDays(k, 1);
    assert.equal(Core.addDays('2023-12-25', i), step, `day ${i}`);
    assert.equal(Core.addDays(step, -i), '2023-12-25');
    k = step;
  }
  assert.equal(k, '2025-12-24');
});

test('today is the local calendar date of the time zone', () => {
  const want = new Intl.DateTimeFormat('en-CA', { timeZone: 'Asia/Jerusalem' }).format(new Date());
  const got = Core.today();
  // The two reads may straddle midnight.
  assert.ok(got === want || got === Core.addDays(want, 1), got);
});
