// The table so far over the open source: where its readings read (the marks), its rows of values, and
// the CSV export of them.

const Table = (() => {
  // Which bytes and bits a reading reads (the marks), and its value over one packet (the export and
  // Live's chart). The service stays the judge of series, solver and check.

  const READERS = {
    u8: [1, false, true], i8: [1, true, true], u16le: [2, false, true], u16be: [2, false, false],
    i16le: [2, true, true], i16be: [2, true, false], u24le: [3, false, true], u32le: [4, false, true],
  };

  const EXPR_OPS = ['<<', '>>', '==', '!=', '<=', '>=', '&&', '||', '+', '-', '*', '/', '&', '|', '^', '<', '>', '!', '?', ':',
    '(', ')', '[', ']'];

  const EXPR_LEVELS = [['||'], ['&&'], ['==', '!=', '<=', '>=', '<', '>'], ['|'], ['^'], ['&'], ['<<', '>>'], ['+', '-'], ['*', '/']];

  function exprTokens(text) {
    const out = [];
    let i = 0;
    while (i < text.length) {
      const c = text[i];
      if (/[\t\n\v\f\r ]/.test(c)) {
        i += 1;
      } else if (c === '0' && /[xX]/.test(text[i + 1] || '')) {
        const digits = /^[0-9a-fA-F]*/.exec(text.slice(i + 2))[0];
        if (!digits || digits.replace(/^0+/, '').length > 16) return null;
        out.push({ num: Number(BigInt('0x' + digits)) });
        i += 2 + digits.length;
      } else if (/[0-9]/.test(c)) {
        const run = /^[0-9.]*/.exec(text.slice(i))[0];
        if (!/^[0-9]+\.?[0-9]*$/.test(run)) return null;
        out.push({ num: Number(run) });
        i += run.length;
      } else if (/[A-Za-z]/.test(c)) {
        const word = /^[A-Za-z][A-Za-z0-9_]*/.exec(text.slice(i))[0];
        out.push({ id: word });
        i += word.length;
      } else {
        const op = EXPR_OPS.find((o) => text.startsWith(o, i));
        if (!op) return null;
        out.push({ op });
        i += op.length;
      }
    }
    return out;
  }

  // The tree of a reading, or null when the page cannot read it (the service then says why).
  function parseExpr(text) {
    const toks = exprTokens(String(text || ''));
    if (!toks) return null;
    let k = 0;
    const fail = () => {
      throw new Error('expr');
    };
    const isOp = (op) => k < toks.length && toks[k].op === op;
    const take = (op) => (isOp(op) ? (k += 1) : fail());
    function cond() {
      const c = level(0);
      if (!isOp('?')) return c;
      k += 1;
      const a = cond();
      take(':');
      return { k: 'cond', c, a, b: cond() };
    }
    function level(n) {
      if (n === EXPR_LEVELS.length) return unary();
      let left = level(n + 1);
      while (k < toks.length && EXPR_LEVELS[n].includes(toks[k].op)) {
        const op = toks[k].op;
        k += 1;
        left = { k: 'bin', op, a: left, b: level(n + 1) };
      }
      return left;
    }
    function unary() {
      if (isOp('!') || isOp('-')) {
        const op = toks[k].op;
        k += 1;
        return { k: op === '!' ? 'not' : 'neg', a: unary() };
      }
      return primary();
    }
    function primary() {
      const t = toks[k++] || fail();
      if (t.num !== undefined) return { k: 'num', v: t.num };
      if (t.id !== undefined && isOp('[')) {
        k += 1;
        const p = toks[k++];
        if (!p || !Number.isInteger(p.num) || p.num > 4095) fail();
        take(']');
        if (!READERS[t.id]) fail();
        return { k: 'rd', r: t.id, p: p.num };
      }
      // Outside a table nothing supplies a rate or a wheel: they have no value, as in the service's series.
      if (t.id === 'rate' || t.id === 'wheel') return { k: 'none' };
      if (t.op === '(') {
        const e = cond();
        take(')');
        return e;
      }
      return fail();
    }
    try {
      const e = cond();
      return k === toks.length ? e : null;
    } catch (e) {
      return null;
    }
  }

  function readAt(bytes, r, p) {
    const [w, signed, little] = READERS[r];
    if (p + w > bytes.length) return undefined;
    let v = 0;
    for (let i = 0; i < w; i++) v = v * 256 + bytes[little ? p + w - 1 - i : p + i];
    return signed && v >= 2 ** (8 * w - 1) ? v - 2 ** (8 * w) : v;
  }

  // A number as the language's 64-bit integer: truncated, saturating, NaN as 0.
  function int64(x) {
    if (Number.isNaN(x)) return 0n;
    if (x >= 9223372036854775808) return 9223372036854775807n;
    if (x <= -9223372036854775808) return -9223372036854775808n;
    return BigInt(Math.trunc(x));
  }

  const small = (x) => Number.isInteger(x) && x >= -2147483648 && x <= 2147483647;

  function binary(op, a, b) {
    switch (op) {
      case '+': return a + b;
      case '-': return a - b;
      case '*': return a * b;
      case '/': return b === 0 ? undefined : a / b;
      case '&': return small(a) && small(b) ? a & b : Number(BigInt.asIntN(64, int64(a) & int64(b)));
      case '|': return small(a) && small(b) ? a | b : Number(BigInt.asIntN(64, int64(a) | int64(b)));
      case '^': return small(a) && small(b) ? a ^ b : Number(BigInt.asIntN(64, int64(a) ^ int64(b)));
      case '<<':
      case '>>': {
        const n = int64(b);
        if (n < 0n || n > 32n) return undefined;
        if (op === '>>' && small(a)) return n === 32n ? (a < 0 ? -1 : 0) : a >> Number(n);
        return Number(BigInt.asIntN(64, op === '<<' ? int64(a) << n : int64(a) >> n));
      }
      case '==': return a === b ? 1 : 0;
      case '!=': return a === b ? 0 : 1;
      case '<': return a < b ? 1 : 0;
      case '<=': return a <= b ? 1 : 0;
      case '>': return a > b ? 1 : 0;
      case '>=': return a >= b ? 1 : 0;
      case '&&': return a !== 0 && b !== 0 ? 1 : 0;
      default: return a !== 0 || b !== 0 ? 1 : 0;
    }
  }

  // The value over one payload, or undefined where the language gives none.
  function evalExpr(e, bytes) {
    switch (e.k) {
      case 'num': return e.v;
      case 'rd': return readAt(bytes, e.r, e.p);
      case 'not': {
        const a = evalExpr(e.a, bytes);
        return a === undefined ? undefined : a === 0 ? 1 : 0;
      }
      case 'neg': {
        const a = evalExpr(e.a, bytes);
        return a === undefined ? undefined : -a;
      }
      case 'cond': {
        const c = evalExpr(e.c, bytes);
        if (c === undefined) return undefined;
        return evalExpr(c !== 0 ? e.a : e.b, bytes);
      }
      case 'bin': {
        const a = evalExpr(e.a, bytes);
        if (a === undefined) return undefined;
        const b = evalExpr(e.b, bytes);
        return b === undefined ? undefined : binary(e.op, a, b);
      }
      default: return undefined;
    }
  }

  const ALL_BITS = (1n << 64n) - 1n;

  // The bits of each byte position that a reading's value depends on, as position -> mask (bit 0 the
  // lowest). A mask or a shift by a constant narrows what a reader contributes: (u8[3] >> 4) & 15
  // reads bits 4 to 7 of byte 3 only.
  function readsOf(e, mask = ALL_BITS, out = new Map()) {
    const add = (pos, m) => {
      if (m) out.set(pos, (out.get(pos) || 0) | m);
    };
    const whole = (c) => c.k === 'num' && Number.isInteger(c.v) && c.v >= 0;
    if (e.k === 'rd') {
      const [w, signed, little] = READERS[e.r];
      const bits = BigInt(8 * w);
      let m = mask & ((1n << bits) - 1n);
      if (signed && mask >> (bits - 1n)) m |= 1n << (bits - 1n);
      for (let i = 0; i < w; i++) add(little ? e.p + i : e.p + w - 1 - i, Number((m >> BigInt(8 * i)) & 255n));
    } else if (e.k === 'bin' && e.op === '&' && (whole(e.a) || whole(e.b))) {
      const [c, x] = whole(e.b) ? [e.b, e.a] : [e.a, e.b];
      readsOf(x, mask & (c.v >= 2 ** 63 ? ALL_BITS : BigInt(c.v)), out);
    } else if (e.k === 'bin' && (e.op === '>>' || e.op === '<<') && whole(e.b) && e.b.v <= 32) {
      const n = BigInt(e.b.v);
      readsOf(e.a, e.op === '>>' ? (mask << n) & ALL_BITS : mask >> n, out);
    } else {
      for (const part of [e.a, e.b, e.c]) if (part) readsOf(part, ALL_BITS, out);
    }
    return out;
  }

  const holds = (v) => v !== undefined && v !== 0;

  // The stream the design reads: its own, else the source's first, as the service drafts it.
  function tableStream() {
    const s = session();
    if (!s) return null;
    const d = s.design;
    if (d && d.stream) return d.stream;
    return s.streams && s.streams.length ? s.streams[0].key : null;
  }

  // Where each mapped field reads in the stream shown: position -> [{key, mask}].
  function fieldMarks() {
    const marks = new Map();
    if (!S.stream || tableStream() !== S.stream) return marks;
    for (const m of design().mappings) {
      const tree = parseExpr(m.expr);
      if (!tree) continue;
      for (const [pos, mask] of readsOf(tree)) {
        if (!marks.has(pos)) marks.set(pos, []);
        marks.get(pos).push({ key: m.field, mask });
      }
    }
    return marks;
  }

  // Decoded rows [t, {key: value}] of the table so far, kept and extended as packets arrive.
  const decoded = { key: null, capture: null, done: 0, keys: [], rows: [] };

  function tableRows() {
    const d = design();
    const stream = tableStream();
    const key = JSON.stringify([stream, d.only_when, d.mappings]);
    if (decoded.key !== key || decoded.capture !== S.capture) {
      Object.assign(decoded, { key, capture: S.capture, done: 0, rows: [] });
      decoded.keys = [...new Set(d.mappings.map((m) => m.field))];
      decoded.maps = d.mappings.map((m) => ({ field: m.field, value: parseExpr(m.expr),
        when: m.only_when && m.only_when.trim() ? parseExpr(m.only_when) : true }));
      // A condition the page cannot read lets nothing through rather than everything.
      decoded.when = d.only_when.trim() ? parseExpr(d.only_when) : true;
    }
    const packets = S.capture && stream ? S.capture.packets : [];
    for (; decoded.done < packets.length; decoded.done++) {
      const p = packets[decoded.done];
      if (p[1] !== stream || !decoded.when) continue;
      const bytes = bytesOfPacket(p);
      if (decoded.when !== true && !holds(evalExpr(decoded.when, bytes))) continue;
      const values = {};
      let any = false;
      for (const m of decoded.maps) {
        if (!m.value || !m.when || (m.when !== true && !holds(evalExpr(m.when, bytes)))) continue;
        const v = evalExpr(m.value, bytes);
        if (v === undefined) continue;
        values[m.field] = v;
        any = true;
      }
      if (any) decoded.rows.push([p[0], values]);
    }
    return decoded;
  }

  function csvCell(text) {
    let s = String(text);
    // A cell that a spreadsheet would run as a formula is kept as text: one that begins like a formula,
    // or holds a piece that does after a ';' or a tab (a spreadsheet may split the cell there).
    if (/^[=+\-@\t\r]/.test(s) || /[;\t][=+\-@]/.test(s)) s = '\'' + s;
    return /[",\n\r]/.test(s) ? '"' + s.replace(/"/g, '""') + '"' : s;
  }

  const csvNumber = (v) => (finite(v) ? String(parseFloat(v.toPrecision(12))) : '');

  // The table so far over the open source: time in seconds, one column per field, notes in their own.
  function csvText() {
    const table = tableRows();
    const notes = notesNow();
    const lines = [['time_s'].concat(table.keys, ['note']).map(csvCell).join(',')];
    const blank = table.keys.map(() => '');
    let n = 0;
    const noteRow = (note) => [(note.t / 1000).toFixed(3)].concat(blank, [csvCell(note.text)]).join(',');
    for (const [t, values] of table.rows) {
      while (n < notes.length && notes[n].t < t) lines.push(noteRow(notes[n++]));
      lines.push([(t / 1000).toFixed(3)].concat(table.keys.map((k) => csvNumber(values[k])), ['']).join(','));
    }
    while (n < notes.length) lines.push(noteRow(notes[n++]));
    return lines.join('\n') + '\n';
  }

  function csvName() {
    const s = session();
    const base = s && s.file ? fileName(s.file).replace(/(\.capture)?\.(jsonl|txt)$/, '')
      : String((s && s.name) || 'recording').toLowerCase().replace(/[^a-z0-9]+/g, '-').replace(/^-|-$/g, '') || 'recording';
    return base + '.csv';
  }

  function downloadCsv() {
    if (!tableRows().keys.length) return toast('Nothing mapped yet: add a reading to the table first.', true);
    downloadText(csvName(), csvText());
    return undefined;
  }

  return { parseExpr, evalExpr, holds, fieldMarks, decoded, tableRows, downloadCsv };
})();
const { parseExpr, evalExpr, holds, fieldMarks, decoded, tableRows, downloadCsv } = Table;
