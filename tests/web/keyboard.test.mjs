// The on-screen keyboard: keys, mouse, touch and the computer keyboard.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { sharedPageSession } from './harness.mjs';

const session = sharedPageSession();

const midi = (native) =>
  native.midi.map((m) => `${m.on ? 'on' : 'off'} ${m.note}${m.on ? ` ${m.velocity}` : ''}`);

async function keyCentre(page, note) {
  const box = await page.locator(`#keyboard-viz [data-note="${note}"]`).boundingBox();
  // White keys: below the black keys, so the point is the white key's own.
  const black = await page.$eval(`#keyboard-viz [data-note="${note}"]`, (k) =>
    k.classList.contains('black-key'),
  );
  return { x: box.x + box.width / 2, y: black ? box.y + box.height / 2 : box.y + box.height - 8 };
}

test('24 keys from C3 to B4 with their labels and places', async () => {
  const { page } = await session.open();
  const keys = await page.$$eval('#keyboard-viz > div', (keys) =>
    keys.map((k) => [k.className, Number(k.dataset.note), k.textContent]),
  );
  const white = keys.filter((k) => k[0] === 'white-key');
  const black = keys.filter((k) => k[0] === 'black-key');
  assert.equal(white.length, 14);
  assert.equal(black.length, 10);
  assert.deepEqual(
    white.map((k) => k[1]),
    [48, 50, 52, 53, 55, 57, 59, 60, 62, 64, 65, 67, 69, 71],
  );
  assert.deepEqual(
    white.map((k) => k[2]),
    ['C3', 'D', 'E', 'F', 'G', 'A', 'B', 'C4', 'D', 'E', 'F', 'G', 'A', 'B'],
  );
  assert.deepEqual(
    black.map((k) => k[1]),
    [49, 51, 54, 56, 58, 61, 63, 66, 68, 70],
  );
  assert.ok(black.every((k) => k[2] === ''));

  // Each black key centred on the boundary after its white key, 12 × 24 px.
  const geometry = await page.evaluate(() => {
    const area = document.getElementById('keyboard-viz');
    const inner = area.getBoundingClientRect();
    const left = inner.left + area.clientLeft;
    return [...area.querySelectorAll('.black-key')].map((k) => {
      const box = k.getBoundingClientRect();
      return [((box.left + 6 - left) / area.clientWidth) * 14, box.width, box.height];
    });
  });
  const after = [1, 2, 4, 5, 6, 8, 9, 11, 12, 13];
  geometry.forEach(([boundary, w, h], i) => {
    assert.ok(Math.abs(boundary - after[i]) < 0.01, `black key ${i} at ${boundary}`);
    assert.deepEqual([w, h], [12, 24]);
  });
  const area = await page.locator('#keyboard-viz').boundingBox();
  assert.equal(area.height, 38);
  assert.ok(area.width <= 380);
  assert.equal(await page.textContent('.keyboard-help'), 'Click or use Z-M, Q-U keys');
});

test('mouse: a press plays at 0.8, the release stops; a drag to the next key stops and starts nothing', async () => {
  const { page, native } = await session.open();
  const c4 = await keyCentre(page, 60);
  await page.mouse.move(c4.x, c4.y);
  await page.mouse.down();
  await native.settle();
  assert.ok(await page.$eval('[data-note="60"]', (k) => k.classList.contains('active')));
  assert.equal(
    await page.$eval('[data-note="60"]', (k) => getComputedStyle(k).backgroundColor),
    'rgb(139, 195, 74)',
  );
  await page.mouse.up();
  await native.settle();
  assert.deepEqual(midi(native), ['on 60 0.8', 'off 60']);
  assert.ok(!(await page.$eval('[data-note="60"]', (k) => k.classList.contains('active'))));

  native.clearRecords();
  const d4 = await keyCentre(page, 62);
  const cs4 = await keyCentre(page, 61);
  await page.mouse.move(c4.x, c4.y);
  await page.mouse.down();
  await page.mouse.move(d4.x, d4.y, { steps: 4 });
  await page.mouse.up();
  await native.settle();
  assert.deepEqual(midi(native), ['on 60 0.8', 'off 60']);

  native.clearRecords();
  await page.mouse.move(cs4.x, cs4.y); // a black key
  await page.mouse.down();
  await page.mouse.up();
  await native.settle();
  assert.deepEqual(midi(native), ['on 61 0.8', 'off 61']);
  // What the native side was sent: note, 0.8, true and note, 0, false.
  assert.deepEqual(
    native.callsOf('sendMidiNote').map((c) => c.params),
    [
      [61, 0.8, true],
      [61, 0, false],
    ],
  );
});

