// The Instrument tab, the footer's gain, the meters and the tabs, driven with the mouse.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { sharedPageSession, FakeNative } from './harness.mjs';

const session = sharedPageSession();

const near = (actual, expected, tolerance, what) =>
  assert.ok(
    Math.abs(actual - expected) <= tolerance,
    `${what}: ${actual} is not within ${tolerance} of ${expected}`,
  );

/** Page coordinates of the point at fraction v along a control's track. */
async function trackPoint(page, selector, v) {
  const box = await page.locator(`${selector} .track`).boundingBox();
  return { x: box.x + v * box.width, y: box.y + box.height / 2 };
}

const valueText = (page, id) =>
  page.evaluate((i) => {
    const control = document.querySelector(`[data-slider="${i}"], [data-material="${i}"]`);
    return (control.querySelector('.value') || document.getElementById(`${i}Value`)).textContent;
  }, id);

test('a slider follows the pointer from the press to the release, anywhere in the page, as one gesture', async () => {
  const { page, native } = await session.open();
  const start = await trackPoint(page, '[data-slider="damping"]', 0.25);
  await page.mouse.move(start.x, start.y);
  await page.mouse.down();
  await native.waitFor((n) => Math.abs(n.normalised('damping') - 0.25) < 0.011, {
    message: 'damping at 0.25',
  });
  assert.equal(await valueText(page, 'damping'), '25%');

  const inside = await trackPoint(page, '[data-slider="damping"]', 0.8);
  await page.mouse.move(inside.x, inside.y + 120); // far below the track: still dragging
  await native.waitFor((n) => Math.abs(n.normalised('damping') - 0.8) < 0.011, { message: 'damping at 0.8' });
  await page.mouse.move(790, inside.y); // beyond the track's right end
  await native.waitFor((n) => n.normalised('damping') === 1, { message: 'damping at 1' });
  await page.mouse.up();
  await native.settle();
  assert.equal(await valueText(page, 'damping'), '100%');

  const after = await trackPoint(page, '[data-slider="damping"]', 0.1);
  await page.mouse.move(after.x, after.y); // no button: nothing changes
  await native.settle();
  assert.equal(native.plain('damping'), 1);
  // The press begins the host's gesture and the release ends it; every value lies inside it.
  assert.deepEqual(native.gestures, [
    { id: 'damping', what: 'begin' },
    { id: 'damping', what: 'end' },
  ]);
  assert.ok(native.parameterChanges.length >= 3);
  assert.ok(native.parameterChanges.every((c) => c.id === 'damping' && c.inGesture));
});

test('a slider drag whose release never comes ends its gesture when the page loses the focus', async () => {
  const { page, native } = await session.open();
  const start = await trackPoint(page, '[data-slider="shimmer"]', 0.3);
  await page.mouse.move(start.x, start.y);
  await page.mouse.down();
  await native.waitFor((n) => Math.abs(n.normalised('shimmer') - 0.3) < 0.011, { message: 'shimmer at 0.3' });
  await page.evaluate(() => window.dispatchEvent(new Event('blur')));
  await native.settle();
  assert.deepEqual(native.gestures, [
    { id: 'shimmer', what: 'begin' },
    { id: 'shimmer', what: 'end' },
  ]);
  // The drag is over: moving with the button still down changes nothing.
  const later = await trackPoint(page, '[data-slider="shimmer"]', 0.9);
  await page.mouse.move(later.x, later.y);
  await page.mouse.up();
  await native.settle();
  assert.ok(Math.abs(native.normalised('shimmer') - 0.3) < 0.011);
  assert.equal(native.gestures.length, 2);
});

test('the footer gain slider jumps to a click and reads -24dB to 12dB', async () => {
  const { page, native } = await session.open();
  for (const [v, text] of [
    [0, '-24dB'],
    [1, '12dB'],
    [2 / 3, '0dB'],
  ]) {
    const p = await trackPoint(page, '#gain-control', v);
    // The ends on the first and last whole pixel inside the track (its edges need not be whole).
    await page.mouse.click(v === 0 ? Math.ceil(p.x + 0.01) : v === 1 ? Math.floor(p.x - 0.01) : p.x, p.y);
    await native.settle();
    assert.equal(await page.textContent('#outputGainValue'), text, `gain at ${v}`);
  }
  near(native.plain('outputGain'), 0, 0.6, 'gain at two thirds'); // one pixel is 0.51 dB
  // Each click is one complete gesture.
  assert.deepEqual(
    native.gestures,
    [0, 1, 2].flatMap(() => [
      { id: 'outputGain', what: 'begin' },
      { id: 'outputGain', what: 'end' },
    ]),
  );
  assert.ok(native.parameterChanges.every((c) => c.inGesture));
  const gain = await page.locator('#gain-control .track').boundingBox();
  assert.equal(Math.round(gain.width), 70);
});

