// Loading the service's state and capture, and its event stream: each answer and event goes through
// `apply`, and what it changed is drawn.

/* global Chrome, Dom, Service, State */
const Load = (() => {
  const { S } = State;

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

  // The service's state, taken and not yet drawn: what changed.
  const fetchState = counted(async () => State.apply({ type: 'state', state: await Service.state() }));

  // The service's state, taken and drawn.
  async function loadState() {
    const changed = await fetchState();
    Chrome.redraw(changed);
    return changed;
  }

  // The lines heard while the capture is asked for, one list for each answer awaited: the answer may
  // have been taken before some of them, so they are handed in again once it is held (the state keeps
  // only those the answer lacks), or they would be lost and every later packet shown one place early.
  const CAUGHT = new Set(['packet', 'note', 'confirm', 'withdrawn']);
  const catchers = new Set();

  async function loadCapture() {
    if (!State.session()) {
      State.apply({ type: 'capture', capture: null });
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
    State.apply({ type: 'capture', capture });
    for (const m of caught) State.apply(m);
    if (S.capture.packets.length) {
      let similar = null;
      try {
        similar = await Service.similar();
      } catch (e) {
        similar = null;
      }
      State.apply({ type: 'similar', similar });
    }
  }

  const reload = counted(async () => {
    const changed = await fetchState();
    try {
      await loadCapture();
    } catch (e) {
      State.apply({ type: 'capture', capture: null });
    }
    let captures = [];
    try {
      captures = await Service.captures();
    } catch (e) {
      captures = [];
    }
    State.apply({ type: 'captures', captures });
    // Map's work on the source now open comes back, or is offered, before the view is drawn.
    sourceLoaded();
    Chrome.redraw(new Set([...changed, 'capture', 'captures']));
  });

  function connectEvents() {
    const events = new EventSource(Service.EVENTS);
    let opened = false;
    events.onerror = () => {
      Chrome.dispatch({ type: 'stream', lost: true });
    };
    events.onopen = Dom.guard(async () => {
      Chrome.dispatch({ type: 'stream', lost: false });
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

  // An event of the service: the state takes it through `apply`, the tester its packets and writes, and
  // what changed is redrawn; an event after which the page cannot know the state reloads it first.
  async function onEvent(m) {
    if (CAUGHT.has(m.type)) for (const caught of catchers) caught.push(m);
    const before = S.radio;
    const changed = State.apply(m);
    switch (m.type) {
      case 'tx':
        if (m.error) Dom.toast(m.error, true);
        break;
      case 'radio':
        // Said once when it begins, not again with each retry that ends the same way.
        if (String(m.status).startsWith('error') && m.status !== before) Dom.toast(Service.radioProblem(), true);
        break;
      case 'recording':
        if (m.on) {
          // A recording restarted on the same source must not show the previous recording's packets.
          for (const part of await fetchState()) changed.add(part);
          await loadCapture();
          changed.add('capture');
          sourceLoaded();
        } else {
          for (const part of await fetchState()) changed.add(part);
        }
        break;
      case 'session':
        await reload();
        return;
      case 'draft':
        await fetchState();
        break;
      case 'connected':
        Dom.toast('Connected. Recording what it sends.');
        await reload();
        return;
      default:
        break;
    }
    Chrome.redraw(changed);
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
