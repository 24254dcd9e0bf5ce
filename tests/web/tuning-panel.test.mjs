// The tuning panel in the editor page's Tuning tab, in headless Chromium against the fake
// native side.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { sharedPageSession } from './harness.mjs';
import { openPanel } from './tuning-panel-harness.mjs';

const session = sharedPageSession();

const GETTERS = ['getTuningIntervals', 'getTuningName', 'getTonicNote', 'getOctaveStretch', 'getMasterTune'];
// What the panel reads whenever it reads the engine's state: the getters, then the keyboard map.
const READS = [...GETTERS, 'getKeyboardMapping'];

// The start-up getters, each invoked only after the previous one was answered.
function assertGettersInSequence(log) {
  const getterLog = log.filter((entry) => GETTERS.includes(entry.split(':')[1]));
  const expected = GETTERS.flatMap((name) => ['invoke:' + name, 'complete:' + name]);
  assert.deepEqual(getterLog, expected);
}

async function withPanel(options, body) {
  const panel = await openPanel(session, options);
  await body(panel);
  assert.deepEqual(panel.pageErrors, []);
}

// --------------------------------------------------------------------------------------------------
// Start-up

test("start-up reads the engine's state one getter after another and shows the default scale", async () => {
  await withPanel({}, async (panel) => {
    assertGettersInSequence(await panel.callLog());
    const texts = panel.consoleLines.map((l) => l.text);
    assert.ok(texts.includes('[Tuning] Panel initialized successfully'));
    assert.deepEqual(await panel.errors(), []);

    assert.equal(await panel.locator('.tp-interval-header').textContent(), 'Intervals (12 notes)');
    assert.equal(await panel.locator('.tp-tonic-name').textContent(), 'C');
    const rows = await panel.intervalRows();
    assert.deepEqual(
      rows.map((r) => r.label),
      ['C', 'C#', 'D', 'D#', 'E', 'F', 'F#', 'G', 'G#', 'A', 'A#', 'B', 'C'],
    );
    assert.deepEqual(
      rows.map((r) => r.value),
      Array.from({ length: 13 }, (_, i) => (i * 100).toFixed(1)),
    );
    // Degree 0 and the period are shown but cannot be edited; only the period row is styled so.
    assert.deepEqual(
      rows.map((r) => r.readOnly),
      rows.map((_, i) => i === 0 || i === 12),
    );
    assert.deepEqual(
      rows.map((r) => r.period),
      rows.map((_, i) => i === 12),
    );

    assert.equal(await panel.locator('.tp-knob-value').textContent(), '440.0 Hz');
    assert.equal(await panel.locator('.tp-scale-name').textContent(), '12-TET Standard');
    assert.equal(await panel.locator('.tp-stretch-value').textContent(), '1.00');
    assert.deepEqual(await panel.texts('.tp-view-btn'), [
      'Circle',
      'Polar',
      'Matrix',
      'True Keys',
      'Rotation',
    ]);
    assert.deepEqual(await panel.texts('.tp-view-btn.active'), ['Circle']);
    assert.equal(await panel.locator('.tp-view-caption').textContent(), 'Scale Intervals');
    assert.equal(await panel.locator('line.tp-spoke').count(), 12);
    assert.deepEqual(await panel.texts('.tp-file-btn'), [
      'Load .SCL',
      'Load .KBM',
      'Save .SCL',
      'Save .KBM',
      'Export HTML',
    ]);
    assert.deepEqual(await panel.texts('.tp-collapsible-title'), ['Tuning Library', 'Generate Scale']);
    assert.deepEqual(await panel.texts('.tp-library-filter option'), [
      'All Categories',
      'Historical',
      'Just Intonation',
      'Equal Divisions',
      'Non-Octave',
      'World',
    ]);
    // Both boxes start closed.
    assert.equal(await panel.locator('.tp-collapsible.open').count(), 0);
    await panel.screenshot('tuning-start');
  });
});

test('start-up shows an engine state set elsewhere', async () => {
  await withPanel(
    {
      state: {
        masterTune: 445,
        octaveStretch: 0.95,
        tonic: 2,
        intervals: [0, 203.91, 386.314, 498.045, 701.955, 884.359, 1088.269, 1200],
        scaleName: 'Ptolemy <i>Intense</i>',
      },
    },
    async (panel) => {
      assert.equal(await panel.locator('.tp-knob-value').textContent(), '445.0 Hz');
      // The engine answers the single-precision stretch widened: 0.949999988079071.
      assert.equal(await panel.locator('.tp-stretch-value').textContent(), '0.95');
      assert.equal(await panel.locator('.tp-stretch-slider').inputValue(), '0.95');
      assert.equal(await panel.locator('.tp-scale-name').textContent(), 'Ptolemy <i>Intense</i>');
      assert.equal(await panel.locator('.tp-scale-name i').count(), 0);
      assert.equal(await panel.locator('.tp-interval-header').textContent(), 'Intervals (7 notes)');
      assert.equal(await panel.locator('.tp-tonic-name').textContent(), 'D');
      const rows = await panel.intervalRows();
      assert.deepEqual(
        rows.map((r) => r.label),
        ['0', '1', '2', '3', '4', '5', '6', '7'],
      );
      assert.deepEqual(
        rows.map((r) => r.value),
        ['0.0', '203.9', '386.3', '498.0', '702.0', '884.4', '1088.3', '1200.0'],
      );
      // The indicator of 445 Hz stands at (45 / 80) * 270 - 135 = 16.875 degrees.
      const transform = await panel.locator('.tp-knob-indicator').evaluate((n) => n.style.transform);
      assert.match(transform, /rotate\(16\.875deg\)/);
    },
  );
});

test('a bad answer stops the start-up sequence with its console error and keeps what was read', async () => {
  const cases = [
    { name: 'getTuningIntervals', value: 'not json', expectCalls: ['getTuningIntervals'] },
    { name: 'getTuningIntervals', value: '[0,100,null]', expectCalls: ['getTuningIntervals'] },
    {
      name: 'getTonicNote',
      value: 'x',
      expectCalls: ['getTuningIntervals', 'getTuningName', 'getTonicNote'],
    },
    { name: 'getMasterTune', value: null, expectCalls: GETTERS },
  ];
  for (const c of cases) {
    await withPanel(
      {
        overrides: { [c.name]: c.value },
      },
      async (panel) => {
        assert.deepEqual(
          (await panel.calls()).map(([n]) => n),
          c.expectCalls,
          c.name,
        );
        const errors = await panel.errors();
        assert.equal(errors.length, 1, c.name);
        assert.match(errors[0], /^\[TuningPanel\] Failed to load initial state:/);
        // The panel still comes up and the page hooks in its note functions.
        assert.ok(panel.consoleLines.some((l) => l.text === '[Tuning] Panel initialized successfully'));
        assert.equal(await panel.locator('.tp-interval-row').count(), 13);
      },
    );
  }
});

// --------------------------------------------------------------------------------------------------
// Tonic

test('tonic arrows wrap around, tell the engine and relabel a twelve-note scale', async () => {
  await withPanel({}, async (panel) => {
    await panel.clearCalls();
    await panel.locator('.tp-tonic-prev').click();
    await panel.settle();
    assert.equal(await panel.locator('.tp-tonic-name').textContent(), 'B');
    assert.deepEqual(await panel.calls('setTonicNote'), [['setTonicNote', [11]]]);
    await panel.locator('.tp-tonic-next').click();
    await panel.settle();
    assert.equal(await panel.locator('.tp-tonic-name').textContent(), 'C');
    await panel.locator('.tp-tonic-next').click();
    await panel.settle();
    await panel.locator('.tp-tonic-next').click();
    await panel.settle();
    assert.deepEqual(await panel.calls('setTonicNote'), [
      ['setTonicNote', [11]],
      ['setTonicNote', [0]],
      ['setTonicNote', [1]],
      ['setTonicNote', [2]],
    ]);
    assert.equal((await panel.engine()).tonic, 2);
    const labels = (await panel.intervalRows()).map((r) => r.label);
    assert.equal(labels[0], 'D');
    assert.equal(labels[12], 'D');
    assert.deepEqual(await panel.locator('text.tp-circle-label').allTextContents(), [
      'D',
      'D#',
      'E',
      'F',
      'F#',
      'G',
      'G#',
      'A',
      'A#',
      'B',
      'C',
      'C#',
    ]);
    // The engine's list is not read back and the other getters are not called.
    assert.deepEqual(
      (await panel.calls()).map(([n]) => n),
      Array(4).fill('setTonicNote'),
    );
  });
});

test('B moves forward to C', async () => {
  await withPanel({ state: { tonic: 11 } }, async (panel) => {
    assert.equal(await panel.locator('.tp-tonic-name').textContent(), 'B');
    await panel.locator('.tp-tonic-next').click();
    await panel.settle();
    assert.equal(await panel.locator('.tp-tonic-name').textContent(), 'C');
    assert.deepEqual(await panel.calls('setTonicNote'), [['setTonicNote', [0]]]);
  });
});