test('touch: a finger starts and stops its note', async () => {
  const { page, native } = await session.open();
  const key = await keyCentre(page, 64);
  await page.evaluate(({ x, y }) => {
    const target = document.elementFromPoint(x, y);
    const touch = new Touch({ identifier: 1, target, clientX: x, clientY: y });
    const start = new TouchEvent('touchstart', {
      touches: [touch],
      changedTouches: [touch],
      bubbles: true,
      cancelable: true,
    });
    target.dispatchEvent(start);
    window.__touchStartPrevented = start.defaultPrevented;
    const end = new TouchEvent('touchend', {
      touches: [],
      changedTouches: [touch],
      bubbles: true,
      cancelable: true,
    });
    target.dispatchEvent(end);
  }, key);
  await native.settle();
  assert.deepEqual(midi(native), ['on 64 0.8', 'off 64']);
  assert.equal(await page.evaluate(() => window.__touchStartPrevented), true);
});

test('computer keys: the map, repeats, Shift, and keys outside the map', async () => {
  const { page, native } = await session.open();
  await page.keyboard.down('z');
  await page.keyboard.down('z'); // an automatic repeat
  await page.keyboard.up('z');
  await native.settle();
  assert.deepEqual(midi(native), ['on 48 0.8', 'off 48']);

  // z, then Shift, and the release reported as "Z": the note stops and z plays again.
  native.clearRecords();
  await page.keyboard.down('z');
  await page.keyboard.down('Shift');
  await page.keyboard.up('z'); // reported as "Z"
  await page.keyboard.up('Shift');
  await page.keyboard.down('z');
  await page.keyboard.up('z');
  await native.settle();
  assert.deepEqual(midi(native), ['on 48 0.8', 'off 48', 'on 48 0.8', 'off 48']);

  native.clearRecords();
  for (const key of 'sxdcvgbhnjmq2w3e5r6t7yu') {
    await page.keyboard.down(key);
    await page.keyboard.up(key);
  }
  for (const key of 'iopa19') {
    await page.keyboard.down(key);
    await page.keyboard.up(key);
  }
  await native.settle();
  const played = native.midi.filter((m) => m.on).map((m) => m.note);
  assert.deepEqual(
    played.slice().sort((a, b) => a - b),
    Array.from({ length: 23 }, (_, i) => 49 + i),
  );
  assert.equal(native.midi.length, 46, 'i, o, p, a, 1 and 9 play nothing');

  // A chord: each key its own note.
  native.clearRecords();
  await page.keyboard.down('q');
  await page.keyboard.down('e');
  await page.keyboard.down('t');
  await native.settle();
  assert.deepEqual(
    await page.$$eval('#keyboard-viz .active', (k) => k.map((x) => Number(x.dataset.note))),
    [60, 64, 67],
  );
  await page.keyboard.up('e');
  await page.keyboard.up('q');
  await page.keyboard.up('t');
  await native.settle();
  assert.deepEqual(midi(native), ['on 60 0.8', 'on 64 0.8', 'on 67 0.8', 'off 64', 'off 60', 'off 67']);
});

