// How the page says things: numbers as it shows and reads them, the tags of its own notes, a file's
// name. Plain functions of what they are given; first in the joined script, so its 'use strict' holds
// for every module.
'use strict';

/* global Tester */
const Formats = (() => {
  function bytesOf(hex) {
    return Tester.bytesOf(hex);
  }

  function fmt(v, f) {
    if (v === null || v === undefined || (typeof v === 'number' && !Number.isFinite(v))) return '–';
    if (f) return Number(v).toFixed(f.decimals || 0);
    return Number.isInteger(v) ? String(v) : Number(v).toFixed(1);
  }

  // Typed numbers are plain finite decimals: "0x96", "1e999" or "Infinity" are refused, not read.
  const DECIMAL = /^[+-]?(?:[0-9]+\.?[0-9]*|\.[0-9]+)$/;

  function decimalOf(text) {
    const t = String(text).trim();
    if (!DECIMAL.test(t)) return null;
    const n = Number(t);
    return Number.isFinite(n) ? n : null;
  }

  // Whether a text was meant as a number (so that a form the page does not read is refused, not kept as words).
  function looksNumeric(text) {
    return /^[+-]?(?:0x[0-9a-f]+|[0-9.]+e[+-]?[0-9]*|infinity|nan|[0-9.]+)$/i.test(String(text).trim());
  }

  const PLAIN_NUMBER = 'Type the number as a plain decimal, like 70 or 70.5.';

  function secs(ms) {
    const total = Math.round(ms / 1000);
    return Math.floor(total / 60) + ':' + String(total % 60).padStart(2, '0');
  }

  // The tags that begin the page's own notes; the service reads the same texts.
  const NOTE = {
    right: 'RIGHT: ',
    problem: 'PROBLEM: ',
    display: 'DISPLAY ',
    comment: 'COMMENT: ',
    device: 'DEVICE: ',
  };

  // The text of a note after `tag`, or null when the note does not begin with it.
  function noteUnder(note, tag) {
    const text = note && typeof note.text === 'string' ? note.text : '';
    return text.startsWith(tag) ? text.slice(tag.length) : null;
  }

  // Whether a note under `tag` is about `key`. The key must end where the note's key ends:
  // "RIGHT: movra power" answers nothing about "power_avg".
  function noteAbout(note, tag, key) {
    const rest = noteUnder(note, tag);
    if (rest === null || !rest.startsWith(key)) return false;
    const next = rest.charAt(key.length);
    return next === '' || next === ' ' || next === ':';
  }

  // A button's name that says which note it acts on: "Withdraw the note power=150 at 0:42".
  function noteAction(verb, text, t) {
    return verb + ' the note ' + text + ' at ' + secs(t);
  }

  function fileName(path) {
    const parts = String(path).split(/[/\\]/);
    return parts[parts.length - 1];
  }

  return { bytesOf, fmt, decimalOf, looksNumeric, PLAIN_NUMBER, secs, NOTE, noteUnder, noteAbout, noteAction, fileName };
})();
