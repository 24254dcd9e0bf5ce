// The page's frame, sizes and colours, and screenshots of the three tabs kept as artefacts.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { sharedPageSession, FakeNative, screenshot } from './harness.mjs';

const session = sharedPageSession();

const box = (page, selector) =>
  page.$eval(selector, (e) => {
    const r = e.getBoundingClientRect();
    return { x: r.x, y: r.y, w: r.width, h: r.height };
  });
const style = (page, selector, ...properties) =>
  page.$eval(
    selector,
    (e, props) => {
      const s = getComputedStyle(e);
      return props.map((p) => s.getPropertyValue(p));
    },
    properties,
  );

test('frame: panel, header, tab bar, content, footer and version label', async () => {
  const { page } = await session.open();
  assert.deepEqual(await box(page, '#panel'), { x: 0, y: 0, w: 800, h: 600 });
  assert.deepEqual(await style(page, '#panel', 'border-top-width', 'border-top-color', 'background-color'), [
    '3px',
    'rgb(92, 64, 51)',
    'rgb(245, 230, 211)',
  ]);
  assert.notEqual((await style(page, '#panel', 'box-shadow'))[0], 'none');
  assert.deepEqual(await style(page, 'body', 'background-color', 'user-select', 'cursor'), [
    'rgb(42, 42, 42)',
    'none',
    'default',
  ]);
  assert.match((await style(page, 'body', 'font-family'))[0], /^Garamond, "Times New Roman", serif$/);

  // Regions inside the 794 × 594 inner box (which starts at 3, 3).
  assert.deepEqual(await box(page, '.header'), { x: 3, y: 3, w: 794, h: 50 });
  assert.deepEqual(
    await style(
      page,
      '.header',
      'z-index',
      'padding-left',
      'padding-right',
      'border-bottom-width',
      'border-bottom-color',
    ),
    ['10', '20px', '20px', '2px', 'rgb(139, 115, 85)'],
  );
  assert.match(
    (await style(page, '.header', 'background-image'))[0],
    /rgb\(235, 217, 199\).*rgb\(245, 230, 211\)/,
  );
  assert.deepEqual(await box(page, '.tab-bar'), { x: 3, y: 53, w: 794, h: 40 });
  const tabs = await page.$$eval('.tab', (t) => t.map((x) => x.getBoundingClientRect().width));
  assert.equal(tabs.length, 3);
  assert.ok(Math.max(...tabs) - Math.min(...tabs) <= 1, `equal widths: ${tabs}`);
  assert.equal(
    tabs.reduce((a, b) => a + b),
    794,
  );
  assert.deepEqual(
    await style(
      page,
      '.tab:not(.active)',
      'font-size',
      'letter-spacing',
      'text-transform',
      'background-color',
    ),
    ['13px', '1.5px', 'uppercase', 'rgb(212, 196, 176)'],
  );
  assert.deepEqual(await style(page, '.tab.active', 'background-color'), ['rgb(245, 230, 211)']);
  // The Instrument and Effects tabs leave a strip at the right to the illustration; the Tuning
  // tab takes the full width.
  assert.deepEqual(await box(page, '.tab-content'), { x: 3, y: 93, w: 698, h: 449 });
  assert.deepEqual(
    await style(
      page,
      '.tab-content',
      'padding-top',
      'padding-bottom',
      'padding-left',
      'overflow-y',
      'z-index',
    ),
    ['14px', '14px', '30px', 'auto', '0'],
  );
  assert.deepEqual(await box(page, '.footer'), { x: 3, y: 542, w: 794, h: 55 });
  assert.match(
    (await style(page, '.footer', 'background-image'))[0],
    /rgb\(245, 230, 211\).*rgb\(235, 217, 199\)|to top/,
  );
  const version = await box(page, '.version');
  assert.equal(version.x, 11);
  assert.equal(version.y + version.h, 592);
  assert.equal(await page.textContent('.version'), 'v4.0.0');
  assert.equal(await page.textContent('.maker'), 'Veltrane Audio');
  assert.deepEqual(await style(page, '.title', 'font-size', 'font-weight', 'letter-spacing'), [
    '22px',
    '300',
    '2px',
  ]);

  // The document never scrolls; the Instrument tab's content does.
  assert.equal(await page.evaluate(() => document.scrollingElement.scrollHeight), 600);
  assert.ok(await page.$eval('.tab-content', (c) => c.scrollHeight > c.clientHeight));
});

