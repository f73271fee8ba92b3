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

  // The session's draft text: the state carries only its number, and the text is asked for when the
  // number changes (a text asked later may be of a newer draft: the session then says so).
  let draft = { version: null, text: null };
  async function withDraft(state) {
    const s = state && state.session;
    if (!s) return state;
    if (s.draft_version !== null && s.draft_version !== draft.version) {
      const answer = await Service.draft();
      draft = { version: answer.draft_version, text: answer.draft };
    }
    s.draft = s.draft_version === null ? null : draft.text;
    if (s.draft_version !== null) s.draft_version = draft.version;
    return state;
  }

  // The service's state, taken.
  const fetchState = counted(async () => {
    const asked = State.askState();
    return State.dispatch({ type: 'state', state: await withDraft(await Service.state()), asked });
  });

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
    let capture;
    try {
      capture = await Service.capture();
    } finally {
      catchers.delete(caught);
    }
    State.dispatch({ type: 'capture', capture });
    for (const m of caught) State.dispatch(m);
    if (S.capture.packets.length) {
      const source = State.toolsKey();
      let similar = null;
      try {
        similar = await Service.similar();
      } catch (e) {
        similar = null;
      }
      // said of the source it was asked for only: another may be open by now
      if (State.toolsKey() === source) State.dispatch({ type: 'similar', similar });
    }
  }

  // The state, the capture and the recordings, drawn together once all are in.
  const reload = counted(() => State.together(async () => {
    await fetchState();
    try {
      await loadCapture();
    } catch (e) {
      State.dispatch({ type: 'capture', capture: null });
    }
    let captures = [];
    try {
      captures = await Service.captures();
    } catch (e) {
      captures = [];
    }
    State.dispatch({ type: 'captures', captures });
    // Map's work on the source now open comes back, or is offered, before the view is drawn.
    sourceLoaded();
  }));

  // The stream broke: when the state cannot be read either, the service is not running (the stream
  // alone may break while it runs). Asked again with each of the browser's tries to reopen the stream.
  let asking = false;
  async function askIfRunning() {
    if (asking) return;
    asking = true;
    try {
      await Service.state();
      // it answers again, though the stream may not have come back yet
      if (S.serviceGone) State.set({ serviceGone: false });
    } catch (e) {
      if (S.serviceLost) State.set({ serviceGone: true });
    } finally {
      asking = false;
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

  return { loadsUnderWay, loadState, reload, connectEvents, onEvent, whenSourceLoaded };
})();
