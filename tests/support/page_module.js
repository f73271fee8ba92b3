// One module of the studio script (src/page/studio/), run alone in a fresh context: its face, as the
// modules after it see it. The faces it names (its `/* global ... */` line) are those in `given`; one not
// given is a stand-in whose every member hands back what it is given (so `Dom.guard(handler)` is the
// handler, `Chrome.onChange(...)` does nothing that matters), enough for a module to load.
'use strict';
const fs = require('node:fs');
const path = require('node:path');
const vm = require('node:vm');

const STUDIO = path.join(__dirname, '..', '..', 'src', 'page', 'studio');

const standIn = () => new Proxy({}, { get: () => (x) => x });

function pageModule(file, name, given = {}) {
  const source = fs.readFileSync(path.join(STUDIO, file), 'utf8');
  const line = /\/\*\s*global\s+([^*]*)\*\//.exec(source);
  const faces = line ? line[1].split(',').map((n) => n.trim()).filter(Boolean) : [];
  const ctx = vm.createContext(Object.assign(Object.fromEntries(faces.map((f) => [f, standIn()])), given));
  return vm.runInContext(source + '\n;' + name + ';', ctx, { filename: file });
}

// The store (state.js) with the modules it is made of, each fresh: `given` as for `pageModule`.
function storeModule(given = {}) {
  const Formats = pageModule('formats.js', 'Formats');
  const Order = pageModule('order.js', 'Order');
  const Select = pageModule('select.js', 'Select');
  const Reducer = pageModule('reducer.js', 'Reducer', { Formats, Order });
  return pageModule('state.js', 'State', Object.assign({ Order, Select, Reducer, studioRules: 'throw' }, given));
}

module.exports = { pageModule, storeModule };
