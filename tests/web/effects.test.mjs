// The Effects tab: knob gestures (drag, wheel, typed entry), arcs, the delay mode and bypasses.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { sharedPageSession, FakeNative } from './harness.mjs';

const session = sharedPageSession();

const near = (actual, expected, tolerance, what) =>
  assert.ok(
    Math.abs(actual - expected) <= tolerance,
    `${what}: ${actual} is not within ${tolerance} of ${expected}`,
  );

const ARC = 0.75 * 2 * Math.PI * 18;

async function openEffects(options) {
  const handle = await session.open(options);
  await handle.page.click('.tab >> text=Effects');
  return handle;
}

async function knobCentre(page, id) {
  const box = await page.locator(`#${id}Knob`).boundingBox();
  return { x: box.x + box.width / 2, y: box.y + box.height / 2 };
}

test('dragging a knob: 200 px cover the range, up raises, one gesture per drag', async () => {
  const { page, native } = await openEffects();
  const c = await knobCentre(page, 'delayMix');
  await page.mouse.move(c.x, c.y);
  await page.mouse.down();
  await page.mouse.move(c.x + 30, c.y - 100, { steps: 5 }); // sideways movement does not count
  await native.settle();
  near(native.normalised('delayMix'), 0.5, 1e-6, 'after 100 px up');
  await page.mouse.move(c.x, c.y - 100 - 150, { steps: 3 }); // past the top
  await native.settle();
  assert.equal(native.normalised('delayMix'), 1);
  const changesAtTop = native.parameterChanges.length;
  await page.mouse.move(c.x, c.y - 400, { steps: 3 }); // further up: nothing more
  await native.settle();
  assert.equal(native.parameterChanges.length, changesAtTop);
  await page.mouse.move(c.x, c.y - 300, { steps: 2 }); // 100 px down from the clamped top
  await native.settle();
  near(native.normalised('delayMix'), 0.5, 1e-6, 'after coming down');
  await page.mouse.up();
  await native.settle();

  assert.deepEqual(native.gestures, [
    { id: 'delayMix', what: 'begin' },
    { id: 'delayMix', what: 'end' },
  ]);
  assert.ok(native.parameterChanges.every((c) => c.id === 'delayMix' && c.inGesture));
  assert.equal(await page.textContent('#delayMixValue'), '50%');

  // Moving after the release changes nothing, and no text got selected on the way.
  await page.mouse.move(c.x, c.y - 100);
  await native.settle();
  near(native.normalised('delayMix'), 0.5, 1e-6, 'after the release');
  assert.equal(await page.evaluate(() => String(window.getSelection())), '');
});

test('a drag whose release never comes ends with its gesture when the page loses the focus', async () => {
  const { page, native } = await openEffects();
  const c = await knobCentre(page, 'reverbSize');
  await page.mouse.move(c.x, c.y);
  await page.mouse.down();
  await page.mouse.move(c.x, c.y - 20, { steps: 2 });
  await page.evaluate(() => window.dispatchEvent(new Event('blur')));
  await native.settle();
  assert.deepEqual(native.gestures, [
    { id: 'reverbSize', what: 'begin' },
    { id: 'reverbSize', what: 'end' },
  ]);
  const value = native.plain('reverbSize');
  await page.mouse.move(c.x, c.y - 80, { steps: 2 }); // the drag is over
  await page.mouse.up();
  await native.settle();
  assert.equal(native.plain('reverbSize'), value);
  assert.equal(native.gestures.length, 2);
});