test('typing into a field plays nothing; with a drop-down list focused the keys still play', async () => {
  const { page, native } = await session.open();
  await page.click('.tab >> text=Effects');
  await page.dblclick('#delayTimeValue');
  await page.keyboard.type('zxc');
  await native.settle();
  assert.deepEqual(native.midi, []);
  await page.keyboard.press('Escape');

  native.setPlain('delayMode', 1); // PingPong
  await native.settle();
  await page.focus('#delayModeSelect');
  await page.keyboard.down('n'); // also the first letter of "Normal"
  await page.keyboard.up('n');
  await page.keyboard.down('q');
  await page.keyboard.up('q');
  await native.settle();
  assert.deepEqual(midi(native), ['on 57 0.8', 'off 57', 'on 60 0.8', 'off 60']);
  // Playing leaves the list's choice alone.
  assert.equal(native.plain('delayMode'), 1);
  assert.equal(await page.textContent('#delayModeSelect'), 'PingPong');
});

test('a click anywhere stops computer-key notes; a bare mouse passing over a key does not', async () => {
  const { page, native } = await session.open();
  await page.keyboard.down('w'); // note 62
  await native.settle();
  const d4 = await keyCentre(page, 62);
  const e4 = await keyCentre(page, 64);
  await page.mouse.move(d4.x - 40, d4.y);
  await page.mouse.move(d4.x, d4.y, { steps: 3 }); // onto the sounding key
  await page.mouse.move(e4.x, e4.y, { steps: 3 }); // and off it again, no button held
  await page.mouse.move(400, 300, { steps: 3 });
  await native.settle();
  assert.deepEqual(midi(native), ['on 62 0.8'], 'still sounding');

  await page.mouse.click(120, 300); // a click anywhere in the page
  await native.settle();
  assert.deepEqual(midi(native), ['on 62 0.8', 'off 62']);
  await page.keyboard.up('w'); // its key comes up later: nothing more
  await native.settle();
  assert.deepEqual(midi(native), ['on 62 0.8', 'off 62']);
  await page.keyboard.down('w'); // and the key plays again
  await page.keyboard.up('w');
  await native.settle();
  assert.deepEqual(midi(native), ['on 62 0.8', 'off 62', 'on 62 0.8', 'off 62']);
});

test('a computer-key note and the same key pressed with the mouse sound once', async () => {
  const { page, native } = await session.open();
  await page.keyboard.down('e');
  const e4 = await keyCentre(page, 64);
  await page.mouse.move(e4.x, e4.y);
  await page.mouse.down();
  await native.settle();
  assert.deepEqual(midi(native), ['on 64 0.8']);
  await page.mouse.up();
  await page.keyboard.up('e');
  await native.settle();
  assert.deepEqual(midi(native), ['on 64 0.8', 'off 64']);
});

test('losing the focus ends the notes whose key releases can no longer arrive', async () => {
  const { page, native } = await session.open();
  await page.keyboard.down('z');
  await page.keyboard.down('x');
  await native.settle();
  await page.evaluate(() => window.dispatchEvent(new Event('blur')));
  await native.settle();
  assert.deepEqual(midi(native), ['on 48 0.8', 'on 50 0.8', 'off 48', 'off 50']);
  await page.keyboard.up('z');
  await page.keyboard.up('x');
  await page.keyboard.down('z'); // plays again at the next press
  await page.keyboard.up('z');
  await native.settle();
  assert.deepEqual(midi(native).slice(4), ['on 48 0.8', 'off 48']);
});

// ------------------------------------------------------------------------------------------
// Keys that belong to the host: Space and Enter after a click, Ctrl and Alt combinations.

const callsOf = (native, name) => native.calls.filter((c) => c.name === name).length;

