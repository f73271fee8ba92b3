// The studio script's modules and their links: each declares one face, names the faces it uses, and
// uses none it has not named nor one joined after it (scripts/page-faces lists them).
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { readFaces, STUDIO } = require('../support/page_faces');

const source = (file) => fs.readFileSync(path.join(STUDIO, file), 'utf8');

test('every module uses only the faces it names, each joined before it', () => {
  const { modules, problems } = readFaces();
  assert.deepEqual(problems, []);
  // the start declares nothing; every other module declares its face
  for (const m of modules) if (m.file !== 'start.js') assert.ok(m.face, m.file);
});

test('nothing of a module is spread into the shared scope', () => {
  for (const { file } of readFaces().modules) {
    assert.doesNotMatch(source(file), /^(const|let|var) \{[^}]*\} = [A-Z]\w*;/m, file);
  }
});

test('the check finds a face used unnamed, one joined later, one named unused, a member it lacks, a second name', () => {
  const map = source('map.js');
  const cases = [
    ['a face used and not named', { 'map.js': map.replace(/\/\* global ([^*]*)\*\//, (all, names) =>
      '/* global ' + names.split(',').map((n) => n.trim()).filter((n) => n !== 'Work').join(', ') + ' */') },
    /map\.js:\d+: 'Work' is not defined/],
    ['a face of a module joined later', { 'reading.js': source('reading.js').replace('/* global ', '/* global MapView, ')
      .replace('const Reading = (() => {', 'const Reading = (() => {\n  const later = () => MapView.viewMap();') },
    /reading\.js names MapView, which no module joined before it declares/],
    ['a face named and not used', { 'typed.js': source('typed.js').replace('/* global ', '/* global Service, ') },
    /typed\.js names Service and does not use it/],
    ['a second name in the shared scope', { 'typed.js': source('typed.js') + '\nconst { field } = Typed;\n' },
    /typed\.js declares Typed, field: a module declares one face/],
    ['a member the face does not have', { 'map.js': map.replace("State.dispatch({ type: 'fieldChosen', field: key })", 'Chrome.render()') },
    /map\.js:\d+: Chrome has no member render/],
    ['a name spread by hand into the shared scope and used', { 'table.js': source('table.js')
      .replace('const Table = (() => {', 'const Table = (() => {\n  const x = () => design();') },
    /table\.js:\d+: 'design' is not defined/],
  ];
  for (const [what, sources, want] of cases) {
    const { problems } = readFaces(sources);
    assert.ok(problems.some((p) => want.test(p)), what + ': ' + problems.join('; '));
  }
});
