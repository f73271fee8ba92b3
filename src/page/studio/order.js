// The order of the service's answers and events: each ask of the page takes a number (the store's
// loader counts them), handed in with its answer, so that the state can tell an answer asked before
// another, or before an event, from one asked after it. The event stream and the answers travel apart:
// the state keeps the newer word. What tells them apart is a part of the state (`ledger`), followed by
// the reducer alone through the functions below, each giving the next ledger; each event comes with the
// number of asks made before it was taken (`asksSoFar`).

const Order = (() => {
  // The state is asked for by several loads at once (an event's, an action's), and the answers can
  // come back in another order: one asked before the answer taken last, or before a design the page
  // sent, would put back what is no longer so, and is dropped (`takenAsOf`).
  // Some parts come by events of their own, after which the page asks nothing: the radio's status, what
  // reads the device live (a table carried over, a registry read again), why the recording is not being
  // written. An answer asked before such an event was heard may have been taken before it, and does not
  // put the older word back (`heardAt`, `newer`).
  // A session announced by its event and not yet brought by an answer: the live values heard since are
  // its (`announced`). How many lines of each kind the capture's answer held (`held`, see `heldInAnswer`).
  function ledger() {
    return { takenAsOf: 0, heardAt: { radio: 0, source: 0, writeError: 0, session: 0 }, announced: false, held: null };
  }

  // Each function that changes the ledger `o` gives the next one, leaving `o` as it was.

  // The event `m` says `part` is heard now.
  function heard(o, part, m) {
    return Object.assign({}, o, { heardAt: Object.assign({}, o.heardAt, { [part]: m.asksSoFar }) });
  }

  // Whether the answer `m` was asked after `part` was last said by its own event (an answer without a
  // number is the newer word).
  const newer = (o, m, part) => m.asked === undefined || m.asked > o.heardAt[part];

  // A change the page sent (a design, by the event `m`): an answer asked before it would put back what it changed.
  function sent(o, m) {
    return Object.assign({}, o, { takenAsOf: m.asksSoFar + 1 });
  }

  // The ledger once the state's answer `m` is taken, or null when it is not: not when one asked after
  // it was taken already.
  function taken(o, m) {
    if (m.asked === undefined) return o;
    if (m.asked < o.takenAsOf) return null;
    return m.asked === o.takenAsOf ? o : Object.assign({}, o, { takenAsOf: m.asked });
  }

  // Another device or file was announced by its event `m`.
  function announce(o, m) {
    return Object.assign(heard(o, 'session', m), { announced: true });
  }

  // Whether the answer `m` is the first to bring the session announced (asked after the announcement);
  // once it is, the session announced is brought (`brought`).
  const brings = (o, m) => o.announced && newer(o, m, 'session');
  const brought = (o) => (o.announced ? Object.assign({}, o, { announced: false }) : o);

  // Whether the capture's answer already holds the line of an event at the moment `t` (`same` tells its
  // twin among the answer's lines of that moment). The event stream and the answer travel apart: a line
  // can come in the answer and again as an event, and one heard while the answer travelled is handed in
  // again once it is here (load.js). Lines come in time order, so one older than the answer's newest is
  // in it. A line added from an event after the answer is never compared. (How many lines of each kind
  // the answer held, by the capture made of it, `of` telling one capture from another as its lines
  // grow: `answered`.)
  function answered(o, capture, of) {
    return Object.assign({}, o, { held: { of, packets: capture.packets.length, notes: capture.notes.length, confirms: capture.confirms.length } });
  }
  function heldInAnswer(o, capture, of, kind, t, same) {
    const list = capture[kind];
    const count = o.held && o.held.of === of ? o.held[kind] : 0;
    const at = (x) => (Array.isArray(x) ? x[0] : x.t);
    if (!count || t > at(list.at(count - 1))) return false;
    if (t < at(list.at(count - 1))) return true;
    for (let k = count - 1; k >= 0 && at(list.at(k)) === t; k--) if (same(list.at(k))) return true;
    return false;
  }

  return { ledger, heard, newer, sent, taken, announce, brings, brought, answered, heldInAnswer };
})();
