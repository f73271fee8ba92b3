// A capture file of an hour at 4 Hz: 14400 packets of ten bytes on fff1, a note every five minutes.
// The page's tests open it to see everything drawn; bench/page/map_redraw*.js time its redraws.
'use strict';
const fs = require('node:fs');
const path = require('node:path');

// Writes the file into `dir`; gives its path.
function hourCapture(dir) {
  const file = path.join(dir, 'hour-h1-20261201-120000.capture.jsonl');
  const lines = [JSON.stringify({ type: 'header', format: 'movra-capture', version: 1, tool: 'movra studio 0.2.2', host: 'linux',
    started: '2026-12-01T12:00:00Z', device: { name: 'Hour H1', services: ['fff0'] },
    gatt: [{ uuid: 'fff0', characteristics: [{ uuid: 'fff1', properties: ['notify'] }] }] })];
  for (let k = 0; k < 14400; k++) {
    const power = 100 + Math.round(80 * Math.sin(k / 300)) + (k % 7);
    const bytes = [k & 1 ? 0x23 : 0x22, (k >> 4) & 255, power & 255, power >> 8, 80 + (k % 20), k & 255, (k >> 8) & 255, 0, 0, 7];
    lines.push(JSON.stringify({ type: 'packet', t: k * 250, kind: 'notify', chr: 'fff1',
      data: bytes.map((b) => b.toString(16).padStart(2, '0')).join('') }));
    if (k % 1200 === 600) lines.push(JSON.stringify({ type: 'note', t: k * 250 + 10, text: 'power=' + power, values: { power } }));
  }
  fs.writeFileSync(file, lines.join('\n') + '\n');
  return file;
}

// With the hour open in Map: maps power and cadence over the service's API, chooses byte 0 and reads
// it as power, waiting each time for what the page then shows (`until` waits on the page).
async function mapTheHour(studio, page, until) {
  await studio.api('/api/table/design', { stream: 'fff1', mappings: [{ field: 'power', expr: 'u16le[2]' }, { field: 'cadence', expr: 'u8[4]' }] });
  await until(page, () => document.querySelectorAll('#main .byte.mapped').length === 3);
  await page.click('#main .byte[title="position 0"]');
  await until(page, () => document.querySelectorAll('#main .bit').length === 8 && document.body.textContent.includes('14400 values'));
  await page.selectOption('#main select', 'power');
  await until(page, () => document.body.textContent.includes('14400 values'));
}

module.exports = { hourCapture, mapTheHour };
