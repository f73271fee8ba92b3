// The start: the chrome's controls wired, the first load, and the event stream opened.

/* global Assistant, Charts, Chrome, Dom, Load, SimpleFlow, State, Typed */
(() => {
  const S = State.view;
  const { $ } = Dom;

  // The one hook the page's tests use (tests/e2e); nothing else of the page is theirs to touch. It only
  // reads, for what a test cannot read off the screen:
  //   settled() whether the page has nothing pending: no draw queued, no request of its own in flight,
  //             no event not yet applied, no button held down, Map's work on the source open settled.
  //             Once it is, the screen shows all that the actions and events before brought.
  //   state()   the page's state, read only.
  //   charts()  what each chart on screen has drawn, which its canvas keeps only as pixels: its id and
  //             canvas, its lines (label, reading, how many points), its note dots (time, withdrawn, x, y), the
  //             plot's edges and the unit text's height, x(ms) for where a moment lies, the time span
  //             and the value ticks, each value axis (its unit, side and tick labels), and the range it
  //             is zoomed to (null when it shows everything).
  //             Places are in the canvas's own pixels; `k` is how many it draws to a CSS pixel.
  //   drawn()   how many times the whole view was drawn: such a draw keeps in place what has the focus or
  //             holds text, and so may leave #main's children as they were.
  //   regions() every region the page declared, as last drawn: its name, kind ('build', 'draw' or
  //             'fill'), element (`on`), the parts it read and how many times it was drawn.
  //   touch(parts) draws what a change of those parts draws, as if they had changed.
  //   broken()  the store's rules the page broke (a draw that asked the service, a follower that
  //             dispatched, an action's answer not brought by the loader): none, on a page that is right.
  window.studioTest = Object.freeze({
    regions: () => State.regionsNow(),
    touch: (parts) => State.touch(parts),
    broken: () => State.broken(),
    drawn: () => Chrome.viewsDrawn(),
    settled: () => State.settled(),
    state: () => S,
    charts: () => Charts.onScreen().filter((c) => c.canvas.isConnected && c.frame).map((c) => {
      const f = c.frame;
      return {
        id: c.id,
        canvas: c.canvas,
        lines: c.lines.map((l) => ({ label: l.label, expr: l.expr || null, points: l.points.length })),
        dots: (c.dots || []).map((d) => ({ t: d.note ? d.note.t : null, withdrawn: !!d.withdrawn, x: d.x, y: d.y })),
        k: f.k,
        plot: { left: f.left, right: f.right, top: f.top, bottom: f.bottom },
        font: f.font,
        x: (ms) => f.x(ms),
        span: [f.v0, f.v1],
        ticks: f.ticks.map(([v]) => v),
        axes: f.axes.map((a) => ({ unit: a.unit, side: a.side, ticks: a.scale.ticks.map(([, t]) => t) })),
        zoom: c.view || null,
      };
    }),
  });

  // An action's wish for the focus, met once the regions it brought are drawn (this region is declared
  // last), and after each whole view: only where the focus was lost meanwhile, or moved on purpose
  // (`move`), never taken from where the person has put it since.
  let focusMet = 0;
  State.region('focus-to', { on: '#main', draw: () => {
    const wish = S.focusTo;
    if (!wish || wish.n === focusMet) return;
    const active = document.activeElement;
    if (!wish.move && active && active !== document.body) return;
    const el = document.querySelector(wish.to);
    if (!el || el.disabled) return;
    focusMet = wish.n;
    if (el.tabIndex < 0 && !el.hasAttribute('tabindex')) el.tabIndex = -1;
    el.focus({ preventScroll: false });
  } });

  Load.whenSourceLoaded(Typed.keptBefore);

  async function start() {
    State.startClock();
    Chrome.buildNav();
    Chrome.watchPresses();
    $('#assistant-open').addEventListener('click', Assistant.assistantDialog);
    $('#my-recordings').addEventListener('click', () => {
      if (S.advanced) {
        State.store('movra-advanced', '0');
        State.dispatch({ type: 'advancedSwitched', on: false });
      }
      SimpleFlow.showRecordings();
    });
    $('#advanced').addEventListener('change', (e) => {
      State.store('movra-advanced', e.target.checked ? '1' : '0');
      State.dispatch({ type: 'advancedSwitched', on: e.target.checked });
    });
    try {
      await Load.reload();
    } catch (e) {
      Dom.toast((e && e.message) || String(e), true);
      return;
    }
    Chrome.checkForUpdate();
    const s = State.session();
    if (s) Chrome.setTab(s.from_file ? 'map' : 'record');
    Load.connectEvents();
  }

  start();
})();
