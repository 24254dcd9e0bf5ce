// Start-up of the editor page: what it asks the native side for, the console lines it
// writes, the relays it binds and the loading of the tuning panel.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { sharedPageSession, juceStates, waitForConsole, PAGE_SCRIPTS } from './harness.mjs';
import { TUNING_RELAYS } from './params.mjs';

const session = sharedPageSession();

// A stand-in tuning panel that records what the page hands it.
const STUB_PANEL = `
export class TuningPanel {
  constructor(container, juce) {
    window.__panelLog = [['construct', container.id, typeof juce.getNativeFunction, typeof juce.getSliderState]];
    this.container = container;
  }
  async init() {
    window.__panelLog.push(['init']);
    await new Promise((resolve) => { window.__finishPanelInit = resolve; });
    this.container.textContent = 'panel';
  }
  noteOn(note) { window.__panelLog.push(['noteOn', note]); }
  noteOff(note) { window.__panelLog.push(['noteOff', note]); }
  updateHeldNotes(notes, freqs) { window.__panelLog.push(['held', notes, freqs]); }
}
export default TuningPanel;
`;

test('start-up: requests, console lines and first answers', async () => {
  const { page, native, consoleLines, requests, pageErrors } = await session.open();
  assert.deepEqual(pageErrors, []);
  assert.equal(await page.title(), 'Veltrane Bells');
  assert.equal(await page.evaluate(() => document.characterSet), 'UTF-8');

  // Only the files the resource provider serves, each once.
  assert.deepEqual(
    [...requests].sort(),
    [
      '/',
      '/css/tuning-panel.css',
      '/fonts/EBGaramond12-Italic.otf',
      '/fonts/EBGaramond12-Regular.otf',
      '/img/snail.png',
      '/js/juce/check_native_interop.js',
      '/js/juce/index.js',
      ...PAGE_SCRIPTS.map((name) => '/js/' + name),
    ].sort(),
  );

  const logs = consoleLines.filter((l) => l.type === 'log').map((l) => l.text);
  const order = [
    'Tindral v3.0.0 UI initialized - 36 sliders + 3 choice params + keyboard + tuning',
    'Veltrane Bells preset browser initialized',
    'Effects tab initialized (v4.0.0)',
  ];
  assert.deepEqual(
    logs.filter((l) => order.includes(l)),
    order,
  );
  assert.ok(logs.includes('[Presets] Initialized with preset: Default'), logs.join('\n'));

  // The only native call at start-up is the preset browser's getCurrentPreset (the tuning
  // panel, when present, asks for its own state).
  const presetCalls = native.calls.filter(
    (c) => !/Tuning|Tonic|Octave|MasterTune|Temperament|Embedded|KeyboardMapping/.test(c.name),
  );
  assert.deepEqual(
    presetCalls.map((c) => c.name),
    ['getCurrentPreset'],
  );
  assert.equal(await page.textContent('#preset-name-display'), 'Default');

  // The Instrument tab is shown, the others hidden.
  assert.deepEqual(
    await page.$$eval('.tab', (tabs) => tabs.map((t) => [t.textContent, t.classList.contains('active')])),
    [
      ['Instrument', true],
      ['Tuning', false],
      ['Effects', false],
    ],
  );
  assert.ok(await page.isVisible('#instrument-tab'));
  assert.ok(!(await page.isVisible('#effects-tab')));
});

test('the page binds 61 relays, none of the four tuning parameters', async () => {
  const { page, native } = await session.open();
  const bound = await juceStates(page);
  assert.equal(bound.slider.length, 53);
  assert.equal(bound.comboBox.length, 4);
  assert.equal(bound.toggle.length, 4);
  assert.deepEqual([...bound.comboBox].sort(), ['delayMode', 'material', 'strikeNoiseChar', 'velocityCurve']);
  assert.deepEqual([...bound.toggle].sort(), ['chorusBypass', 'delayBypass', 'eqBypass', 'reverbBypass']);
  for (const id of TUNING_RELAYS) {
    assert.ok(![...bound.slider, ...bound.comboBox].includes(id), `${id} must stay unbound`);
  }
  // Every relay event the page sent went to a relay the native side registered, with its kind.
  const stray = native.events.filter((e) => e.kind && native.parameters.has(e.id) === false);
  assert.deepEqual(stray, []);
  // The page never changed a parameter on its own at start-up.
  assert.deepEqual(native.parameterChanges, []);
});

test('the tuning panel is loaded last and only then receives the timer calls', async () => {
  const { page, native, consoleLines } = await session.open({
    files: { '/js/tuning-panel.js': { body: STUB_PANEL } },
    waitForReady: false,
  });
  await waitForConsole(consoleLines, (l) => l.text.startsWith('Effects tab initialized'));
  await page.waitForFunction(() => window.__finishPanelInit);
  assert.deepEqual(await page.evaluate(() => window.__panelLog), [
    ['construct', 'tuning-container', 'function', 'function'],
    ['init'],
  ]);

  // Before init() has finished the timer's tuning calls find nothing to call.
  assert.equal(await page.evaluate(() => typeof window.tuningNoteOn), 'undefined');
  assert.equal(await page.evaluate(() => typeof window.updateHeldNotes), 'undefined');
  assert.equal(await page.evaluate(() => typeof window.updateMeterLevels), 'function');
  native.heldNoteMask[0] = 1n << 60n;
  native.soundingNotes = [{ note: 60, frequency: 261.6256 }];
  await native.tick();
  assert.equal((await page.evaluate(() => window.__panelLog)).length, 2);

  await page.evaluate(() => window.__finishPanelInit());
  await waitForConsole(consoleLines, (l) => l.text === '[Tuning] Panel initialized successfully');
  native.heldNoteMask = [0n, 1n << 8n]; // 60 released, 72 held
  native.soundingNotes = [{ note: 72, frequency: 523.2511 }];
  await native.tick();
  assert.deepEqual((await page.evaluate(() => window.__panelLog)).slice(2), [
    ['noteOn', 72],
    ['noteOff', 60],
    ['held', [72], [523.2511]],
  ]);
  assert.equal(await page.textContent('#tuning-container'), 'panel');
});

test('a tuning panel that fails leaves the rest of the page working', async () => {
  const failing =
    'export class TuningPanel { constructor() {} async init() { throw new Error("no engine"); } }';
  const { page, native, consoleLines } = await session.open({
    files: { '/js/tuning-panel.js': { body: failing } },
  });
  const error = consoleLines.find((l) => l.text.startsWith('[Tuning] Failed to initialize panel:'));
  assert.ok(error, 'error line');
  assert.equal(error.type, 'error');
  assert.match(error.text, /no engine/);
  assert.equal(await page.evaluate(() => typeof window.tuningNoteOn), 'undefined');
  // The timer's scripts still run without error, and the rest of the page still answers.
  native.heldNoteMask[0] = 1n << 50n;
  await native.tick();
  await page.keyboard.down('z');
  await native.waitFor((n) => n.midi.length === 1, { message: 'note on' });
  await page.keyboard.up('z');
  await native.waitFor((n) => n.midi.length === 2, { message: 'note off' });

  // And with no panel file at all.
  const second = await session.open({ files: { '/js/tuning-panel.js': null } });
  assert.ok(second.consoleLines.some((l) => l.text.startsWith('[Tuning] Failed to initialize panel:')));
  assert.ok(second.consoleLines.some((l) => l.text === 'Effects tab initialized (v4.0.0)'));
});