// --------------------------------------------------------------------------------------------------
// Interval editing

test('interval fields read a number from the start of the text and send it', async () => {
  // Typed text, how it is committed, what is sent (null: nothing) and what the field shows after.
  const cases = [
    { typed: '386.3', commit: 'Enter', sent: 386.3, shown: '386.3' },
    { typed: '  350.25 cents', commit: 'Tab', sent: 350.25, shown: '350.3' },
    { typed: '1e2', commit: 'Enter', sent: 100, shown: '100.0' },
    { typed: '-20', commit: 'Enter', sent: -20, shown: '-20.0' },
    { typed: '5/4', commit: 'Enter', sent: 5, shown: '5.0' },
    { typed: 'abc', commit: 'Enter', sent: null, shown: '400.00' },
    { typed: '', commit: 'Tab', sent: null, shown: '400.00' },
    { typed: 'Infinity', commit: 'Enter', sent: null, shown: '400.00' },
    { typed: '1e400', commit: 'Enter', sent: null, shown: '400.00' },
  ];
  await withPanel({}, async (panel) => {
    for (const c of cases) {
      await panel.clearCalls();
      const field = panel.locator('.tp-interval-input').nth(4);
      await field.fill(c.typed);
      await field.press(c.commit);
      await panel.settle();
      const sent = await panel.calls('setSingleInterval');
      if (c.sent === null) {
        assert.deepEqual(sent, [], c.typed);
      } else {
        // The arguments reach the native side as a whole-number index and a number of cents.
        assert.deepEqual(sent, [['setSingleInterval', [4, c.sent]]], c.typed);
        assert.equal((await panel.engine()).intervals[4], c.sent, c.typed);
      }
      assert.equal(await field.inputValue(), c.shown, c.typed);
      assert.equal(await field.evaluate((n) => n === document.activeElement), false, c.typed);
      // Put the stored value back for the next case.
      if (c.sent !== null) {
        await field.fill('400');
        await field.press('Enter');
        await panel.settle();
      }
    }
    // No other call: the list and the name are not read back after an edit.
    assert.deepEqual(
      (await panel.calls()).filter(([n]) => n !== 'setSingleInterval'),
      [],
    );
  });
});

test('an edited interval moves its spoke, and leaving an unchanged field sends nothing', async () => {
  await withPanel({}, async (panel) => {
    await panel.clearCalls();
    const field = panel.locator('.tp-interval-input').nth(3);
    await field.focus();
    await field.press('Tab');
    await panel.settle();
    assert.deepEqual(await panel.calls(), []);

    await field.fill('450');
    await field.blur();
    await panel.settle();
    assert.deepEqual(await panel.calls(), [['setSingleInterval', [3, 450]]]);
    // 450 cents of 1200 lie at 135 degrees clockwise from the top: down and to the right.
    const spoke = panel.locator('line.tp-spoke').nth(3);
    const x2 = Number(await spoke.getAttribute('x2'));
    const y2 = Number(await spoke.getAttribute('y2'));
    assert.ok(Math.abs(x2 - (160 + 125 * Math.cos(Math.PI * 0.75 - Math.PI / 2))) < 1e-6);
    assert.ok(Math.abs(y2 - (160 + 125 * Math.sin(Math.PI * 0.75 - Math.PI / 2))) < 1e-6);

    // Degree 0 and the period cannot be typed into.
    for (const index of [0, 12]) {
      const fixed = panel.locator('.tp-interval-input').nth(index);
      assert.equal(await fixed.getAttribute('readonly'), '');
    }
  });
});

// --------------------------------------------------------------------------------------------------
// Views

const JUST = [0, 203.91, 386.314, 498.045, 701.955, 884.359, 1088.269, 1200];

test('each view button shows its view and marks itself', async () => {
  await withPanel({ state: { intervals: JUST } }, async (panel) => {
    const show = async (label) => {
      await panel.locator('.tp-view-btn', { hasText: label }).click();
      assert.deepEqual(await panel.texts('.tp-view-btn.active'), [label]);
    };

    await show('Polar');
    const canvas = panel.locator('canvas.tp-polar');
    assert.equal(await canvas.getAttribute('width'), '300');
    // Degree 4 (701.955 c) lies at 0.585 of the radius, at 210.6 degrees from the top.
    const pixel = await canvas.evaluate((c) => {
      const cents = 701.955;
      const angle = (cents / 1200) * 2 * Math.PI - Math.PI / 2;
      const d = (cents / 1200) * 140;
      const x = Math.round(150 + d * Math.cos(angle));
      const y = Math.round(150 + d * Math.sin(angle));
      return Array.from(c.getContext('2d').getImageData(x, y, 1, 1).data);
    });
    assert.deepEqual(pixel, [0x8b, 0x73, 0x55, 255]);
    await panel.screenshot('tuning-polar');

    await show('Matrix');
    const matrix = (await panel.gridRows('tp-matrix')).rows;
    assert.deepEqual(matrix[0], ['', '0', '1', '2', '3', '4', '5', '6']);
    assert.equal(matrix.length, 8);
    // Row i, column j: intervals[j] - intervals[i], folded into the period.
    assert.equal(matrix[1 + 2][1 + 4], (701.955 - 386.314).toFixed(1));
    assert.equal(matrix[1 + 4][1 + 2], (386.314 - 701.955 + 1200).toFixed(1));
    assert.equal(matrix[1 + 3][1 + 3], '0.0');
    await panel.screenshot('tuning-matrix');

    await show('True Keys');
    assert.equal(await panel.locator('.tp-truekeys-hint').textContent(), 'Hold 2+ notes to see intervals');

    await show('Rotation');
    const rotation = (await panel.gridRows('tp-rotation')).rows;
    assert.deepEqual(rotation[0], ['Mode', '0', '1', '2', '3', '4', '5', '6']);
    assert.deepEqual(rotation[1 + 5], [
      '5',
      ...[884.359, 1088.269, 1200, 1403.91, 1586.314, 1698.045, 1901.955].map((c) =>
        (c - 884.359).toFixed(1),
      ),
    ]);
    await panel.screenshot('tuning-rotation');

    await show('Circle');
    assert.equal(await panel.locator('line.tp-spoke').count(), 7);
  });
});

// Row m is the mode from degree m, named by that degree (its note name over C in a 12-note
// scale); the row of the mode the tonic selects is marked. The columns carry the degree labels.
test("the rotation table names each mode by its degree and marks the tonic's mode", async () => {
  const just = [
    0, 111.731, 203.91, 315.641, 386.314, 498.045, 590.224, 701.955, 813.686, 884.359, 1017.596, 1088.269,
    1200,
  ];
  const seven = [0, 203.91, 386.314, 498.045, 701.955, 884.359, 1088.269, 1200];
  const five = [0, 240, 480, 720, 960, 1200];
  const fold = (list, m, i, decimals) => {
    const count = list.length - 1;
    const d = list[(m + i) % count] - list[m];
    return (d < 0 ? d + list[count] : d).toFixed(decimals);
  };
  const cases = [
    // Twelve columns of one decimal do not fit the view at 8 px: whole cents do.
    {
      intervals: just,
      tonic: 2,
      rows: ['C', 'C#', 'D', 'D#', 'E', 'F', 'F#', 'G', 'G#', 'A', 'A#', 'B'],
      marked: 2,
      columns: ['D', 'D#', 'E', 'F', 'F#', 'G', 'G#', 'A', 'A#', 'B', 'C', 'C#'],
      decimals: 0,
    },
    {
      intervals: seven,
      tonic: 3,
      rows: ['0', '1', '2', '3', '4', '5', '6'],
      marked: 3,
      columns: ['0', '1', '2', '3', '4', '5', '6'],
      decimals: 1,
    },
    // Whole cents throughout: no decimals.
    {
      intervals: five,
      tonic: 7,
      rows: ['0', '1', '2', '3', '4'],
      marked: 2, // 7 mod 5
      columns: ['0', '1', '2', '3', '4'],
      decimals: 0,
    },
  ];
  for (const c of cases) {
    await withPanel({ state: { intervals: c.intervals, tonic: c.tonic } }, async (panel) => {
      await panel.locator('.tp-view-btn', { hasText: 'Rotation' }).click();
      const { rows, marked } = await panel.gridRows('tp-rotation');
      assert.deepEqual(rows[0], ['Mode', ...c.columns]);
      assert.deepEqual(
        rows.slice(1).map((r) => r[0]),
        c.rows,
      );
      assert.deepEqual(marked, [c.rows[c.marked]]);
      for (const m of [0, c.marked, c.rows.length - 1])
        assert.deepEqual(
          rows[1 + m].slice(1),
          c.rows.map((_, i) => fold(c.intervals, m, i, c.decimals)),
          `mode ${m}`,
        );
    });
  }
});

