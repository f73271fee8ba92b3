// The studio script's modules as the build joins them (src/page/studio/modules.txt), each read for its
// face and its links: the one name it declares in the shared scope, the faces it names in its
// `/* global ... */` line, and the faces it uses. A module may use only the faces it names, each of a
// module joined before it (or the tester script's, which the page loads first), and only the members
// those faces have; ESLint's no-undef finds any other name that is neither a face it named nor the
// browser's.
'use strict';
const fs = require('node:fs');
const path = require('node:path');
const { Linter } = require('eslint');
const espree = require('espree');
const eslintScope = require('eslint-scope');

const STUDIO = path.join(__dirname, '..', '..', 'src', 'page', 'studio');

// The faces of the scripts the page loads before the studio script (index.html).
const BEFORE = ['Tester'];

// What the browser gives a classic script, of what the page uses; the language's own names (Map,
// JSON, ...) ESLint knows.
const BROWSER = ['Blob', 'CSS', 'EventSource', 'Node', 'ResizeObserver', 'URL', 'URLSearchParams', 'clearInterval',
  'clearTimeout', 'document', 'fetch', 'getComputedStyle', 'localStorage', 'location', 'navigator',
  'MutationObserver', 'requestAnimationFrame', 'setInterval', 'setTimeout', 'window'];

// The members of a module's face: the keys of the object its closure returns (an `Object.assign` of
// objects written in the closure counts each of them), or null when they cannot be read so.
function membersOf(ast) {
  const decl = ast.body.find((st) => st.type === 'VariableDeclaration' && st.declarations[0].init &&
    st.declarations[0].init.type === 'CallExpression');
  const fn = decl && decl.declarations[0].init.callee;
  if (!fn || !fn.body || fn.body.type !== 'BlockStatement') return null;
  const body = fn.body.body;
  const ret = body.find((st) => st.type === 'ReturnStatement');
  const objects = new Map();
  for (const st of body) {
    if (st.type !== 'VariableDeclaration') continue;
    for (const d of st.declarations) if (d.id.type === 'Identifier' && d.init && d.init.type === 'ObjectExpression') objects.set(d.id.name, d.init);
  }
  const keysOf = (node) => {
    if (node.type === 'Identifier' && objects.has(node.name)) return keysOf(objects.get(node.name));
    if (node.type === 'ObjectExpression') return node.properties.map((p) => p.key && (p.key.name || p.key.value));
    if (node.type === 'CallExpression' && node.arguments.length) return node.arguments.flatMap(keysOf);
    return [];
  };
  return ret && ret.argument ? new Set(keysOf(ret.argument)) : null;
}

// Each `Face.member` the module reads, with its line.
function membersUsed(ast, faces) {
  const found = [];
  const walk = (node) => {
    if (!node || typeof node.type !== 'string') return;
    if (node.type === 'MemberExpression' && !node.computed && node.object.type === 'Identifier' && faces.has(node.object.name)) {
      found.push([node.object.name, node.property.name, node.loc.start.line]);
    }
    for (const key of Object.keys(node)) {
      if (key === 'parent' || key === 'loc' || key === 'range') continue;
      const v = node[key];
      if (Array.isArray(v)) v.forEach(walk);
      else if (v && typeof v === 'object') walk(v);
    }
  };
  walk(ast);
  return found;
}

function moduleList() {
  return fs.readFileSync(path.join(STUDIO, 'modules.txt'), 'utf8').split('\n').filter((l) => l && !l.startsWith('#'));
}

// The faces a module names on its `/* global A, B */` line.
function named(source) {
  const line = /\/\*\s*global\s+([^*]*)\*\//.exec(source);
  return line ? line[1].split(',').map((n) => n.trim()).filter(Boolean) : [];
}

// Reads every module (or the `sources` given, by file name, in the listed order) and says what is wrong.
function readFaces(sources) {
  const files = moduleList();
  const text = (file) => (sources && sources[file] !== undefined ? sources[file]
    : fs.readFileSync(path.join(STUDIO, file), 'utf8'));
  const linter = new Linter({ configType: 'flat' });
  const globals = Object.fromEntries(BROWSER.map((n) => [n, 'readonly']));
  const modules = [];
  const problems = [];
  const faceOf = new Map(BEFORE.map((f) => [f, '(before the studio script)']));
  const members = new Map();
  for (const file of files) {
    const source = text(file);
    const ast = espree.parse(source, { ecmaVersion: 'latest', sourceType: 'script', range: true, loc: true });
    const top = eslintScope.analyze(ast, { ecmaVersion: 2022 }).globalScope;
    const declared = top.variables.filter((v) => v.defs.length).map((v) => v.name);
    const names = named(source);
    const used = [...new Set(top.through.map((r) => r.identifier.name).filter((n) => names.includes(n) || faceOf.has(n)))];
    for (const message of linter.verify(source, [{ languageOptions: { ecmaVersion: 'latest', sourceType: 'script', globals },
      rules: { 'no-undef': 'error' } }], { filename: file })) {
      problems.push(`${file}:${message.line}: ${message.message}`);
    }
    if (declared.length > 1) problems.push(`${file} declares ${declared.join(', ')}: a module declares one face`);
    for (const n of declared) if (faceOf.has(n)) problems.push(`${file} declares ${n}, which ${faceOf.get(n)} declares`);
    for (const n of names) {
      if (!faceOf.has(n)) problems.push(`${file} names ${n}, which no module joined before it declares`);
      if (!used.includes(n)) problems.push(`${file} names ${n} and does not use it`);
    }
    for (const [face, member, line] of membersUsed(ast, new Set(names.filter((n) => members.has(n))))) {
      if (!members.get(face).has(member)) problems.push(`${file}:${line}: ${face} has no member ${member}`);
    }
    for (const n of declared) faceOf.set(n, file);
    const own = membersOf(ast);
    if (declared.length === 1 && own) members.set(declared[0], own);
    modules.push({ file, face: declared[0] || null, named: names, used });
  }
  return { modules, problems };
}

module.exports = { readFaces, moduleList, STUDIO };