// The drawing (every pixel of the picture that is not fully transparent) on the screen, as
// boxes of 4 x 4 picture pixels, found by reading the picture back in the page.
const drawingCells = (page) =>
  page.$eval('#snail-illustration', (img) => {
    const canvas = document.createElement('canvas');
    canvas.width = img.naturalWidth;
    canvas.height = img.naturalHeight;
    const context = canvas.getContext('2d');
    context.drawImage(img, 0, 0);
    const { data } = context.getImageData(0, 0, canvas.width, canvas.height);
    const r = img.getBoundingClientRect();
    const scale = r.height / img.naturalHeight;
    const cells = [];
    for (let y = 0; y < canvas.height; y += 4)
      for (let x = 0; x < canvas.width; x += 4) {
        let drawn = false;
        for (let dy = 0; dy < 4 && !drawn; ++dy)
          for (let dx = 0; dx < 4 && !drawn; ++dx)
            drawn = data[4 * ((y + dy) * canvas.width + x + dx) + 3] > 0;
        if (drawn)
          cells.push({
            left: r.left + x * scale,
            top: r.top + y * scale,
            right: r.left + (x + 4) * scale,
            bottom: r.top + (y + 4) * scale,
          });
      }
    return cells;
  });

// What a user points at or reads on a tab: controls with their labels and values, buttons, and the
// content's scroll bar; each as its box on the screen, where it is not scrolled out of view.
const controlBoxes = (page) =>
  page.evaluate(() => {
    const content = document.querySelector('.tab-content');
    const view = content.getBoundingClientRect();
    const boxes = [];
    const selector =
      '.tab-pane.active :is(.control, .switch-row, .choice-btn, .knob-column, .mode-column, .bypass-btn, .fx-title, .section-title, .hint, .cpu-warning:not([hidden]))';
    for (const element of document.querySelectorAll(selector)) {
      const r = element.getBoundingClientRect();
      if (r.width === 0 || r.bottom <= view.top || r.top >= view.bottom) continue;
      boxes.push({
        what: element.dataset.slider || element.id || element.className,
        left: r.left,
        top: Math.max(r.top, view.top),
        right: r.right,
        bottom: Math.min(r.bottom, view.bottom),
      });
    }
    if (content.scrollHeight > content.clientHeight)
      boxes.push({
        what: 'scroll bar',
        left: view.left + content.clientWidth,
        top: view.top,
        right: view.right,
        bottom: view.bottom,
      });
    return boxes;
  });

test('the illustration: in a strip of its own beside the controls, centred, faded, never under a control', async () => {
  const { page, native } = await session.open({
    native: new FakeNative({ values: { bloomFineEnabled: 1 } }),
  });
  const img = await page.$eval('#snail-illustration', (i) => {
    const r = i.getBoundingClientRect();
    const s = getComputedStyle(i);
    return {
      natural: [i.naturalWidth, i.naturalHeight],
      h: r.height,
      w: r.width,
      top: r.top,
      alt: i.alt,
      opacity: s.opacity,
      z: s.zIndex,
      pointer: s.pointerEvents,
      src: i.getAttribute('src'),
    };
  });
  assert.deepEqual(img.natural, [472, 876]);
  assert.ok(Math.abs(img.w - (img.h * 472) / 876) < 0.5, `width ${img.w}`);
  assert.ok(Math.abs(img.top + img.h / 2 - 300) < 0.5, 'centred vertically');
  assert.deepEqual(
    [img.alt, img.opacity, img.z, img.pointer, img.src],
    ['Snail', '0.25', '1', 'none', 'img/snail.png'],
  );

  const drawing = await drawingCells(page);
  const bounds = drawing.reduce(
    (b, c) => ({
      left: Math.min(b.left, c.left),
      top: Math.min(b.top, c.top),
      right: Math.max(b.right, c.right),
      bottom: Math.max(b.bottom, c.bottom),
    }),
    { left: 1e9, top: 1e9, right: -1e9, bottom: -1e9 },
  );
  // The drawing stays inside the panel, between the tab bar and the footer.
  assert.ok(
    bounds.left > 3 && bounds.right <= 797 && bounds.top >= 93 && bounds.bottom <= 542,
    JSON.stringify(bounds),
  );

  const overlaps = (a, b) => a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
  const check = async (where) => {
    const controls = await controlBoxes(page);
    assert.ok(controls.length > 5, `${where}: controls found`);
    for (const control of controls) {
      const under = drawing.find((cell) => overlaps(cell, control));
      assert.equal(
        under,
        undefined,
        `${where}: the drawing lies over ${control.what} ${JSON.stringify(control)}`,
      );
    }
  };
  await check('instrument, top');
  await page.$eval('.tab-content', (c) => {
    c.scrollTop = c.scrollHeight;
  });
  await check('instrument, bottom');
  await page.click('.tab >> text=Effects');
  await check('effects');
  await native.settle();
  // It takes no pointer input.
  const behind = await page.evaluate(() => document.elementFromPoint(740, 300)?.id);
  assert.notEqual(behind, 'snail-illustration');
});

