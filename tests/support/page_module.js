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

// The tester module (src/page/tester.js, served apart from the studio script), fresh.
function testerModule() {
  const ctx = vm.createContext({});
  vm.runInContext(fs.readFileSync(path.join(STUDIO, '..', 'tester.js'), 'utf8') + '\n;this.Tester = Tester;', ctx, { filename: 'tester.js' });
  return ctx.Tester;
}

// The modules the store is made of, each fresh, by their faces (the reducer among them).
function storeParts() {
  const Formats = pageModule('formats.js', 'Formats');
  const Data = pageModule('data.js', 'Data');
  const Order = pageModule('order.js', 'Order');
  const Select = pageModule('select.js', 'Select', { Data });
  const Tester = testerModule();
  const Reducer = pageModule('reducer.js', 'Reducer', { Data, Formats, Order, Select, Tester });
  return { Formats, Data, Order, Select, Tester, Reducer };
}

// The store (state.js) with the modules it is made of, each fresh: `given` as for `pageModule`. It
// throws where one of its rules is broken, as the page under test does.
function storeModule(given = {}) {
  const { Order, Select, Reducer, Tester } = storeParts();
  return pageModule('state.js', 'State', Object.assign({ Order, Select, Reducer, Tester, studioRules: 'throw' }, given));
}

module.exports = { pageModule, storeModule, storeParts, testerModule };
