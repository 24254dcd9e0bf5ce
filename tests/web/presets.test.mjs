// The preset browser in the header: the list, loading, stepping, saving and loading files.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { sharedPageSession, FakeNative, ARTEFACT_DIR } from './harness.mjs';

const session = sharedPageSession();

const listed = (page) =>
  page.$$eval('#preset-dropdown > div', (rows) =>
    rows.map((r) =>
      r.classList.contains('preset-category')
        ? `# ${r.textContent}`
        : r.classList.contains('current')
          ? `* ${r.textContent}`
          : r.textContent,
    ),
  );
const categories = async (page) =>
  (await listed(page)).filter((r) => r.startsWith('# ')).map((r) => r.slice(2));
const shown = (page) => page.textContent('#preset-name-display');
const artefact = (name) => {
  fs.mkdirSync(ARTEFACT_DIR, { recursive: true });
  return path.join(ARTEFACT_DIR, name);
};

async function openList(page, native) {
  await page.click('#preset-name-display');
  await page.waitForSelector('#preset-dropdown:not([hidden])');
  await native.settle();
}

test('the list: fixed category order first, the rest by name, names in the order received', async () => {
  const native = new FakeNative({ userPresets: ['my bell', 'Alpha'], currentPreset: 'Cathedral Copy' });
  const { page } = await session.open({ native });
  await openList(page, native);
  assert.deepEqual(
    native.calls.slice(-2).map((c) => c.name),
    ['getPresetListWithCategories', 'getCurrentPreset'],
  );
  assert.deepEqual(await categories(page), [
    'Ambient',
    'User',
    'Bright Bells',
    'Large Bells',
    'Metallic',
    'Warm Bells',
  ]);
  const rows = await listed(page);
  assert.deepEqual(rows.slice(0, 9), [
    '# Ambient',
    'Distant Cathedral',
    'Ethereal Chime Pad',
    'Evolving Bronze Wash',
    'Frozen Steel Shimmer',
    'Underwater Bell',
    '# User',
    'Alpha',
    'my bell',
  ]);

  // Without user presets there is no "User"; categories outside the fixed list sort by name, and
  // the fixed ones come first whatever the object's order.
  const other = new FakeNative({
    functions: {
      getPresetListWithCategories: () => ({
        zeta: ['Z1'],
        Sacred: ['Hymn'],
        Bells: ['B1'],
        Empty: [],
        Orchestral: ['Tutti'],
        ärger: ['Ä'],
      }),
    },
  });
  const second = await session.open({ native: other });
  await openList(second.page, other);
  assert.deepEqual(await categories(second.page), ['Orchestral', 'Sacred', 'ärger', 'Bells', 'zeta']);
});

test('the current preset is marked, in every category that has it', async () => {
  const native = new FakeNative({
    currentPreset: 'Twin',
    functions: {
      getPresetListWithCategories: () => ({ Ambient: ['Twin', 'Other'], User: ['Twin', 'twin'] }),
    },
  });
  const { page } = await session.open({ native });
  await openList(page, native);
  assert.deepEqual(await listed(page), ['# Ambient', '* Twin', 'Other', '# User', '* Twin', 'twin']);
  const current = await page.$eval('.preset-item.current', (i) => getComputedStyle(i).backgroundColor);
  assert.equal(current, 'rgba(107, 142, 35, 0.3)');
});

test('picking from the list loads by category and name; a refused load changes nothing', async () => {
  const native = new FakeNative({ userPresets: ['Mine'] });
  const { page } = await session.open({ native });
  await openList(page, native);
  await page.click('#preset-dropdown >> text=Gentle Hand Bell');
  await native.settle();
  assert.deepEqual(
    native.callsOf('loadPresetFromCategory').map((c) => c.params),
    [['Warm Bells', 'Gentle Hand Bell']],
  );
  assert.equal(await shown(page), 'Gentle Hand Bell');
  assert.ok(await page.isHidden('#preset-dropdown'));

  // The next opening marks it.
  await openList(page, native);
  assert.ok((await listed(page)).includes('* Gentle Hand Bell'));
  native.functions.loadPresetFromCategory = () => false;
  await page.click('#preset-dropdown >> text=Mine');
  await native.settle();
  assert.equal(await shown(page), 'Gentle Hand Bell');
  assert.ok(await page.isHidden('#preset-dropdown'));
});

