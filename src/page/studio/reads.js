// The table language's two answers that the page shows, from the service: which payload bytes and bits
// each reading reads (the marks), and the rows of the table so far over the open source (Live's chart,
// the CSV). The page itself does not read the language.

/* global Service */
const Reads = (() => {
  // {reads: [[[position, mask], ...] or {error}, ...]}, one a reading in `exprs`, by position; mask 255 is a
  // whole byte.
  function reads(exprs) {
    return Service.reads(exprs);
  }

  // {keys, rows: [[t, {key: value}], ...], done, stream}: the session's design over the open source's
  // packets of its stream after packet index `since`; `done` is the next `since`.
  function designRows(since) {
    return Service.designRows(since);
  }

  return { reads, designRows };
})();