// The degree tables fit their column at 12 notes, with text of at least 8 px; larger ones scroll
// inside the view with their headers in place, draw only what is in view, and every cell that
// scrolls into view is right. Whole cents are written without decimals, others with one.
test('the degree tables fit the column at 12 notes and scroll whole at 200', async () => {
  const just = [
    0, 111.731, 203.91, 315.641, 386.314, 498.045, 590.224, 701.955, 813.686, 884.359, 1017.596, 1088.269,
    1200,
  ];
  // Whole cents where the scale's are whole, or where one decimal would not fit.
  const cases = [
    { notes: 12, fits: true, decimals: 0 },
    { notes: 12, fits: true, decimals: 0, intervals: just },
    { notes: 72, fits: false, decimals: 1 },
    { notes: 200, fits: false, decimals: 0 },
  ];
  for (const { notes, fits, decimals, intervals: given } of cases) {
    const intervals = given || Array.from({ length: notes + 1 }, (_, i) => (1200 * i) / notes);
    await withPanel({ state: { intervals } }, async (panel) => {
      for (const view of ['Matrix', 'Rotation']) {
        await panel.locator('.tp-view-btn', { hasText: view }).click();
        const size = await panel.locator('.tp-view-area').evaluate((area) => {
          const body = area.querySelector('.tp-grid-body');
          return {
            area: area.clientWidth,
            grid: area.querySelector('.tp-grid').getBoundingClientRect().width,
            sideways: body.scrollWidth > body.clientWidth,
            cells: area.querySelectorAll('.tp-grid-cell').length,
            font: parseFloat(getComputedStyle(area.querySelector('.tp-grid')).fontSize),
          };
        });
        assert.ok(size.grid <= size.area, `${notes} ${view}: ${size.grid} px wide in ${size.area}`);
        assert.equal(size.sideways, !fits, `${notes} ${view} scrolls sideways`);
        assert.ok(
          size.cells <= Math.min(notes * notes, 40 * 40),
          `${notes} ${view}: ${size.cells} cells drawn`,
        );
        assert.ok(size.font >= 8, `${notes} ${view}: text of ${size.font} px`);
        if (fits) assert.equal(size.cells, notes * notes);
        else assert.equal(size.font, 8);

        // Scrolled to the far corner, the cells drawn there hold their own values.
        await panel.locator('.tp-grid-body').evaluate((body) => {
          body.scrollLeft = body.scrollWidth;
          body.scrollTop = body.scrollHeight;
        });
        await panel.page.evaluate(
          () => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0))),
        );
        const corner = await panel.locator('.tp-grid-body .tp-grid-window').evaluate((w) => ({
          firstRow: Number(w.dataset.firstRow),
          firstColumn: Number(w.dataset.firstColumn),
          columns: Number(w.dataset.columns),
          rows: Number(w.dataset.rows),
          last: w.lastElementChild.textContent,
        }));
        assert.equal(corner.firstRow + corner.rows, notes);
        assert.equal(corner.firstColumn + corner.columns, notes);
        // Last row, last column: the matrix's degree n-1 to itself (0.0); the rotation's
        // mode n-1 at step n-1, degree n-2 folded up a period (n-1 steps).
        const expected =
          view === 'Matrix'
            ? (0).toFixed(decimals)
            : (intervals[notes - 2] + intervals[notes] - intervals[notes - 1]).toFixed(decimals);
        assert.equal(corner.last, expected, `${notes} ${view}`);
        const heads = await panel.locator('.tp-grid-row-heads').evaluate((h) => h.scrollTop);
        const bodyTop = await panel.locator('.tp-grid-body').evaluate((b) => b.scrollTop);
        assert.equal(heads, bodyTop, 'the row labels follow the body');
      }
    });
  }
});

test('unusual scales from the engine draw in every view without faults', async () => {
  const edo72 = Array.from({ length: 73 }, (_, i) => (i * 1200) / 72);
  const cases = [
    { intervals: [0], count: 0 }, // an empty scale: degree 0 alone
    { intervals: [0, 700, 0], count: 2 }, // a period of 0 falls back to 1200 in the views
    { intervals: [0, -50, 2400], count: 2 }, // values need not rise
    { intervals: edo72, count: 72 },
  ];
  for (const c of cases) {
    await withPanel({ state: { intervals: c.intervals } }, async (panel) => {
      assert.equal(await panel.locator('.tp-interval-header').textContent(), `Intervals (${c.count} notes)`);
      assert.equal(await panel.locator('.tp-interval-row').count(), c.intervals.length);
      assert.equal(await panel.locator('line.tp-spoke').count(), c.count);
      await panel.feed('if(window.tuningNoteOn)window.tuningNoteOn(61);');
      assert.deepEqual(await panel.soundingDegrees(), c.count > 0 ? [1 % c.count] : []);
      for (const label of ['Polar', 'Matrix', 'True Keys', 'Rotation', 'Circle'])
        await panel.locator('.tp-view-btn', { hasText: label }).click();
      assert.equal(await panel.locator('table').count(), 0);
      assert.deepEqual(await panel.errors(), [], JSON.stringify(c.intervals.slice(0, 3)));
      if (c.count === 2 && c.intervals[2] === 0) {
        // 700 cents over the fallback period of 1200.
        const x2 = Number(await panel.locator('line.tp-spoke').nth(1).getAttribute('x2'));
        assert.ok(Math.abs(x2 - (160 + 125 * Math.cos((700 / 1200) * 2 * Math.PI - Math.PI / 2))) < 1e-6);
      }
    });
  }
});

// --------------------------------------------------------------------------------------------------
// True keys

test('true keys name the intervals between held notes from their sounding frequencies', async () => {
  const f = (cents, base = 261.6256) => base * 2 ** (cents / 1200);
  const cases = [
    { notes: [60, 64], freqs: [261.6256, 329.6276], rows: [['C4 → E4 (M3)', '400.0¢']] },
    { notes: [64, 60], freqs: [f(386.3), 261.6256], rows: [['C4 → E4 (M3)', '386.3¢']] },
    { notes: [60, 64], freqs: [261.6256, f(385.0)], rows: [['C4 → E4', '385.0¢']] },
    {
      notes: [67, 60, 64],
      freqs: [f(702), 261.6256, f(386.3)],
      rows: [
        ['C4 → E4 (M3)', '386.3¢'],
        ['E4 → G4', '315.7¢'],
        ['Total span', '702.0¢'],
      ],
    },
    { notes: [21, 108], freqs: [27.5, 4186.009], rows: [['A0 → C8', '8700.0¢']] },
    { notes: [60], freqs: [261.6256], rows: null },
    { notes: undefined, freqs: undefined, rows: null },
  ];
  await withPanel({}, async (panel) => {
    await panel.locator('.tp-view-btn', { hasText: 'True Keys' }).click();
    for (const c of cases) {
      await panel.page.evaluate(([n, fr]) => window.updateHeldNotes(n, fr), [c.notes, c.freqs]);
      if (c.rows === null) {
        assert.equal(await panel.locator('.tp-truekeys-hint').count(), 1);
        continue;
      }
      const rows = await panel
        .locator('.tp-truekeys-row')
        .evaluateAll((rs) =>
          rs.map((r) => [
            r.querySelector('.tp-truekeys-notes').textContent,
            r.querySelector('.tp-truekeys-cents').textContent,
          ]),
        );
      assert.deepEqual(rows, c.rows, JSON.stringify(c.notes));
      if (c.rows.length === 3) await panel.screenshot('tuning-truekeys');
    }
    // Only the true-keys view redraws for held notes.
    await panel.locator('.tp-view-btn', { hasText: 'Circle' }).click();
    const before = await panel.locator('svg.tp-circle').elementHandle();
    await panel.page.evaluate(() => window.updateHeldNotes([60, 64], [261.6256, 329.6276]));
    assert.equal(await before.evaluate((n) => n.isConnected), true);
  });
});

// --------------------------------------------------------------------------------------------------
// Reference pitch knob

