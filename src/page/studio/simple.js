// The simple flow, for a person who only wants a device to work: connect, check the numbers, send the
// recording; and My recordings.

/* global Chrome, DevicesView, Dom, Formats, LiveView, Load, Said, Service, State */
const SimpleFlow = (() => {
  const S = State.view;
  const { $, h } = Dom;

  const connecting = () => S.connecting !== null;

  const cardEls = new Map();

  // The code a recording sent was given, kept in the state and in this browser.
  function rememberSent(file, code) {
    State.dispatch({ type: 'sentCode', name: Formats.fileName(file), code });
    State.store('movra-sent', JSON.stringify(S.sentCodes));
  }

  const DATE_FORMAT = new Intl.DateTimeFormat(undefined, {
    day: 'numeric', month: 'short', year: 'numeric', hour: '2-digit', minute: '2-digit', timeZone: 'UTC',
  });

  function describeRecording(name) {
    const m = /^(.*)-([0-9]{8})-([0-9]{6})(?:-.*)?\.capture\.jsonl$/.exec(name);
    if (!m) return { device: String(name).replace(/\.capture\.jsonl$/, ''), date: '' };
    const words = m[1].replace(/-received$/, '').replace(/-/g, ' ');
    const [d, t] = [m[2], m[3]];
    // The digits are the wall time of the name: shown as they are, with no time-zone conversion.
    const when = new Date(Date.UTC(+d.slice(0, 4), +d.slice(4, 6) - 1, +d.slice(6, 8), +t.slice(0, 2), +t.slice(2, 4)));
    return { device: words.charAt(0).toUpperCase() + words.slice(1), date: DATE_FORMAT.format(when) };
  }

  function shortUuid(uuid) {
    return String(uuid).toLowerCase().replace(/^0000/, '').replace(/-0000-1000-8000-00805f9b34fb$/, '');
  }

  function deviceInfo() {
    const io = (S.capture && S.capture.io) || [];
    const read = (chr) => {
      const entry = io.find((e) => e[1] === 'read' && shortUuid(e[2]) === chr);
      if (!entry) return '';
      const hex = String(entry[3]).replace(/\s+/g, '');
      let text = '';
      for (let i = 0; i + 1 < hex.length; i += 2) text += String.fromCharCode(parseInt(hex.slice(i, i + 2), 16));
      return text.replace(/\0+$/, '').trim();
    };
    return { make: read('2a29'), model: read('2a24') };
  }

  function spinnerButton(button, text) {
    button.disabled = true;
    button.classList.add('busy');
    button.textContent = text;
    button.removeAttribute('aria-label');
  }

  async function connect(d, button) {
    const now = State.session();
    if ((!now || now.device_id !== d.device_id) && !(await Chrome.leaveRecording(d.name || 'this device'))) return;
    // shown once the load after it is drawn
    State.dispatch({ type: 'connectStarted', device: d.device_id });
    if (button) spinnerButton(button, 'Connecting…');
    try {
      const s = State.session();
      if (!s || s.device_id !== d.device_id) {
        await Service.choose(d.device_id);
        await Service.startRecording();
      } else if (!s.recording) {
        await Service.startRecording();
      }
    } finally {
      State.dispatch({ type: 'connectEnded' });
    }
    await Load.reload();
    // the numbers' page, from its heading (the button pressed is gone with the device list)
    State.focusOn('#main h1');
  }

  function chooseAnother() {
    State.dispatch({ type: 'simpleViewChosen', view: 'connect' });
  }

  function backToDevice() {
    State.dispatch({ type: 'simpleViewChosen', view: 'check' });
  }

  async function disconnect() {
    await Service.closeSession();
    State.dispatch({ type: 'simpleViewChosen', view: 'connect' });
    await Load.reload();
    Dom.toast('Disconnected.');
  }

  function showRecordings() {
    State.dispatch({ type: 'simpleViewChosen', view: 'recordings' });
    Load.loadCaptures().catch(() => {});
  }

  function stepBar(items) {
    return h('div', { class: 'steps' }, items);
  }

  function viewConnect(current) {
    const check = current
      ? h('button', { title: 'Back to ' + current.name, onclick: backToDevice }, '2 Check your numbers')
      : h('span', null, '2 Check your numbers');
    return h('div', { class: 'simple-page' },
      stepBar([h('span', { class: 'on' }, '1 Connect'), check, h('span', null, '3 Send')]),
      current ? h('p', { class: 'connected-note' }, current.connect ? 'Connected to ' : 'Listening to ', h('b', null, current.name), '. ',
        h('button', { class: 'linkish', onclick: backToDevice }, 'Back to its numbers'), ' · ',
        h('button', { class: 'linkish', onclick: Dom.guard(disconnect) }, 'Disconnect')) : null,
      h('h1', null, 'Connect your Bluetooth device'),
      // (the demo's recordings are listed only when the program plays the demo's devices)
      S.captures.some((c) => c.place === 'demo') ? h('p', { class: 'demo-note', 'data-demo-devices': '' }, 'These are the demo’s ' +
        'devices: recordings that come with Movra Studio, played as if they were in range. No real device is connected.') : null,
      h('p', { class: 'lead' }, 'Wake it up first: pedal, press a button, or put the strap on. It appears here within a few seconds.'),
      h('div', { id: 'cards-readable', class: 'cards' }),
      h('div', { id: 'cards-maybe-block', hidden: true },
        h('h2', null, 'Looks like a fitness device'),
        h('p', { class: 'muted' }, 'Movra can\'t read these yet. Connect yours anyway and send it to us: that is how it gets added.'),
        h('div', { id: 'cards-maybe', class: 'cards' })),
      h('p', null, h('button', { id: 'cards-toggle', class: 'linkish', onclick: () => {
        State.dispatch({ type: 'othersToggled' });
      } })),
      h('div', { id: 'cards-others', class: 'cards' }),
      h('div', { id: 'cards-empty', class: 'empty-note' }));
  }

  function deviceCard(id) {
    const button = h('button', { class: 'connect' });
    Dom.listenOn(button, 'click', Dom.guard(async () => {
      const d = S.devices.find((x) => x.device_id === id);
      const s = State.session();
      if (s && s.device_id === id && (s.recording || !d)) {
        backToDevice();
        return;
      }
      if (d) await connect(d, button);
    }));
    return h('div', { class: 'device-card' }, h('div', { class: 'title' }), h('div', { class: 'what' }), button);
  }

  function cardWhat(d) {
    const labels = DevicesView.readsAsPlainly(d);
    if (d.silent_s > DevicesView.DEVICE_QUIET_S) return 'Not heard for a while: wake it up, then Connect';
    return labels.length ? 'Movra reads it: ' + labels.join(', ') : 'Movra can\'t read it yet';
  }

  // The button this page has for it is Disconnect.
  const LOOK_FOR_OTHERS = 'Disconnect to look for other devices.';

  // A device's card as it is now: its name, what it does, whether it is the one in use or quiet, and its
  // button (Connect, or its spinner while it connects).
  function fillCard(card, d, chosen, doing) {
    Dom.setText(card.querySelector('.title'), d.name || 'A device with no name');
    Dom.setText(card.querySelector('.what'), S.serviceGone ? Service.STOPPED : chosen ? doing || 'Connected now' : cardWhat(d));
    card.classList.toggle('current', chosen);
    card.classList.toggle('quiet', !chosen && d.silent_s > DevicesView.DEVICE_QUIET_S);
    const button = card.querySelector('button');
    if (S.connecting === d.device_id) {
      if (!button.classList.contains('busy')) spinnerButton(button, 'Connecting…');
    } else {
      button.classList.remove('busy');
      button.disabled = false;
      Dom.setText(button, chosen ? 'Show its numbers' : 'Connect');
      // one button a card, each named with its card's device
      const named = (chosen ? 'Show the numbers of ' : 'Connect ') + (d.name || 'the device with no name');
      if (button.getAttribute('aria-label') !== named) button.setAttribute('aria-label', named);
    }
  }

  function renderDeviceCards() {
    const boxes = { readable: $('#cards-readable'), maybe: $('#cards-maybe'), others: $('#cards-others') };
    if (!boxes.readable) return;
    const chosenId = State.session() && !State.session().from_file ? State.session().device_id : null;
    const doing = DevicesView.deviceActivity();
    // the device in use leads the list, whatever reads it
    const counts = DevicesView.placeDevices(DevicesView.devicesInUseFirst(), { boxes, kept: cardEls, make: deviceCard,
      leads: (d) => d.device_id === chosenId && !!doing, fill: (card, d) => fillCard(card, d, d.device_id === chosenId, doing) });
    $('#cards-maybe-block').hidden = counts.maybe === 0;
    boxes.others.hidden = !S.showOthers;
    const toggle = $('#cards-toggle');
    toggle.hidden = counts.others === 0;
    const things = counts.others === 1 ? 'the 1 other thing nearby' : 'the ' + counts.others + ' other things nearby';
    if (S.showOthers) toggle.replaceChildren('Hide ' + things);
    else toggle.replaceChildren(h('b', { class: 'underline' }, 'Don\'t see your device?'), ' Show ' + things);
    const empty = $('#cards-empty');
    const radio = String(S.radio);
    empty.classList.remove('searching');
    if (doing) empty.replaceChildren(LOOK_FOR_OTHERS);
    else if (counts.readable + counts.maybe > 0) empty.replaceChildren();
    else if (radio.startsWith('error')) empty.replaceChildren(Service.radioProblem());
    else if (radio === 'off') empty.replaceChildren('This build has no Bluetooth.');
    else {
      empty.classList.add('searching');
      empty.replaceChildren('Looking for devices… wake yours up.');
    }
  }

  // Whether Movra reads the chosen device: by a table, or by a standard profile (on the card or in its data).
  function readByMovra(s) {
    if (S.live.source || LiveView.liveGroups().length) return true;
    const d = s && S.devices.find((x) => x.device_id === s.device_id);
    return !!(d && DevicesView.readsAs(d).length);
  }

  // The check page on screen: the send form's fields are built once with it and kept through every
  // event; `fillCheck` brings what follows the state up to date around them.
  let check = null;

  function viewCheck(s) {
    const readable = readByMovra(s);
    const info = deviceInfo();
    // What was typed stays through a failed send, another page and a reconnection of the same device; it
    // is emptied only after a send or when another device is chosen. Once typed, a field's text is the
    // person's even when the device later says something else of itself.
    const typed = (name, otherwise) => (State.draftOf(name) !== undefined ? State.draftOf(name).text : otherwise);
    const field = (tag, name, attrs, otherwise = '') => {
      const el = h(tag, { ...attrs, id: name, 'data-focus': name, value: typed(name, otherwise) });
      Dom.listenOn(el, 'input', (e) => State.dispatch({ type: 'typed', name, text: e.currentTarget.value }));
      // what the device says of itself, held back while the person is in the field, comes once they leave it
      Dom.listenOn(el, 'blur', () => fillCheck());
      return el;
    };
    const form = {
      make: field('input', 'send-make', { placeholder: 'e.g. Inspire, Yesoul, Concept2' }, info.make),
      model: field('input', 'send-model', { placeholder: 'e.g. IC2, G1M Plus, BikeErg' }, info.model),
      comment: field('textarea', 'send-comment', { rows: 3,
        placeholder: 'A number that is missing, one that is always 0, the display shows something else, …' }),
      email: field('input', 'send-email', { type: 'email', placeholder: 'you@example.com (optional)' }),
      which: h('label'),
      fromDevice: h('p', { class: 'muted' }, 'Filled in from what the device says about itself: correct it if it is wrong.'),
      name: h('h1'),
      lead: h('p', { class: 'lead' }),
      button: h('button', { class: 'primary', id: 'send-button' }),
    };
    fillSendButton(form.button);
    Dom.listenOn(form.button, 'click', () => State.once('send', () => sendFromCheck(form)));
    form.panel = h('div', { class: 'panel send', id: 'send-panel' },
      h('h2', null, '3 Send it to us'),
      sendProblem(),
      form.which,
      h('div', { class: 'two' }, h('div', null, h('label', { for: 'send-make' }, 'Make'), form.make),
        h('div', null, h('label', { for: 'send-model' }, 'Model'), form.model)),
      form.fromDevice,
      h('label', { for: 'send-comment' }, 'Anything missing or wrong? Tell us'), form.comment,
      h('label', { for: 'send-email' }, 'Your email, only if you want us to reply'), form.email,
      h('p', { class: 'muted small-print' }, 'We receive what your device sent while it was connected, your answers above, ' +
        'your comment and your email if you give one. A recording can include your heart rate. It is kept privately ' +
        'for 90 days, read only by the people who maintain Movra, and used only to add or fix your device.'),
      h('div', { class: 'row' }, form.button));
    check = form;
    const page = h('div', { class: 'simple-page' },
      checkSteps(),
      h('div', { class: 'row' }, form.name,
        h('button', { class: 'linkish', onclick: chooseAnother }, 'Choose another device'),
        h('button', { class: 'small disconnect', onclick: Dom.guard(disconnect) }, 'Disconnect')),
      form.lead,
      writeError(),
      h('div', { id: 'live-status', class: 'live-status' }),
      h('div', { id: 'tiles' }),
      DevicesView.demoDisplayEl(true),
      Said.holdSteady(s, !readable),
      form.panel);
    fillCheck(true);
    return page;
  }

  // What the check page shows of the state beside the fields being typed in: the device's name, why its
  // recording is not written, whether Movra reads it, and what the device says of itself in the fields
  // not typed in.
  function fillCheck(built = false) {
    const form = check;
    const s = State.session();
    if (!form || !s || (!built && !form.panel.isConnected)) return;
    const readable = readByMovra(s);
    const info = deviceInfo();
    Dom.setText(form.name, s.name);
    Dom.setText(form.lead, DevicesView.pairsWithApp(s)
      ? 'Wear it as you normally would and compare with the app it pairs with (a watch or a phone app): a strap has no display of its own. ' +
        'For each number: does it look right? They move, so close is right.'
      : 'Use your device normally and compare with its own display. For each number: does it look right? They move, so close is right.');
    form.comment.placeholder = 'A number that is missing, one that is always 0, ' +
      (DevicesView.pairsWithApp(s) ? 'the app shows something else' : 'the display shows something else') + ', …';
    Dom.setText(form.which, readable ? 'Which device is it?' : 'Which device is it? Movra doesn\'t know it yet, so this helps us most');
    form.fromDevice.hidden = !(info.make || info.model);
    // a field the person is in, or has typed into, is theirs: nothing the page fills in lands there
    for (const [el, said] of [[form.make, info.make], [form.model, info.model]]) {
      if (State.draftOf(el.id) === undefined && el !== document.activeElement && el.value !== said) el.value = said;
    }
    Said.fill(s, !readable);
  }

  // Why the last send did not go: said in the send panel, where it stays until the next press.
  const sendProblem = State.region('send-problem', { build: () => {
    if (!S.sendProblem) return h('div', { hidden: true });
    return h('div', { class: 'problem', id: 'send-problem', role: 'alert' }, S.sendProblem);
  } });
  // (an alert drawn again is said again: put in place of the one shown only when what it says changed)
  const writeError = State.region('simple-write-error', { build: Chrome.writeErrorEl, keepSame: true });

  // Send waits for its answer: its button says so meanwhile.
  function fillSendButton(button) {
    const busy = S.pending.includes('send');
    button.disabled = busy;
    Dom.setText(button, busy ? 'Sending…' : 'Send to Movra');
  }
  State.region('send-button', { draw: () => {
    if (check && check.button.isConnected) fillSendButton(check.button);
  }, on: '#send-button' });

  // The steps as they went: a number checked or said marks the second done; a send that did not go
  // makes the third the one to do.
  const checkSteps = State.region('simple-steps', { build: () => {
    const confirms = (S.capture && S.capture.confirms) || [];
    const said = State.notesNow().some((n) => Formats.noteUnder(n, Formats.NOTE.display) !== null);
    const checked = confirms.length > 0 || said;
    const failed = !!S.sendProblem;
    const toSend = () => {
      const panel = $('#send-panel');
      if (panel) panel.scrollIntoView({ behavior: 'smooth' });
    };
    return stepBar([h('button', { title: 'Choose a different device', onclick: chooseAnother }, '1 Connect'),
      h('span', { class: failed ? (checked ? 'done' : null) : 'on', 'aria-current': failed ? null : 'step' },
        (checked ? '✓ ' : '') + '2 Check your numbers'),
      failed
        ? h('button', { class: 'on', 'aria-current': 'step', onclick: toSend }, '3 Send: it did not go, try again')
        : h('button', { class: 'next', onclick: toSend }, '3 Send')]);
  } });
  State.region('simple-check', { draw: () => fillCheck(), on: '#send-panel' });

  // The submission endpoint is an outside server: a failure says "Sending did not work" and why, in one
  // sentence: its refusal text, no answer at all, or an answer without a code.
  // (counted while in flight, as the service's requests are: the page is not settled meanwhile)
  const submit = (body) => State.request(() => submitNow(body));
  async function submitNow(body) {
    const failed = (why) => new Error('Sending did not work: ' + String(why).replace(/[.\s]+$/, '') + '.');
    let res;
    try {
      res = await fetch(Service.SUBMIT, { method: 'POST', headers: { 'content-type': 'application/json' }, body: JSON.stringify(body) });
    } catch (e) {
      throw failed('Movra could not be reached. Check the internet connection');
    }
    let answer = null;
    try {
      answer = await res.json();
    } catch (e) {
      answer = null;
    }
    if (!res.ok || !answer || typeof answer.code !== 'string' || !answer.code) {
      const error = answer && typeof answer.error === 'string' && answer.error;
      throw failed(error || 'Movra gave no code for it. Check the internet connection');
    }
    return answer.code;
  }

  const recordingText = () => State.request(recordingTextNow);
  async function recordingTextNow() {
    const res = await Service.captureFile();
    if (!res.ok) {
      let error = '';
      try {
        error = (await res.json()).error;
      } catch (e) {
        error = '';
      }
      throw new Error(error || res.statusText || String(res.status));
    }
    return res.text();
  }

  const NO_RECORDING = 'There is no recording to send yet: connect your device and let it record first.';

  // Said after a failed send's reason: nothing is lost, and what to do.
  const SEND_AGAIN = 'Your recording is kept in My recordings, and what you typed is still here: press Send to Movra to try again.';

  async function sendFromCheck(form) {
    const s = State.session();
    // What is sent: the fields as they are now. Text typed while it goes is the person's next.
    const sent = { make: form.make.value, model: form.model.value, comment: form.comment.value, email: form.email.value };
    const make = sent.make.trim();
    const model = sent.model.trim();
    const comment = sent.comment.trim();
    try {
      // Without a file there is nothing to send and no name to keep the code under.
      if (!s || !s.file) throw new Error(NO_RECORDING);
      if (s.recording) {
        // Noted once: a second Send after a failed one does not repeat what the recording already has.
        // A refusal here means the recording already stopped: the note is simply not added.
        const noted = () => S.sendNoted || {};
        if (comment && noted().comment !== comment) {
          await Service.note(Formats.NOTE.comment + comment).catch(() => {});
          State.dispatch({ type: 'sendNoteWritten', noted: { comment } });
        }
        const device = 'make=' + make + ' model=' + model;
        if ((make || model) && noted().device !== device) {
          await Service.note(Formats.NOTE.device + device).catch(() => {});
          State.dispatch({ type: 'sendNoteWritten', noted: { device } });
        }
      }
      // The recording goes on until the send has worked, so a failed one loses nothing.
      const recording = await recordingText();
      let code;
      try {
        code = await State.answer('sendAnswered', () => submitNow({
          recording, comment, email: sent.email.trim(), make, model,
          version: (S.state && S.state.version) || '', device: s.name,
          read_as: S.live.source ? S.live.source.name : 'nothing reads it yet',
        }), (answer) => ({ code: answer, make, model, device: s.name }));
      } catch (e) {
        throw new Error(e.message + ' ' + SEND_AGAIN);
      }
      if (s.recording) await Service.stopRecording().catch(() => {});
      for (const key of Object.keys(sent)) State.dispatch({ type: 'untyped', name: form[key].id, saved: sent[key] });
      rememberSent(s.file, code);
      await Load.reload();
    } catch (e) {
      // Said once: in the send panel, where it stays until the next press; a toast only without the panel.
      State.dispatch({ type: 'sendFailed', problem: (e && e.message) || String(e) });
      if (!form.panel.isConnected) Dom.toast(S.sendProblem, true);
    }
  }

  const COPY_ICON = '<svg width="16" height="16" viewBox="0 0 16 16" fill="none" stroke="currentColor" stroke-width="1.5" aria-hidden="true">' +
    '<rect x="5.5" y="5.5" width="8" height="8" rx="2"/><rect x="2.5" y="2.5" width="8" height="8" rx="2"/></svg>';

  function copyButton(text) {
    const button = h('button', { class: 'copy', title: 'Copy ' + text, 'aria-label': 'Copy ' + text });
    button.innerHTML = COPY_ICON;
    Dom.listenOn(button, 'click', Dom.guard(async (e) => {
      e.stopPropagation();
      const shownButton = e.currentTarget;
      await Dom.copyText(text);
      shownButton.classList.add('done');
      setTimeout(() => shownButton.classList.remove('done'), 1500);
      Dom.toast('Copied ' + text);
    }));
    return button;
  }

  const ISSUE_FORM = 'https://github.com/movra/movra/issues/new';

  const WEB_SITE = 'https://movra.org';

  function tellYourApps(device) {
    const sentence = 'My ' + device + ' works with Movra: I checked its numbers in Movra Studio. Could your app read it through Movra? ' + WEB_SITE;
    const copy = Dom.guard(async () => {
      await Dom.copyText(sentence);
      Dom.toast('Copied');
    });
    return h('div', { class: 'panel tell' },
      h('h2', null, '✓ Your device works with Movra'),
      h('p', null, 'Apps that use Movra can read it (a device new to Movra reaches them with their next update of the ' +
        'library). If an app you use doesn\'t read your device, tell them. You can send this:'),
      h('div', { class: 'tell-text' }, sentence),
      h('p', null, h('button', { onclick: copy }, 'Copy')));
  }

  function viewSent() {
    const { code, name, works } = S.sent;
    const issue = ISSUE_FORM + '?' + new URLSearchParams({ template: 'device-request.yml', title: 'Recording ' + code + ': ' + name });
    return h('div', { class: 'simple-page' },
      stepBar(['1 Connect', '2 Check your numbers', '3 Send'].map((t) => h('span', { class: 'done' }, '✓ ' + t))),
      h('h1', null, 'Thank you'),
      h('p', { class: 'lead' }, 'Your recording is with us. Its code is'),
      h('div', { class: 'code-row' }, h('span', { class: 'code' }, code), copyButton(code)),
      h('p', null, 'Keep the code: it is how we find your recording. If you want to follow along, ',
        h('a', { href: issue, target: '_blank', rel: 'noopener' }, 'open an issue on GitHub'),
        ' with the code in it. Someone (or an AI assistant) can now work out your device from what it sent, and you ' +
        'get it in a later version of Movra Studio.'),
      works ? tellYourApps(name) : null,
      h('div', { class: 'row' },
        h('button', { class: 'primary', onclick: chooseAnother }, 'Connect another device'),
        h('button', { class: 'linkish', onclick: showRecordings }, 'See my recordings')));
  }

  async function sendRecording(c) {
    const s = State.session();
    if (s && s.recording) throw new Error('Disconnect your device first: a recording is still running.');
    try {
      await Service.openCapture(c.path);
      const recording = await recordingText();
      const code = await submit({
        recording, comment: '', email: '', version: (S.state && S.state.version) || '',
        device: c.device || describeRecording(c.name).device, read_as: 'sent later from My recordings',
      });
      rememberSent(c.name, code);
      await Service.closeSession().catch(() => {});
      Dom.toast('Sent. Its code is ' + code);
    } finally {
      await Load.reload().catch(() => {});
    }
  }

  // A demo's recording is there to be looked at and mapped: it opens on the Advanced Studio's Map.
  async function openDemo(c) {
    if (!(await Chrome.leaveRecording(c.name))) return;
    await Service.openCapture(c.path);
    State.store('movra-advanced', '1');
    State.dispatch({ type: 'advancedSwitched', on: true });
    Chrome.setTab('map');
  }

  function viewMyRecordings() {
    const s = State.session();
    const codes = S.sentCodes;
    const mine = S.captures.filter((c) => c.place === 'captures');
    // the demo's come with the program: listed after the person's own, to look at, not to send
    const demo = S.captures.filter((c) => c.place === 'demo');
    const demoRow = (c) => h('div', { class: 'rec-row demo' },
      h('div', { class: 'rec-what' }, h('b', null, c.device || describeRecording(c.name).device),
        h('span', { class: 'muted' }, c.name)),
      h('div', { class: 'rec-actions' }, DevicesView.notedBadge(c), h('span', { class: 'badge' }, 'the demo’s · read-only'),
        h('button', { class: 'small', 'aria-label': 'Open ' + c.name + ' in the Studio', onclick: Dom.guard(() => openDemo(c)) },
          'Open in the Studio')));
    return h('div', { class: 'simple-page' },
      h('div', { class: 'row' }, h('h1', null, 'My recordings'),
        s ? h('button', { class: 'linkish', onclick: backToDevice }, 'Back to my device')
          : h('button', { class: 'linkish', onclick: chooseAnother }, 'Connect a device')),
      h('p', { class: 'lead' }, 'Every time you connect a device, what it sends is saved on this computer. Send any of them to us, if you did not already.'),
      mine.length ? h('div', { class: 'rec-list' }, mine.map((c) => {
        const about = describeRecording(c.name);
        const code = codes[c.name];
        const sending = S.pending.includes('send:' + c.name);
        const send = h('button', { class: 'small', disabled: sending }, sending ? 'Sending…' : 'Send');
        Dom.listenOn(send, 'click', Dom.guard(() => State.once('send:' + c.name, () => sendRecording(c))));
        return h('div', { class: 'rec-row' },
          h('div', { class: 'rec-what' }, h('b', null, c.device || about.device),
            h('span', { class: 'muted' }, [about.date, c.kb !== undefined && c.kb !== null ? c.kb + ' KB' : ''].filter((x) => x).join(' · '))),
          h('div', { class: 'rec-actions' }, DevicesView.notedBadge(c),
            h('a', { class: 'btn small', href: Service.download(c.name), download: c.name,
              onclick: () => Dom.toast('Saved to your Downloads folder') }, 'Download'),
            typeof code === 'string' ? h('span', { class: 'rec-sent' }, '✓ Sent · ' + code, copyButton(code)) : send));
      })) : demo.length ? null : h('p', { class: 'empty-note' }, 'Nothing yet. Connect a device and it appears here.'),
      demo.length ? h('div', { class: 'rec-list mt-12', 'data-demo-recordings': '' }, demo.map(demoRow)) : null);
  }

  // The simple flow's pages, in one list as the tabs are (tabs.js): each page's id, when it is the one
  // shown (the first that says so) and its view. Going to another page, or to another device, draws the
  // page whole; the check page, where the person types, draws every part in regions around its fields
  // (above), so that nothing that comes in while they type rebuilds one; the others are drawn again in a
  // region of the view for the parts they show.
  const PAGES = [
    { id: 'recordings', shows: () => S.simpleView === 'recordings', view: () => viewMyRecordings() },
    { id: 'sent', shows: () => !!S.sent, view: () => viewSent() },
    { id: 'connect', shows: (s) => !s || s.from_file || S.simpleView === 'connect',
      view: (s) => viewConnect(s && !s.from_file ? s : null) },
    { id: 'check', shows: () => true, view: (s) => viewCheck(s) },
  ];

  function pageShown() {
    const s = State.session();
    return PAGES.find((p) => p.shows(s));
  }

  // (a page but the check is a piece that is its view: drawn again whole by what it read)
  const simplePage = State.region('simple-page', { view: true, build: () => pageShown().view(State.session()) });
  function pageView() {
    const page = pageShown();
    return page.id === 'check' ? page.view(State.session()) : simplePage();
  }

  function viewSimple() {
    return pageView();
  }

  State.region('device-cards', { draw: renderDeviceCards, on: '#cards-readable' });
  Chrome.useSimple({ view: viewSimple, pageShown });

  return { PAGES, pageShown, connecting, describeRecording, connect, chooseAnother, disconnect, showRecordings, viewSimple,
    renderDeviceCards, submit };
})();
