// The tabs of the full Studio, in one list: each tab's id, the mark and label of its button, the heading
// its view opens with, its view, and the live part it redraws with every packet. The nav, the views and
// the page's tests all read this list; a new tab is one entry here and its view's module.

/* global Chrome, DevicesView, LiveView, MapView, Reading, RecordView, SaveView, TesterView */
const Tabs = (() => {
  // `heading` takes the session (null on Devices and Recordings, which need none). `regions` names the
  // parts of the state (as `apply` names them) that the view redraws in a region of its own (a draw, or
  // a list of them), and `whole` the parts it shows outside its regions, whose change draws the whole
  // view again; a change of any other part leaves the view as it is. A recording begun or ended, a new
  // draft, stream, state or capture redraw every view whole, unless its `regions` name that part (with
  // no draw, when it shows nothing of it). `shown` runs each time the tab is chosen.
  const tiles = () => LiveView.renderTiles();
  // Save's text is never rebuilt by what comes in: a note redraws its check's charts, a check its three
  // parts, the service's state (a source come or gone) the view only when it must.
  const saveRegions = () => {
    const { view, editor, check, save } = SaveView.regions;
    return { notes: check, capture: check, checked: [editor, check, save], saved: save, saveAsked: save,
      yaml: [editor, save], draft: [editor, save], draftElsewhere: editor, recording: save, stream: [], state: [view, editor, check, save] };
  };
  // Record, Live and Tester hold what the person types (a note, the control point's numbers): what comes
  // in draws the regions beside it; the view is built again only for another source.
  const recordRegions = () => {
    const { notes, all } = RecordView.regions;
    return { notes, capture: all, state: all, recording: all, stream: all, draft: [] };
  };
  const liveRegions = () => {
    const { all, series, problems } = LiveView.regions;
    return { notes: [tiles, problems], source: tiles, values: tiles, liveKeys: series, draft: series,
      capture: all, state: all, recording: all, stream: all };
  };
  // the tester's findings, matrix and log follow the notes and packets once a frame
  const testerRegions = () => {
    const { all } = TesterView.regions;
    return { notes: [], capture: all, state: all, recording: all, stream: [], draft: [] };
  };
  function mapRegions() {
    const { redrawPick: pick, redrawChart: chart, redrawSolve: solve, redrawDesign: design, redrawPickAndChart: both,
      redrawAll: all } = MapView;
    return { notes: chart, series: chart, overlays: chart, solve, sel: pick, readings: pick, bits: pick, expr: both, field: both,
      design, draft: design, work: design, state: all, capture: all, recording: all, stream: all };
  }
  const TABS = [
    { id: 'devices', mark: '1', label: 'Devices', heading: () => 'Devices in range',
      view: () => DevicesView.viewDevices(), live: null, whole: ['notes'] },
    { id: 'record', mark: '2', label: 'Record', heading: (s) => 'Record ' + s.name,
      view: () => RecordView.viewRecord(), live: () => RecordView.fillRecordParts(), regions: recordRegions() },
    // Map draws all in regions, the service's new state and capture too; only another source (`owner`)
    // draws it whole. Its reading's values follow a recording as it grows.
    { id: 'map', mark: '3', label: 'Map', heading: () => 'Pick the bytes',
      view: () => MapView.viewMap(), live: () => Reading.followSeries(), shown: () => Reading.followSeries(),
      regions: mapRegions(), whole: ['owner'] },
    { id: 'live', mark: '4', label: 'Live', heading: (s) => 'Live: ' + s.name,
      view: () => LiveView.viewLive(), live: tiles, regions: liveRegions() },
    { id: 'save', mark: '5', label: 'Save', heading: () => 'The table',
      view: () => SaveView.viewSave(), live: null, regions: saveRegions() },
    { id: 'tester', mark: '✓', label: 'Tester', heading: (s) => 'Test ' + s.name,
      view: () => TesterView.viewTester(), live: () => TesterView.renderTester(), regions: testerRegions() },
    { id: 'recordings', mark: '↺', label: 'Recordings', heading: () => 'Earlier recordings',
      view: () => DevicesView.viewRecordings(), live: null, shown: () => DevicesView.refreshRecordings(), whole: ['notes', 'captures'] },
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