test('the reference knob follows vertical drags, 2 px per Hz, within 400 to 480 Hz', async () => {
  await withPanel({}, async (panel) => {
    const knob = panel.locator('.tp-knob');
    const box = await knob.boundingBox();
    const x = box.x + box.width / 2;
    const y = box.y + box.height / 2;
    const mouse = panel.page.mouse;
    const cursor = () => panel.page.evaluate(() => getComputedStyle(document.body).cursor);

    await panel.clearCalls();
    const pageCursor = await cursor();
    await mouse.move(x, y);
    await mouse.down();
    assert.equal(await cursor(), 'ns-resize');
    await mouse.move(x + 30, y - 10);
    await mouse.move(x + 200, y - 20); // anywhere in the document
    assert.equal(await panel.locator('.tp-knob-value').textContent(), '450.0 Hz');
    await mouse.up();
    assert.equal(await cursor(), pageCursor);
    await panel.settle();
    assert.deepEqual(await panel.calls(), [
      ['setMasterTune', [445]],
      ['setMasterTune', [450]],
    ]);
    assert.equal((await panel.engine()).masterTune, 450);

    // The next drag starts from 450; moving after the release changes nothing.
    await mouse.move(x, y - 50);
    assert.equal(await panel.locator('.tp-knob-value').textContent(), '450.0 Hz');
    await mouse.move(x, y);
    await mouse.down();
    await mouse.move(x, y + 3);
    assert.equal(await panel.locator('.tp-knob-value').textContent(), '448.5 Hz');
    await mouse.move(x, y + 400);
    assert.equal(await panel.locator('.tp-knob-value').textContent(), '400.0 Hz');
    assert.match(
      await panel.locator('.tp-knob-indicator').evaluate((n) => n.style.transform),
      /rotate\(-135deg\)/,
    );
    await mouse.move(x, y - 400);
    assert.equal(await panel.locator('.tp-knob-value').textContent(), '480.0 Hz');
    await mouse.up();
    await panel.settle();
    assert.equal((await panel.engine()).masterTune, 480);
    assert.equal(await panel.locator('.tp-knob').evaluate((n) => getComputedStyle(n).cursor), 'ns-resize');
  });
});

test('a drag of 200 px downward from 440 Hz stops at 400.0 Hz', async () => {
  await withPanel({}, async (panel) => {
    const box = await panel.locator('.tp-knob').boundingBox();
    const mouse = panel.page.mouse;
    await mouse.move(box.x + 25, box.y + 25);
    await mouse.down();
    await mouse.move(box.x + 25, box.y + 225, { steps: 4 });
    await mouse.up();
    assert.equal(await panel.locator('.tp-knob-value').textContent(), '400.0 Hz');
    await panel.settle();
    const sent = (await panel.calls('setMasterTune')).map(([, p]) => p[0]);
    // Four movements of 50 px each: 415 Hz, then the floor.
    assert.deepEqual(sent, [415, 400, 400, 400]);
  });
});

test("losing the focus ends a knob drag, like every other control's", async () => {
  await withPanel({}, async (panel) => {
    const box = await panel.locator('.tp-knob').boundingBox();
    const mouse = panel.page.mouse;
    const cursor = () => panel.page.evaluate(() => getComputedStyle(document.body).cursor);
    const pageCursor = await cursor();
    await mouse.move(box.x + 25, box.y + 25);
    await mouse.down();
    await mouse.move(box.x + 25, box.y + 5);
    assert.equal(await panel.locator('.tp-knob-value').textContent(), '450.0 Hz');

    // The button comes up outside the page, which is never told.
    await panel.page.evaluate(() => window.dispatchEvent(new Event('blur')));
    assert.equal(await cursor(), pageCursor);
    await mouse.move(box.x + 25, box.y - 35);
    assert.equal(await panel.locator('.tp-knob-value').textContent(), '450.0 Hz', 'no longer dragging');
    await mouse.up();
    await panel.settle();
    assert.equal((await panel.engine()).masterTune, 450);
  });
});

test("the reference knob's wheel steps 1 Hz and its typed value is clamped, each sent once", async () => {
  await withPanel({}, async (panel) => {
    const knob = panel.locator('.tp-knob');
    const value = panel.locator('.tp-knob-value');
    const box = await knob.boundingBox();
    const mouse = panel.page.mouse;
    await mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    await panel.clearCalls();

    // Up one step, down two, sideways nothing.
    await mouse.wheel(0, -100);
    await mouse.wheel(0, 100);
    await mouse.wheel(0, 100);
    await mouse.wheel(100, 0);
    await panel.settle();
    assert.equal(await value.textContent(), '439.0 Hz');
    assert.deepEqual(await panel.calls(), [
      ['setMasterTune', [441]],
      ['setMasterTune', [440]],
      ['setMasterTune', [439]],
    ]);
    assert.equal(await knob.getAttribute('aria-valuenow'), '439');

    // Typed values: the field holds the number without its unit, all selected; a number is sent
    // in hertz and clamped to the knob's range; text that is no number and Escape send nothing.
    const type = async (text, key) => {
      await value.dblclick();
      const field = panel.locator('.tp-knob-value input.knob-edit');
      await field.waitFor();
      const selected = await field.evaluate((f) => f.value.slice(f.selectionStart, f.selectionEnd));
      await field.fill(text);
      await field.press(key);
      await panel.settle();
      return selected;
    };
    assert.equal(await type('452.5', 'Enter'), '439.0');
    assert.equal(await value.textContent(), '452.5 Hz');
    assert.equal(await type('500 Hz', 'Enter'), '452.5');
    assert.equal(await value.textContent(), '480.0 Hz');
    assert.equal(await type('12', 'Enter'), '480.0');
    assert.equal(await value.textContent(), '400.0 Hz');
    await type('pitch', 'Enter');
    await type('430', 'Escape');
    assert.equal(await value.textContent(), '400.0 Hz');
    assert.deepEqual(await panel.calls(), [
      ['setMasterTune', [441]],
      ['setMasterTune', [440]],
      ['setMasterTune', [439]],
      ['setMasterTune', [452.5]],
      ['setMasterTune', [480]],
      ['setMasterTune', [400]],
    ]);
    assert.equal((await panel.engine()).masterTune, 400);

    // The wheel at the top of the range stays there.
    await type('480', 'Enter');
    await mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    await mouse.wheel(0, -100);
    await panel.settle();
    assert.equal(await value.textContent(), '480.0 Hz');
    assert.equal((await panel.engine()).masterTune, 480);
  });
});

// --------------------------------------------------------------------------------------------------
// Octave stretch

test('the stretch slider sends every movement as a number and shows two decimals', async () => {
  await withPanel({}, async (panel) => {
    await panel.clearCalls();
    const slider = panel.locator('.tp-stretch-slider');
    await slider.fill('1.1');
    await slider.focus();
    await slider.press('ArrowRight');
    await panel.settle();
    assert.equal(await panel.locator('.tp-stretch-value').textContent(), '1.11');
    assert.deepEqual(await panel.calls(), [
      ['setOctaveStretch', [1.1]],
      ['setOctaveStretch', [1.11]],
    ]);
    assert.equal((await panel.engine()).octaveStretch, Math.fround(1.11));
    assert.deepEqual(await panel.errors(), []);
  });
});

// --------------------------------------------------------------------------------------------------
// Library

test('the library is fetched on first opening, filters by category and loads an entry', async () => {
  await withPanel({}, async (panel) => {
    await panel.clearCalls();
    const header = panel.locator('.tp-library .tp-collapsible-header');
    await header.click();
    await panel.settle();
    assert.equal(await panel.locator('.tp-library.open').count(), 1);
    const names = await panel.texts('.tp-library-name');
    assert.equal(names.length, 6);
    assert.deepEqual(await panel.texts('.tp-library-count'), [
      '12 notes',
      '7 notes',
      '19 notes',
      '13 notes',
      '2 notes',
      '7 notes',
    ]);
    // A record's text is shown as text, never read as markup.
    assert.equal(names[5], '<b>Pelog</b> & "gamelan"');
    assert.equal(await panel.locator('.tp-library-list b').count(), 0);
    await panel.screenshot('tuning-library');

    await header.click();
    await header.click();
    await panel.settle();
    assert.deepEqual(await panel.calls(), [['getEmbeddedTuningList', []]]);

    await panel.locator('.tp-library-filter').selectOption('Non-Octave');
    assert.deepEqual(await panel.texts('.tp-library-name'), ['Bohlen-Pierce', 'Carlos Alpha']);
    await panel.locator('.tp-library-filter').selectOption('all');
    assert.equal(await panel.locator('.tp-library-item').count(), 6);
    await panel.locator('.tp-library-filter').selectOption('Non-Octave');

    await panel.clearCalls();
    await panel.locator('.tp-library-item', { hasText: 'Bohlen-Pierce' }).click();
    await panel.settle();
    assert.deepEqual(
      (await panel.calls()).map(([n]) => n),
      ['loadEmbeddedTuning', ...READS],
    );
    assert.deepEqual((await panel.calls('loadEmbeddedTuning'))[0][1], ['nonoctave/bohlen-pierce']);
    assertGettersInSequence(await panel.callLog());
    assert.equal(await panel.locator('.tp-scale-name').textContent(), 'Bohlen-Pierce');
    assert.equal(await panel.locator('.tp-interval-header').textContent(), 'Intervals (13 notes)');
    assert.equal((await panel.intervalRows())[13].value, '1902.0');
    // The circle spreads the 13 degrees over the period of 1901.955 cents.
    assert.equal(await panel.locator('line.tp-spoke').count(), 13);
  });
});

