#!/usr/bin/env node
// Redraw times of the page over a one-hour recording at 4 Hz (14400 packets), run by hand:
//   node bench/page/map_redraw.js            (after building build/release; MOVRA_PROGRAM names another)
// It starts the program and Debian's chromium as the page's tests do, opens the hour on Map with a
// table of two fields and a flag byte's bits shown, and times in the page a move of the time cursor:
// on Map (grid, timeline, bits, marks, chart) and on Live (its chart of both fields, 28800 points).
// Each move is to another moment; batches a few frames apart follow rounds that warm the script
// engine up.
// Reported: the lower quartile and the least of 42 redraws, the page's own work alone and with the
// drawing the browser then does (read back from the canvas). A busy machine only adds time: pin it
// (taskset -c 2,3 node bench/page/map_redraw.js) and compare two builds in the same sitting.
//
// Unlike a test, this reaches into the page's store: it dispatches the move itself and times the
// store's work (the event and the draws it makes), without the pointer's events around it.
'use strict';
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { launchBrowser, openPage, DEADLINE_MS } = require('../../tests/e2e/harness');
const { startStudio } = require('../../tests/e2e/studio');
const { hourCapture, mapTheHour } = require('../../tests/support/hour_capture');

const until = (page, fn, arg) => page.waitForFunction(fn, arg, { timeout: DEADLINE_MS });
const button = (page, name) => page.locator('#main button', { hasText: name }).first();

// [lower quartile, least] of each of the page's work and that work with the browser's drawing, and
// the points the charts on screen hold.
async function timing(page) {
  const samples = [[], []];
  let lines;
  for (let batch = 0; batch < 6; batch++) {
    const [own, drawn, counts] = await page.evaluate(async (first) => {
      // A move of the time cursor, drawn by the store at the end of the task, as a drag along the
      // timeline does: what reads the cursor (the grid, the timeline, the bits, the charts) drawn again.
      const run = async (read) => {
        const times = [];
        for (let k = first ? -5 : 0; k < 7; k++) {
          const start = performance.now();
          State.dispatch({ type: 'cursorMoved', t: k % 2 ? null : 60000 * (k + 3) });
          // (the store's draw was queued first: it has run once this resolves)
          await Promise.resolve();
          if (read) for (const c of studioTest.charts()) c.canvas.getContext('2d').getImageData(0, 0, 1, 1);
          if (k >= 0) times.push(performance.now() - start);
        }
        return times;
      };
      return [await run(false), await run(true), studioTest.charts().map((c) => c.lines.reduce((n, l) => n + l.points, 0))];
    }, batch === 0);
    samples[0].push(...own);
    samples[1].push(...drawn);
    lines = counts;
    await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
  }
  const figures = (xs) => {
    xs.sort((a, b) => a - b);
    return [xs[Math.floor(xs.length / 4)], xs[0]];
  };
  return { own: figures(samples[0]), drawn: figures(samples[1]), points: lines };
}

async function main() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'movra-hour-'));
  const hour = hourCapture(dir);
  const studio = await startStudio({ captures: [hour], capture: path.basename(hour) });
  fs.rmSync(dir, { recursive: true, force: true });
  const browser = await launchBrowser();
  try {
    const { page } = await openPage(browser, studio, { storage: { 'movra-advanced': '1' }, realEvents: true,
      query: '?updates=' + encodeURIComponent(studio.origin + '/no-feed.json') });
    await until(page, () => document.querySelectorAll('#main [data-grid="select"] .byte').length === 10);
    await until(page, () => window.__sources.length === 1 && window.__sources[0].opens > 0);
    await mapTheHour(studio, page, until);

    const rows = [['Map', await timing(page)]];
    await page.click('#tabs button[data-tab="live"]');
    await until(page, () => document.querySelector('#main canvas.chart') !== null);
    await button(page, 'cadence').click();
    await until(page, () => studioTest.charts().some((c) => c.id === 'live' && c.lines.length === 2));
    rows.push(['Live', await timing(page)]);

    const ms = (x) => x.toFixed(2).padStart(7) + ' ms';
    console.log('one hour at 4 Hz, the time cursor moved: lower quartile / least of 42');
    console.log('                       page\'s work                with the browser\'s drawing    points drawn');
    for (const [what, t] of rows) {
      console.log(what.padEnd(20) + ms(t.own[0]) + ' / ' + ms(t.own[1]) + '    ' + ms(t.drawn[0]) + ' / ' + ms(t.drawn[1]) +
        '    ' + (t.points.join(' + ') || '–'));
    }
  } finally {
    await browser.close();
    await studio.close();
  }
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
