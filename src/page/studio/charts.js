// Charts of readings over time: axes, lines, note dots, the readout under the pointer, zoom and pan.

/* global Chrome, Dom, Formats, Reading, State */
const Charts = (() => {
  const { h } = Dom;
  const S = State.view;

  // The charts built and not yet found gone from the page: each one's canvas, lines and last frame.
  const drawnCharts = new Set();
  const onScreen = () => [...drawnCharts];

  const CHART_COLOURS = ['--accent', '--good', '--text', '--muted'];

  const TIME_STEPS = [100, 200, 500, 1000, 2000, 5000, 10000, 15000, 30000, 60000, 120000, 300000, 600000, 900000,
    1800000, 3600000, 7200000];

  // Minutes and seconds, with tenths when asked.
  function clock(ms, tenths) {
    if (!tenths) return Formats.secs(ms);
    const d = Math.round(ms / 100);
    const s = Math.floor(d / 10);
    return Math.floor(s / 60) + ':' + String(s % 60).padStart(2, '0') + '.' + (d % 10);
  }

  function niceStep(span, count) {
    const raw = span / Math.max(1, count);
    const mag = 10 ** Math.floor(Math.log10(raw));
    return [1, 2, 5, 10].map((m) => m * mag).find((s) => s >= raw);
  }

  function tickText(v, step) {
    const decimals = Math.max(0, -Math.floor(Math.log10(step) + 1e-9));
    return Number(v).toFixed(Math.min(decimals, 6));
  }

  // The first point at or after t.
  function firstAt(points, t) {
    let lo = 0;
    let hi = points.length;
    while (lo < hi) {
      const mid = (lo + hi) >> 1;
      if (points[mid][0] < t) lo = mid + 1;
      else hi = mid;
    }
    return lo;
  }

  function nearest(points, t) {
    const k = firstAt(points, t);
    if (k === 0) return points.length ? 0 : -1;
    if (k === points.length) return k - 1;
    return t - points[k - 1][0] <= points[k][0] - t ? k - 1 : k;
  }

  const finite = (v) => typeof v === 'number' && Number.isFinite(v);

  // The notes that give a value for a key, as chart marks; a withdrawn one is drawn apart, hollow, and
  // sets no scale.
  function noteMarks(key) {
    return Reading.notesOnChart(key).filter((m) => finite(m.v))
      .map((m) => ({ t: m.t, v: m.v, text: m.note.text, note: m.note, withdrawn: !!m.note.withdrawn }));
  }

  // A chart of lines ({label, points, colour, dash, unit}) and note marks ({t, v, text}) with axes,
  // gridlines, a readout under the pointer, zoom, pan and Reset. `head` comes first in its box, `legend`
  // in its bar, with what the marks mean.
  function chartEl(o) {
    const canvas = h('canvas', { class: o.cls, width: o.width, height: o.height, tabindex: '0', role: 'img',
      'aria-label': 'Chart over time; + and − zoom, Shift with ← → pans, 0 shows it all' });
    const tip = h('div', { class: 'chart-tip', hidden: true });
    const reset = h('button', { class: 'small ghost chart-reset', onclick: () => zoomTo(c, null) }, 'Reset');
    const c = Object.assign({ canvas, tip, reset, view: S.zoom[o.id] || null, hover: null, drag: null }, o);
    // A small chart has no bar: its Reset stands in its corner while it is zoomed.
    const box = h('div', { class: o.boxCls ? 'chart-box ' + o.boxCls : 'chart-box' }, o.head || null, canvas, tip,
      o.cls === 'mini' ? reset : h('div', { class: 'chart-bar' }, o.legend || null, marksLegend(o.notes), h('span', { class: 'grow' }),
        h('span', null, 'Wheel or drag: zoom · Shift+drag: pan · keys + − 0, Shift+← →'), reset));
    box.chart = c;
    c.resized = new ResizeObserver(([entry]) => {
      c.size = [entry.contentRect.width, entry.contentRect.height];
      paintSoon(c);
    });
    c.resized.observe(canvas);
    chartEvents(c);
    drawnCharts.add(c);
    Chrome.whenPlaced(() => paintChart(c));
    return box;
  }

  // One series in a legend: its swatch, its name and unit, and `detail` (its reading), smaller.
  function legendItem(label, colour, dash, remove, unit, detail) {
    return h('span', { class: 'legend' },
      h('span', { class: dash ? 'swatch dash' : 'swatch', style: '--c: var(' + colour + ')' }),
      h('span', null, label),
      unit ? h('span', { class: 'unit' }, unit) : null,
      detail ? h('span', { class: 'unit mono' }, detail) : null,
      remove ? h('button', { class: 'small ghost', title: 'Take off the chart', 'aria-label': 'Take ' + label + ' off the chart',
        onclick: remove }, '×') : null);
  }

  // The legend of lines ({label, unit, colour, dash, expr, remove}) by the fields they show, each with
  // the reading it was read by where it has one (Map compares readings of one field).
  function legendOf(lines) {
    return lines.map((l) => legendItem(l.label, l.colour || '--accent', !!l.dash, l.remove || null, l.unit, l.expr || null));
  }

  // The name a chart gives the field `key`: the field's own name, else "Reading" (no field chosen).
  function fieldLabel(key) {
    const f = State.fieldOf(key);
    return f && f.name ? f.name : 'Reading';
  }

  // What the note marks mean, beside the lines' legend.
  function marksLegend(notes) {
    if (!notes || !notes.length) return null;
    return h('span', { class: 'marks-legend' },
      h('span', { class: 'legend' }, h('span', { class: 'mark-dot' }), 'a noted value'),
      notes.some((n) => n.withdrawn) ? h('span', { class: 'legend' }, h('span', { class: 'mark-ring' }), 'withdrawn (click to restore)') : null);
  }

  function forgetChart(c) {
    c.resized.disconnect();
    drawnCharts.delete(c);
  }

  // Full extent of a chart's data: [ta, tb].
  function chartSpan(c) {
    let ta = Infinity;
    let tb = -Infinity;
    for (const l of c.lines) {
      if (!l.points.length) continue;
      ta = Math.min(ta, l.points[0][0]);
      tb = Math.max(tb, l.points[l.points.length - 1][0]);
    }
    for (const n of c.notes) {
      ta = Math.min(ta, n.t);
      tb = Math.max(tb, n.t);
    }
    return tb > ta ? [ta, tb] : [ta, ta + 1];
  }

  function zoomTo(c, view) {
    const [ta, tb] = chartSpan(c);
    let next = view;
    if (next) {
      const width = Math.max(50, Math.min(next[1] - next[0], tb - ta));
      let a = Math.max(ta, Math.min(next[0], tb - width));
      if (next[1] - next[0] < 50) a = Math.max(ta, Math.min((next[0] + next[1]) / 2 - 25, tb - width));
      next = [a, a + width];
      if (next[0] <= ta && next[1] >= tb) next = null;
    }
    c.view = next;
    State.dispatch({ type: 'zoomed', chart: c.id, view: next });
    paintChart(c);
  }

  // A value scale over the given lines and notes between v0 and v1: gridline values and their texts.
  function valueScale(lines, notes, v0, v1, count) {
    let lo = Infinity;
    let hi = -Infinity;
    for (const l of lines) {
      const from = Math.max(0, firstAt(l.points, v0) - 1);
      const to = Math.min(l.points.length, firstAt(l.points, v1) + 1);
      for (let i = from; i < to; i++) {
        const v = l.points[i][1];
        if (finite(v)) {
          if (v < lo) lo = v;
          if (v > hi) hi = v;
        }
      }
    }
    for (const n of notes) {
      if (n.t >= v0 && n.t <= v1 && !n.withdrawn) {
        lo = Math.min(lo, n.v);
        hi = Math.max(hi, n.v);
      }
    }
    if (!(hi >= lo)) {
      lo = 0;
      hi = 1;
    }
    if (hi === lo) {
      lo -= 1;
      hi += 1;
    }
    const vstep = niceStep(hi - lo, count);
    const vlo = Math.floor(lo / vstep) * vstep;
    const vhi = Math.ceil(hi / vstep) * vstep;
    const ticks = [];
    for (let v = vlo; v <= vhi + vstep / 2; v += vstep) ticks.push([v, tickText(v, vstep)]);
    return { vlo, vhi, ticks };
  }

  // The layout of one paint: scales, margins, ranges and mappings between data and canvas. Lines of
  // different units do not share a scale (a reading to 60,000 would flatten one to 300): the lines of one
  // unit share one (each has its own with `eachOwnScale`: readings compared may differ a hundredfold), a
  // line without a unit has its own, and every scale is shown on an axis of its own in
  // its lines' colour, under its unit: the first on the left, the second on the right, then outwards in
  // turn. The notes belong to the first line's scale.
  function chartFrame(c) {
    const { width, height } = c.canvas;
    const k = width / ((c.size && c.size[0]) || c.canvas.clientWidth || width / 2);
    const [ta, tb] = chartSpan(c);
    const [v0, v1] = c.view || [ta, tb];
    const count = Math.max(2, Math.round(height / k / 40));
    const groups = [];
    for (const l of c.lines) {
      const unit = l.unit || (c.lines.length === 1 && c.unit) || '';
      const group = unit && !c.eachOwnScale && groups.find((g) => g.unit === unit);
      if (group) group.lines.push(l);
      else groups.push({ unit, lines: [l], colour: l.colour || '--accent' });
    }
    if (!groups.length) groups.push({ unit: c.unit || '', lines: [], colour: '--accent' });
    const own = groups.length > 1;
    for (const [n, g] of groups.entries()) g.scale = valueScale(g.lines, n === 0 ? c.notes : [], v0, v1, count);
    const { vlo, vhi, ticks } = groups[0].scale;
    const font = Math.round(11 * k);
    const ctx = c.canvas.getContext('2d');
    ctx.font = font + 'px system-ui, -apple-system, "Segoe UI", sans-serif';
    // each axis as wide as its longest tick label or its unit, whichever is wider
    const columnWidth = (g) => Math.ceil(Math.max(...g.scale.ticks.map(([, t]) => ctx.measureText(t).width),
      own ? ctx.measureText(g.unit).width : 0) + 12 * k);
    let left = 0;
    let rightWidth = own ? 0 : 10 * k;
    const axes = groups.map((g, n) => {
      const side = n % 2 === 0 ? 'left' : 'right';
      const w = columnWidth(g);
      const axis = { unit: g.unit, colour: g.colour, scale: g.scale, side, from: side === 'left' ? left : rightWidth, width: w };
      if (side === 'left') left += w;
      else rightWidth += w;
      return axis;
    });
    if (!own) left = columnWidth(groups[0]);
    // with several axes their units stand in a row above the plot, each over its own axis
    const top = (own ? font + 8 * k : 0) + 10 * k;
    const bottom = height - font - 10 * k;
    const right = width - rightWidth;
    const x = (t) => left + ((t - v0) / (v1 - v0)) * (right - left);
    const y = (v, s) => bottom - ((v - (s ? s.vlo : vlo)) / ((s ? s.vhi : vhi) - (s ? s.vlo : vlo))) * (bottom - top);
    const time = (px) => v0 + ((px - left) / (right - left)) * (v1 - v0);
    const scaleOf = (l) => groups.find((g) => g.lines.includes(l)).scale;
    // where an axis's labels end, beside the plot
    for (const a of axes) a.edge = a.side === 'left' ? left - a.from - 6 * k : right + a.from + 6 * k;
    return { ctx, k, width, height, font, v0, v1, ticks, axes, scaleOf, own, left, top, bottom, right, x, y, time };
  }

  // Drawing units are two (or the screen's own ratio, if more) per pixel shown, the same across and
  // down, so text and dots keep their shape at every width. The size shown comes from the browser's
  // resize notes once it has given one: asking for it while a frame's changes are pending would make the
  // browser lay the page out again just for that.
  function fitCanvas(c) {
    const { canvas } = c;
    const ratio = Math.max(2, window.devicePixelRatio || 1);
    const [shownWidth, shownHeight] = c.size || [canvas.clientWidth, canvas.clientHeight];
    const width = Math.round(shownWidth * ratio);
    const height = Math.round(shownHeight * ratio);
    if (width > 0 && height > 0 && (canvas.width !== width || canvas.height !== height)) {
      canvas.width = width;
      canvas.height = height;
    }
  }

  function paintChart(c) {
    if (!c.canvas.isConnected) {
      forgetChart(c);
      return;
    }
    fitCanvas(c);
    c.cursorDrawn = S.cursor;
    const ctx = c.canvas.getContext('2d');
    const { width, height } = c.canvas;
    ctx.clearRect(0, 0, width, height);
    const { reset } = c;
    reset.disabled = !c.view;
    if (c.cls === 'mini') reset.hidden = !c.view;
    if (!c.lines.some((l) => l.points.length)) {
      const k = width / ((c.size && c.size[0]) || c.canvas.clientWidth || width / 2);
      ctx.font = Math.round(12 * k) + 'px system-ui, -apple-system, "Segoe UI", sans-serif';
      ctx.fillStyle = Dom.cssColor('--muted');
      ctx.fillText(c.empty || '', 46, height / 2);
      return;
    }
    const f = chartFrame(c);
    c.frame = f;
    const muted = Dom.cssColor('--muted');
    const grid = Dom.cssColor('--line');
    ctx.lineWidth = Math.max(1, f.k * 0.75);
    ctx.strokeStyle = grid;
    ctx.fillStyle = muted;
    ctx.textBaseline = 'middle';
    ctx.textAlign = 'right';
    ctx.beginPath();
    for (const [v] of f.ticks) {
      const py = Math.round(f.y(v)) + 0.5;
      ctx.moveTo(f.left, py);
      ctx.lineTo(f.right, py);
    }
    // each axis's tick labels, in its lines' colour when there are several
    for (const a of f.axes) {
      ctx.textAlign = a.side === 'left' ? 'right' : 'left';
      ctx.fillStyle = f.own ? Dom.cssColor(a.colour) : muted;
      for (const [v, text] of a.scale.ticks) ctx.fillText(text, a.edge, f.y(v, a.scale));
    }
    ctx.fillStyle = muted;
    const span = f.v1 - f.v0;
    const tstep = TIME_STEPS.find((s) => s >= span / Math.max(2, (f.right - f.left) / (80 * f.k))) || 7200000;
    ctx.textAlign = 'center';
    ctx.textBaseline = 'alphabetic';
    for (let t = Math.ceil(f.v0 / tstep) * tstep; t <= f.v1; t += tstep) {
      const px = Math.round(f.x(t)) + 0.5;
      ctx.moveTo(px, f.top);
      ctx.lineTo(px, f.bottom);
      // the labels at both ends stay whole inside the canvas
      const label = clock(t, tstep < 1000);
      const half = ctx.measureText(label).width / 2 + 2 * f.k;
      ctx.fillText(label, Math.max(half, Math.min(width - half, px)), height - 5 * f.k);
    }
    ctx.stroke();
    if (f.own) {
      // each axis's unit above it
      ctx.textBaseline = 'alphabetic';
      for (const a of f.axes) {
        if (!a.unit) continue;
        ctx.textAlign = a.side === 'left' ? 'right' : 'left';
        ctx.fillStyle = Dom.cssColor(a.colour);
        ctx.fillText(a.unit, a.edge, f.top - 8 * f.k);
      }
      ctx.fillStyle = muted;
    } else if (f.axes[0].unit) {
      ctx.textAlign = 'left';
      ctx.fillText(f.axes[0].unit, f.left + 6 * f.k, f.top + f.font);
    }
    ctx.save();
    ctx.beginPath();
    ctx.rect(f.left, 0, f.right - f.left, height);
    ctx.clip();
    c.lines.forEach((l) => strokeLine(ctx, l, f, f.scaleOf(l)));
    // Note dots, kept for a click: a withdrawn note is a hollow ring inside the chart, to be restored.
    const inside = (v) => Math.min(Math.max(v, f.ticks[0][0]), f.ticks[f.ticks.length - 1][0]);
    c.dots = placeDots(c.notes.map((n) => ({ x: f.x(n.t), y: f.y(n.withdrawn ? inside(n.v) : n.v), note: n.note,
      withdrawn: n.withdrawn })), c.radius * f.k / 2, f);
    // (a ring in the notes' colour, thick enough to be seen over a line)
    ctx.fillStyle = Dom.cssColor('--bad');
    ctx.strokeStyle = Dom.cssColor('--bad');
    ctx.lineWidth = 1.5 * f.k;
    for (const d of c.dots) {
      ctx.beginPath();
      ctx.arc(d.x, d.y, c.radius * f.k / 2, 0, 2 * Math.PI);
      if (d.withdrawn) ctx.stroke();
      else ctx.fill();
    }
    const line = (t, colour, w) => {
      const px = f.x(t);
      ctx.strokeStyle = colour;
      ctx.lineWidth = w;
      ctx.beginPath();
      ctx.moveTo(px, f.top);
      ctx.lineTo(px, f.bottom);
      ctx.stroke();
    };
    if (S.cursor !== null) line(S.cursor, Dom.cssColor('--text'), 1.5 * f.k);
    if (c.hover !== null && !c.drag) {
      ctx.setLineDash([4 * f.k, 4 * f.k]);
      line(c.hover, muted, f.k);
      ctx.setLineDash([]);
    }
    if (c.drag && c.drag.mode === 'range' && c.drag.t1 !== undefined) {
      ctx.globalAlpha = 0.18;
      ctx.fillStyle = Dom.cssColor('--accent');
      const [a, b] = [f.x(c.drag.t0), f.x(c.drag.t1)];
      ctx.fillRect(Math.min(a, b), f.top, Math.abs(b - a), f.bottom - f.top);
      ctx.globalAlpha = 1;
    }
    ctx.restore();
  }

  // Places the dots: the notes that count where their values are, then each withdrawn one where it
  // covers no dot placed before it, moved up (else down) by whole dots from its value; a withdrawn note
  // that was put right at once would otherwise hide under, or hide, the note after it.
  function placeDots(dots, r, f) {
    const placed = dots.filter((d) => !d.withdrawn);
    const apart = 2 * r + f.k * 2;
    const free = (d, y) => placed.every((o) => Math.hypot(o.x - d.x, o.y - y) >= apart);
    for (const d of dots.filter((o) => o.withdrawn)) {
      let y = d.y;
      for (let n = 1; !free(d, y) && n < 200; n++) {
        const up = d.y - Math.ceil(n / 2) * apart;
        const down = d.y + Math.ceil(n / 2) * apart;
        y = n % 2 === 1 && up >= f.top ? up : down <= f.bottom ? down : up;
      }
      placed.push(Object.assign(d, { y }));
    }
    return dots;
  }

  // One line. Where points are denser than the pixels shown, each pixel column keeps its least and greatest
  // value and is filled between them: plain rectangles draw in a fraction of the time of a stroke that
  // doubles back on itself at every column.
  function strokeLine(ctx, l, f, scale) {
    const pts = l.points;
    const y = (v) => f.y(v, scale);
    const from = Math.max(0, firstAt(pts, f.v0) - 1);
    const to = Math.min(pts.length, firstAt(pts, f.v1) + 1);
    const colour = Dom.cssColor(l.colour || '--accent');
    const width = (l.width || 1.4) * f.k;
    if (to - from <= (f.right - f.left) / f.k) {
      ctx.strokeStyle = colour;
      ctx.lineWidth = width;
      // Round joins cost many times more to draw over thousands of points; bevels look the same at this width.
      ctx.lineJoin = 'bevel';
      ctx.setLineDash(l.dash ? [6 * f.k, 4 * f.k] : []);
      ctx.beginPath();
      let pen = false;
      for (let i = from; i < to; i++) {
        const [t, v] = pts[i];
        if (!finite(v)) {
          pen = false;
          continue;
        }
        if (pen) ctx.lineTo(f.x(t), y(v));
        else ctx.moveTo(f.x(t), y(v));
        pen = true;
      }
      ctx.stroke();
      ctx.setLineDash([]);
      return;
    }
    ctx.fillStyle = colour;
    ctx.globalAlpha = l.dash ? 0.6 : 1;
    const half = width / 2;
    // Each column joins the last value of the column before it, so the bars read as one unbroken line.
    let col = null;
    let lo = 0;
    let hi = 0;
    let last = null;
    const bar = () => {
      if (col !== null) ctx.fillRect(col - half, y(hi) - half, f.k + width, y(lo) - y(hi) + width);
    };
    for (let i = from; i < to; i++) {
      const [t, v] = pts[i];
      if (!finite(v)) {
        bar();
        col = null;
        last = null;
        continue;
      }
      // one column per pixel shown
      const px = Math.round(f.x(t) / f.k) * f.k;
      if (px !== col) {
        bar();
        col = px;
        lo = last === null ? v : Math.min(v, last);
        hi = last === null ? v : Math.max(v, last);
      } else {
        if (v < lo) lo = v;
        if (v > hi) hi = v;
      }
      last = v;
    }
    bar();
    ctx.globalAlpha = 1;
  }

  // Paints at most once per animation frame, however fast the pointer moves.
  function paintSoon(c) {
    if (c.pending) return;
    c.pending = true;
    requestAnimationFrame(() => {
      c.pending = false;
      paintChart(c);
    });
  }

  function chartEvents(c) {
    const { canvas } = c;
    const at = (e) => {
      const r = canvas.getBoundingClientRect();
      return (e.clientX - r.left) * (canvas.width / r.width);
    };
    canvas.addEventListener('pointermove', (e) => {
      if (!c.frame) return;
      const px = at(e);
      const t = c.frame.time(px);
      if (c.drag && c.drag.mode === 'pan') {
        const dt = c.drag.t0 - t;
        zoomTo(c, [c.view[0] + dt, c.view[1] + dt]);
        return;
      }
      if (c.drag) c.drag.t1 = t;
      c.hover = px >= c.frame.left && px <= c.frame.right ? t : null;
      showTip(c, e);
      paintSoon(c);
    });
    canvas.addEventListener('pointerleave', () => {
      c.hover = null;
      c.tip.hidden = true;
      paintSoon(c);
    });
    canvas.addEventListener('pointerdown', (e) => {
      if (e.button !== 0 || !c.frame) return;
      canvas.setPointerCapture(e.pointerId);
      const t = c.frame.time(at(e));
      c.drag = { mode: e.shiftKey && c.view ? 'pan' : 'range', t0: t, x0: e.clientX };
    });
    canvas.addEventListener('pointerup', (e) => {
      const d = c.drag;
      c.drag = null;
      if (!d || !c.frame) return;
      if (d.mode === 'range' && Math.abs(e.clientX - d.x0) > 4 && d.t1 !== undefined) {
        zoomTo(c, [Math.min(d.t0, d.t1), Math.max(d.t0, d.t1)]);
      } else if (d.mode === 'range') {
        // A click on a note's dot offers to withdraw or restore it; anywhere else it moves the time cursor.
        const r = canvas.getBoundingClientRect();
        const x = (e.clientX - r.left) * (canvas.width / r.width);
        const y = (e.clientY - r.top) * (canvas.height / r.height);
        const dot = (c.dots || []).filter((o) => o.note && Math.hypot(o.x - x, o.y - y) <= 9 * c.frame.k)
          .sort((a, b) => Math.hypot(a.x - x, a.y - y) - Math.hypot(b.x - x, b.y - y))[0];
        if (dot) Reading.noteDialog(dot.note);
        else setCursor(d.t0);
      }
    });
    canvas.addEventListener('dblclick', () => zoomTo(c, null));
    // The keyboard does what the wheel and a drag do: + and − zoom about the middle, Shift with an arrow
    // pans by a quarter of what is shown, 0 shows everything again.
    canvas.addEventListener('keydown', (e) => {
      if (!c.frame || e.ctrlKey || e.metaKey || e.altKey) return;
      const [ta, tb] = chartSpan(c);
      const [v0, v1] = c.view || [ta, tb];
      const mid = (v0 + v1) / 2;
      const half = (v1 - v0) / 2;
      const pan = e.shiftKey ? { ArrowLeft: -1, ArrowRight: 1 }[e.key] : undefined;
      if (e.key === '+' || e.key === '=') zoomTo(c, [mid - half / 2, mid + half / 2]);
      else if (e.key === '-' || e.key === '_' || e.key === '\u2212') zoomTo(c, [mid - half * 2, mid + half * 2]);
      else if (e.key === '0') zoomTo(c, null);
      else if (pan) zoomTo(c, [v0 + pan * half / 2, v1 + pan * half / 2]);
      else return;
      e.preventDefault();
    });
    canvas.addEventListener('wheel', (e) => {
      if (!c.frame) return;
      e.preventDefault();
      const [ta, tb] = chartSpan(c);
      const [v0, v1] = c.view || [ta, tb];
      if (Math.abs(e.deltaX) > Math.abs(e.deltaY)) {
        const dt = (e.deltaX / canvas.clientWidth) * (v1 - v0);
        zoomTo(c, [v0 + dt, v1 + dt]);
        return;
      }
      const t = c.frame.time(at(e));
      const factor = Math.exp(Math.max(-1, Math.min(1, e.deltaY * 0.002)));
      zoomTo(c, [t - (t - v0) * factor, t + (v1 - t) * factor]);
    }, { passive: false });
  }

  // The readout: the time under the pointer, each line's nearest value, and the nearest note.
  function showTip(c, e) {
    const f = c.frame;
    if (c.hover === null || c.drag) {
      c.tip.hidden = true;
      return;
    }
    const rows = [h('b', null, clock(c.hover, true))];
    for (const l of c.lines) {
      const k = nearest(l.points, c.hover);
      if (k < 0) continue;
      const v = l.points[k][1];
      rows.push(h('div', null, h('span', { class: 'swatch', style: '--c: var(' + (l.colour || '--accent') + ')' }),
        (l.expr ? l.label + ' · ' + l.expr : l.label) + ': ', h('b', null, finite(v) ? Reading.short(v) : '–'), l.unit || (c.lines.length === 1 && c.unit) ? ' ' + (l.unit || c.unit) : ''));
    }
    let note = null;
    for (const n of c.notes.length ? c.notes : State.notesNow()) {
      if (!note || Math.abs(n.t - c.hover) < Math.abs(note.t - c.hover)) note = n;
    }
    // A note further than 40 pixels away is not what the pointer is at.
    if (note && Math.abs(f.x(note.t) - f.x(c.hover)) <= 40 * f.k) {
      rows.push(h('div', { class: note.withdrawn ? 'note muted' : 'note' },
        'note at ' + clock(note.t, true) + ': ' + note.text + (note.withdrawn ? ' (withdrawn)' : '')));
    }
    c.tip.replaceChildren(...rows);
    c.tip.hidden = false;
    const box = c.canvas.parentElement.getBoundingClientRect();
    const x = e.clientX - box.left;
    const y = e.clientY - box.top;
    const flip = x > box.width - 260;
    c.tip.style.left = flip ? 'auto' : x + 14 + 'px';
    c.tip.style.right = flip ? box.width - x + 14 + 'px' : 'auto';
    c.tip.style.top = Math.max(0, y - 10) + 'px';
  }

  function setCursor(t) {
    State.dispatch({ type: 'cursorMoved', t });
  }

  return { onScreen, setCursor, CHART_COLOURS, clock, nearest, finite, noteMarks, chartEl, legendItem, legendOf, fieldLabel,
    forgetChart, paintChart };
})();
