// The fake native side's parameter and relay lists against the instrument's own, as the C++
// layout writes them (parameter_layout_dump), and the page's bloom times against the C++ ones.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { PARAMETERS, RELAY_OPTIONS_ORDER, relayKind } from './params.mjs';
import { sharedPageSession } from './harness.mjs';

const layoutFile = process.env.TINDRAL_PARAMETER_LAYOUT;
const session = sharedPageSession();

function readLayout() {
  assert.ok(layoutFile, 'TINDRAL_PARAMETER_LAYOUT names the layout written by parameter_layout_dump');
  return JSON.parse(readFileSync(layoutFile, 'utf8'));
}

/** The C++ side stores single-precision numbers: a JS number matches when it rounds to the same one. */
const sameFloat = (js, native) => Math.fround(js) === Math.fround(native);
/** The host reads a default through the normalised range, which may move it by a rounding step. */
const sameDefault = (js, native) => Math.abs(js - native) <= 1e-6 * Math.max(1, Math.abs(native));

test('The fake native parameter list is the C++ layout, in order, fact for fact', () => {
  const { parameters } = readLayout();
  assert.deepEqual(
    PARAMETERS.map((p) => p.id),
    parameters.map((p) => p.id),
  );

  const differences = [];
  parameters.forEach((native, i) => {
    const fake = PARAMETERS[i];
    const differ = (what, a, b) =>
      differences.push(`${native.id} ${what}: fake ${JSON.stringify(a)}, C++ ${JSON.stringify(b)}`);
    if (fake.name !== native.name) differ('name', fake.name, native.name);
    if (fake.kind !== native.kind) differ('kind', fake.kind, native.kind);
    if (!sameDefault(fake.def, native.def)) differ('default', fake.def, native.def);
    if (native.kind === 'choice') {
      if (JSON.stringify(fake.choices) !== JSON.stringify(native.choices))
        differ('choices', fake.choices, native.choices);
    }
    if (native.kind === 'float' || native.kind === 'int') {
      const ranges = fake.range ?? [];
      if (ranges.length !== 4 || !ranges.every((x, k) => sameFloat(x, native.range[k])))
        differ('range', fake.range, native.range);
      if ((fake.label ?? '') !== native.label) differ('label', fake.label, native.label);
    }
  });
  assert.deepEqual(differences, []);
});

test('The fake native relays have the C++ kinds and options order', () => {
  const { relays } = readLayout();
  assert.deepEqual(
    relays.map((r) => `${r.id}: ${relayKind(r.id)}`),
    relays.map((r) => `${r.id}: ${r.kind}`),
  );
  const inOptionsOrder = [...relays].sort((a, b) => a.optionsPosition - b.optionsPosition).map((r) => r.id);
  assert.deepEqual(RELAY_OPTIONS_ORDER, inOptionsOrder);
});

test('The page shows the bloom speeds as the C++ value texts do', async () => {
  const { parameters } = readLayout();
  const bloomIds = ['bloomSpeed', 'bloomSpeedLow', 'bloomSpeedMid', 'bloomSpeedHigh'];
  const handle = await session.open();
  const { page, native } = handle;
  const wrong = [];

  for (const index of [0, 1, 2]) {
    const expected = {};
    for (const id of bloomIds) {
      const [normalised, text] = parameters.find((p) => p.id === id).texts[index];
      native.setNormalised(id, normalised);
      expected[id] = text;
    }
    await native.settle();
    const shown = await page.evaluate(
      (ids) =>
        ids.map((id) => {
          const control = document.querySelector(`[data-slider="${id}"]`);
          return (control?.querySelector('.value') || document.getElementById(`${id}Value`)).textContent;
        }),
      bloomIds,
    );
    bloomIds.forEach((id, k) => {
      if (shown[k] !== expected[id])
        wrong.push(`${id} at step ${index}: page "${shown[k]}", C++ "${expected[id]}"`);
    });
  }
  assert.deepEqual(wrong, []);
});
