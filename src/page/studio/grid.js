// The byte grid, the time cursor over the recording, the bits of one byte and the marks of mapped bytes:
// the tools Record and Map share, redrawn with every packet.

/* global Charts, Dom, Formats, Reading, State, Table */
const Grid = (() => {
  const { h } = Dom;
  const S = State.view;

  // Packets are decoded once each: the grid redraws with every packet, over a capture of up to an hour.
  const packetBytes = new WeakMap();

  function bytesOfPacket(p) {
    let bytes = packetBytes.get(p);
    if (!bytes) {
      bytes = Formats.bytesOf(p[2]);
      packetBytes.set(p, bytes);
    }
    return bytes;
  }

  function gridEl(selectable) {
    return h('div', { class: 'grid', 'data-grid': selectable ? 'select' : 'view' });
  }

  // Under a grid: the keys of the fields its numbered marks stand for.
  function marksKeyEl() {
    return h('p', { class: 'marks-key', 'data-marks-key': '', hidden: true });
  }

  // Arrows move between the boxes, Enter or Space selects, Shift with an arrow extends to the next box.
  function byteKey(e, i) {
    const grid = e.currentTarget.parentElement;
    const step = e.key === 'ArrowRight' ? 1 : e.key === 'ArrowLeft' ? -1 : 0;
    if (step) {
      e.preventDefault();
      const next = grid.children[i + step];
      if (!next || !next.classList.contains('byte')) return;
      if (e.shiftKey) {
        if (!(S.sel.length === 1 && S.sel[0] === i)) State.dispatch({ type: 'bytesChosen', sel: [i] });
        Reading.selectByte(i + step);
      }
      const box = document.querySelector('[data-focus="byte-' + (i + step) + '"]') || next;
      box.focus();
    } else if (e.key === 'Enter' || e.key === ' ') {
      e.preventDefault();
      Reading.selectByte(i);
    }
  }

  // A box to choose is an option of the grid's list, selected or not; one only shown is an item of it.
  function byteBox(i, selectable) {
    return h('div', { class: 'byte', title: 'position ' + i, onclick: selectable ? () => Reading.selectByte(i) : null,
      role: selectable ? 'option' : 'listitem', 'aria-selected': selectable ? 'false' : null,
      tabindex: selectable ? '0' : null, 'data-focus': selectable ? 'byte-' + i : null,
      onkeydown: selectable ? (e) => byteKey(e, i) : null },
      h('i', null, String(i)), h('span', { class: 'h' }), h('span', { class: 'd' }),
      h('canvas', { width: 80, height: 32 }));
  }

  function fillGrid(grid) {
    const packets = grid.dataset.grid === 'select' ? readPackets(cursorPackets()) : cursorPackets();
    const n = packets.length;
    if (!n) {
      // a cursor before the first packet of a stream that has packets is not an empty recording
      const say = State.streamPackets().length ? 'Before the first packet: move along the timeline.' : 'No packets yet.';
      if (grid.textContent !== say) grid.replaceChildren(h('span', { class: 'muted' }, say));
      listRole(grid, null);
      return;
    }
    const last = bytesOfPacket(packets[n - 1]);
    const prev = n > 1 ? bytesOfPacket(packets[n - 2]) : last;
    const recent = packets.slice(-150).map(bytesOfPacket);
    const distinct = last.map(() => new Set());
    const step = Math.max(1, Math.floor(n / 1500));
    for (let k = 0; k < n; k += step) {
      const bytes = bytesOfPacket(packets[k]);
      const reach = Math.min(bytes.length, last.length);
      for (let i = 0; i < reach; i++) distinct[i].add(bytes[i]);
    }
    const selectable = grid.dataset.grid === 'select';
    const first = grid.firstElementChild;
    if (grid.children.length !== last.length || !first || !first.classList.contains('byte')) {
      grid.replaceChildren(...last.map((_, i) => byteBox(i, selectable)));
    }
    listRole(grid, selectable);
    const accent = Dom.cssColor('--accent');
    last.forEach((value, i) => {
      const box = grid.children[i];
      const hex = value.toString(16).padStart(2, '0');
      const [, hexEl, decEl, canvas] = box.children;
      if (hexEl.textContent !== hex) hexEl.textContent = hex;
      if (decEl.textContent !== String(value)) decEl.textContent = String(value);
      const d = distinct[i].size;
      box.style.setProperty('--heat', (d ? Math.min(0.28, Math.log2(d) * 0.04) : 0).toFixed(3));
      box.classList.toggle('flash', value !== prev[i]);
      box.classList.toggle('sel', selectable && S.sel.includes(i));
      if (selectable) setState(box, 'aria-selected', S.sel.includes(i));
      spark(canvas, recent.map((b) => b[i]), accent);
    });
  }

  // The grid is a list while it holds boxes (one to choose from: several at once), and says what it holds.
  function listRole(grid, selectable) {
    if (selectable === null) {
      for (const a of ['role', 'aria-multiselectable', 'aria-label']) grid.removeAttribute(a);
      return;
    }
    if (grid.getAttribute('role')) return;
    grid.setAttribute('role', selectable ? 'listbox' : 'list');
    if (selectable) grid.setAttribute('aria-multiselectable', 'true');
    grid.setAttribute('aria-label', selectable ? 'The bytes of the packet: choose one, and its neighbours for a longer number'
      : 'The bytes of the packet');
  }

  // Written only when it changes: the grid is filled again with every packet.
  function setState(el, name, on) {
    if (el.getAttribute(name) !== String(on)) el.setAttribute(name, String(on));
  }

  function spark(canvas, values, accent) {
    const ctx = canvas.getContext('2d');
    ctx.clearRect(0, 0, canvas.width, canvas.height);
    const vs = values.filter((v) => v !== undefined);
    if (vs.length < 2) return;
    const min = Math.min(...vs);
    const max = Math.max(...vs);
    if (min === max) return;
    const { width, height } = canvas;
    ctx.strokeStyle = accent || Dom.cssColor('--accent');
    ctx.lineWidth = 2;
    ctx.beginPath();
    vs.forEach((v, k) => {
      const x = (k / (vs.length - 1)) * width;
      const y = height - 2 - ((v - min) / (max - min)) * (height - 4);
      if (k === 0) ctx.moveTo(x, y);
      else ctx.lineTo(x, y);
    });
    ctx.stroke();
  }

  function streamPicker() {
    const s = State.session();
    if (!s || (s.streams || []).length < 2) return null;
    const pick = (e) => {
      State.dispatch({ type: 'streamChosen', stream: e.target.value });
    };
    return h('div', { class: 'row' },
      h('label', { class: 'muted', for: 'stream-pick' }, 'Stream'),
      h('select', { id: 'stream-pick', onchange: pick }, s.streams.map((x) => h('option', { value: x.key, selected: x.key === S.stream },
        (x.key === 'adv' ? 'advertisements' : 'characteristic ' + x.key) + ' (' + x.packets + ')'))));
  }

  // The index of the last packet at or before t (-1 when none).
  function packetAt(packets, t) {
    let lo = 0;
    let hi = packets.length;
    while (lo < hi) {
      const mid = (lo + hi) >> 1;
      if (packets[mid][0] <= t) lo = mid + 1;
      else hi = mid;
    }
    return lo - 1;
  }

  // The packets of the stream shown up to the moment looked at.
  // Of `packets`, those the reading shown reads when its field holds under a condition (the packets of its
  // kind of message: the times of its values, where the service sent every value); else all of them.
  function readPackets(packets) {
    const series = S.series;
    if (!series || !series.only_when || !Array.isArray(series.points) || series.points.length !== series.count) return packets;
    const times = new Set(series.points.map((p) => p[0]));
    return packets.filter((p) => times.has(p[0]));
  }

  function cursorPackets() {
    const packets = State.streamPackets();
    if (S.cursor === null) return packets;
    return packets.slice(0, packetAt(packets, S.cursor) + 1);
  }

  // One packet of the stream shown to the left or right; past the newest, follows again.
  function stepCursor(by) {
    const packets = State.streamPackets();
    if (!packets.length) return;
    // before the first packet the one shown is "none", and Right goes to the first
    const at = S.cursor === null ? packets.length - 1 : packetAt(packets, S.cursor);
    const next = at + by;
    if (next >= packets.length) Charts.setCursor(State.session() && State.session().recording ? null : packets[packets.length - 1][0]);
    else Charts.setCursor(packets[Math.max(0, next)][0]);
  }

  function timelineEl() {
    const bar = h('div', { class: 'timeline', 'data-timeline': '', tabindex: '0', role: 'slider',
      'aria-label': 'The moment the grid shows' },
    h('div', { class: 'tl-track' }, h('div', { class: 'tl-done' }), h('div', { class: 'tl-marks' }), h('div', { class: 'tl-thumb' })));
    const toTime = (e) => {
      const track = e.currentTarget.firstChild.getBoundingClientRect();
      return Math.max(0, Math.min(1, (e.clientX - track.left) / track.width)) * State.recordingEnd();
    };
    Dom.listenOn(bar, 'pointerdown', (e) => {
      if (e.button !== 0 || e.target.closest('.tl-mark')) return;
      e.currentTarget.setPointerCapture(e.pointerId);
      e.currentTarget.focus();
      Charts.setCursor(toTime(e));
    });
    Dom.listenOn(bar, 'pointermove', (e) => {
      if (e.currentTarget.hasPointerCapture(e.pointerId)) Charts.setCursor(toTime(e));
    });
    Dom.listenOn(bar, 'keydown', (e) => {
      const by = { ArrowLeft: -1, ArrowRight: 1, PageDown: -10, PageUp: 10 }[e.key];
      if (by) stepCursor(by);
      else if (e.key === 'Home') Charts.setCursor(0);
      else if (e.key === 'End') Charts.setCursor(null);
      else return;
      e.preventDefault();
    });
    return h('div', { class: 'tl' }, bar,
      h('div', { class: 'row tl-row' },
        h('span', { class: 'tl-time' }),
        h('button', { class: 'small tl-now', onclick: () => Charts.setCursor(null) }, 'Now'),
        h('span', { class: 'tl-hint' }, 'Drag, click a mark, or ← → for one packet')));
  }

  function markText(m) {
    if (m.type === 'confirm') {
      return m.field + (m.ok ? ' confirmed right' : ' marked wrong') + (typeof m.console === 'number' ? ' (display ' + m.console + ')' : '');
    }
    return m.text;
  }

  function fillTimeline(bar) {
    const end = State.recordingEnd() || 1;
    const packets = State.streamPackets();
    const shown = S.cursor === null ? packets.length - 1 : packetAt(packets, S.cursor);
    const at = S.cursor === null ? (packets.length ? packets[packets.length - 1][0] : 0) : S.cursor;
    const pct = (t) => Math.min(100, (t / end) * 100).toFixed(3) + '%';
    const [done, marks, thumb] = bar.firstChild.children;
    done.style.width = pct(at);
    thumb.style.left = pct(at);
    const items = S.capture ? S.capture.notes.concat(S.capture.confirms) : [];
    if (marks.children.length !== items.length) {
      // Marks are for the pointer, and no control inside the slider: its own keys reach every moment.
      marks.replaceChildren(...items.map((m) => h('span', {
        class: 'tl-mark ' + (m.type === 'confirm' ? (m.ok ? 'ok' : 'wrong') : 'note'),
        title: Formats.secs(m.t) + ' · ' + markText(m),
        onclick: () => Charts.setCursor(m.t),
      })));
    }
    items.forEach((m, k) => {
      const mark = marks.children[k];
      mark.style.left = pct(m.t);
      mark.classList.toggle('withdrawn', !!m.withdrawn);
      const title = Formats.secs(m.t) + ' · ' + markText(m) + (m.withdrawn ? ' (withdrawn)' : '');
      if (mark.title !== title) mark.title = title;
    });
    bar.setAttribute('aria-valuemin', '0');
    bar.setAttribute('aria-valuemax', String(end));
    bar.setAttribute('aria-valuenow', String(Math.round(at)));
    bar.setAttribute('aria-valuetext', Charts.clock(at, true));
    const row = bar.nextElementSibling;
    const [time, now] = row.children;
    const what = !packets.length ? ' · no packet yet'
      : shown < 0 ? ' · before the first packet' : ' · packet ' + (shown + 1) + ' of ' + packets.length;
    // only a recording still growing has a newest packet to follow
    const following = S.cursor === null && State.session() && State.session().recording;
    Dom.setText(time, (following ? 'newest · ' : '') + Charts.clock(at, true) + ' of ' + Charts.clock(end, true) + what);
    now.hidden = S.cursor === null;
  }

  function bitsEl() {
    return h('div', { class: 'bits', 'data-bits': '' });
  }

  // A click takes one bit, grows the run by a neighbour, or (inside the run) clears it; Shift grows to it.
  function selectBit(i, bit, extend) {
    const b = S.bits && S.bits.byte === i ? S.bits : null;
    if (b && bit >= b.lo && bit <= b.hi && !extend) return Reading.showReadings(S.sel, null);
    const grown = b && (extend || bit === b.hi + 1 || bit === b.lo - 1);
    return Reading.showReadings(S.sel, grown ? { byte: i, lo: Math.min(b.lo, bit), hi: Math.max(b.hi, bit) }
      : { byte: i, lo: bit, hi: bit });
  }

  // How often each bit of byte i flipped between neighbouring packets of a stream, counted once per packet
  // and kept as the stream grows, so scrubbing an hour's recording reads one row.
  const flipCache = { list: null, byte: -1, done: 0, before: null, cum: new Int32Array(0) };

  function flipsThrough(list, i, last) {
    const c = flipCache;
    if (c.list !== list || c.byte !== i || c.done > list.length) Object.assign(c, { list, byte: i, done: 0, before: null });
    if (c.cum.length < list.length * 8) {
      const grown = new Int32Array(Math.max(list.length * 8, c.cum.length * 2));
      grown.set(c.cum.subarray(0, c.done * 8));
      c.cum = grown;
    }
    for (; c.done < list.length; c.done++) {
      const k = c.done;
      const v = bytesOfPacket(list[k])[i];
      for (let bit = 0; bit < 8; bit++) {
        const had = k ? c.cum[8 * (k - 1) + bit] : 0;
        c.cum[8 * k + bit] = v !== undefined && c.before !== null ? had + (((v ^ c.before) >> bit) & 1) : had;
      }
      if (v !== undefined) c.before = v;
    }
    return last < 0 ? [0, 0, 0, 0, 0, 0, 0, 0] : Array.from(c.cum.subarray(8 * last, 8 * last + 8));
  }

  function fillBits(el) {
    const all = State.streamPackets();
    const shown = S.cursor === null ? all.length - 1 : packetAt(all, S.cursor);
    const packets = all.slice(Math.max(0, shown - 1), shown + 1);
    const i = S.sel.length === 1 ? S.sel[0] : null;
    const last = packets.length ? bytesOfPacket(packets[packets.length - 1]) : [];
    if (i === null || i >= last.length) {
      if (el.firstChild) el.replaceChildren();
      return;
    }
    if (el.dataset.byte !== String(i) || !el.firstChild) {
      el.dataset.byte = String(i);
      el.replaceChildren(h('div', { class: 'bits-head', id: 'bits-head' }),
        h('div', { class: 'bits-row', role: 'listbox', 'aria-multiselectable': 'true', 'aria-labelledby': 'bits-head' },
          [7, 6, 5, 4, 3, 2, 1, 0].map((bit) => h('button', {
          class: 'bit', 'data-bit': String(bit), title: 'bit ' + bit, role: 'option', 'aria-selected': 'false',
          onclick: (e) => selectBit(i, bit, e.shiftKey),
        }, h('i', null, String(bit)), h('span', { class: 'h' }), h('span', { class: 'd' })))));
    }
    const flips = flipsThrough(all, i, shown);
    const value = last[i];
    const prevBytes = packets.length > 1 ? bytesOfPacket(packets[packets.length - 2]) : last;
    const prev = prevBytes[i] === undefined ? value : prevBytes[i];
    const binary8 = value.toString(2).padStart(8, '0');
    Dom.setText(el.firstChild, 'Bits of byte ' + i + ': ' + binary8.slice(0, 4) + ' ' + binary8.slice(4) +
      ' · the tint is how often a bit flipped; click one, a neighbour, or Shift-click for a run');
    const numbers = markNumbers();
    const marks = Table.fieldMarks().get(i) || [];
    for (const box of el.lastChild.children) {
      const bit = Number(box.dataset.bit);
      const [, on, count] = box.children;
      Dom.setText(on, String((value >> bit) & 1));
      Dom.setText(count, flips[bit] + '×');
      box.style.setProperty('--heat', (flips[bit] ? Math.min(0.28, Math.log2(1 + flips[bit]) * 0.04) : 0).toFixed(3));
      box.classList.toggle('flash', ((value ^ prev) >> bit) & 1);
      box.classList.toggle('sel', !!S.bits && bit >= S.bits.lo && bit <= S.bits.hi);
      setState(box, 'aria-selected', !!S.bits && bit >= S.bits.lo && bit <= S.bits.hi);
      markBox(box, marks.filter((m) => (m.mask >> bit) & 1).map((m) => m.key), false, numbers);
    }
  }

  // A box is too narrow for a key: it carries the number of each field that reads it, and the keys are
  // listed whole beside the grid. Fields are numbered in the table's order, counting only those that mark.
  function markNumbers() {
    const marked = new Set();
    for (const found of Table.fieldMarks().values()) for (const m of found) marked.add(m.key);
    // marks answered for a table since changed may name a key it no longer has: numbered last
    const keys = [...new Set(Reading.design().mappings.map((m) => m.field).concat([...marked]))].filter((k) => marked.has(k));
    return new Map(keys.map((k, n) => [k, n + 1]));
  }

  // The numbers of the fields that read a box, shown on it; a byte read only in part is drawn dashed.
  function markBox(box, keys, part, numbers) {
    let label = box.querySelector('.k');
    box.classList.toggle('mapped', keys.length > 0);
    box.classList.toggle('part', keys.length > 0 && part);
    if (!keys.length) {
      if (label) label.remove();
      return;
    }
    if (!label) {
      label = h('span', { class: 'k' });
      box.append(label);
    }
    const distinct = [...new Set(keys)];
    Dom.setText(label, distinct.map((k) => numbers.get(k)).join(' '));
    const title = 'read by ' + distinct.join(', ');
    if (label.title !== title) label.title = title;
    if (label.getAttribute('aria-label') !== title) label.setAttribute('aria-label', title);
  }

  function fillMarksKey(el, numbers) {
    const want = [...numbers].map(([k, n]) => n + ' ' + k).join('\u0000');
    el.hidden = !numbers.size;
    if (el.dataset.keys === want) return;
    el.dataset.keys = want;
    el.replaceChildren(...[...numbers].map(([k, n]) => h('span', { class: 'mark-item' }, h('b', null, String(n)), ' ' + k)));
  }

  function markGrid(grid, numbers) {
    const marks = Table.fieldMarks();
    for (let i = 0; i < grid.children.length; i++) {
      const box = grid.children[i];
      if (!box.classList.contains('byte')) return;
      const found = marks.get(i) || [];
      const mask = found.reduce((m, x) => m | x.mask, 0);
      markBox(box, found.map((m) => m.key), mask !== 255, numbers);
    }
  }

  function renderTools() {
    for (const bar of document.querySelectorAll('[data-timeline]')) fillTimeline(bar);
    const numbers = markNumbers();
    for (const grid of document.querySelectorAll('[data-grid]')) markGrid(grid, numbers);
    for (const el of document.querySelectorAll('[data-marks-key]')) fillMarksKey(el, numbers);
    for (const el of document.querySelectorAll('[data-bits]')) fillBits(el);
    for (const c of Charts.onScreen()) {
      if (!c.canvas.isConnected) Charts.forgetChart(c);
      else if ((c.refresh && c.refresh()) || c.cursorDrawn !== S.cursor) Charts.paintChart(c);
    }
  }

  // The grids, timelines, marks, bits and charts on screen are filled in place as what they read changes,
  // and once a view or a piece places one.
  State.region('grids', { fill: () => {
    for (const grid of document.querySelectorAll('[data-grid]')) fillGrid(grid);
  }, on: '[data-grid]' });
  State.region('tools', { fill: renderTools, on: '[data-grid], [data-timeline], [data-marks-key], [data-bits], .chart-box canvas' });

  return { bytesOfPacket, gridEl, marksKeyEl, fillGrid, streamPicker, timelineEl, bitsEl,
    renderTools };
})();