test("a press on a knob while an earlier drag's release never arrived ends that drag's gesture first", async () => {
  const { page, native } = await openEffects();
  const first = await knobCentre(page, 'reverbSize');
  const second = await knobCentre(page, 'delayMix');
  await page.mouse.move(first.x, first.y);
  await page.mouse.down();
  await page.mouse.move(first.x, first.y - 20, { steps: 2 });
  await native.settle();
  const firstValue = native.plain('reverbSize');
  // The button's release went elsewhere; the next press lands on another knob.
  await page.evaluate(({ x, y }) => {
    const knob = document.getElementById('delayMixKnob');
    knob.dispatchEvent(
      new MouseEvent('mousedown', {
        bubbles: true,
        cancelable: true,
        clientX: x,
        clientY: y,
        button: 0,
        buttons: 1,
      }),
    );
  }, second);
  await page.mouse.move(second.x, second.y - 40, { steps: 2 });
  await page.mouse.up();
  await native.settle();
  assert.deepEqual(native.gestures, [
    { id: 'reverbSize', what: 'begin' },
    { id: 'reverbSize', what: 'end' },
    { id: 'delayMix', what: 'begin' },
    { id: 'delayMix', what: 'end' },
  ]);
  assert.equal(native.plain('reverbSize'), firstValue, 'the first knob no longer follows the pointer');
  assert.ok(native.parameterChanges.some((c) => c.id === 'delayMix'));
  assert.ok(native.parameterChanges.every((c) => c.inGesture));
});

test('the wheel moves a knob by 0.02 per event, each a gesture, sideways movement does nothing', async () => {
  const { page, native } = await openEffects();
  const c = await knobCentre(page, 'delayTime');
  await page.mouse.move(c.x, c.y);
  const start = native.normalised('delayTime');
  await page.mouse.wheel(0, -100);
  await native.settle();
  near(native.normalised('delayTime'), start + 0.02, 0.0006, 'one step up');
  assert.equal(await page.textContent('#delayTimeValue'), '415 ms'); // about 40 ms a step
  await page.mouse.wheel(0, 100);
  await page.mouse.wheel(0, 100);
  await native.settle();
  near(native.normalised('delayTime'), start - 0.02, 0.0006, 'two steps down');
  const before = native.parameterChanges.length;
  await page.mouse.wheel(120, 0);
  await native.settle();
  assert.equal(native.parameterChanges.length, before, 'a sideways wheel leaves the knob alone');
  // Each step is one complete gesture, so that a host records it.
  assert.deepEqual(
    native.gestures,
    [0, 1, 2].flatMap(() => [
      { id: 'delayTime', what: 'begin' },
      { id: 'delayTime', what: 'end' },
    ]),
  );
  assert.ok(native.parameterChanges.every((c) => c.inGesture));
  assert.equal(await page.$eval('.tab-content', (e) => e.scrollTop), 0);

  // Clamped at the ends.
  native.setNormalised('delayMix', 0.99);
  await native.settle();
  const mix = await knobCentre(page, 'delayMix');
  await page.mouse.move(mix.x, mix.y);
  await page.mouse.wheel(0, -100);
  await native.settle();
  assert.equal(native.normalised('delayMix'), 1);
});

test('typed entry: Enter commits one gesture, Escape and bad text send nothing, leaving commits', async () => {
  const { page, native } = await openEffects();
  // [knob, typed text, how the edit ends, expected plain value (null: unchanged), expected text]
  const cases = [
    ['delayTime', '5000', 'Enter', 2, '2000 ms'],
    ['eqLowGain', '-20', 'Enter', -12, '-12.0 dB'],
    ['eqMidFreq', '1000', 'Enter', 1000, '1000 Hz'],
    ['chorusRate', '1.5 Hz', 'Enter', 1.5, '1.50 Hz'],
    ['reverbPredelay', '  42abc', 'Enter', 42, '42 ms'],
    ['chorusDepth', 'abc', 'Enter', null, '50%'],
    ['delayFeedback', '50', 'Escape', null, '30%'],
    ['reverbMix', '40', 'leave', 0.4, '40%'],
  ];
  for (const [id, typed, end, expected, text] of cases) {
    native.clearRecords();
    const before = native.plain(id);
    await page.dblclick(`#${id}Value`);
    const field = page.locator(`#${id}Value input`);
    assert.ok(await field.isVisible(), `${id}: entry field`);
    await field.fill(typed);
    if (end === 'leave') await page.mouse.click(400, 420);
    else await field.press(end);
    await native.settle();
    assert.equal(await field.count(), 0, `${id}: the field closes`);
    if (expected === null) {
      assert.equal(native.plain(id), before, `${id}: unchanged`);
      assert.deepEqual(native.gestures, [], `${id}: no gesture`);
    } else {
      near(native.plain(id), expected, 1e-4, id);
      assert.deepEqual(
        native.gestures,
        [
          { id, what: 'begin' },
          { id, what: 'end' },
        ],
        `${id}: one gesture`,
      );
      assert.ok(native.parameterChanges.every((c) => c.inGesture));
    }
    assert.equal(await page.textContent(`#${id}Value`), text, `${id}: text`);
  }
  // 1000 Hz on Mid Freq travels as the normalised value 0.3203 (skew 0.5).
  native.setPlain('eqMidFreq', 500);
  await native.settle();
  await page.dblclick('#eqMidFreqValue');
  await page.locator('#eqMidFreqValue input').fill('1000');
  await page.keyboard.press('Enter');
  await native.settle();
  near(native.parameterChanges.at(-1).normalised, 0.3203, 0.0001, 'normalised Mid Freq');
});