test('a library load the engine refuses, or a failed list, changes nothing', async () => {
  await withPanel({}, async (panel) => {
    await panel.override('getEmbeddedTuningList', '{oops');
    const header = panel.locator('.tp-library .tp-collapsible-header');
    await header.click();
    await panel.settle();
    assert.match((await panel.errors())[0], /^\[TuningPanel\] Failed to load embedded tunings:/);
    assert.equal(await panel.locator('.tp-library-item').count(), 0);

    // The list is still empty, so the next opening asks again.
    await panel.override('getEmbeddedTuningList', undefined);
    await header.click();
    await header.click();
    await panel.settle();
    assert.equal(await panel.locator('.tp-library-item').count(), 6);

    await panel.override('loadEmbeddedTuning', false);
    await panel.clearCalls();
    await panel.locator('.tp-library-item').first().click();
    await panel.settle();
    assert.deepEqual(
      (await panel.calls()).map(([n]) => n),
      ['loadEmbeddedTuning'],
    );
    assert.equal(await panel.locator('.tp-scale-name').textContent(), '12-TET Standard');
  });
});

// --------------------------------------------------------------------------------------------------
// Generators

async function setGeneratorFields(panel, values) {
  for (const [key, value] of Object.entries(values))
    await panel.locator(`.tp-generator-input[data-key="${key}"]`).fill(value);
}

test('the three generators send their fields, name the result and apply it', async () => {
  const cases = [
    { type: 'edo', fields: {}, call: ['generateEDO', [19, 1200]], name: '19-EDO', count: 19 },
    {
      type: 'edo',
      fields: { period: '1300' },
      call: ['generateEDO', [19, 1300]],
      name: '19-EDO (1300c)',
      count: 19,
    },
    {
      type: 'edo',
      fields: { divisions: '12.7', period: '1200.05' },
      call: ['generateEDO', [12, 1200.05]],
      name: '12-EDO',
      count: 12,
    },
    {
      type: 'harmonic',
      fields: {},
      call: ['generateHarmonicSeries', [8, 16]],
      name: 'Harmonics 8-16',
      count: 8,
    },
    {
      type: 'rank2',
      fields: {},
      call: ['generateRank2', [696.6, 1200, 12]],
      name: 'Rank-2 (696.6c, 12 notes)',
      count: 12,
    },
    {
      type: 'rank2',
      fields: { generator: '701.955', notes: '7' },
      call: ['generateRank2', [701.955, 1200, 7]],
      name: 'Rank-2 (702.0c, 7 notes)',
      count: 7,
    },
  ];
  await withPanel({}, async (panel) => {
    await panel.locator('.tp-generator .tp-collapsible-header').click();
    assert.equal(await panel.locator('.tp-generator.open').count(), 1);
    for (const c of cases) {
      await panel.locator('.tp-generator-type').selectOption(c.type);
      await setGeneratorFields(panel, c.fields);
      await panel.clearCalls();
      await panel.locator('.tp-generate-btn').click();
      await panel.settle();
      const calls = await panel.calls();
      assert.deepEqual(calls[0], c.call, c.name);
      assert.deepEqual(
        calls.map(([n]) => n),
        [c.call[0], 'applyGeneratedScale', ...READS],
        c.name,
      );
      assert.equal(calls[1][1][1], c.name);
      // The generator's text is handed on as received.
      assert.match(calls[1][1][0], /^\[0\.000000(,-?\d+\.\d{6})+\]$/);
      assert.equal(await panel.locator('.tp-scale-name').textContent(), c.name);
      assert.equal(await panel.locator('.tp-interval-header').textContent(), `Intervals (${c.count} notes)`);
      // Switching the type back and forth restores the starting values.
      await panel.locator('.tp-generator-type').selectOption(c.type === 'edo' ? 'harmonic' : 'edo');
    }
    await panel.screenshot('tuning-generator');
  });
});

test('a change of generator type puts back the starting values', async () => {
  const expected = {
    edo: [
      ['Divisions', '19', '5', '53', '1'],
      ['Period (c)', '1200', '100', '2400', '1'],
    ],
    harmonic: [
      ['Start Harmonic', '8', '1', '32', '1'],
      ['End Harmonic', '16', '2', '64', '1'],
    ],
    rank2: [
      ['Generator (c)', '696.6', '1', '1199', '0.1'],
      ['Period (c)', '1200', '100', '2400', '1'],
      ['Notes', '12', '3', '31', '1'],
    ],
  };
  await withPanel({}, async (panel) => {
    assert.deepEqual(await panel.texts('.tp-generator-type option'), [
      'EDO (Equal Division)',
      'Harmonic Series',
      'Rank-2 Temperament',
    ]);
    await panel.locator('.tp-generator .tp-collapsible-header').click();
    for (const type of ['edo', 'harmonic', 'rank2']) {
      await panel.locator('.tp-generator-type').selectOption(type);
      await panel.locator('.tp-generator-input').first().fill('3');
      await panel.locator('.tp-generator-type').selectOption(type === 'edo' ? 'rank2' : 'edo');
      await panel.locator('.tp-generator-type').selectOption(type);
      const rows = await panel.locator('.tp-generator-row').evaluateAll((rs) =>
        rs.map((r) => {
          const i = r.querySelector('input');
          return [r.querySelector('.tp-generator-label').textContent, i.value, i.min, i.max, i.step];
        }),
      );
      assert.deepEqual(rows, expected[type], type);
    }
  });
});

test('an empty generator field or a bad generator answer sends nothing further', async () => {
  await withPanel({}, async (panel) => {
    await panel.locator('.tp-generator .tp-collapsible-header').click();
    for (const [type, key] of [
      ['edo', 'divisions'],
      ['edo', 'period'],
      ['harmonic', 'end'],
      ['rank2', 'generator'],
      ['rank2', 'notes'],
    ]) {
      await panel.locator('.tp-generator-type').selectOption(type);
      await setGeneratorFields(panel, { [key]: '' });
      await panel.clearCalls();
      await panel.locator('.tp-generate-btn').click();
      await panel.settle();
      assert.deepEqual(await panel.calls(), [], `${type} ${key}`);
    }
    const errors = await panel.errors();
    assert.equal(errors.length, 5);
    assert.ok(errors.every((e) => e.startsWith('[TuningPanel] Generate failed:')));

    // A void answer (the native side's answer to bad arguments) is not applied.
    await panel.locator('.tp-generator-type').selectOption('edo');
    await panel.override('generateEDO', null);
    await panel.clearCalls();
    await panel.locator('.tp-generate-btn').click();
    await panel.settle();
    assert.deepEqual(
      (await panel.calls()).map(([n]) => n),
      ['generateEDO'],
    );
    assert.equal((await panel.errors()).length, 6);

    // An apply the engine refuses leaves the panel as it was.
    await panel.override('generateEDO', undefined);
    await panel.override('applyGeneratedScale', false);
    await panel.clearCalls();
    await panel.locator('.tp-generate-btn').click();
    await panel.settle();
    assert.deepEqual(
      (await panel.calls()).map(([n]) => n),
      ['generateEDO', 'applyGeneratedScale'],
    );
    assert.equal(await panel.locator('.tp-scale-name').textContent(), '12-TET Standard');
  });
});

// --------------------------------------------------------------------------------------------------
// File buttons

test('file buttons open their dialogs; only a loaded Scala or keyboard-mapping file reads the state again', async () => {
  // Button, function, answer when a file was chosen, answer when cancelled.
  const cases = [
    ['Load .KBM', 'loadKBMFile', true, false],
    ['Save .SCL', 'saveScalaFile', true, false],
    ['Save .KBM', 'saveKBMFile', true, false],
    ['Export HTML', 'exportTuningHTML', true, false],
    ['Load .SCL', 'loadScalaFile', 'Pythagorean <12>', null],
  ];
  await withPanel({}, async (panel) => {
    for (const [label, fn, chosen, cancelled] of cases) {
      for (const answer of [cancelled, chosen]) {
        await panel.clearCalls();
        await panel.locator('.tp-file-btn', { hasText: label }).click();
        await panel.waitForDialog(fn);
        assert.deepEqual(await panel.calls(), [[fn, []]]);
        const scale =
          answer === 'Pythagorean <12>'
            ? {
                name: answer,
                intervals: [
                  0, 90.225, 203.91, 294.135, 407.82, 498.045, 611.73, 701.955, 792.18, 905.865, 996.09,
                  1109.775, 1200,
                ],
              }
            : undefined;
        await panel.answerDialog(fn, answer, scale);
        await panel.settle();
        const expectRefresh = ['loadScalaFile', 'loadKBMFile'].includes(fn) && answer === chosen;
        assert.deepEqual(
          (await panel.calls()).map(([n]) => n),
          expectRefresh ? [fn, ...READS] : [fn],
          `${label} answered ${answer}`,
        );
      }
    }
    assert.equal(await panel.locator('.tp-scale-name').textContent(), 'Pythagorean <12>');
    assert.equal((await panel.intervalRows())[4].value, '407.8');
    assert.deepEqual(await panel.errors(), []);
  });
});

