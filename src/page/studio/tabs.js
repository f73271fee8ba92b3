// The tabs of the full Studio, in one list: each tab's id, the mark and label of its button, the heading
// its view opens with, and its view. The nav, the views and the page's tests all read this list; a new tab
// is one entry here and its view's module, whose regions are declared beside what builds or draws them (State.region).

/* global Chrome, DevicesView, LiveView, MapView, RecordView, SaveView, TesterView */
const Tabs = (() => {
  // `heading` takes the session (null on Devices and Recordings, which need none). `shown` runs each time
  // the tab is chosen.
  const TABS = [
    { id: 'devices', mark: '1', label: 'Devices', heading: () => 'Devices in range', view: () => DevicesView.viewDevices() },
    { id: 'record', mark: '2', label: 'Record', heading: (s) => 'Record ' + s.name, view: () => RecordView.viewRecord() },
    { id: 'map', mark: '3', label: 'Map', heading: () => 'Pick the bytes', view: () => MapView.viewMap() },
    { id: 'live', mark: '4', label: 'Live', heading: (s) => 'Live: ' + s.name, view: () => LiveView.viewLive() },
    { id: 'save', mark: '5', label: 'Save', heading: () => 'The table', view: () => SaveView.viewSave() },
    { id: 'tester', mark: '✓', label: 'Tester', heading: (s) => 'Test ' + s.name, view: () => TesterView.viewTester() },
    { id: 'recordings', mark: '↺', label: 'Recordings', heading: () => 'Earlier recordings',
      view: () => DevicesView.viewRecordings(), shown: () => DevicesView.refreshRecordings() },
  ];

  // The tab of an id; an id no tab has (an old link, a typo) is the first tab.
  function tabOf(id) {
    return TABS.find((t) => t.id === id) || TABS[0];
  }

  // The heading of a tab's view in the session `s`.
  function headingOf(id, s) {
    return tabOf(id).heading(s);
  }

  const face = { TABS, tabOf, headingOf };
  Chrome.useTabs(face);
  return face;
})();
