// Every label, button text, header and name of the page reads whole (no wrapping onto a second
// line, nothing cut off; a shortened name holds its whole text in its title), on every tab, for
// small and large scales, very long scale and preset names, and empty and long preset lists.
// The check itself is layout-check.js, which the real web view's tests run as well.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { sharedPageSession, FakeNative, screenshot } from './harness.mjs';
import { openPanel } from './tuning-panel-harness.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const layoutCheck = readFileSync(path.join(here, 'layout-check.js'), 'utf8');
const session = sharedPageSession();

const equalScale = (notes) => Array.from({ length: notes + 1 }, (_, i) => (1200 * i) / notes);
const longName = (stem) => (stem + ' ').repeat(Math.ceil(200 / (stem.length + 1))).slice(0, 200);
const unbrokenName = 'X'.repeat(200);

async function faultsIn(page) {
  await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0))));
  return page.evaluate(`(${layoutCheck})()`);
}

function assertNoFaults(faults, where) {
  assert.deepEqual(
    faults,
    [],
    `${where}:\n${faults.map((f) => `  ${f.element} "${f.text}": ${f.faults.join(', ')}`).join('\n')}`,
  );
}

// The Tuning tab in each of its views, with the library and the generator box open.
async function checkTuningTab(panel, where) {
  await panel.locator('.tp-library .tp-collapsible-header').click();
  await panel.locator('.tp-generator .tp-collapsible-header').click();
  await panel.settle();
  await panel.page.waitForTimeout(400); // the boxes open over 0.3 s
  for (const mode of ['circle', 'polar', 'matrix', 'truekeys', 'rotation']) {
    await panel.locator(`.tp-view-btn[data-mode="${mode}"]`).click();
    assertNoFaults(await faultsIn(panel.page), `${where}, ${mode} view`);
  }
}

const scaleCases = [
  { notes: 12, scaleName: '12-TET Standard' },
  { notes: 72, scaleName: longName('Seventy-two equal divisions of the octave') },
  { notes: 200, scaleName: unbrokenName },
];

for (const { notes, scaleName } of scaleCases) {
  test(`the Tuning tab reads whole with ${notes} notes and a ${scaleName.length}-character name`, async () => {
    const panel = await openPanel(session, { state: { intervals: equalScale(notes), scaleName, tonic: 3 } });
    await checkTuningTab(panel, `${notes} notes`);
    // The long name is shortened on one line, keeps the file buttons in the column, and can be read whole.
    const name = await panel.locator('.tp-scale-name').evaluate((e) => ({
      title: e.title,
      lines: Math.round(e.getBoundingClientRect().height),
      right: e.getBoundingClientRect().right,
      column: e.parentElement.getBoundingClientRect().right,
    }));
    assert.equal(name.title, scaleName);
    assert.ok(name.right <= name.column + 0.5);
    assert.ok(name.lines < 30, `one line high, not ${name.lines} px`);
    // The list's header is a label, not a name: it fits whole rather than being shortened.
    const header = await panel
      .locator('.tp-interval-header')
      .evaluate((h) => [h.scrollWidth, h.clientWidth, h.textContent]);
    assert.ok(header[0] <= header[1], `"${header[2]}" fits its ${header[1]} px`);
    await panel.screenshot(`text-fit-tuning-${notes}`);
  });
}

test('a 200-character preset name is shortened in its box and readable whole on every tab', async () => {
  const name = longName('Cathedral bells at dusk with a very long name');
  const native = new FakeNative({ currentPreset: name, userPresets: [name, unbrokenName] });
  const { page } = await session.open({ native });
  for (const tab of ['instrument', 'tuning', 'effects']) {
    await page.click(`.tab[data-tab="${tab}"]`);
    await page.waitForTimeout(50);
    assertNoFaults(await faultsIn(page), `${tab} tab`);
  }
  assert.equal(await page.getAttribute('#preset-name-display', 'title'), name);
  const box = await page.$eval('#preset-name-display', (e) => e.getBoundingClientRect().height);
  assert.ok(box <= 30, `the name box stays one line high (${box} px)`);

  await page.click('#preset-name-display');
  await page.waitForSelector('#preset-dropdown:not([hidden])');
  assertNoFaults(await faultsIn(page), 'preset list with long names');
  const titles = await page.$$eval('.preset-item', (items) =>
    items.filter((i) => i.scrollWidth > i.clientWidth).map((i) => i.title),
  );
  assert.deepEqual(
    titles.sort(),
    [name, unbrokenName].sort(),
    'every shortened item holds its name in its title',
  );
});

const listCases = [
  { what: 'empty', presets: {}, userPresets: [], items: 0 },
  {
    what: '500 entries',
    presets: { Orchestral: Array.from({ length: 250 }, (_, i) => `Orchestral Bell ${i + 1}`) },
    userPresets: Array.from({ length: 250 }, (_, i) => `My Bell ${i + 1}`),
    items: 500,
  },
];

for (const c of listCases) {
  test(`the preset list, ${c.what}, opens readable`, async () => {
    const native = new FakeNative({ presets: c.presets, userPresets: c.userPresets });
    const { page } = await session.open({ native });
    await page.click('#preset-name-display');
    await page.waitForSelector('#preset-dropdown:not([hidden])');
    assert.equal(await page.locator('.preset-item').count(), c.items);
    const list = await page.$eval('#preset-dropdown', (d) => ({
      text: d.textContent,
      height: d.getBoundingClientRect().height,
    }));
    if (c.items === 0) {
      assert.equal(list.text, 'No presets');
      assert.ok(list.height >= 20, `the empty list is a readable box (${list.height} px)`);
    } else {
      assert.ok(list.height <= 320.5, `at most 320 px high (${list.height})`);
    }
    assertNoFaults(await faultsIn(page), `preset list ${c.what}`);
    await screenshot(page, `text-fit-preset-list-${c.items}`);
  });
}

test('the layout check itself sees wrapped, cut and shortened texts', async () => {
  const { page } = await session.open();
  const faults = await page.evaluate(`(() => {
    const box = document.createElement('div');
    box.id = 'probe';
    box.style.cssText = 'position:fixed;left:0;top:0;z-index:5000;width:300px;font-size:10px;background:white';
    box.innerHTML = '<div id="wrapped" style="width:60px">two words wrapping here</div>'
      + '<div id="cut" style="width:40px;white-space:nowrap;overflow:hidden">a text cut at its edge</div>'
      + '<div id="shortened" style="width:40px;white-space:nowrap;overflow:hidden;text-overflow:ellipsis" title="a long name with a title">a long name with a title</div>'
      + '<div id="untitled" style="width:40px;white-space:nowrap;overflow:hidden;text-overflow:ellipsis">a long name without</div>'
      + '<div id="clipper" style="width:40px;overflow:hidden"><span id="inner" style="white-space:nowrap">inside a clipping box</span></div>'
      + '<div id="scroller" style="width:40px;overflow:auto"><span id="scrolled" style="white-space:nowrap">inside a scrolling box</span></div>'
      + '<div style="height:0;overflow:hidden"><span id="drawer">in a closed drawer</span></div>'
      + '<div id="fits">fits</div>';
    document.body.append(box);
    return (${layoutCheck})({ root: box }).map((f) => f.element.split(' > ').pop() + ': ' + f.faults.join(', '));
  })()`);
  assert.match(faults.shift(), /^div#wrapped: wraps \([23] lines\)$/);
  assert.deepEqual(faults, [
    'div#cut: clipped horizontally',
    'div#untitled: clipped horizontally',
    'span#inner: clipped by div#clipper',
  ]);
});