test('an empty Scala answer reads nothing again', async () => {
  await withPanel({}, async (panel) => {
    await panel.clearCalls();
    await panel.locator('.tp-file-btn', { hasText: 'Load .SCL' }).click();
    await panel.waitForDialog('loadScalaFile');
    await panel.answerDialog('loadScalaFile', '');
    await panel.settle();
    assert.deepEqual(
      (await panel.calls()).map(([n]) => n),
      ['loadScalaFile'],
    );
  });
});

// --------------------------------------------------------------------------------------------------
// Sounding degrees

test('sounding notes mark the degree the engine plays them on', async () => {
  const sevenNote = [0, 203.91, 386.314, 498.045, 701.955, 884.359, 1088.269, 1200];
  await withPanel(
    {
      state: { intervals: sevenNote, tonic: 2 },
    },
    async (panel) => {
      const noteOn = (n) => panel.feed(`if(window.tuningNoteOn)window.tuningNoteOn(${n});`);
      const noteOff = (n) => panel.feed(`if(window.tuningNoteOff)window.tuningNoteOff(${n});`);

      // Degree 0 sits on key 62 (60 + tonic); the scale repeats every seven keys.
      const cases = [
        [62, 0],
        [69, 0],
        [55, 0],
        [61, 6],
        [64, 2],
        [127, 2],
        [0, 1],
      ];
      for (const [note, degree] of cases) {
        await noteOn(note);
        assert.deepEqual(await panel.soundingDegrees(), [degree], `note ${note}`);
        await noteOff(note);
        assert.deepEqual(await panel.soundingDegrees(), [], `note ${note} off`);
      }
      const spoke = panel.locator('line.tp-spoke').nth(0);
      const dot = panel.locator('circle.tp-dot').nth(0);
      await noteOn(62);
      assert.deepEqual(
        [
          await spoke.getAttribute('stroke-width'),
          await dot.getAttribute('r'),
          await dot.getAttribute('fill'),
        ],
        ['2.5', '6', '#C0392B'],
      );
      // Two notes of one degree: releasing one leaves the degree sounding.
      await noteOn(69);
      await noteOff(62);
      assert.deepEqual(await panel.soundingDegrees(), [0]);
      await noteOn(66);
      assert.deepEqual(await panel.soundingDegrees(), [0, 4]);
      await panel.screenshot('tuning-sounding');
      await noteOff(69);
      await noteOff(66);
      assert.deepEqual(
        [
          await spoke.getAttribute('stroke-width'),
          await dot.getAttribute('r'),
          await dot.getAttribute('fill'),
        ],
        ['1.5', '5', '#8B7355'],
      );
    },
  );
});

test('sounding degrees follow view switches, tonic changes and new scales', async () => {
  await withPanel({}, async (panel) => {
    await panel.locator('.tp-view-btn', { hasText: 'Matrix' }).click();
    await panel.page.evaluate(() => window.tuningNoteOn(64));
    await panel.locator('.tp-view-btn', { hasText: 'Circle' }).click();
    assert.deepEqual(await panel.soundingDegrees(), [4]);
    // Recoloured in place: the spokes stay the same elements.
    const spoke = await panel.locator('line.tp-spoke').nth(7).elementHandle();
    await panel.page.evaluate(() => window.tuningNoteOn(67));
    assert.deepEqual(await panel.soundingDegrees(), [4, 7]);
    assert.equal(await spoke.evaluate((n) => n.isConnected), true);

    // The tonic moves degree 0 to key 61: E4 is now degree 3, G4 degree 6.
    await panel.locator('.tp-tonic-next').click();
    await panel.settle();
    assert.deepEqual(await panel.soundingDegrees(), [3, 6]);

    // A five-note scale from the library: degree = (note - 61) mod 5.
    await panel.locator('.tp-file-btn', { hasText: 'Load .SCL' }).click();
    await panel.waitForDialog('loadScalaFile');
    await panel.answerDialog('loadScalaFile', 'Five', {
      name: 'Five',
      intervals: [0, 240, 480, 720, 960, 1200],
    });
    await panel.settle();
    assert.equal(await panel.locator('line.tp-spoke').count(), 5);
    assert.deepEqual(await panel.soundingDegrees(), [1, 3]);

    // Notes outside MIDI's range are ignored.
    await panel.page.evaluate(() => {
      window.tuningNoteOn(-1);
      window.tuningNoteOn(128);
      window.tuningNoteOn(60.5);
    });
    assert.deepEqual(await panel.soundingDegrees(), [1, 3]);
    await panel.page.evaluate(() => {
      window.tuningNoteOff(64);
      window.tuningNoteOff(67);
    });
    assert.deepEqual(await panel.soundingDegrees(), []);
  });
});

test("notes played on the page's keyboard reach the panel through the page feed", async () => {
  await withPanel({}, async (panel) => {
    const native = panel.native;
    // Computer keys "q" and "e" play notes 60 and 64; typing into an interval field plays none.
    await panel.page.keyboard.down('q');
    await panel.page.keyboard.down('e');
    await panel.settle();
    assert.deepEqual(
      native.midi.map((m) => [m.note, m.on]),
      [
        [60, true],
        [64, true],
      ],
    );
    await native.tick();
    assert.deepEqual(await panel.soundingDegrees(), [0, 4]);

    // A mouse button released anywhere ends the page keyboard's notes, so the views are
    // switched without the mouse here.
    await panel.locator('.tp-view-btn', { hasText: 'True Keys' }).dispatchEvent('click');
    await native.tick();
    assert.deepEqual(await panel.texts('.tp-truekeys-notes'), ['C4 → E4 (M3)']);
    assert.deepEqual(await panel.texts('.tp-truekeys-cents'), ['400.0¢']);

    await panel.page.keyboard.up('e');
    await panel.settle();
    await native.tick();
    assert.equal(await panel.locator('.tp-truekeys-hint').count(), 1);
    await panel.locator('.tp-view-btn', { hasText: 'Circle' }).dispatchEvent('click');
    assert.deepEqual(await panel.soundingDegrees(), [0]);
    await panel.page.keyboard.up('q');
    await panel.settle();
    await native.tick();
    assert.deepEqual(await panel.soundingDegrees(), []);

    native.clearRecords();
    const field = panel.locator('.tp-interval-input').nth(2);
    await field.click();
    await panel.page.keyboard.type('q2w');
    await panel.settle();
    assert.deepEqual(native.midi, []);
  });
});

test("the timer's scripts as the editor sends them drive the marks and the true keys", async () => {
  await withPanel({}, async (panel) => {
    await panel.feed(
      'if(window.tuningNoteOn)window.tuningNoteOn(60);if(window.tuningNoteOn)window.tuningNoteOn(72);',
    );
    await panel.feed(
      "if (typeof window.updateHeldNotes === 'function') window.updateHeldNotes([60,72],[261.6256,523.2511]);",
    );
    assert.deepEqual(await panel.soundingDegrees(), [0]);
    await panel.locator('.tp-view-btn', { hasText: 'True Keys' }).click();
    assert.deepEqual(await panel.texts('.tp-truekeys-notes'), ['C4 → C5 (P8)']);
    await panel.feed('if(window.tuningNoteOff)window.tuningNoteOff(72);');
    await panel.feed(
      "if (typeof window.updateHeldNotes === 'function') window.updateHeldNotes([60],[261.6256]);",
    );
    assert.equal(await panel.locator('.tp-truekeys-hint').count(), 1);
    await panel.locator('.tp-view-btn', { hasText: 'Circle' }).click();
    assert.deepEqual(await panel.soundingDegrees(), [0]);
    await panel.feed("if (typeof window.updateHeldNotes === 'function') window.updateHeldNotes([],[]);");
  });
});

// --------------------------------------------------------------------------------------------------
// Tuning changed outside the page

