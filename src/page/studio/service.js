// The service: every call the page makes to it, the loads of its state and capture, and its event stream;
// also the outside addresses the page may send to.

const Remote = (() => {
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

  const STOPPED = 'Movra Studio has stopped. Start it again, then reload this page.';

  // The radio's own error is for the log; a person gets what to do.
  const RADIO_TROUBLE = 'Bluetooth cannot be used: check that the bluetooth service runs (systemctl status bluetooth), ' +
    'that the adapter is on (bluetoothctl power on) and that you are in the bluetooth group. Movra Studio tries again every 5 seconds.';

  // The radio's problem as a person reads it: a D-Bus error itself becomes what to do about it.
  function radioProblem() {
    const text = String(S.radio).replace(/^error:\s*/, '');
    return /^Bluetooth: |^could not start scanning|org\.freedesktop\.|org\.bluez\./.test(text) ? RADIO_TROUBLE : text;
  }

  async function api(path, body) {
    // The service's answers change from one moment to the next: none is taken from the browser's cache.
    const options = body === undefined ? { cache: 'no-store' } : {
      method: 'POST',
      headers: { 'content-type': 'application/json' },
      body: JSON.stringify(body),
    };
    const res = await fetch(path, options);
    let data;
    try {
      data = await res.json();
    } catch (e) {
      data = {};
    }
    if (res.ok) return data;
    const error = data && typeof data.error === 'string' ? data.error : '';
    if (error.includes('Choose a device') && session()) {
      // The service lost the session the page still shows: it was restarted.
      try {
        await reload();
      } finally {
        setTab('devices');
      }
      throw new Error(RESTARTED);
    }
    // A refusal by the HTTP framework has no JSON: its status line says why.
    throw new Error(error || res.statusText || String(res.status));
  }

  // Every call the page makes to the service, one function a route; views call these, not `api`.
  const Service = {
    state: () => api('/api/state'),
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
    note: (text) => api('/api/note', { text }),
    // A note is named by its time and text; withdrawn, it stays in the recording and nothing reads it.
    withdraw: (note) => api('/api/note/withdraw', { t: note.t, text: note.text }),
    restore: (note) => api('/api/note/restore', { t: note.t, text: note.text }),
    // `verdict` is empty for "right", or { wrong: true, console } for "wrong".
    confirm: (field, verdict) => api('/api/confirm', Object.assign({ field }, verdict)),
    write: (chr, hex) => api('/api/write', { chr, hex }),
    series: (stream, expr) => api('/api/series', { stream, expr }),
    // The bytes and bits each reading reads, and the design's rows after a packet.
    reads: (exprs) => api('/api/reads', { exprs }),
    designRows: (since) => api('/api/design/rows?' + new URLSearchParams({ since: String(since) })),
    solve: (stream) => api('/api/solve', { stream }),
    design: (body) => api('/api/table/design', body),
    check: (yaml) => api('/api/table/check', { yaml }),
    save: (yaml, overwrite) => api('/api/save', { yaml, overwrite }),
    field: (body) => api('/api/field', body),
    // Addresses not read as one JSON answer: the event stream, the capture file's own text, and
    // the download links.
    EVENTS: '/api/events',
    CAPTURE_FILE: '/api/capture/file',
    captureFile: () => fetch(Service.CAPTURE_FILE, { cache: 'no-store' }),
    download: (name) => '/api/captures/download?' + new URLSearchParams({ name }),
  };

  const toggleWithdrawn = guard(async (note) => {
    if (note.withdrawn) {
      await Service.restore(note);
      toast('Restored: ' + note.text);
    } else {
      await Service.withdraw(note);
      toast('Withdrawn: ' + note.text + '. It stays in the recording; nothing reads it now.');
    }
  });

  // How many loads are under way: the tests' hook waits until none is.
  let loads = 0;
  const counted = (load) => async (...args) => {
    loads += 1;
    try {
      return await load(...args);
    } finally {
      loads -= 1;
    }
  };
  const loadsUnderWay = () => loads;

  const loadState = counted(async () => {
    apply({ type: 'state', state: await Service.state() });
  });


  async function loadCapture() {
    if (!session()) {
      apply({ type: 'capture', capture: null });
      Tester.rebuild(null);
      return;
    }
    apply({ type: 'capture', capture: await Service.capture() });
    Tester.rebuild(S.capture);
    if (S.capture.packets.length) {
      let similar = null;
      try {
        similar = await Service.similar();
      } catch (e) {
        similar = null;
      }
      apply({ type: 'similar', similar });
    }
  }

  const reload = counted(async () => {
    await loadState();
    try {
      await loadCapture();
    } catch (e) {
      apply({ type: 'capture', capture: null });
    }
    let captures = [];
    try {
      captures = await Service.captures();
    } catch (e) {
      captures = [];
    }
    apply({ type: 'captures', captures });
    // Map's work on the source now open comes back, or is offered, before the view is drawn.
    settleWork();
    render();
  });

  function connectEvents() {
    const events = new EventSource(Service.EVENTS);
    let opened = false;
    events.onerror = () => {
      apply({ type: 'stream', lost: true });
      renderLive();
    };
    events.onopen = guard(async () => {
      apply({ type: 'stream', lost: false });
      if (!opened) {
        opened = true;
        return;
      }
      // Every later open follows a break: the service may have been restarted.
      const had = !!session();
      await reload();
      if (had && !session()) {
        toast(RESTARTED, true);
        setTab('devices');
      }
    });
    events.onmessage = guard(async (e) => {
      await onEvent(JSON.parse(e.data));
    });
    return events;
  }

  // An event of the service: the state takes it through `apply`, the tester its packets and writes, and
  // what changed is redrawn; an event after which the page cannot know the state reloads it first.
  async function onEvent(m) {
    const before = S.radio;
    const changed = apply(m);
    switch (m.type) {
      case 'packet':
        if (m.stream !== 'adv') Tester.onPacket(m.t, m.stream, m.hex);
        break;
      case 'tx':
        Tester.onTx(m);
        if (m.error) toast(m.error, true);
        break;
      case 'radio':
        // Said once when it begins, not again with each retry that ends the same way.
        if (String(m.status).startsWith('error') && m.status !== before) toast(radioProblem(), true);
        break;
      case 'recording':
        if (m.on) {
          // A recording restarted on the same source must not show the previous recording's packets.
          await loadState();
          await loadCapture();
          settleWork();
        } else {
          await loadState();
        }
        break;
      case 'session':
        await reload();
        return;
      case 'draft':
        await loadState();
        break;
      case 'connected':
        toast('Connected. Recording what it sends.');
        await reload();
        return;
      default:
        break;
    }
    redraw(changed);
  }


  return { loadsUnderWay, outsideAddress, safeAddress, SUBMIT, RELEASES, RESTARTED, STOPPED, radioProblem, api,
    Service, toggleWithdrawn, loadState, reload, connectEvents, onEvent };
})();
const { loadsUnderWay, outsideAddress, safeAddress, SUBMIT, RELEASES, RESTARTED, STOPPED, radioProblem, api,
  Service, toggleWithdrawn, loadState, reload, connectEvents, onEvent } = Remote;
