// Starts the real movra-studio for browser tests: headless (no display, so no window), in a home of its
// own, with a registry copied from a fixture folder, an empty captures folder, and the simulated radio
// when a folder of device captures is given. The program prints its address; the test reads it.
//
// `front: true` puts a small forwarding server before the program, so a test can stop the program and
// start it again while the page keeps one address (the program itself may get another port the second
// time). The forwarder names the program's own address in the Host header, and in the Origin header of
// the page's own requests, as the program demands.
'use strict';
const { spawn } = require('node:child_process');
const fs = require('node:fs');
const http = require('node:http');
const os = require('node:os');
const path = require('node:path');
const { DEADLINE_MS, launchBrowser, openPage } = require('./harness');

const ROOT = path.join(__dirname, '..', '..');
const PROGRAM = process.env.MOVRA_PROGRAM || path.join(ROOT, 'build', 'release', 'src', 'app', 'movra-studio');
const FIXTURES = path.join(ROOT, 'tests', 'fixtures');
const SEED_REGISTRY = path.join(ROOT, 'data', 'registry');

function copyFolder(from, to) {
  fs.cpSync(from, to, { recursive: true });
}

// Runs the program once; resolves with its address when it has printed it.
function runProgram({ home, registry, captures, devices, capture, demo, options = [] }) {
  const args = ['--registry', registry, '--captures', captures, ...options];
  if (capture) args.push('--capture', capture);
  if (demo) args.push('--demo');
  const env = { ...process.env, HOME: home, XDG_CONFIG_HOME: path.join(home, '.config') };
  delete env.DISPLAY;
  delete env.WAYLAND_DISPLAY;
  if (devices) env.MOVRA_SIMULATED_DEVICES = devices;
  else delete env.MOVRA_SIMULATED_DEVICES;
  const child = spawn(PROGRAM, args, { env, stdio: ['ignore', 'pipe', 'pipe'] });
  let out = '';
  let err = '';
  child.stderr.on('data', (chunk) => { err += chunk; });
  const exited = new Promise((resolve) => child.on('exit', (code, signal) => resolve({ code, signal })));
  const address = new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`the program printed no address in ${DEADLINE_MS / 1000} s: ` + err)), DEADLINE_MS);
    child.stdout.on('data', (chunk) => {
      out += chunk;
      const found = /serves on (http:\/\/127\.0\.0\.1:\d+)/.exec(out);
      if (found) {
        clearTimeout(timer);
        resolve(found[1]);
      }
    });
    exited.then(({ code, signal }) => {
      clearTimeout(timer);
      reject(new Error(`the program ended (${code ?? signal}) before it served: ${err}`));
    });
  });
  return { child, address, exited, stderr: () => err };
}

