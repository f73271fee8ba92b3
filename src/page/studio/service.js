// The service: every call the page makes to it, one function a route (`Service.choose(id)`), and what
// the page does when the service has lost its session; also the outside addresses the page may send to.

/* global Dom, State */
const Service = (() => {
  const S = State.view;

  // An address given in the page's query replaces a default only when it names this machine (which is
  // what tests need): a link with any other address could send recordings, or announce an update, from
  // anywhere.
  function outsideAddress(param, fallback) {
    const url = webAddress(new URLSearchParams(location.search).get(param));
    return url && LOOPBACK.includes(url.hostname) ? url.href : fallback;
  }

  const LOOPBACK = ['127.0.0.1', 'localhost', '[::1]'];

  // A text as an http or https address, or null.
  function webAddress(text) {
    if (typeof text !== 'string' || !text) return null;
    let url;
    try {
      url = new URL(text);
    } catch (e) {
      return null;
    }
    return url.protocol === 'https:' || url.protocol === 'http:' ? url : null;
  }

  // An outside web address (http or https), or null.
  function safeAddress(text) {
    const url = webAddress(text);
    return url ? url.href : null;
  }

  const SUBMIT = outsideAddress('submit', 'https://movra.org/api/studio/submissions');

  const RELEASES = outsideAddress('updates', 'https://movra.org/studio/latest.json');

  const RESTARTED = 'The Studio was restarted: choose the device again.';

  const STOPPED = 'Movra Studio is not running. Start it again: this page comes back by itself.';

  // A request that reached nothing: the browser's own words for it ("Failed to fetch") say nothing to a person.
  const NO_ANSWER = 'Movra Studio did not answer: it is not running. Start it again, then try once more.';

  // `fetch`, with a request that reached nothing said in words.
  async function reach(path, options) {
    try {
      return await fetch(path, options);
    } catch (e) {
      throw new Error(NO_ANSWER);
    }
  }

  // The radio's own error is for the log; a person gets what to do.
  const RADIO_TROUBLE = 'Bluetooth cannot be used: check that the bluetooth service runs (systemctl status bluetooth), ' +
    'that the adapter is on (bluetoothctl power on) and that you are in the bluetooth group. Movra Studio tries again every 5 seconds.';

  // The radio's problem as a person reads it: a D-Bus error itself becomes what to do about it.
  function radioProblem() {
    const text = String(S.radio).replace(/^error:\s*/, '');
    return /^Bluetooth: |^could not start scanning|org\.freedesktop\.|org\.bluez\./.test(text) ? RADIO_TROUBLE : text;
  }

  // What the page does when the service has lost the session it shows (load.js: load all again, show Devices).
  let lost = async () => {};
  function whenLost(fn) {
    lost = fn;
  }

  // A call of the page's own, counted by the store while it is in flight (the page is not settled).
  function api(path, body) {
    return State.request(() => call(path, body));
  }

  async function call(path, body) {
    // The service's answers change from one moment to the next: none is taken from the browser's cache.
    const options = body === undefined ? { cache: 'no-store' } : {
      method: 'POST',
      headers: { 'content-type': 'application/json' },
      body: JSON.stringify(body),
    };
    const res = await reach(path, options);
    let data;
    try {
      data = await res.json();
    } catch (e) {
      data = {};
    }
    if (res.ok) return data;
    const error = data && typeof data.error === 'string' ? data.error : '';
    if (error.includes('Choose a device') && State.session()) {
      // The service lost the session the page still shows: it was restarted.
      await lost();
      throw new Error(RESTARTED);
    }
    // A refusal by the HTTP framework has no JSON: its status line says why.
    throw new Error(error || res.statusText || String(res.status));
  }

  // Every call the page makes to the service, one function a route; views call these, not `api`.
  const routes = {
    state: () => api('/api/state'),
    draft: () => api('/api/draft'),
    capture: () => api('/api/capture'),
    captures: () => api('/api/captures'),
    similar: () => api('/api/similar'),
    // The session: a device in range, a capture file, or nothing.
    choose: (deviceId) => api('/api/session', { device_id: deviceId }),
    openCapture: (path) => api('/api/session', { capture: path }),
    closeSession: () => api('/api/session', {}),
    upload: (name, text) => api('/api/capture/upload', { name, text }),
    // `connect: true` also opens the device's link, for the tester's reads and writes.
    startRecording: (options) => api('/api/record/start', options || {}),
    stopRecording: () => api('/api/record/stop', {}),
    // `at`: the moment the display was read, in the recording's milliseconds (none: when the note comes).
    note: (text, at) => api('/api/note', typeof at === 'number' ? { text, at } : { text }),
    // A note is named by its time and text; withdrawn, it stays in the recording and nothing reads it.
    withdraw: (note) => api('/api/note/withdraw', { t: note.t, text: note.text }),
    restore: (note) => api('/api/note/restore', { t: note.t, text: note.text }),
    // `verdict` is empty for "right", or { wrong: true, console } for "wrong".
    confirm: (field, verdict) => api('/api/confirm', Object.assign({ field }, verdict)),
    write: (chr, hex) => api('/api/write', { chr, hex }),
    // `onlyWhen`: the packets read are only those it holds on (a field of one kind of message).
    series: (stream, expr, onlyWhen) => api('/api/series', onlyWhen ? { stream, expr, only_when: onlyWhen } : { stream, expr }),
    // The bytes and bits each reading reads, and the design's rows after a packet.
    reads: (exprs) => api('/api/reads', { exprs }),
    designRows: (since) => api('/api/design/rows?' + new URLSearchParams({ since: String(since) })),
    solve: (stream) => api('/api/solve', { stream }),
    // The readings of a run of bytes ({at, bytes}) or of bits of one byte ({at, lo, hi}), with their scales.
    readings: (run) => api('/api/readings', run),
    design: (body) => api('/api/table/design', body),
    check: (yaml) => api('/api/table/check', { yaml }),
    save: (yaml, overwrite) => api('/api/save', { yaml, overwrite }),
    field: (body) => api('/api/field', body),
    // Addresses not read as one JSON answer: the event stream, the capture file's own text, and
    // the download links.
    EVENTS: '/api/events',
    CAPTURE_FILE: '/api/capture/file',
    captureFile: () => reach(routes.CAPTURE_FILE, { cache: 'no-store' }),
    download: (name) => '/api/captures/download?' + new URLSearchParams({ name }),
  };

  const toggleWithdrawn = Dom.guard(async (note) => {
    if (note.withdrawn) {
      await routes.restore(note);
      Dom.toast('Restored: ' + note.text);
    } else {
      await routes.withdraw(note);
      Dom.toast('Withdrawn: ' + note.text + '. It stays in the recording; nothing reads it now.');
    }
  });

  return Object.assign({}, routes, { outsideAddress, safeAddress, SUBMIT, RELEASES, RESTARTED, STOPPED, NO_ANSWER, radioProblem,
    api, toggleWithdrawn, whenLost });
})();
