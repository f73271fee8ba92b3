// Loading the service's state and capture, and its event stream: each answer and event goes through
// the store's `dispatch`, which draws what it changed.

/* global Chrome, Dom, Service, State */
const Load = (() => {
  const S = State.view;

  // What runs once a load has brought a source in (work.js: Map's work on it comes back or is offered).
  const loaded = [];
  function whenSourceLoaded(fn) {
    loaded.push(fn);
  }
  function sourceLoaded() {
    for (const fn of loaded) fn();
  }

  // What runs once the state has taken an event of the service (work.js: a device's work waiting for
  // a packet of its stream), as an action of its own after the event's dispatch.
  const takenEvents = [];
  function whenEventTaken(fn) {
    takenEvents.push(fn);
  }

  // The service's state, taken. It carries only the number of the session's draft: the text is asked
  // for when the number is not the one the store holds the text of (a text asked later may be of a
  // newer draft: the session then says so).
  async function stateWithDraft() {
    const state = await Service.state();
    const s = state && state.session;
    if (!s) return state;
    if (s.draft_version === null) {
      s.draft = null;
      return state;
    }
    const held = State.session();
    if (held && held.draft_version === s.draft_version && typeof held.draft === 'string') {
      s.draft = held.draft;
      return state;
    }
    const answer = await Service.draft();
    s.draft = answer.draft;
    s.draft_version = answer.draft_version;
    return state;
  }
  const fetchState = () => State.load('state', stateWithDraft, (state) => ({ state }));

  async function loadState() {
    return fetchState();
  }

  // The lines heard while the capture is asked for, one list for each answer awaited: the answer may
  // have been taken before some of them, so they are handed in again once it is held (the state keeps
  // only those the answer lacks), or they would be lost and every later packet shown one place early.
  const CAUGHT = new Set(['packet', 'note', 'confirm', 'withdrawn']);
  const catchers = new Set();

  async function loadCapture() {
    if (!State.session()) {
      State.dispatch({ type: 'capture', capture: null });
      return;
    }
    const caught = [];
    catchers.add(caught);
    let taken;
    try {
      // (the lines heard meanwhile handed in at once after it, before anything is drawn)
      taken = await State.load('capture', Service.capture, (capture) => ({ capture, caught }));
    } finally {
      catchers.delete(caught);
    }
    if (taken === null || !S.capture || !S.capture.packets.length) return;
    const source = State.toolsKey();
    // said of the source it was asked for only: another may be open by now
    await State.load('similar', () => Service.similar().catch(() => null), (similar) => ({ similar, source }));
  }

  // The state, the capture and the recordings, drawn together once all are in.
  const reload = () => State.together(async () => {
    await fetchState();
    try {
      await loadCapture();
    } catch (e) {
      State.dispatch({ type: 'capture', capture: null });
    }
    await loadCaptures().catch(() => State.dispatch({ type: 'captures', captures: [] }));
    // Map's work on the source now open comes back, or is offered, before the view is drawn.
    sourceLoaded();
  });

  // The list of recordings, asked again as one may have been made or sent since.
  function loadCaptures() {
    return State.load('captures', Service.captures, (captures) => ({ captures }));
  }

  // The stream broke: when the state cannot be read either, the service is not running (the stream
  // alone may break while it runs). Asked again with each of the browser's tries to reopen the stream.
  async function askIfRunning() {
    if (State.loading('running')) return;
    try {
      await State.load('running', Service.state, () => ({ running: true }));
    } catch (e) {
      State.dispatch({ type: 'running', running: false });
    }
  }

  function connectEvents() {
    const events = new EventSource(Service.EVENTS);
    let opened = false;
    events.onerror = () => {
      State.dispatch({ type: 'stream', lost: true });
      askIfRunning();
    };
    events.onopen = Dom.guard(async () => {
      State.dispatch({ type: 'stream', lost: false });
      if (!opened) {
        opened = true;
        return;
      }
      // Every later open follows a break: the service may have been restarted.
      const had = !!State.session();
      await reload();
      if (had && !State.session()) {
        Dom.toast(Service.RESTARTED, true);
        Chrome.setTab('devices');
      }
    });
    events.onmessage = Dom.guard(async (e) => {
      await onEvent(JSON.parse(e.data));
    });
    return events;
  }

  // An event of the service: the state takes it through `dispatch`, the tester its packets and writes;
  // an event after which the page cannot know the state loads it, drawn together with the event.
  async function onEvent(m) {
    if (CAUGHT.has(m.type)) for (const caught of catchers) caught.push(m);
    const before = S.radio;
    switch (m.type) {
      case 'recording':
        await State.together(async () => {
          State.dispatch(m);
          await fetchState();
          if (m.on) {
            // A recording restarted on the same source must not show the previous recording's packets.
            await loadCapture();
            sourceLoaded();
          }
        });
        return;
      case 'session':
        State.dispatch(m);
        await reload();
        return;
      case 'draft':
        await State.together(async () => {
          State.dispatch(m);
          await fetchState();
        });
        return;
      case 'connected':
        State.dispatch(m);
        Dom.toast('Connected. Recording what it sends.');
        await reload();
        return;
      default:
        State.dispatch(m);
        for (const fn of takenEvents) fn(m);
        break;
    }
    if (m.type === 'tx' && m.error) Dom.toast(m.error, true);
    // Said once when it begins, not again with each retry that ends the same way.
    if (m.type === 'radio' && String(m.status).startsWith('error') && m.status !== before) Dom.toast(Service.radioProblem(), true);
  }


  Service.whenLost(async () => {
    try {
      await reload();
    } finally {
      Chrome.setTab('devices');
    }
  });

  return { loadState, loadCaptures, reload, connectEvents, onEvent, whenSourceLoaded, whenEventTaken };
})();