// A forwarding server on a port of its own to whichever program runs now; while none runs, every
// connection is dropped, as a stopped service's would be.
async function startFront() {
  const front = { target: null, sockets: new Set() };
  const server = http.createServer((req, res) => {
    if (!front.target) {
      req.socket.destroy();
      return;
    }
    const target = new URL(front.target);
    const upstream = http.request({
      host: target.hostname, port: target.port, method: req.method, path: req.url,
      // The page's own origin (its POSTs name it) becomes the program's, as the Host does.
      headers: { ...req.headers, host: target.host,
        ...(req.headers.origin === front.origin ? { origin: target.origin } : {}) },
    }, (answer) => {
      res.writeHead(answer.statusCode, answer.statusMessage, answer.headers);
      res.flushHeaders();
      answer.pipe(res);
      answer.on('error', () => res.destroy());
    });
    upstream.on('error', () => res.destroy());
    req.pipe(upstream);
  });
  server.on('connection', (socket) => {
    front.sockets.add(socket);
    socket.on('close', () => front.sockets.delete(socket));
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  front.origin = 'http://127.0.0.1:' + server.address().port;
  // Ends every connection, so the page sees its event stream break when the program stops.
  front.cut = () => { for (const s of front.sockets) s.destroy(); };
  front.close = () => new Promise((resolve) => { front.cut(); server.close(resolve); });
  return front;
}

// Starts the program. Options:
//   registry  a folder copied as the registry (default: the project's seed registry)
//   devices   a folder of device captures for the simulated radio (a name under tests/fixtures, or a path)
//   captures  files copied into the captures folder before the start
//   front     see above
//   capture   one of the `captures` files (its name) that the program opens at start
//   demo      started with --demo: the fleet beside the program is the devices in range and its
//             recordings are the demo's
//   options   further command-line options
// Gives { origin, home, registry, captures, stop(), kill(), restart({ fresh }), stderr() }.
async function startStudio({ registry = SEED_REGISTRY, devices, captures = [], front = false, capture, demo = false,
  options = [] } = {}) {
  const home = fs.mkdtempSync(path.join(os.tmpdir(), 'movra-e2e-'));
  const studio = {
    home,
    registry: path.join(home, 'registry'),
    captures: path.join(home, 'captures'),
  };
  copyFolder(registry, studio.registry);
  fs.mkdirSync(studio.captures, { recursive: true });
  for (const file of captures) fs.copyFileSync(file, path.join(studio.captures, path.basename(file)));
  const devicesFolder = devices && (path.isAbsolute(devices) ? devices : path.join(FIXTURES, devices));
  const door = front ? await startFront() : null;
  let run = null;

  studio.start = async () => {
    run = runProgram({
      home, registry: studio.registry, captures: studio.captures, devices: devicesFolder,
      capture: capture && path.join(studio.captures, capture), demo, options,
    });
    studio.address = await run.address;
    if (door) door.target = studio.address;
    studio.origin = door ? door.origin : studio.address;
    // The capture given at start is read while the program already answers: the tests begin once
    // it is open, as a user would see it.
    if (capture) {
      const deadline = Date.now() + DEADLINE_MS;
      for (;;) {
        const state = await (await fetch(studio.address + '/api/state')).json();
        if (state.session) break;
        if (Date.now() > deadline) throw new Error('the capture given at start was not opened: ' + run.stderr());
        await new Promise((resolve) => setTimeout(resolve, 20));
      }
    }
    return studio;
  };
  // Ends the program with the signal; resolves once it has ended.
  const end = async (signal) => {
    if (!run) return;
    const current = run;
    run = null;
    if (door) {
      door.target = null;
      door.cut();
    }
    current.child.kill(signal);
    return current.exited;
  };
  // SIGTERM, as a user's Ctrl-C would; SIGKILL, as a crash would.
  studio.stop = () => end('SIGTERM');
  studio.kill = () => end('SIGKILL');
  studio.restart = async () => {
    await studio.stop();
    return studio.start();
  };
  studio.stderr = () => (run ? run.stderr() : '');
  // Stops the program and the forwarder and removes the home.
  studio.close = async () => {
    await studio.stop();
    if (door) await door.close();
    fs.rmSync(home, { recursive: true, force: true });
  };
  // The service's JSON answer to a request, for checks beside the page.
  studio.api = async (route, body) => {
    const answer = await fetch(studio.address + route, body === undefined ? {} : {
      method: 'POST', headers: { 'content-type': 'application/json' }, body: JSON.stringify(body),
    });
    const text = await answer.text();
    let value;
    try { value = JSON.parse(text); } catch { value = text; }
    return { status: answer.status, value };
  };
  return studio.start();
}

// One browser for a test file; the programs and pages a test starts are closed after that test, so
// that no idle program competes with the next test on a small machine. `open` gives a page on a
// program with the browser's own event stream; the release feed is asked of the program itself,
// which has none, so no test reaches outside this machine. `track` takes a context a test made by
// hand, to be closed with the rest.
function programSuite() {
  const { before, after, afterEach } = require('node:test');
  const programs = [];
  const contexts = [];
  const suite = {};
  before(async () => {
    suite.browser = await launchBrowser();
  });
  afterEach(async () => {
    while (contexts.length) await contexts.pop().close().catch(() => {});
    while (programs.length) await programs.pop().close();
  });
  after(async () => {
    await suite.browser.close();
  });
  suite.start = async (options) => {
    const studio = await startStudio(options);
    programs.push(studio);
    return studio;
  };
  suite.track = (context) => {
    contexts.push(context);
    return context;
  };
  // `options.query` is added to the address after the feed's; the rest goes to openPage.
  suite.open = async (studio, options = {}) => {
    const query = '?updates=' + encodeURIComponent(studio.origin + '/no-feed.json') + (options.query || '');
    const { context, page } = await openPage(suite.browser, studio, { ...options, realEvents: true, query });
    suite.track(context);
    return page;
  };
  return suite;
}

module.exports = { startStudio, programSuite, PROGRAM, FIXTURES, SEED_REGISTRY };