test('the entry field holds the value without its unit, all selected, and ignores a second double click', async () => {
  const { page, native } = await openEffects();
  await page.dblclick('#delayTimeValue');
  const field = page.locator('#delayTimeValue input');
  const look = await field.evaluate((f) => ({
    value: f.value,
    selected: [f.selectionStart, f.selectionEnd],
    focused: document.activeElement === f,
    width: f.getBoundingClientRect().width,
    align: getComputedStyle(f).textAlign,
    select: getComputedStyle(f).userSelect,
  }));
  assert.deepEqual(look, {
    value: '375',
    selected: [0, 3],
    focused: true,
    width: 45,
    align: 'center',
    select: 'text',
  });
  await field.fill('999');
  await page.dblclick('#delayTimeValue', { position: { x: 2, y: 2 } });
  assert.equal(await page.locator('#delayTimeValue input').count(), 1);
  assert.equal(await page.locator('#delayTimeValue input').inputValue(), '999');
  // Reports while editing leave the field alone.
  native.setPlain('delayTime', 1);
  await native.settle();
  assert.equal(await page.locator('#delayTimeValue input').inputValue(), '999');
  await page.keyboard.press('Escape');
  await native.settle();
  assert.equal(await page.textContent('#delayTimeValue'), '1000 ms');
  assert.equal(await page.getAttribute('#delayTimeValue', 'title'), 'Double-click to edit');
});

test('arcs: nothing at the bottom, a quarter circle at a third, 270 degrees at the top', async () => {
  const { page, native } = await openEffects();
  const arc = (id) =>
    page.$eval(`#${id}Vine`, (c) => ({
      offset: Number(c.getAttribute('stroke-dashoffset')),
      dash: c.getAttribute('stroke-dasharray').split(/[ ,]+/).map(Number),
      visible: getComputedStyle(c).visibility === 'visible',
    }));
  native.setPlain('chorusMix', 0);
  native.reportRaw('chorusDepth', 1 / 3);
  native.setPlain('reverbMix', 1);
  await native.settle();
  const [bottom, third, top] = [await arc('chorusMix'), await arc('chorusDepth'), await arc('reverbMix')];
  assert.equal(bottom.visible, false);
  near(third.dash[0], ARC, 0.01, 'dash');
  near(third.dash[1], 2 * Math.PI * 18, 0.01, 'gap');
  near(third.dash[0] - third.offset, ARC / 3, 0.01, 'drawn length at a third');
  near(((third.dash[0] - third.offset) / (2 * Math.PI * 18)) * 360, 90, 0.01, 'degrees at a third');
  assert.ok(third.visible);
  near(top.offset, 0, 1e-9, 'offset at the top');
  // The drawing is turned so that the arc starts at the upper left.
  const transform = await page.$eval('#chorusDepthKnob', (k) => getComputedStyle(k).transform);
  const [a, b] = transform
    .match(/matrix\(([^)]+)\)/)[1]
    .split(',')
    .map(Number);
  near((Math.atan2(b, a) * 180) / Math.PI, -135, 0.01, 'rotation');
});

