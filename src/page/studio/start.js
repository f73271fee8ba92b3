// The start: the chrome's controls wired, the first load, and the event stream opened.

(() => {
  // The one hook the page's tests use (tests/e2e); nothing else of the page is theirs to touch. It only
  // reads, for what a test cannot read off the screen:
  //   busy()    true while a load or a Connect is under way. An event's work ends with a redraw, so a
  //             test that waits for !busy() knows the screen shows all that event brought.
  //   charts()  what each chart on screen draws, which a canvas keeps as pixels: its id, its lines
  //             (label and how many points), its note dots (time, withdrawn, and where in CSS pixels),
  //             its plot's edges in CSS pixels with x(ms) for the place of a moment, its time span and
  //             value ticks, and the range it is zoomed to (null when it shows everything).
  window.studioTest = Object.freeze({
    busy: () => loadsUnderWay() > 0 || connecting(),
    charts: () => [...T.charts].filter((c) => c.canvas.isConnected && c.frame).map((c) => {
      const f = c.frame;
      return {
        id: c.id,
        canvas: c.canvas,
        lines: c.lines.map((l) => ({ label: l.label, points: l.points.length })),
        dots: (c.dots || []).map((d) => ({ t: d.note ? d.note.t : null, withdrawn: !!d.withdrawn, x: d.x / f.k, y: d.y / f.k })),
        left: f.left / f.k,
        right: f.right / f.k,
        x: (ms) => f.x(ms) / f.k,
        span: [f.v0, f.v1],
        ticks: f.ticks.map(([v]) => v),
        zoom: c.view || null,
      };
    }),
  });

  async function start() {
    setInterval(() => {
      if (showingLive()) renderTiles();
    }, 1000);
    buildNav();
    $('#assistant-open').addEventListener('click', assistantDialog);
    $('#my-recordings').addEventListener('click', () => {
      if (S.advanced) {
        keep({ advanced: false });
        store('movra-advanced', '0');
      }
      showRecordings();
    });
    $('#advanced').addEventListener('change', (e) => {
      keep({ advanced: e.target.checked });
      store('movra-advanced', S.advanced ? '1' : '0');
      render();
    });
    try {
      await reload();
    } catch (e) {
      toast((e && e.message) || String(e), true);
      return;
    }
    checkForUpdate();
    const s = session();
    if (s) setTab(s.from_file ? 'map' : 'record');
    connectEvents();
  }

  start();
})();