test('Material selects by bands of the track and settles on a quarter step', async () => {
  // No damping, so that no material brings up the long-decay banner and moves the track.
  const { page, native } = await session.open({ native: new FakeNative({ values: { damping: 0 } }) });
  // The bands meet at 1/8, 3/8, 5/8 and 7/8 of the track: press on the first whole pixel at or
  // after each meeting point and on the one before it.
  const box = await page.locator('[data-material="material"] .track').boundingBox();
  const pixelAt = (v, side) =>
    side > 0 ? Math.ceil(box.x + v * box.width) : Math.ceil(box.x + v * box.width) - 1;
  const cases = [
    [pixelAt(0.125, +1), 1, 'Brass'],
    [pixelAt(0.125, -1), 0, 'Bronze'],
    [box.x + 0.1 * box.width, 0, 'Bronze'],
    [pixelAt(0.375, +1), 2, 'Steel'],
    [pixelAt(0.375, -1), 1, 'Brass'],
    [pixelAt(0.625, +1), 3, 'Aluminum'],
    [pixelAt(0.875, -1), 3, 'Aluminum'],
    [pixelAt(0.875, +1), 4, 'Cast Iron'],
    [box.x + box.width - 0.3, 4, 'Cast Iron'],
    [box.x + 0.3, 0, 'Bronze'],
  ];
  for (const [x, index, name] of cases) {
    await page.mouse.click(x, box.y + 4);
    await native.settle();
    assert.equal(native.plain('material'), index, `material at ${(x - box.x) / box.width}`);
    assert.equal(await valueText(page, 'material'), name);
  }
  // After a report the thumb stands on a quarter step, not where the pointer was.
  const p = await trackPoint(page, '[data-material="material"]', 0.58);
  await page.mouse.click(p.x, p.y);
  await native.settle();
  native.setPlain('material', 2); // the report that follows
  await native.settle();
  const at = await page.evaluate(() => {
    const control = document.querySelector('[data-material="material"]');
    const track = control.querySelector('.track').getBoundingClientRect();
    const thumb = control.querySelector('.thumb').getBoundingClientRect();
    return (thumb.left + thumb.width / 2 - track.left) / track.width;
  });
  near(at, 0.5, 0.005, 'thumb after the report');
});

test('choice buttons: one chosen at a time, sent as the choice index', async () => {
  const { page, native } = await session.open();
  const chosen = (id) =>
    page.$$eval(`[data-choice="${id}"] .choice-btn`, (b) => b.map((x) => x.classList.contains('chosen')));
  assert.deepEqual(await chosen('strikeNoiseChar'), [true, false, false]);
  await page.click('[data-choice="strikeNoiseChar"] >> text=Thud');
  assert.deepEqual(await chosen('strikeNoiseChar'), [false, true, false]);
  await page.click('[data-choice="velocityCurve"] >> text=Log');
  await native.settle();
  assert.equal(native.plain('strikeNoiseChar'), 1);
  assert.equal(native.plain('velocityCurve'), 2);
  assert.deepEqual(await chosen('velocityCurve'), [false, false, true]);
  // The buttons read "Linear", "Exp", "Log" and "Click", "Thud", "Ping".
  assert.deepEqual(await page.$$eval('.choice-btn', (b) => b.map((x) => x.textContent)), [
    'Click',
    'Thud',
    'Ping',
    'Linear',
    'Exp',
    'Log',
  ]);
});

