// The CSV's cells: a spreadsheet that splits on ',' ';' or a tab, and honours quotes, reads each cell back
// whole, and none of them as a formula.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { pageModule } = require('../support/page_module');

const Table = pageModule('table.js', 'Table');

// [what is written, the cell in the file]
const CASES = [
  ['power=150', 'power=150'],
  ['', ''],
  ['felt "heavy", then easy', '"felt ""heavy"", then easy"'],
  ['two\nlines', '"two\nlines"'],
  ['a;b', '"a;b"'],
  ['a\tb', '"a\tb"'],
  ['a - b; c = d', '"a - b; c = d"'],
  ['x;=1+1', '"x;\'=1+1"'],
  ['x;+1+1', '"x;\'+1+1"'],
  ['x; -1', '"x; \'-1"'],
  ['x;  @SUM(A1)', '"x;  \'@SUM(A1)"'],
  ['x;"=1', '"x;""\'=1"'],
  ['x\t+1', '"x\t\'+1"'],
  ['x;\t=1', '"x;\t\'=1"'],
  ['two\n=lines', '"two\n\'=lines"'],
  ['a;b;=1;c;-2', '"a;b;\'=1;c;\'-2"'],
  ['=1+1', '\'=1+1'],
  ['+1', '\'+1'],
  ['-1', '\'-1'],
  [' -1', ' \'-1'],
  ['@SUM(A1)', '\'@SUM(A1)'],
  ['\t=1', '"\'\t\'=1"'],
  ['\r=1', '"\'\r\'=1"'],
  ['=1;2', '"\'=1;2"'],
  ['=HYPERLINK("x","y")', '"\'=HYPERLINK(""x"",""y"")"'],
];

// A file's text as a spreadsheet reads it with `sep` for its separator: rows at line breaks, cells at
// `sep`, and a quote heeded only where it opens a cell (inside one it is a character like any other).
function rows(text, sep) {
  const out = [];
  let row = [];
  let cell = '';
  let quoted = false;
  let opened = true;  // nothing of this cell read yet
  for (let k = 0; k < text.length; k++) {
    const c = text[k];
    if (quoted) {
      if (c === '"' && text[k + 1] === '"') { cell += '"'; k++; } else if (c === '"') quoted = false; else cell += c;
    } else if (c === '"' && opened) {
      quoted = true;
      opened = false;
    } else if (c === sep || c === '\n') {
      row.push(cell);
      cell = '';
      opened = true;
      if (c === '\n') { out.push(row); row = []; }
    } else {
      cell += c;
      opened = false;
    }
  }
  row.push(cell);
  out.push(row);
  return out;
}

// What the guards added, taken off again.
const unguard = (cell) => cell.replace(/^'(?=[=+\-@\t\r])/, '').replace(/(^|[;\t\r\n])([ \t\r\n"]*)'(?=[=+\-@])/g, '$1$2');

test('each cell is written as the table says', () => {
  for (const [text, cell] of CASES) assert.equal(Table.csvCell(text), cell, JSON.stringify(text));
});

test('the file read back by a spreadsheet splitting on , ; or a tab: no cell begins a formula', () => {
  for (const [text] of CASES) {
    const line = ['1.000', '', Table.csvCell(text)].join(',');
    const whole = rows(line, ',');
    assert.equal(whole.length, 1, JSON.stringify(text));
    assert.deepEqual(whole[0].slice(0, 2), ['1.000', ''], JSON.stringify(text));
    assert.equal(unguard(whole[0][2]), text, 'read back whole');
    for (const sep of [',', ';', '\t']) {
      for (const cell of rows(line, sep).flat())
        assert.ok(!/^[ \t\r"]*[=+\-@]/.test(cell), `${JSON.stringify(cell)} of ${JSON.stringify(text)} split on ${JSON.stringify(sep)}`);
    }
  }
});