test('Space and Enter after clicking a button press nothing again', async () => {
  const { page, native } = await session.open();
  const cases = [
    { what: 'next preset', click: '#preset-next', count: () => callsOf(native, 'selectNextPreset') },
    { what: 'previous preset', click: '#preset-prev', count: () => callsOf(native, 'selectPreviousPreset') },
    { what: 'save dialog', click: '#preset-save', count: () => callsOf(native, 'savePresetWithDialog') },
    {
      what: 'a choice button',
      click: '[data-choice="velocityCurve"] .choice-btn >> nth=2',
      count: () => native.parameterChanges.filter((c) => c.id === 'velocityCurve').length,
    },
    {
      what: 'a bypass',
      tab: 'Effects',
      click: '#chorusBypassBtn',
      count: () => native.parameterChanges.filter((c) => c.id === 'chorusBypass').length,
    },
  ];
  for (const c of cases) {
    if (c.tab) await page.click(`.tab >> text=${c.tab}`);
    await page.click(c.click);
    await native.settle();
    const after = c.count();
    assert.ok(after >= 1, `${c.what}: the click itself acts`);
    for (const key of ['Space', 'Enter', 'Space']) await page.keyboard.press(key);
    await native.settle();
    assert.equal(c.count(), after, `${c.what}: Space and Enter do nothing more`);
  }
  assert.deepEqual(native.midi, []);
});

test('a button reached with Tab still answers Enter', async () => {
  const { page, native } = await session.open();
  await page.focus('#preset-next');
  await page.keyboard.press('Enter');
  await native.settle();
  assert.equal(callsOf(native, 'selectNextPreset'), 1);
});

test('Ctrl and Alt combinations play nothing and are left to the host', async () => {
  const { page, native } = await session.open();
  // Whether the page took each key for itself (its default prevented).
  await page.evaluate(() => {
    window.__taken = [];
    window.addEventListener('keydown', (e) => window.__taken.push(`${e.key}:${e.defaultPrevented}`));
  });
  for (const combination of ['Control+s', 'Control+z', 'Alt+q', 'Control+Alt+w', 'Alt+2']) {
    await page.keyboard.press(combination);
  }
  await native.settle();
  assert.deepEqual(native.midi, []);
  const taken = await page.evaluate(() => window.__taken.filter((t) => !/^(Control|Alt):/.test(t)));
  assert.deepEqual(taken, ['s:false', 'z:false', 'q:false', 'w:false', '2:false']);

  // A plain key still plays, and a modifier pressed while it is held does not hang its note.
  await page.keyboard.down('z');
  await page.keyboard.down('Control');
  await page.keyboard.up('z');
  await page.keyboard.up('Control');
  await native.settle();
  assert.deepEqual(midi(native), ['on 48 0.8', 'off 48']);
});

// ------------------------------------------------------------------------------------------
// Every note-on gets exactly one note-off, whatever happens while keys are held.

/** The notes the native side's held-note mask holds. */
const heldNotes = (native) =>
  native.heldNoteMask.flatMap((word, w) =>
    Array.from({ length: 64 }, (_, bit) => ((word >> BigInt(bit)) & 1n ? 64 * w + bit : -1)).filter(
      (n) => n >= 0,
    ),
  );

/** Checks that each note's calls alternate on, off, ... and end with an off. */
function assertEachOnEndedOnce(native) {
  const byNote = new Map();
  for (const m of native.midi) byNote.set(m.note, [...(byNote.get(m.note) || []), m.on ? 'on' : 'off']);
  for (const [note, calls] of byNote)
    assert.deepEqual(
      calls,
      calls.map((_, i) => (i % 2 === 0 ? 'on' : 'off')).concat(calls.length % 2 === 1 ? ['off'] : []),
      `note ${note}: ${calls.join(' ')}`,
    );
}

/** Automatic repeats of a held key: as the browser marks them, and once unmarked. */
async function repeatKey(page, key) {
  await page.keyboard.down(key); // marked as a repeat
  await page.keyboard.down(key);
  await page.evaluate(
    (k) =>
      document.body.dispatchEvent(new KeyboardEvent('keydown', { key: k, bubbles: true, cancelable: true })),
    key,
  );
}