test('switches: a click anywhere on the row toggles, also before the first report', async () => {
  const native = new FakeNative({ withheld: ['lpFilterEnabled'] });
  const { page } = await session.open({ native });
  const box = () => page.textContent('[data-switch="lpFilterEnabled"] .switch-box');
  assert.equal(await box(), '');
  await page.click('[data-switch="lpFilterEnabled"] .switch-label'); // no report yet: reads off
  assert.equal(await box(), '✓');
  await native.settle();
  assert.equal(native.plain('lpFilterEnabled'), 1);
  await page.click('[data-switch="lpFilterEnabled"] .switch-box');
  await native.settle();
  assert.equal(native.plain('lpFilterEnabled'), 0);
  assert.equal(await box(), '');
  // Each click is one complete gesture of the host's.
  assert.deepEqual(
    native.gestures,
    [0, 1].flatMap(() => [
      { id: 'lpFilterEnabled', what: 'begin' },
      { id: 'lpFilterEnabled', what: 'end' },
    ]),
  );
  assert.ok(native.parameterChanges.every((c) => c.inGesture));

  // A host change shows too.
  native.setPlain('highFidelity', 1);
  await native.settle();
  assert.equal(await page.textContent('[data-switch="highFidelity"] .switch-box'), '✓');
  assert.ok(await page.$eval('[data-switch="highFidelity"]', (r) => r.classList.contains('on')));
});

test('bloom fine controls open, and grey and lock the two main bloom sliders while on', async () => {
  const { page, native } = await session.open();
  assert.ok(!(await page.isVisible('#bloom-fine-controls')));
  assert.ok(await page.isVisible('#envelope-frame'));
  await page.click('[data-switch="bloomFineEnabled"]');
  await native.settle();
  assert.equal(native.plain('bloomFineEnabled'), 1);
  assert.ok(await page.isVisible('#bloom-fine-controls'));
  const look = await page.evaluate(() =>
    ['bloomSpeed', 'bloomAmount', 'shimmer'].map((id) => {
      const control = document.querySelector(`[data-slider="${id}"]`);
      const style = getComputedStyle(control);
      return [
        style.opacity,
        style.pointerEvents,
        getComputedStyle(control.querySelector('.track')).backgroundColor,
        getComputedStyle(control.querySelector('.thumb')).backgroundColor,
      ];
    }),
  );
  assert.deepEqual(look[0], ['0.4', 'none', 'rgb(204, 204, 204)', 'rgb(153, 153, 153)']);
  assert.deepEqual(look[1], ['0.4', 'none', 'rgb(204, 204, 204)', 'rgb(153, 153, 153)']);
  assert.equal(look[2][0], '1');

  const p = await trackPoint(page, '[data-slider="bloomSpeed"]', 0.9);
  await page.mouse.click(p.x, p.y);
  await native.settle();
  assert.equal(native.plain('bloomSpeed'), 0.5, 'a greyed slider ignores the pointer');

  const fine = await trackPoint(page, '[data-slider="bloomSpeedHigh"]', 1);
  await page.mouse.click(fine.x - 0.3, fine.y);
  await native.settle();
  assert.equal(native.plain('bloomSpeedHigh'), 1);

  native.setPlain('bloomFineEnabled', 0); // switched off elsewhere
  await native.settle();
  assert.ok(!(await page.isVisible('#bloom-fine-controls')));
  await page.mouse.click(p.x, p.y);
  await native.settle();
  near(native.plain('bloomSpeed'), 0.9, 0.011, 'bloom speed after the switch went off');
});

test('the High Fidelity tooltip shows while the pointer is over its row', async () => {
  const { page } = await session.open();
  const tooltip = page.locator('[data-switch="highFidelity"] .tooltip');
  assert.ok(!(await tooltip.isVisible()));
  await page.hover('[data-switch="highFidelity"] .switch-label');
  assert.ok(await tooltip.isVisible());
  assert.equal(
    await tooltip.textContent(),
    'Disables voice culling for maximum sustain fidelity. May cause CPU overload with long-decay presets and dense polyphony.',
  );
  const [tip, row] = await Promise.all([
    tooltip.boundingBox(),
    page.locator('[data-switch="highFidelity"]').boundingBox(),
  ]);
  assert.equal(Math.round(tip.width), 220);
  assert.ok(tip.y + tip.height <= row.y, 'above its row');
  await page.mouse.move(5, 5);
  assert.ok(!(await tooltip.isVisible()));
});

