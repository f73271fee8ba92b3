// One module of the studio script (src/page/studio/), run alone in a fresh context: its face, as the
// modules after it see it. What it names of other modules is given in `given`, or stays unnamed.
'use strict';
const fs = require('node:fs');
const path = require('node:path');
const vm = require('node:vm');

const STUDIO = path.join(__dirname, '..', '..', 'src', 'page', 'studio');

function pageModule(file, name, given = {}) {
  const source = fs.readFileSync(path.join(STUDIO, file), 'utf8');
  const ctx = vm.createContext(Object.assign({}, given));
  return vm.runInContext(source + '\n;' + name + ';', ctx, { filename: file });
}

module.exports = { pageModule };
