// The start: the chrome's controls wired, the first load, and the event stream opened.

(() => {
  // The one hook the page's tests use (tests/e2e): it only reads. `busy()` is true while a load or a
  // Connect is under way; a load ends with a redraw. `drawn()` counts the draws of the whole view, which
  // keep in place what has the focus or holds text and so may leave #main's children as they were.
  window.studioTest = Object.freeze({
    busy: () => loadsUnderWay() > 0 || connecting(),
    drawn: () => viewsDrawn(),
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