test('bypass buttons switch their effect and lock its controls', async () => {
  const { page, native } = await openEffects();
  await page.click('#chorusBypassBtn');
  await native.settle();
  assert.equal(native.plain('chorusBypass'), 1);
  assert.deepEqual(native.gestures, [
    { id: 'chorusBypass', what: 'begin' },
    { id: 'chorusBypass', what: 'end' },
  ]);
  assert.equal(await page.textContent('#chorusBypassBtn'), 'Off');
  const look = await page.evaluate(() => {
    const knobs = getComputedStyle(document.getElementById('chorus-knobs'));
    const button = getComputedStyle(document.getElementById('chorusBypassBtn'));
    return [knobs.opacity, knobs.pointerEvents, button.backgroundColor, button.color];
  });
  assert.deepEqual(look, ['0.35', 'none', 'rgba(139, 115, 85, 0.2)', 'rgba(60, 47, 47, 0.4)']);

  // Locked: no drag, no wheel, no edit.
  native.clearRecords();
  const c = await knobCentre(page, 'chorusRate');
  await page.mouse.move(c.x, c.y);
  await page.mouse.down();
  await page.mouse.move(c.x, c.y - 80, { steps: 4 });
  await page.mouse.up();
  await page.mouse.move(c.x, c.y);
  await page.mouse.wheel(0, -100);
  await page.dblclick('#chorusRateValue', { force: true });
  await native.settle();
  assert.deepEqual(native.parameterChanges, []);
  assert.deepEqual(native.gestures, []);
  assert.equal(await page.locator('#chorusRateValue input').count(), 0);

  // The delay's mode selector is locked with its section.
  await page.click('#delayBypassBtn');
  await native.settle();
  assert.ok(await page.isDisabled('#delayModeSelect'));
  native.setPlain('delayBypass', 0); // switched back by the host
  await native.settle();
  assert.equal(await page.textContent('#delayBypassBtn'), 'On');
  assert.ok(!(await page.isDisabled('#delayModeSelect')));

  await page.click('#chorusBypassBtn');
  await native.settle();
  assert.equal(native.plain('chorusBypass'), 0);
  assert.equal(await page.textContent('#chorusBypassBtn'), 'On');
  assert.equal(await page.$eval('#chorus-knobs', (k) => getComputedStyle(k).opacity), '1');
});

test("the delay mode list is the page's own, in its face, and sends and follows the choice", async () => {
  const { page, native } = await openEffects({ native: new FakeNative({ values: { delayMode: 1 } }) });
  assert.equal(await page.textContent('#delayModeSelect'), 'PingPong');
  assert.ok(!(await page.isVisible('#delayModeList')));
  await page.click('#delayModeSelect');
  assert.ok(await page.isVisible('#delayModeList'));
  assert.deepEqual(await page.$$eval('#delayModeList .mode-option', (o) => o.map((x) => x.textContent)), [
    'Normal',
    'PingPong',
  ]);
  assert.deepEqual(
    await page.$$eval('#delayModeList .mode-option', (o) => o.map((x) => x.classList.contains('chosen'))),
    [false, true],
  );
  // The button and its list are drawn in the page's serif face, not the system's.
  const faces = await page.$$eval('#delayModeSelect, #delayModeList .mode-option', (e) =>
    e.map((x) => getComputedStyle(x).fontFamily),
  );
  assert.ok(
    faces.every((f) => f.startsWith('Garamond')),
    faces.join(' | '),
  );
  await page.click('#delayModeList .mode-option >> text=Normal');
  await native.settle();
  assert.equal(native.plain('delayMode'), 0);
  assert.equal(await page.textContent('#delayModeSelect'), 'Normal');
  assert.ok(!(await page.isVisible('#delayModeList')));
  assert.deepEqual(native.gestures, [
    { id: 'delayMode', what: 'begin' },
    { id: 'delayMode', what: 'end' },
  ]);
  native.setPlain('delayMode', 1);
  await native.settle();
  assert.equal(await page.textContent('#delayModeSelect'), 'PingPong');

  // A click elsewhere closes the list without a choice.
  await page.click('#delayModeSelect');
  await page.click('#chorusSection .fx-title');
  assert.ok(!(await page.isVisible('#delayModeList')));
  assert.equal(native.plain('delayMode'), 1);
});