// A preset or a restored state that changes the engine's tuning shows in the panel at the
// editor's next tick, on whatever tab the page shows; ticks without a change read nothing.
test('the panel reads the tuning again when a preset or a restored state changed it', async () => {
  const pelog = { intervals: [0, 120, 270, 540, 670, 785, 950, 1200], name: 'Pelog Evening', tonic: 4 };
  const restored = { intervals: [0, 200, 500, 700, 1000, 1200], name: 'Restored Five', tonic: 1 };
  const cases = [
    {
      what: 'a preset picked from the list',
      tuning: pelog,
      change: async (panel) => {
        await panel.page.click('#preset-name-display');
        await panel.page.click('.preset-item >> text=Evening Bells');
      },
    },
    {
      what: 'a state restored by the host',
      tuning: restored,
      change: async (panel) => panel.native.changeTuningFromOutside(restored),
    },
  ];
  for (const c of cases) {
    const panel = await openPanel(session, {});
    panel.native.userPresets.push('Evening Bells');
    panel.native.presetTunings['Evening Bells'] = pelog;
    await panel.native.tick();
    await panel.settle();
    await panel.clearCalls();
    await panel.native.tick(); // nothing changed: nothing is read
    await panel.settle();
    assert.deepEqual(await panel.calls(), [], c.what);

    await c.change(panel);
    await panel.settle();
    await panel.native.tick();
    await panel.settle();
    const count = c.tuning.intervals.length - 1;
    assert.equal(
      await panel.locator('.tp-interval-header').textContent(),
      `Intervals (${count} notes)`,
      c.what,
    );
    assert.equal(await panel.locator('.tp-scale-name').textContent(), c.tuning.name, c.what);
    assert.equal(
      await panel.locator('.tp-tonic-name').textContent(),
      ['C', 'C#', 'D', 'D#', 'E'][c.tuning.tonic],
    );
    assert.equal(await panel.locator('line.tp-spoke').count(), count);
    assert.deepEqual(await panel.errors(), []);
    assert.deepEqual(panel.pageErrors, []);
  }
});

// Many reports while a read is running end in one more read, and the panel shows the last tuning.
test('reports that come quickly one after another end with the latest tuning shown', async () => {
  const panel = await openPanel(session, {});
  await panel.clearCalls();
  panel.native.changeTuningFromOutside({ intervals: [0, 300, 700, 1200], name: '3 steps' });
  await panel.page.evaluate(() => {
    for (let n = 0; n < 5; ++n) window.tuningStateChanged();
  });
  // One more change while the reads run.
  panel.native.changeTuningFromOutside({
    intervals: Array.from({ length: 10 }, (_, i) => (1200 * i) / 9),
    name: '9 steps',
  });
  await panel.page.evaluate(() => window.tuningStateChanged());
  await panel.settle();
  assert.equal(await panel.locator('.tp-scale-name').textContent(), '9 steps');
  const reads = (await panel.calls('getTuningIntervals')).length;
  assert.ok(reads >= 1 && reads <= 3, `${reads} reads for six reports`);
});

// --------------------------------------------------------------------------------------------------
// Circle labels

test('circle labels never overlap: every degree named at 12 notes, evenly spaced ones at 72 and 200', async () => {
  const cases = [{ notes: 12, every: 1 }, { notes: 72 }, { notes: 200 }];
  for (const { notes, every } of cases) {
    const intervals = Array.from({ length: notes + 1 }, (_, i) => (1200 * i) / notes);
    await withPanel({ state: { intervals } }, async (panel) => {
      const labels = await panel.locator('text.tp-circle-label').evaluateAll((texts) =>
        texts.map((t) => {
          const r = t.getBoundingClientRect();
          return {
            degree: Number(t.dataset.degree),
            text: t.textContent,
            left: r.left,
            right: r.right,
            top: r.top,
            bottom: r.bottom,
          };
        }),
      );
      assert.equal(labels[0].degree, 0);
      for (let a = 0; a < labels.length; ++a)
        for (let b = a + 1; b < labels.length; ++b) {
          const [p, q] = [labels[a], labels[b]];
          const apart = p.right <= q.left || q.right <= p.left || p.bottom <= q.top || q.bottom <= p.top;
          assert.ok(apart, `${notes} notes: labels ${p.text} and ${q.text} overlap`);
        }
      const steps = new Set(labels.slice(1).map((l, i) => l.degree - labels[i].degree));
      assert.equal(steps.size, 1, `${notes} notes: one step between labels, not ${[...steps]}`);
      if (every) assert.equal(labels.length, notes);
      else assert.ok(labels.length >= 12, `${notes} notes: only ${labels.length} labels`);
    });
  }
});

// --------------------------------------------------------------------------------------------------
// Keyboard maps

// With a keyboard map the engine plays the mode from degree (tonic mod count) on the map's keys:
// a 12-note scale's degrees are named by the key the map gives them, a degree no key plays is
// numbered, and held notes mark the degree their key plays (none off the map or on an unmapped key).
test("with a keyboard map, degree labels and sounding degrees follow the map's keys", async () => {
  const identity = Array.from({ length: 12 }, (_, i) => i);
  const names = ['C', 'C#', 'D', 'D#', 'E', 'F', 'F#', 'G', 'G#', 'A', 'A#', 'B'];
  const cases = [
    {
      what: 'a map from D',
      tonic: 0,
      map: { size: 12, firstNote: 0, lastNote: 127, middleNote: 62, degrees: identity },
      labels: [...identity.map((i) => names[(i + 2) % 12]), 'D'],
      notes: { 62: 0, 61: 11, 75: 1 },
    },
    {
      what: 'tonic D over a map from C',
      tonic: 2,
      map: { size: 12, firstNote: 0, lastNote: 127, middleNote: 60, degrees: identity },
      labels: [...identity.map((i) => names[(i + 10) % 12]), 'A#'],
      notes: { 60: 2, 70: 0 },
    },
    {
      what: 'an unmapped key and a short range',
      tonic: 0,
      map: { size: 12, firstNote: 48, lastNote: 72, middleNote: 60, degrees: [0, -1, ...identity.slice(2)] },
      labels: ['C', '1', ...names.slice(2), 'C'],
      notes: { 60: 0, 61: null, 47: null, 73: null, 64: 4 },
    },
  ];
  for (const c of cases) {
    await withPanel(
      {
        state: {
          intervals: Array.from({ length: 13 }, (_, i) => i * 100),
          tonic: c.tonic,
          keyboardMap: c.map,
        },
      },
      async (panel) => {
        assert.deepEqual(
          (await panel.intervalRows()).map((r) => r.label),
          c.labels,
          c.what,
        );
        for (const [note, degree] of Object.entries(c.notes)) {
          await panel.feed(`if(window.tuningNoteOn)window.tuningNoteOn(${note});`);
          assert.deepEqual(
            await panel.soundingDegrees(),
            degree === null ? [] : [degree],
            `${c.what}: note ${note}`,
          );
          await panel.feed(`if(window.tuningNoteOff)window.tuningNoteOff(${note});`);
        }
        assert.deepEqual(await panel.errors(), []);
      },
    );
  }
  // Without a map the labels start at the tonic's key, as before.
  await withPanel({ state: { tonic: 2 } }, async (panel) => {
    assert.deepEqual(
      (await panel.intervalRows()).map((r) => r.label),
      [...identity.map((i) => names[(i + 2) % 12]), 'D'],
    );
  });
});

// A tonic step changes only what depends on the tonic: a large scale's interval rows are kept
// (its labels are numbers), a 12-note scale's rows are relabelled in place, and the rotation
// table moves its mark.
test("a tonic step relabels in place and keeps a large scale's rows", async () => {
  const cases = [
    { notes: 200, labels: (i) => String(i) },
    { notes: 12, labels: (i) => ['C#', 'D', 'D#', 'E', 'F', 'F#', 'G', 'G#', 'A', 'A#', 'B', 'C', 'C#'][i] },
  ];
  for (const { notes, labels } of cases) {
    const intervals = Array.from({ length: notes + 1 }, (_, i) => (1200 * i) / notes);
    await withPanel({ state: { intervals } }, async (panel) => {
      await panel.locator('.tp-view-btn', { hasText: 'Rotation' }).click();
      await panel.locator('.tp-interval-rows').evaluate((rows) => {
        rows.firstElementChild.dataset.kept = 'yes';
      });
      await panel.locator('.tp-tonic-next').click();
      await panel.settle();
      assert.equal(await panel.locator('.tp-interval-rows > :first-child').getAttribute('data-kept'), 'yes');
      const shown = (await panel.intervalRows()).map((r) => r.label);
      assert.deepEqual(shown.slice(0, 3), [0, 1, 2].map(labels));
      assert.equal(shown.length, notes + 1);
      assert.deepEqual((await panel.gridRows('tp-rotation')).marked, [notes === 12 ? 'C#' : '1']);
    });
  }
});

// A circle of very many degrees is drawn as one path; sounding degrees are still marked, each
// with its own spoke and dot, and unmarked again when their notes stop.
test('a circle of a thousand degrees marks the sounding ones', async () => {
  const intervals = Array.from({ length: 1001 }, (_, i) => (1200 * i) / 1000);
  await withPanel({ state: { intervals } }, async (panel) => {
    assert.equal(await panel.locator('line.tp-spoke').count(), 0);
    await panel.feed(
      'if(window.tuningNoteOn)window.tuningNoteOn(61);if(window.tuningNoteOn)window.tuningNoteOn(75);',
    );
    assert.deepEqual(
      (await panel.soundingDegrees()).sort((a, b) => a - b),
      [1, 15],
    );
    assert.equal(await panel.locator('line.tp-spoke').count(), 2);
    await panel.feed('if(window.tuningNoteOff)window.tuningNoteOff(61);');
    assert.deepEqual(await panel.soundingDegrees(), [15]);
    assert.deepEqual(await panel.errors(), []);
  });
});