test('long-decay warning', async () => {
  const { page, native } = await session.open();
  const banner = async () => [
    await page.isVisible('#cpu-warning'),
    await page.textContent('#cpu-warning-estimate'),
  ];
  assert.deepEqual(await banner(), [false, '--']);
  // [damping, bodyTime ms, humSustain %, material, shown, estimate text]
  const cases = [
    [0.7, 1500, 50, 0, false, '--'], // 6.15 s
    [0.7, 1500, 50, 2, true, '~12s'], // 12.3 s with Steel
    [0.7, 1500, 50, 3, false, '~12s'], // hidden again; the text stays
    [0, 5000, 0, 2, false, '~12s'], // exactly 10 s
    [0.01, 5000, 0, 2, true, '~10s'], // 10.15 s
    [1, 5000, 100, 4, true, '~56s'], // 5 × 1.5 × 3 × 2.5 = 56.25 s
  ];
  for (const [d, b, h, m, shown, text] of cases) {
    native.setPlain('damping', d);
    native.setPlain('bodyTime', b);
    native.setPlain('humSustain', h);
    native.setPlain('material', m);
    await native.settle();
    assert.deepEqual(await banner(), [shown, text], `damping ${d}, body ${b}, hum ${h}, material ${m}`);
  }
  const words = await page.textContent('#cpu-warning');
  assert.match(
    words.replace(/\s+/g, ' '),
    /⚠ Estimated bell decay: ~56s Long decays with polyphony may cause high CPU usage, distortion, or stuttering\./,
  );
});

test('meters follow the timer with a short transition', async () => {
  const { page, native } = await session.open();
  const fills = () =>
    page.evaluate(() =>
      ['meterLeft', 'meterRight'].map((id) => {
        const bar = document.getElementById(id);
        return [
          bar.classList.contains('active'),
          bar.style.getPropertyValue('--level'),
          Math.round(
            (bar.querySelector('.meter-fill').getBoundingClientRect().height / bar.clientHeight) * 100,
          ),
        ];
      }),
    );
  await page.evaluate(native.meterScript(0.5, 3.0));
  await page.waitForTimeout(150);
  assert.deepEqual(await fills(), [
    [true, '50%', 50],
    [true, '100%', 100],
  ]);
  await page.evaluate(native.meterScript(0, 0.999));
  await page.waitForTimeout(150);
  assert.deepEqual(await fills(), [
    [true, '0%', 0],
    [true, '99%', 99],
  ]);
  const transition = await page.$eval('#meterLeft .meter-fill', (f) => [
    getComputedStyle(f).transitionDuration,
    getComputedStyle(f).transitionTimingFunction,
  ]);
  assert.deepEqual(transition, ['0.05s', 'ease-out']);
});

test('tabs show one content at a time; the illustration leaves the Tuning tab, which takes the full width', async () => {
  const { page } = await session.open();
  const visible = () =>
    page.evaluate(() =>
      ['instrument-tab', 'tuning-tab', 'effects-tab'].filter(
        (id) => getComputedStyle(document.getElementById(id)).display !== 'none',
      ),
    );
  const illustration = () =>
    page.$eval('#snail-illustration', (img) => {
      const panel = document.getElementById('panel').getBoundingClientRect();
      const box = img.getBoundingClientRect();
      return [Math.round(box.right - (panel.right - 3)), getComputedStyle(img).opacity];
    });
  const contentWidth = () => page.$eval('.tab-content', (c) => c.getBoundingClientRect().width);
  assert.deepEqual(await visible(), ['instrument-tab']);
  assert.deepEqual(await illustration(), [22, '0.25']);
  assert.equal(await contentWidth(), 698);
  await page.click('.tab >> text=Tuning');
  assert.deepEqual(await visible(), ['tuning-tab']);
  await page.waitForTimeout(550);
  assert.deepEqual(await illustration(), [200, '0']);
  assert.equal(await contentWidth(), 794);
  await page.click('.tab >> text=Effects');
  assert.deepEqual(await visible(), ['effects-tab']);
  await page.waitForTimeout(550);
  assert.deepEqual(await illustration(), [22, '0.25']);
  assert.equal(await contentWidth(), 698);
  assert.deepEqual(await page.$$eval('.tab', (t) => t.map((x) => x.classList.contains('active'))), [
    false,
    false,
    true,
  ]);
});
