// Map's redraws over a one-hour recording at 4 Hz, before and after a change of the page: the whole view
// (`render()`, also with the focus in the expression field, which the redraw keeps in place) and the chart's
// region alone. Run by hand, not by CI:
//   node bench/page/map_redraw_whole.js BEFORE_PAGE_DIR [AFTER_PAGE_DIR]
// Each directory is a `src/page` (say, of a checkout of the commit before; the second defaults to this
// checkout's); the program of this
// checkout (build/release) serves the service, and each page is given its own /studio.js. The two pages
// are timed in turns in the same run; the lower quartile of many redraws stands for the work itself (a
// busy machine only ever adds time). Figures are the page's own work, then with the browser's drawing
// read back from the canvas.
'use strict';
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { launchBrowser } = require('../../tests/e2e/harness');
const { startStudio } = require('../../tests/e2e/studio');
const { hourCapture } = require('../../tests/support/hour_capture');

const ROOT = path.join(__dirname, '..', '..');
if (!process.argv[2]) {
  console.error('usage: node bench/page/map_redraw_whole.js BEFORE_PAGE_DIR [AFTER_PAGE_DIR]');
  process.exit(2);
}
const dirs = [process.argv[2], process.argv[3] || path.join(ROOT, 'src', 'page')];

// The page's script as the program serves it: the modules of studio/modules.txt joined in order.
function script(dir) {
  const folder = path.join(dir, 'studio');
  const modules = fs.readFileSync(path.join(folder, 'modules.txt'), 'utf8').split('\n').filter((l) => l && !l.startsWith('#'));
  return modules.map((m) => fs.readFileSync(path.join(folder, m), 'utf8')).join('');
}

const until = (page, fn) => page.waitForFunction(fn, null, { timeout: 60000 });

async function openMap(browser, studio, text) {
  const context = await browser.newContext({ locale: 'en-GB', viewport: { width: 1280, height: 1100 } });
  const page = await context.newPage();
  await page.route('**/studio.js', (route) => route.fulfill({ contentType: 'text/javascript', body: text }));
  await page.addInitScript(() => localStorage.setItem('movra-advanced', '1'));
  await page.goto(studio.origin + '/?updates=' + encodeURIComponent(studio.origin + '/no-feed.json'));
  await until(page, () => document.querySelectorAll('#main [data-grid="select"] .byte').length === 10);
  await until(page, () => document.querySelectorAll('#main .byte.mapped').length === 3);
  await page.click('#main .byte[title="position 0"]');
  await until(page, () => document.querySelectorAll('#main .bit').length === 8 && document.body.textContent.includes('14400 values'));
  await page.selectOption('#main select', 'power');
  await until(page, () => document.body.textContent.includes('14400 values') && document.querySelector('#main canvas.chart'));
  return page;
}

// One batch of redraws of `what` on `page`: [own work, with the drawing read back], in ms each.
function batch(page, what, first) {
  return page.evaluate(([kind, warm]) => {
    const redraw = () => {
      if (kind === 'region') redrawChart();
      else render();
    };
    const field = document.querySelector('#main input.mono');
    if (kind === 'whole, typing') {
      field.focus();
      field.setSelectionRange(3, 3);
    } else if (document.activeElement) {
      document.activeElement.blur();
    }
    const run = (read) => {
      const times = [];
      for (let k = warm ? -5 : 0; k < 8; k++) {
        const start = performance.now();
        redraw();
        if (read) for (const c of document.querySelectorAll('#main canvas.chart')) c.getContext('2d').getImageData(0, 0, 1, 1);
        if (k >= 0) times.push(performance.now() - start);
      }
      return times;
    };
    const own = run(false);
    const drawn = run(true);
    if (kind === 'whole, typing') {
      const now = document.querySelector('#main input.mono');
      if (now !== document.activeElement || now.selectionStart !== 3) throw new Error('the redraw lost the field or its caret');
    }
    return [own, drawn];
  }, [what, first]);
}

async function main() {
  const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'movra-bench-hour-'));
  const hour = hourCapture(tmp);
  const studio = await startStudio({ captures: [hour], capture: path.basename(hour) });
  fs.rmSync(tmp, { recursive: true, force: true });
  const browser = await launchBrowser();
  try {
    await studio.api('/api/table/design', { stream: 'fff1', mappings: [{ field: 'power', expr: 'u16le[2]' }, { field: 'cadence', expr: 'u8[4]' }] });
    const pages = [];
    for (const dir of dirs) pages.push(await openMap(browser, studio, script(dir)));
    const kinds = ['whole', 'whole, typing', 'region'];
    const samples = pages.map(() => Object.fromEntries(kinds.map((k) => [k, [[], []]])));
    for (let round = 0; round < 12; round++) {
      for (const kind of kinds) {
        for (let p = 0; p < pages.length; p++) {
          const [own, drawn] = await batch(pages[p], kind, round === 0);
          samples[p][kind][0].push(...own);
          samples[p][kind][1].push(...drawn);
          await pages[p].evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
        }
      }
    }
    const quartile = (xs) => xs.slice().sort((a, b) => a - b)[Math.floor(xs.length / 4)];
    const ms = (x) => x.toFixed(2) + ' ms';
    console.log('Map, one hour at 4 Hz (14400 packets); lower quartile of ' + samples[0].whole[0].length + ' redraws each');
    console.log('page'.padEnd(8) + kinds.map((k) => k.padEnd(28)).join(''));
    pages.forEach((_, p) => {
      console.log(['before', 'after'][p].padEnd(8) + kinds.map((k) =>
        (ms(quartile(samples[p][k][0])) + ' / ' + ms(quartile(samples[p][k][1]))).padEnd(28)).join(''));
    });
    console.log('(page\'s own work / with the browser\'s drawing; ' + dirs.join(' vs ') + ')');
  } finally {
    await browser.close();
    await studio.close();
  }
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
