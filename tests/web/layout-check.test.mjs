// No label, button text or header wraps or is cut off, on each tab and in each of the Tuning
// tab's views, checked by the same script (layout-check.js) that the real editor's tests run.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { sharedPageSession } from './harness.mjs';

const session = sharedPageSession();
const layoutCheck = readFileSync(
  path.join(path.dirname(fileURLToPath(import.meta.url)), 'layout-check.js'),
  'utf8',
);

const VIEWS = ['circle', 'polar', 'matrix', 'truekeys', 'rotation'];

async function problemsIn(page) {
  await page.evaluate(() => document.fonts.ready);
  return page.evaluate(`(${layoutCheck})()`);
}

test('the page is drawn in its own serif face', async () => {
  const { page } = await session.open();
  await page.evaluate(() => document.fonts.ready);
  const faces = await page.evaluate(() =>
    [...document.fonts].filter((f) => f.status === 'loaded').map((f) => `${f.family} ${f.style}`),
  );
  assert.ok(faces.includes('Garamond normal'), faces.join(', '));
  assert.ok(await page.evaluate(() => document.fonts.check("12px 'Garamond'")));
});

test('every tab and every tuning view shows its texts whole', async () => {
  const { page } = await session.open();
  const found = {};
  for (const tab of ['instrument', 'effects', 'tuning']) {
    await page.click(`.tab[data-tab="${tab}"]`);
    if (tab !== 'tuning') {
      found[tab] = await problemsIn(page);
      continue;
    }
    for (const view of VIEWS) {
      await page.click(`#tuning-container .tp-view-btn[data-mode="${view}"]`);
      found[`tuning/${view}`] = await problemsIn(page);
    }
  }
  const failures = Object.entries(found).filter(([, problems]) => problems.length > 0);
  assert.deepEqual(failures, []);
});

test('the check itself finds a wrapped label and a cut-off button', async () => {
  const { page } = await session.open();
  await page.evaluate(() => {
    const label = document.querySelector('.slider-label, [class*="label"]');
    label.textContent = 'A label far too long to stand on one line in its narrow column of the row';
    label.style.whiteSpace = 'normal';
    const button = document.getElementById('preset-save');
    button.style.width = '12px';
    button.style.overflow = 'hidden';
  });
  const problems = await problemsIn(page);
  assert.ok(
    problems.some((p) => p.faults.some((f) => f.startsWith('wraps'))),
    JSON.stringify(problems),
  );
  assert.ok(
    problems.some((p) => p.element.includes('#preset-save') && p.faults.some((f) => f.startsWith('clipped'))),
    JSON.stringify(problems),
  );
});
