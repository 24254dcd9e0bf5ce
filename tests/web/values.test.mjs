// Value texts of every control, drawn from the values the native side reports.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { sharedPageSession } from './harness.mjs';

const session = sharedPageSession();

/** Texts shown for each case; cases of the same parameter run one after the other. */
async function textsFor(handle, cases) {
  const { page, native } = handle;
  const results = [];
  const pending = [...cases];
  while (pending.length > 0) {
    const round = [];
    for (const c of [...pending]) {
      if (round.some((r) => r[0] === c[0])) continue;
      round.push(c);
      pending.splice(pending.indexOf(c), 1);
    }
    for (const [id, value, how] of round) {
      if (how === 'raw') native.reportRaw(id, value);
      else if (how === 'normalised') native.setNormalised(id, value);
      else native.setPlain(id, value);
    }
    await native.settle();
    const texts = await page.evaluate(
      (ids) =>
        ids.map((id) => {
          const control = document.querySelector(`[data-slider="${id}"], [data-material="${id}"]`);
          const element = control?.querySelector('.value') || document.getElementById(`${id}Value`);
          return element.textContent;
        }),
      round.map((r) => r[0]),
    );
    round.forEach((c, i) => results.push({ case: c, text: texts[i] }));
  }
  return results;
}

function check(results) {
  const wrong = results.filter((r) => r.text !== r.case[r.case.length - 1]);
  assert.deepEqual(
    wrong.map(
      (r) => `${r.case.slice(0, -1).join(' ')}: got "${r.text}", want "${r.case[r.case.length - 1]}"`,
    ),
    [],
  );
}

test('Instrument value texts from the reported values', async () => {
  const handle = await session.open();
  // [parameter, value (plain unless marked), (how), expected text]
  check(
    await textsFor(handle, [
      ['damping', 0.7, '70%'],
      ['overtoneBrightness', 0, '0%'],
      ['acousticBrightness', 1, '100%'],
      ['brilliance', 50, '50%'],
      ['humSustain', 100, '100%'],
      ['humanize', 0.3, '30%'],
      ['outputGain', -24, '-24dB'],
      ['outputGain', 12, '12dB'],
      ['outputGain', 0, '0dB'],
      ['outputGain', -0.1, '0dB'],
      ['airAbsorptionTime', 2.0, '2.0 s'],
      ['airAbsorptionTime', 0.1, '100 ms'],
      ['airAbsorptionTime', 10, '10.0 s'],
      ['airAbsorptionTime', 0.9, '900 ms'],
      ['airAbsorptionTime', 1.0, '1.0 s'],
      ['airAbsorptionTime', 0.9996, 'raw', '1.0 s'], // decided after rounding, not "1000 ms"
      ['airAbsorptionTime', 0.9994, 'raw', '999 ms'],
      ['pitchEnvTime', 50, '50ms'],
      ['pitchEnvTime', 5, '5ms'],
      ['pitchEnvTime', 200, '200ms'],
      ['lpFilterCutoff', 20000, '20.0 kHz'],
      ['lpFilterCutoff', 200, '200 Hz'],
      ['lpFilterCutoff', 999, '999 Hz'],
      ['lpFilterCutoff', 1000, '1.0 kHz'],
      ['lpFilterCutoff', 999.6, 'raw', '1.0 kHz'], // not "1000 Hz"
      ['bodyTime', 1500, '1.5s'],
      ['bodyTime', 0.18, 'normalised', '982ms'],
      ['bodyTime', 999, '999ms'],
      ['bodyTime', 999.6, 'raw', '1.0s'], // not "1000ms"
      ['bodyTime', 5000, '5.0s'],
      ['bloomSpeed', 0.5, '213 ms'], // 212.5 rounded upward
      ['bloomSpeed', 0, '25 ms'],
      ['bloomSpeed', 1, '400 ms'],
      ['bloomSpeedLow', 0.5, '133 ms'],
      ['bloomSpeedMid', 0.5, '213 ms'],
      ['bloomSpeedHigh', 0.5, '425 ms'],
      ['bloomSpeedHigh', 1, '800 ms'],
      ['bloomAmountLow', 0.25, '25%'],
      ['unisonCount', 1, '1'],
      ['unisonCount', 3, '3'],
      ['unisonCount', 4, '4'],
      ['unisonDetune', 10, '10ct'],
      ['unisonDetune', 50, '50ct'],
      ['partialTuning', 0, '0ct'],
      ['partialTuning', -100, '-100ct'],
      ['partialTuning', 25, '25ct'],
      ['strikeTime', 30, '30ms'],
      ['strikeTime', 100, '100ms'],
      ['material', 0, 'Bronze'],
      ['material', 2, 'Steel'],
      ['material', 4, 'Cast Iron'],
    ]),
  );
});

