// The tabs of the full Studio, in one list: each tab's id, the mark and label of its button, the heading
// its view opens with, its view, and the live part it redraws with every packet. The nav, the views and
// the page's tests all read this list; a new tab is one entry here and its view's module.

const Tabs = (() => {
  // `heading` takes the session (null on Devices and Recordings, which need none). `regions` names the
  // parts of the state (as `apply` names them) that the view redraws in a region of its own; any other
  // change it shows redraws the whole view. `shown` runs each time the tab is chosen.
  const TABS = [
    { id: 'devices', mark: '1', label: 'Devices', heading: () => 'Devices in range',
      view: () => viewDevices(), live: null },
    { id: 'record', mark: '2', label: 'Record', heading: (s) => 'Record ' + s.name,
      view: () => viewRecord(), live: () => fillRecordParts(), regions: { notes: () => redrawNotes() } },
    { id: 'map', mark: '3', label: 'Map', heading: () => 'Pick the bytes',
      view: () => viewMap(), live: null, regions: { notes: () => redrawChart() } },
    { id: 'live', mark: '4', label: 'Live', heading: (s) => 'Live: ' + s.name,
      view: () => viewLive(), live: () => renderTiles() },
    { id: 'save', mark: '5', label: 'Save', heading: () => 'The table',
      view: () => viewSave(), live: null },
    { id: 'tester', mark: '✓', label: 'Tester', heading: (s) => 'Test ' + s.name,
      view: () => viewTester(), live: () => renderTester() },
    { id: 'recordings', mark: '↺', label: 'Recordings', heading: () => 'Earlier recordings',
      view: () => viewRecordings(), live: null, shown: () => refreshRecordings() },
  ];

  // The tab of an id; an id no tab has (an old link, a typo) is the first tab.
  function tabOf(id) {
    return TABS.find((t) => t.id === id) || TABS[0];
  }

  // The heading of a tab's view in the session `s`.
  function headingOf(id, s) {
    return tabOf(id).heading(s);
  }

  return { TABS, tabOf, headingOf };
})();
const { TABS, tabOf, headingOf } = Tabs;
