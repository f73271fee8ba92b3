// Devices' "Heard / min" as a person reads it: each advertisement counted once, whatever parts it
// carries, and the rate of a once-a-second device right from its first seconds.
'use strict';
const { test } = require('node:test');
const { DEADLINE_MS, until, expectRead } = require('./harness');
const { programSuite } = require('./studio');

const suite = programSuite();

test('"Heard / min" reads 60 for once-a-second demo devices, one whose adverts carry two parts included', async () => {
  const studio = await suite.start({ demo: true });
  const page = await suite.open(studio, { storage: { 'movra-advanced': '1' } });
  await until(page, () => document.querySelector('#chip').textContent.includes('radio:'));
  await page.click('#tabs button[data-tab="devices"]');
  await page.waitForFunction(() => studioTest.settled(), null, { timeout: DEADLINE_MS });
  // (the Trainer K4's adverts carry both a maker's data and a service's data; the Crank PM P3's one part)
  await expectRead(() => page.evaluate(() => {
    const heads = [...document.querySelectorAll('#main thead th')].map((th) => th.textContent.trim());
    const at = heads.indexOf('Heard / min');
    return ['Crank PM P3', 'Trainer K4'].map((name) => {
      const row = [...document.querySelectorAll('#main tbody tr')].find((tr) => tr.cells[0] && tr.cells[0].textContent.trim().startsWith(name));
      return name + ': ' + (row && at >= 0 ? row.cells[at].textContent.trim() : 'not listed');
    });
  }), ['Crank PM P3: 60', 'Trainer K4: 60']);
});