test('Effects value texts from the reported values', async () => {
  const handle = await session.open();
  check(
    await textsFor(handle, [
      ['chorusRate', 1.0, '1.00 Hz'],
      ['chorusRate', 10, '10.00 Hz'],
      ['chorusDepth', 0.5, '50%'],
      ['chorusMix', 0, '0%'],
      ['delayTime', 0.375, '375 ms'],
      ['delayTime', 2, '2000 ms'],
      ['delayTime', 0.001, '1 ms'],
      ['delayFeedback', 0.3, '30%'],
      ['delayFeedback', 0.95, '95%'],
      ['delayMix', 1, '100%'],
      ['reverbSize', 0.5, '50%'],
      ['reverbPredelay', 20, '20 ms'],
      ['reverbPredelay', 200, '200 ms'],
      ['reverbShimmer', 0.33, '33%'],
      ['eqMidFreq', 1000, '1000 Hz'],
      ['eqMidFreq', 0.3, 'normalised', '902 Hz'],
      ['eqMidFreq', 8000, '8000 Hz'],
      ['eqLowGain', 0, '0.0 dB'],
      ['eqLowGain', -12, '-12.0 dB'],
      ['eqLowGain', -0.01, 'raw', '0.0 dB'], // never "-0.0 dB"
      ['eqHighGain', 12, '12.0 dB'],
      ['eqMidGain', 3.5, '3.5 dB'],
    ]),
  );
});

test('host automation moves thumbs, arcs and choices', async () => {
  const { page, native } = await session.open();
  native.setPlain('damping', 0.25);
  native.setPlain('material', 3);
  native.setPlain('strikeNoiseChar', 2);
  native.setPlain('velocityCurve', 1);
  native.setPlain('chorusDepth', 1 / 3);
  native.setPlain('delayMode', 1);
  await native.settle();
  const state = await page.evaluate(() => {
    // Where the thumb's centre stands on its track, 0..1.
    const thumbAt = (control) => {
      const track = control.querySelector('.track').getBoundingClientRect();
      const thumb = control.querySelector('.thumb').getBoundingClientRect();
      return (thumb.left + thumb.width / 2 - track.left) / track.width;
    };
    return {
      damping: thumbAt(document.querySelector('[data-slider="damping"]')),
      material: thumbAt(document.querySelector('[data-material="material"]')),
      noise: [...document.querySelectorAll('[data-choice="strikeNoiseChar"] .chosen')].map(
        (b) => b.textContent,
      ),
      velocity: [...document.querySelectorAll('[data-choice="velocityCurve"] .chosen')].map(
        (b) => b.textContent,
      ),
      arcOffset: Number(document.getElementById('chorusDepthVine').getAttribute('stroke-dashoffset')),
      mode: document.getElementById('delayModeSelect').textContent,
    };
  });
  assert.ok(Math.abs(state.damping - 0.25) < 0.01, String(state.damping));
  assert.ok(Math.abs(state.material - 0.75) < 0.01, String(state.material));
  assert.deepEqual(state.noise, ['Ping']);
  assert.deepEqual(state.velocity, ['Exp']);
  const arc = 0.75 * 2 * Math.PI * 18;
  assert.ok(Math.abs(state.arcOffset - arc * (1 - 0.33)) < 1e-3, String(state.arcOffset));
  assert.equal(state.mode, 'PingPong');
});