test('controls: slider tracks and thumbs, labels, switches, frames and footer parts', async () => {
  const { page } = await session.open();
  const track = await box(page, '[data-slider="damping"] .track');
  const thumb = await box(page, '[data-slider="damping"] .thumb');
  assert.equal(track.h, 8);
  assert.deepEqual([thumb.w, thumb.h], [14, 16]);
  assert.equal(thumb.y + thumb.h / 2, track.y + track.h / 2);
  assert.deepEqual(
    await style(page, '[data-slider="damping"] .track', 'border-top-left-radius', 'background-color'),
    ['4px', 'rgb(232, 213, 183)'],
  );
  assert.deepEqual(
    await style(
      page,
      '[data-slider="damping"] .thumb',
      'background-color',
      'border-top-width',
      'border-top-color',
      'border-top-left-radius',
      'cursor',
    ),
    ['rgb(201, 162, 123)', '2px', 'rgb(139, 115, 85)', '3px', 'grab'],
  );
  assert.deepEqual(await style(page, '.section-title', 'font-size', 'text-transform'), ['11px', 'uppercase']);
  assert.deepEqual(await style(page, '.control-label', 'font-size', 'text-transform'), ['10px', 'uppercase']);
  // Value texts: readable, in lining figures of equal width, and clear of the thumb below the track.
  assert.deepEqual(await style(page, '.value', 'font-size', 'font-feature-settings'), [
    '11px',
    '"lnum", "tnum"',
  ]);
  for (const selector of ['body', '.tab', '.maker', '#preset-name-display'])
    assert.deepEqual(
      await style(page, selector, 'font-feature-settings', 'font-variant-numeric'),
      ['"lnum"', 'lining-nums'],
      selector,
    );
  // The bold face has no lining figures, so figures are never set in it.
  assert.deepEqual(await style(page, '.knob-value', 'font-weight', 'font-feature-settings'), [
    '500',
    '"lnum", "tnum"',
  ]);
  for (const id of ['damping', 'octaveBlendOct', 'unisonDetune', 'lpFilterCutoff']) {
    const gap = await page.$eval(
      `[data-slider="${id}"]`,
      (c) =>
        c.querySelector('.value').getBoundingClientRect().top -
        c.querySelector('.thumb').getBoundingClientRect().bottom,
    );
    assert.ok(gap >= 2, `${id}: the value text starts ${gap} px below the thumb`);
  }
  assert.deepEqual(await style(page, '.hint', 'font-size', 'font-style', 'color'), [
    '9px',
    'italic',
    'rgb(107, 142, 35)',
  ]);
  assert.deepEqual(
    await style(page, '#envelope-frame', 'border-top-style', 'border-top-color', 'background-color'),
    ['dashed', 'rgb(139, 168, 112)', 'rgba(139, 168, 112, 0.08)'],
  );
  assert.equal(
    await page.textContent('#envelope-frame .hint'),
    'Controls how different frequencies decay over time',
  );
  assert.equal(
    await page.textContent('#bloom-fine-frame .hint'),
    'Per-band control - main sliders disabled when active',
  );
  const switchBox = await box(page, '[data-switch="lpFilterEnabled"] .switch-box');
  assert.deepEqual([switchBox.w, switchBox.h], [14, 14]);
  assert.deepEqual(
    await style(page, '.choice-btn:not(.chosen)', 'background-color', 'border-top-color', 'color'),
    ['rgba(139, 168, 112, 0.3)', 'rgb(60, 92, 26)', 'rgb(44, 62, 16)'],
  );
  assert.deepEqual(await style(page, '.choice-btn.chosen', 'background-color', 'border-top-color'), [
    'rgba(107, 142, 35, 0.6)',
    'rgb(44, 62, 16)',
  ]);

  // Columns of a row share its width; blanks keep the alignment.
  const columns = await page.evaluate(() =>
    [...document.querySelectorAll('#instrument-tab .section')[0].querySelectorAll('.row')[1].children].map(
      (x) => Math.round(x.getBoundingClientRect().width),
    ),
  );
  assert.equal(columns.length, 4);
  assert.equal(new Set(columns).size, 1, String(columns));
  // Output row: Humanize 28 %, meters 35 %.
  const [row, humanize, meters] = [
    await box(page, '.output-row'),
    await box(page, '[data-slider="humanize"]'),
    await box(page, '.meter-block'),
  ];
  assert.ok(Math.abs(humanize.w / row.w - 0.28) < 0.005);
  assert.ok(Math.abs(meters.w / row.w - 0.35) < 0.005);
  const [left, right] = [await box(page, '#meterLeft'), await box(page, '#meterRight')];
  assert.deepEqual([left.w, right.w, right.x - (left.x + left.w)], [8, 8, 4]);

  // Footer: the keyboard takes the free width up to 380 px between 15-px margins.
  const keyboard = await box(page, '.keyboard');
  assert.equal(keyboard.w, 380);
  assert.deepEqual(await style(page, '.keyboard', 'margin-left', 'margin-right'), ['15px', '15px']);
  assert.ok((await box(page, '#outputGainValue')).w >= 35);

  // The preset browser's parts, 8 px apart.
  const parts = await page.$$eval('.preset-browser > *', (p) =>
    p.map((x) => {
      const r = x.getBoundingClientRect();
      return [r.left, r.right, r.height];
    }),
  );
  for (let i = 1; i < parts.length; ++i) assert.equal(Math.round(parts[i][0] - parts[i - 1][1]), 8);
  assert.deepEqual(
    parts.slice(0, 1).map((p) => [p[1] - p[0], p[2]]),
    [[24, 24]],
  );
  assert.ok((await box(page, '#preset-name-display')).w >= 140);
});

