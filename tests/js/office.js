// Reading back the files the program saves for other programs: a Word file through LibreOffice
// (headless, with a profile of its own), a CSV file through Python's csv module and through
// LibreOffice Calc; and an Excel file that Calc writes from a CSV text.
'use strict';
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

// The text LibreOffice reads out of a Word file, converted to `format` ("txt" or "pdf", the PDF then
// read with pdftotext; "bbox" is the PDF's words with their boxes, pdftotext's -bbox page).
function officeText(file, format = 'txt') {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'ledgrove-office-'));
  try {
    const src = path.join(dir, 'in.docx');
    fs.copyFileSync(file, src);
    const r = spawnSync('soffice', [`-env:UserInstallation=file://${dir}/profile`, '--headless', '--norestore',
      '--convert-to', format === 'txt' ? 'txt:Text (encoded):UTF8' : 'pdf', '--outdir', dir, src],
    { env: { ...process.env, HOME: dir }, encoding: 'utf8', timeout: 240000 });
    const out = path.join(dir, 'in.' + (format === 'txt' ? 'txt' : 'pdf'));
    if (!fs.existsSync(out)) throw new Error('LibreOffice did not convert the file: ' + r.stdout + r.stderr);
    if (format === 'txt') return fs.readFileSync(out, 'utf8');
    const t = spawnSync('pdftotext', format === 'bbox' ? ['-bbox', out, '-'] : ['-enc', 'UTF-8', out, '-'], { encoding: 'utf8' });
    if (t.status !== 0) throw new Error('pdftotext failed: ' + t.stderr);
    return t.stdout;
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

// The records of a CSV file as Python's csv module reads them (UTF-8 with its byte-order mark), with
// `delimiter` between fields.
function csvRecords(file, delimiter = ',') {
  const py = 'import csv, json, sys\n'
    + 'with open(sys.argv[1], newline="", encoding="utf-8-sig") as f:\n'
    + '    print(json.dumps(list(csv.reader(f, delimiter=sys.argv[2], strict=True))))\n';
  const r = spawnSync('python3', ['-c', py, file, delimiter], { encoding: 'utf8' });
  if (r.status !== 0) throw new Error('the CSV file did not read: ' + r.stderr);
  return JSON.parse(r.stdout);
}

// The rows LibreOffice Calc reads out of a CSV file (comma-separated, UTF-8), as it writes them again
// separated by tabs: its numbers in its own plain form, its texts as it took them.
function calcRecords(file) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'ledgrove-calc-'));
  try {
    const src = path.join(dir, 'in.csv');
    fs.copyFileSync(file, src);
    const r = spawnSync('soffice', [`-env:UserInstallation=file://${dir}/profile`, '--headless', '--norestore',
      '--infilter=CSV:44,34,76,1', '--convert-to', 'csv:Text - txt - csv (StarCalc):9,34,76,1',
      '--outdir', path.join(dir, 'out'), src], { env: { ...process.env, HOME: dir }, encoding: 'utf8', timeout: 240000 });
    const out = path.join(dir, 'out', 'in.csv');
    if (!fs.existsSync(out)) throw new Error('LibreOffice Calc did not read the file: ' + r.stdout + r.stderr);
    return csvRecords(out, '\t');
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

// An Excel file (.xlsx) at `out` that LibreOffice Calc writes from the rows of a CSV text
// (comma-separated, UTF-8), each field taken as Calc reads it.
function xlsxFrom(csv, out) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'ledgrove-calc-'));
  try {
    const src = path.join(dir, 'in.csv');
    fs.writeFileSync(src, csv);
    const r = spawnSync('soffice', [`-env:UserInstallation=file://${dir}/profile`, '--headless', '--norestore',
      '--infilter=CSV:44,34,76,1', '--convert-to', 'xlsx:Calc MS Excel 2007 XML', '--outdir', path.join(dir, 'out'), src],
    { env: { ...process.env, HOME: dir }, encoding: 'utf8', timeout: 240000 });
    const made = path.join(dir, 'out', 'in.xlsx');
    if (!fs.existsSync(made)) throw new Error('LibreOffice Calc did not write the file: ' + r.stdout + r.stderr);
    fs.copyFileSync(made, out);
    return out;
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

module.exports = { officeText, csvRecords, calcRecords, xlsxFrom };