// --------------------------------------------------------------------------------------------------
// Failed file actions

test('a file action that fails says which file and why, as text, until the next action', async () => {
  // What the native side answers when the chosen file was refused or could not be written.
  const failure = (verb, file, reason) => ({
    error: `Could not ${verb} "${file}": ${reason}.`,
    file,
    reason,
  });
  const cases = [
    ['Load .SCL', 'loadScalaFile', failure('load', '<i>picture</i>.scl', 'it is not a scale file')],
    ['Load .SCL', 'loadScalaFile', failure('load', 'empty.scl', 'it holds no pitches')],
    ['Load .SCL', 'loadScalaFile', failure('load', 'huge.scl', 'it is too large')],
    ['Load .KBM', 'loadKBMFile', failure('load', 'notes.kbm', 'it is not a keyboard-map file')],
    ['Load .KBM', 'loadKBMFile', failure('load', 'gone.kbm', 'it cannot be read')],
    ['Save .SCL', 'saveScalaFile', failure('save', 'scale.scl', 'there is no permission to write there')],
    ['Save .KBM', 'saveKBMFile', failure('save', 'mapping.kbm', 'the disk is full')],
    ['Export HTML', 'exportTuningHTML', failure('save', 'tuning-export.html', 'it cannot be written')],
  ];
  await withPanel({}, async (panel) => {
    const message = () =>
      panel.locator('.tp-file-message').evaluate((m) => ({
        hidden: m.hidden,
        text: m.textContent,
        shown: m.getBoundingClientRect().height > 0,
        markup: m.querySelectorAll('*').length,
      }));
    assert.deepEqual(await message(), { hidden: true, text: '', shown: false, markup: 0 });
    const before = await panel.engine();

    for (const [label, fn, answer] of cases) {
      await panel.clearCalls();
      await panel.locator('.tp-file-btn', { hasText: label }).click();
      await panel.waitForDialog(fn);
      await panel.answerDialog(fn, answer);
      await panel.settle();
      // Shown as plain text; a refused file reads nothing again and changes nothing.
      assert.deepEqual(await message(), { hidden: false, text: answer.error, shown: true, markup: 0 }, label);
      assert.deepEqual(
        (await panel.calls()).map(([n]) => n),
        [fn],
        label,
      );
      if (answer.file === '<i>picture</i>.scl') await panel.screenshot('tuning-file-refused');
    }
    assert.deepEqual(await panel.engine(), before);
    assert.equal(await panel.locator('.tp-scale-name').textContent(), '12-TET Standard');

    // The next action takes it away: a click anywhere in the panel, or the next file action
    // (which shows its own result).
    await panel.locator('.tp-view-btn', { hasText: 'Polar' }).click();
    assert.equal((await message()).hidden, true);

    await panel.locator('.tp-file-btn', { hasText: 'Save .SCL' }).click();
    await panel.waitForDialog('saveScalaFile');
    await panel.answerDialog('saveScalaFile', failure('save', 'a.scl', 'the disk is full'));
    await panel.settle();
    await panel.locator('.tp-file-btn', { hasText: 'Save .SCL' }).click();
    assert.equal((await message()).hidden, true);
    await panel.waitForDialog('saveScalaFile');
    await panel.answerDialog('saveScalaFile', true);
    await panel.settle();
    assert.equal((await message()).hidden, true, 'a save that worked shows nothing');
    assert.deepEqual(await panel.errors(), []);
  });
});

test('a file message goes away by itself', async () => {
  await withPanel({}, async (panel) => {
    await panel.page.clock.install();
    await panel.locator('.tp-file-btn', { hasText: 'Load .KBM' }).click();
    await panel.waitForDialog('loadKBMFile');
    await panel.answerDialog('loadKBMFile', {
      error: 'Could not load "x.kbm": it cannot be read.',
      file: 'x.kbm',
      reason: 'it cannot be read',
    });
    await panel.settle();
    const hidden = () => panel.locator('.tp-file-message').evaluate((m) => m.hidden);
    assert.equal(await hidden(), false);
    await panel.page.clock.fastForward(5000);
    assert.equal(await hidden(), false);
    await panel.page.clock.fastForward(4000);
    assert.equal(await hidden(), true);
  });
});

// --------------------------------------------------------------------------------------------------
// Degrees below the unison

test('a negative value typed into the interval list is sent and every view stays whole', async () => {
  await withPanel({}, async (panel) => {
    const field = panel.locator('.tp-interval-input').nth(1);
    await field.fill('-31');
    await field.press('Enter');
    await panel.settle();
    assert.deepEqual(await panel.calls('setSingleInterval'), [['setSingleInterval', [1, -31]]]);
    assert.equal((await panel.engine()).intervals[1], -31);
    assert.equal((await panel.intervalRows())[1].value, '-31.0');
    assert.deepEqual(await panel.errors(), []);
  });
});

test('the views draw scales with degrees below the unison or beyond the period, and such periods', async () => {
  const cases = [
    { what: 'a degree below the unison', intervals: [0, -31, 200, 300, 1200] },
    { what: 'degrees beyond the period', intervals: [0, 2400, -1500, 700, 1200] },
    { what: 'a period below the unison', intervals: [0, -31, 500, -100] },
    { what: 'a period of 0', intervals: [0, 700, 0] },
  ];
  for (const c of cases) {
    await withPanel({ state: { intervals: c.intervals } }, async (panel) => {
      const count = c.intervals.length - 1;
      const last = c.intervals[count];
      const span = Math.abs(last || 1200);

      // Circle: a spoke and dot for every degree, every coordinate a number.
      const circle = await panel
        .locator('.tp-circle')
        .evaluate((svg) =>
          [...svg.querySelectorAll('line.tp-spoke, circle.tp-dot')].map((e) =>
            ['x2', 'y2', 'cx', 'cy'].filter((a) => e.hasAttribute(a)).map((a) => Number(e.getAttribute(a))),
          ),
        );
      assert.equal(circle.length, 2 * count, c.what);
      assert.ok(circle.flat().every(Number.isFinite), c.what);

      // Polar: every degree's dot lies on the canvas. Its place worked out here: on the
      // degree's angle, (cents / period) of the way out, the spiral drawn smaller when a
      // degree lies beyond the period so that the farthest one is on the outer circle.
      await panel.locator('.tp-view-btn', { hasText: 'Polar' }).click();
      const period = last || 1200;
      const degrees = c.intervals.slice(0, count);
      const farthest = Math.max(1, ...degrees.map((cents) => Math.abs(cents / period)));
      const centres = degrees.map((cents) => {
        const angle = (cents / period) * 2 * Math.PI - Math.PI / 2;
        const distance = (Math.abs(cents / period) / farthest) * 140;
        return [150 + distance * Math.cos(angle), 150 + distance * Math.sin(angle)];
      });
      assert.ok(
        centres.flat().every((v) => v >= 4 && v <= 296),
        `${c.what}: ${centres}`,
      );
      const colours = await panel.locator('canvas.tp-polar').evaluate((canvas, points) => {
        const context = canvas.getContext('2d');
        return points.map(([x, y]) => [...context.getImageData(Math.round(x), Math.round(y), 1, 1).data]);
      }, centres);
      const isDot = ([r, g, b, a]) =>
        Math.abs(r - 0x8b) <= 3 && Math.abs(g - 0x73) <= 3 && Math.abs(b - 0x55) <= 3 && a === 255;
      for (const colour of colours)
        assert.ok(isDot(colour), `${c.what}: a dot where the degree lies, not ${colour}`);

      // Matrix and rotation: every cell a number within one period.
      for (const [view, className] of [
        ['Matrix', 'tp-matrix'],
        ['Rotation', 'tp-rotation'],
      ]) {
        await panel.locator('.tp-view-btn', { hasText: view }).click();
        const { rows } = await panel.gridRows(className);
        const cells = rows
          .slice(1)
          .flatMap((r) => r.slice(1))
          .map(Number);
        assert.equal(cells.length, count * count, `${c.what} ${view}`);
        assert.ok(
          cells.every((v) => Number.isFinite(v) && v >= 0 && v <= span + 0.05),
          `${c.what} ${view}: ${cells}`,
        );
      }
      // A cell worked out by hand: degree 1 up to degree 0, folded into one period.
      await panel.locator('.tp-view-btn', { hasText: 'Matrix' }).click();
      const { rows } = await panel.gridRows('tp-matrix');
      const difference = c.intervals[0] - c.intervals[1];
      const folded = ((difference % span) + span) % span;
      // (These scales are in whole cents, which the tables write without decimals.)
      assert.equal(rows[2][1], folded.toFixed(c.intervals.every(Number.isInteger) ? 0 : 1), c.what);
      await panel.screenshot('tuning-below-unison-' + c.intervals.length + '-' + String(last));
    });
  }
});