test('the list opens and closes from the name box and closes on a click elsewhere', async () => {
  const native = new FakeNative();
  const { page } = await session.open({ native });
  await openList(page, native);
  // Its place: 240 px wide, 50 px left of the name box, 4 px below it, at most 320 px high.
  const [list, box] = [
    await page.locator('#preset-dropdown').boundingBox(),
    await page.locator('#preset-name-display').boundingBox(),
  ];
  assert.equal(list.width, 240);
  assert.equal(Math.round(box.x - list.x), 50);
  assert.equal(Math.round(list.y - (box.y + box.height)), 4);
  assert.equal(list.height, 320);
  // Category headers stay at the top while the items scroll.
  await page.$eval('#preset-dropdown', (d) => {
    d.scrollTop = 60;
  });
  const stuck = await page.evaluate(() => {
    const list = document.getElementById('preset-dropdown').getBoundingClientRect();
    const header = document.querySelector('.preset-category').getBoundingClientRect();
    return Math.round(header.top - list.top);
  });
  assert.ok(stuck <= 1, `header ${stuck} px below the top`);

  // Arrows and buttons leave it open; the name box closes it; so does a click elsewhere.
  await page.click('#preset-next');
  await native.settle();
  assert.ok(await page.isVisible('#preset-dropdown'));
  await page.click('#preset-name-display');
  assert.ok(await page.isHidden('#preset-dropdown'));
  await openList(page, native);
  await page.click('.title');
  assert.ok(await page.isHidden('#preset-dropdown'));
  await openList(page, native);
  await page.click('.tab >> text=Instrument');
  assert.ok(await page.isHidden('#preset-dropdown'));
});

test('previous and next show the answer, or "Default" when it is empty', async () => {
  const native = new FakeNative();
  const { page } = await session.open({ native });
  await page.click('#preset-next');
  await native.settle();
  assert.equal(await shown(page), 'Beating Bronze Gong'); // the first name of the sorted cache
  await page.click('#preset-prev');
  await native.settle();
  assert.equal(await shown(page), 'Warm Aluminum Bars'); // wrapped to the last
  assert.deepEqual(
    native.calls.filter((c) => c.name.startsWith('select')).map((c) => c.name),
    ['selectNextPreset', 'selectPreviousPreset'],
  );
  native.functions.selectNextPreset = () => '';
  await page.click('#preset-next');
  await native.settle();
  assert.equal(await shown(page), 'Default');
});

test('Save and Load open the dialogs; a cancelled dialog changes nothing', async () => {
  const native = new FakeNative();
  const { page } = await session.open({ native });
  native.dialogAnswers.savePresetWithDialog = 'Evening Bells';
  await page.click('#preset-save');
  await native.settle();
  assert.equal(await shown(page), 'Evening Bells');
  native.dialogAnswers.savePresetWithDialog = '';
  await page.click('#preset-save');
  await native.settle();
  assert.equal(await shown(page), 'Evening Bells');
  native.dialogAnswers.loadPresetFromFile = 'From Disk';
  await page.click('#preset-load');
  await native.settle();
  assert.equal(await shown(page), 'From Disk');
  native.dialogAnswers.loadPresetFromFile = '';
  await page.click('#preset-load');
  await native.settle();
  assert.equal(await shown(page), 'From Disk');
  assert.deepEqual(
    native.calls.filter((c) => /Dialog|File/.test(c.name)).map((c) => [c.name, c.params]),
    [
      ['savePresetWithDialog', []],
      ['savePresetWithDialog', []],
      ['loadPresetFromFile', []],
      ['loadPresetFromFile', []],
    ],
  );
  assert.deepEqual(
    await page.$$eval('.preset-action', (b) =>
      b.map((x) => [x.textContent, getComputedStyle(x).textTransform]),
    ),
    [
      ['Save', 'uppercase'],
      ['Load', 'uppercase'],
    ],
  );
});