test('keys held through preset steps, tab changes, repeats and a lost focus leave no note held', async () => {
  const { page, native } = await session.open();
  const chord = ['z', 'c', 'b'];
  const holdChord = async () => {
    for (const key of chord) await page.keyboard.down(key);
    await repeatKey(page, 'b');
    await native.settle();
  };
  // The keys come up even when a check fails, so that the next test starts with none held.
  try {
    await holdThroughStepsTabsAndBlur(page, native, chord, holdChord);
  } finally {
    for (const key of chord) await page.keyboard.up(key);
  }
});

async function holdThroughStepsTabsAndBlur(page, native, chord, holdChord) {
  await holdChord();
  assert.deepEqual(heldNotes(native), [48, 52, 55]);
  assert.deepEqual(midi(native), ['on 48 0.8', 'on 52 0.8', 'on 55 0.8'], 'repeats start nothing');

  // Six steps to the next preset, by the mouse and from the keyboard (the arrow reached with
  // Tab); a step ends the notes, and the keys, still held, start nothing until pressed again.
  const presets = [];
  for (let step = 0; step < 6; ++step) {
    if (step % 2 === 1) await page.click('#preset-next');
    else {
      await page.focus('#preset-next');
      await page.keyboard.press('Enter');
    }
    await repeatKey(page, 'b');
    await native.settle();
    presets.push(await page.textContent('#preset-name-display'));
    assert.deepEqual(heldNotes(native), [], `after step ${step + 1}`);
  }
  assert.equal(new Set(presets).size, 6, 'each step reached a new preset');

  // Released and held again: each tab change ends the notes, by the mouse or the keyboard.
  for (const key of chord) await page.keyboard.up(key);
  await holdChord();
  assert.deepEqual(heldNotes(native), [48, 52, 55]);
  for (const [tab, how] of [
    ['tuning', 'keyboard'],
    ['effects', 'mouse'],
    ['instrument', 'keyboard'],
  ]) {
    const selector = `.tab[data-tab="${tab}"]`;
    if (how === 'mouse') await page.click(selector);
    else {
      await page.focus(selector);
      await page.keyboard.press('Enter');
    }
    await repeatKey(page, 'b');
    await native.settle();
    assert.deepEqual(heldNotes(native), [], `after the ${tab} tab (${how})`);
  }

  // Released, held again, and the focus goes: the releases that never arrive do no harm.
  for (const key of chord) await page.keyboard.up(key);
  await holdChord();
  await page.evaluate(() => window.dispatchEvent(new Event('blur')));
  await native.settle();
  assert.deepEqual(heldNotes(native), []);
  await repeatKey(page, 'c');
  for (const key of chord) await page.keyboard.up(key);
  await native.settle();

  assert.deepEqual(heldNotes(native), []);
  assert.deepEqual(native.soundingNotes, []);
  assertEachOnEndedOnce(native);
}

test('a page that is hidden, left or loses the focus ends the notes whose releases cannot come', async () => {
  const { page, native } = await session.open();
  const cases = [
    ['the focus goes', () => window.dispatchEvent(new Event('blur'))],
    [
      'the page is hidden',
      () => {
        Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => 'hidden' });
        document.dispatchEvent(new Event('visibilitychange'));
        delete document.visibilityState;
      },
    ],
    ['the page is left', () => window.dispatchEvent(new PageTransitionEvent('pagehide'))],
  ];
  for (const [what, happen] of cases) {
    native.clearRecords();
    await page.keyboard.down('z');
    await page.keyboard.down('x');
    await native.settle();
    assert.deepEqual(heldNotes(native), [48, 50], what);
    await page.evaluate(happen);
    await native.settle();
    assert.deepEqual(heldNotes(native), [], what);
    assert.deepEqual(midi(native), ['on 48 0.8', 'on 50 0.8', 'off 48', 'off 50'], what);
    // The keys count as released: their late releases send nothing, a new press plays.
    await page.keyboard.up('z');
    await page.keyboard.up('x');
    await page.keyboard.down('z');
    await page.keyboard.up('z');
    await native.settle();
    assert.deepEqual(midi(native).slice(4), ['on 48 0.8', 'off 48'], what);
  }
});
