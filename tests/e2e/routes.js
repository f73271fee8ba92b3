// The service's routes as its route table lists them, written at build into build/release/routes.json
// (MOVRA_ROUTES names another file): [{method, path, help, type}], type the content type of the page's
// fixed texts and null for the API's routes. The stand-in service and the origin test read them here,
// so a route added to the table reaches them without another list.
'use strict';
const fs = require('node:fs');
const path = require('node:path');

const FILE = process.env.MOVRA_ROUTES || path.join(__dirname, '..', '..', 'build', 'release', 'routes.json');

function load() {
  let text;
  try {
    text = fs.readFileSync(FILE, 'utf8');
  } catch (e) {
    throw new Error(`the route table is not there (${FILE}): build the target routes_json first`);
  }
  return JSON.parse(text);
}

const ROUTES = load();

module.exports = { ROUTES };