test('a save or load that failed says which file and why, as text, until the next action', async () => {
  const native = new FakeNative({ currentPreset: 'Evening Bells' });
  const { page } = await session.open({ native });
  const message = () =>
    page.$eval('#preset-message', (m) => ({
      hidden: m.hidden,
      text: m.textContent,
      visible: m.getBoundingClientRect().height > 0,
      markup: m.querySelectorAll('*').length,
    }));
  assert.deepEqual(await message(), { hidden: true, text: '', visible: false, markup: 0 });

  native.dialogAnswers.savePresetWithDialog = {
    error: 'Could not save preset "<b>Gong</b>": the disk is full.',
    file: '<b>Gong</b>',
    reason: 'the disk is full',
    presetName: 'Evening Bells',
  };
  await page.click('#preset-save');
  await native.settle();
  assert.deepEqual(await message(), {
    hidden: false,
    text: 'Could not save preset "<b>Gong</b>": the disk is full.',
    visible: true,
    markup: 0,
  });
  assert.equal(await shown(page), 'Evening Bells');
  await page.screenshot({ path: artefact('preset-save-failed.png') });

  // The next action takes it away.
  await page.click('.title');
  assert.equal((await message()).hidden, true);

  native.dialogAnswers.loadPresetFromFile = {
    error: 'Could not load "broken.json": it is not a preset file.',
    file: 'broken.json',
    reason: 'it is not a preset file',
    presetName: 'Evening Bells',
  };
  await page.click('#preset-load');
  await native.settle();
  assert.equal((await message()).text, 'Could not load "broken.json": it is not a preset file.');
  assert.equal(await shown(page), 'Evening Bells');

  // A save that works after it shows the name and no message.
  native.dialogAnswers.savePresetWithDialog = 'Night Bells';
  await page.click('#preset-save');
  await native.settle();
  assert.equal(await shown(page), 'Night Bells');
  assert.equal((await message()).hidden, true);
});

test('names from outside are shown as text, never as markup', async () => {
  const hostile = '<img src=x onerror="window.__injected=1">';
  const native = new FakeNative({
    currentPreset: hostile,
    functions: { getPresetListWithCategories: () => ({ [`<b>Cat</b>`]: [hostile, 'A & B'] }) },
  });
  const { page, consoleLines } = await session.open({ native });
  assert.equal(await shown(page), hostile);
  await openList(page, native);
  assert.deepEqual(await listed(page), ['# <b>Cat</b>', `* ${hostile}`, 'A & B']);
  assert.equal(
    await page.$$eval('#preset-dropdown img, #preset-dropdown b, .preset-name img', (e) => e.length),
    0,
  );
  assert.equal(await page.evaluate(() => window.__injected), undefined);
  assert.ok(consoleLines.some((l) => l.text === `[Presets] Initialized with preset: ${hostile}`));
});

test('a long name ends in an ellipsis on one line', async () => {
  const native = new FakeNative({ currentPreset: 'A very long preset name that will never fit the box' });
  const { page } = await session.open({ native });
  const look = await page.$eval('#preset-name-display', (b) => {
    const s = getComputedStyle(b);
    return [s.textOverflow, s.whiteSpace, b.scrollWidth > b.clientWidth, b.getBoundingClientRect().height];
  });
  assert.deepEqual(look, ['ellipsis', 'nowrap', true, 24]);
});

test('answers that never come or make no sense change nothing', async () => {
  const native = new FakeNative({
    functions: { getPresetListWithCategories: () => new Promise(() => {}) },
  });
  const { page } = await session.open({ native });
  // The list's answer never comes: the list stays closed.
  await page.click('#preset-name-display');
  await native.settle();
  assert.ok(await page.isHidden('#preset-dropdown'));

  // An answer the page cannot use (not an object) gives an empty list, not an error.
  const odd = new FakeNative({ functions: { getPresetListWithCategories: () => 'nonsense' } });
  const second = await session.open({ native: odd });
  await openList(second.page, odd);
  assert.deepEqual(await listed(second.page), ['No presets']);
  assert.deepEqual(second.pageErrors, []);
});

test('a preset list request that never answers does not lock the list', async () => {
  let answerList = true;
  const native = new FakeNative({
    functions: {
      getPresetListWithCategories: (params, n) =>
        answerList ? n.presetsByCategory() : new Promise(() => {}),
    },
  });
  const { page } = await session.open({ native });
  answerList = false;
  await page.click('#preset-name-display');
  await native.settle();
  assert.equal(await page.$eval('#preset-dropdown', (d) => d.hidden), true, 'nothing to show yet');

  answerList = true;
  await page.click('#preset-name-display');
  await native.settle();
  await page.waitForFunction(() => !document.getElementById('preset-dropdown').hidden);
  assert.ok((await page.$$eval('#preset-dropdown .preset-item', (items) => items.length)) > 0);
});
