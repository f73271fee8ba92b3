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
  ['x;=1+1', '"x;=1+1"'],
  ['x\t+1', '"x\t+1"'],
  ['=1+1', '\'=1+1'],
  ['+1', '\'+1'],
  ['-1', '\'-1'],
  ['@SUM(A1)', '\'@SUM(A1)'],
  ['\t=1', '"\'\t=1"'],
  ['\r=1', '"\'\r=1"'],
  ['=1;2', '"\'=1;2"'],
  ['=HYPERLINK("x","y")', '"\'=HYPERLINK(""x"",""y"")"'],
];

// A line split at `sep` outside quotes, quotes undone: how a spreadsheet reads it.
function split(line, sep) {
  const cells = [];
  let cell = '';
  let quoted = false;
  for (let k = 0; k < line.length; k++) {
    const c = line[k];
    if (quoted) {
      if (c === '"' && line[k + 1] === '"') { cell += '"'; k++; } else if (c === '"') quoted = false; else cell += c;
    } else if (c === '"') quoted = true;
    else if (c === sep) { cells.push(cell); cell = ''; } else cell += c;
  }
  cells.push(cell);
  return cells;
}

test('each cell is written as the table says', () => {
  for (const [text, cell] of CASES) assert.equal(Table.csvCell(text), cell, JSON.stringify(text));
});

test('the file read back by a spreadsheet splitting on , ; or a tab: no cell begins a formula', () => {
  for (const [text] of CASES) {
    const line = ['1.000', '', Table.csvCell(text)].join(',');
    assert.deepEqual(split(line, ',').slice(0, 2), ['1.000', ''], JSON.stringify(text));
    const back = split(line, ',')[2];
    assert.equal(back.replace(/^'(?=[=+\-@\t\r])/, ''), text, 'read back whole');
    for (const sep of [',', ';', '\t']) {
      for (const cell of split(line, sep))
        assert.ok(!/^[=+\-@]/.test(cell), `${JSON.stringify(cell)} of ${JSON.stringify(text)} split on ${JSON.stringify(sep)}`);
    }
  }
});
