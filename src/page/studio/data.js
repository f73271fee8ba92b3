// Values the state is made of that are never changed, only followed by the next: what an answer brings
// again that is equal to what is held stays the object held (`keep`), so that a part is changed exactly
// when its value is another object; and the capture's packets, a list that only grows (`Log`).

const Data = (() => {
  const own = (o, key) => Object.prototype.hasOwnProperty.call(o, key);
  const plain = (v) => v !== null && typeof v === 'object';

  // `now` (plain JSON data: objects, lists, strings, numbers, booleans, null), with every member equal
  // to the one `was` has at the same place kept as `was`'s own object: `was` itself when all is equal.
  // One walk over both, each member compared once.
  function keep(was, now) {
    if (was === now || !plain(was) || !plain(now) || Array.isArray(was) !== Array.isArray(now)) return now;
    if (Array.isArray(now)) {
      const out = now.map((item, k) => (k < was.length ? keep(was[k], item) : item));
      return out.length === was.length && out.every((item, k) => item === was[k]) ? was : out;
    }
    const out = {};
    let same = Object.keys(was).length === Object.keys(now).length;
    for (const key of Object.keys(now)) {
      out[key] = own(was, key) ? keep(was[key], now[key]) : now[key];
      if (!own(was, key) || out[key] !== was[key]) same = false;
    }
    return same ? was : out;
  }

  // A list that only grows, of which every state holds its own version: its length, over one array
  // the versions share. A version reads no item past its own length, so a packet added for the next
  // state is never seen by the last one, and adding one costs the same over an hour's packets as over
  // ten (a copy of the list at each of the tens of packets a second would not: a recording runs for
  // hours). Added to a version that is not the newest (or whose array is frozen), the list is copied
  // once and goes on from there. Read as a list is: `length`, `at`, its items in order, `some`,
  // `filter`, `map`, `slice`; written out as one.
  class Log {
    constructor(items, length) {
      this.items = items;
      this.length = length;
    }

    static of(items) {
      return new Log(Array.from(items || []), (items || []).length);
    }

    // The next version, with `item` at its end.
    with(item) {
      const shared = this.items.length === this.length && !Object.isFrozen(this.items);
      const items = shared ? this.items : this.items.slice(0, this.length);
      items.push(item);
      return new Log(items, this.length + 1);
    }

    at(k) {
      const i = k < 0 ? this.length + k : k;
      return i >= 0 && i < this.length ? this.items[i] : undefined;
    }

    slice(from, to) {
      const end = to === undefined ? this.length : to < 0 ? Math.max(0, this.length + to) : Math.min(to, this.length);
      return this.items.slice(from === undefined ? 0 : from < 0 ? Math.max(0, this.length + from) : from, end);
    }

    * [Symbol.iterator]() {
      for (let k = 0; k < this.length; k++) yield this.items[k];
    }

    some(fn) {
      for (let k = 0; k < this.length; k++) if (fn(this.items[k], k)) return true;
      return false;
    }

    filter(fn) {
      const out = [];
      for (let k = 0; k < this.length; k++) if (fn(this.items[k], k)) out.push(this.items[k]);
      return out;
    }

    map(fn) {
      const out = [];
      for (let k = 0; k < this.length; k++) out.push(fn(this.items[k], k));
      return out;
    }

    toJSON() {
      return this.slice();
    }
  }

  return { keep, Log };
})();