test('the Tuning tab gives the panel the page theme, its serif family and the full height', async () => {
  // A stand-in panel and a style sheet with the sheet's own theme values.
  const panel = `export class TuningPanel {
    constructor(container) { this.container = container; }
    async init() {
      const root = document.createElement('div');
      root.className = 'tuning-panel';
      const button = document.createElement('button');
      button.textContent = 'Load .SCL';
      root.appendChild(button);
      this.container.appendChild(root);
    }
    noteOn() {} noteOff() {} updateHeldNotes() {}
  }`;
  const sheet = `:root, .tuning-panel { --tuning-bg: rgba(245, 230, 211, 0.95); --tuning-accent: #8BC34A;
    --tuning-input-bg: rgba(255, 255, 255, 0.8); --tuning-hover: rgba(139, 168, 112, 0.3);
    --tuning-active: rgba(139, 195, 74, 0.4); }
    .tuning-panel { font-family: system-ui, sans-serif; }`;
  const { page } = await session.open({
    files: { '/js/tuning-panel.js': { body: panel }, '/css/tuning-panel.css': { body: sheet } },
  });
  await page.click('.tab >> text=Tuning');
  const theme = await page.$eval('.tuning-panel', (p) => {
    const s = getComputedStyle(p);
    return [
      '--tuning-bg',
      '--tuning-border',
      '--tuning-text',
      '--tuning-text-muted',
      '--tuning-accent',
      '--tuning-input-bg',
      '--tuning-hover',
      '--tuning-active',
    ]
      .map((v) => s.getPropertyValue(v).trim())
      .concat([
        s.fontFamily,
        getComputedStyle(p.querySelector('button')).fontFamily,
        p.getBoundingClientRect().height,
      ]);
  });
  assert.deepEqual(theme, [
    'rgba(245, 230, 211, 0.95)',
    'rgba(139, 115, 85, 0.5)',
    '#3C2F2F',
    '#8B7355',
    '#B8860B',
    'rgba(255, 248, 230, 0.9)',
    'rgba(184, 134, 11, 0.2)',
    'rgba(184, 134, 11, 0.3)',
    'Garamond, "Times New Roman", serif',
    'Garamond, "Times New Roman", serif',
    449 - 28,
  ]);
});

test('screenshots of the three tabs', async () => {
  const native = new FakeNative({ values: { material: 2 }, userPresets: ['Evening Bells'] });
  const { page } = await session.open({ native });
  await page.evaluate(native.meterScript(0.62, 0.48));
  await page.keyboard.down('e');
  await page.waitForTimeout(100);
  await screenshot(page, 'instrument-tab');
  await page.click('[data-switch="bloomFineEnabled"]');
  await page.$eval('.tab-content', (c) => {
    c.scrollTop = c.scrollHeight;
  });
  await page.hover('[data-switch="highFidelity"] .switch-label');
  await screenshot(page, 'instrument-tab-lower');
  await page.keyboard.up('e');
  await page.click('.tab >> text=Effects');
  await page.click('#reverbBypassBtn');
  await native.settle();
  await page.mouse.move(5, 5);
  await screenshot(page, 'effects-tab');
  await page.click('.tab >> text=Tuning');
  await page.waitForTimeout(500);
  await screenshot(page, 'tuning-tab');
  await page.click('#preset-name-display');
  await page.waitForSelector('#preset-dropdown:not([hidden])');
  await screenshot(page, 'preset-list');
});
