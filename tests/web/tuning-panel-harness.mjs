// Opens the editor page's Tuning tab in headless Chromium with the fake native side behind it
// (harness.mjs, fake-native.mjs), and gives the tuning panel's tests small helpers:
//  - the engine's state set before the page starts, native answers replaced by name;
//  - the panel's native calls, with an invoke/complete log to see whether calls waited;
//  - file dialogs held open until the test answers them (chosen or cancelled);
//  - the page feed timer's scripts, as the editor sends them.
import fs from 'node:fs';
import path from 'node:path';
import { FakeNative, ARTEFACT_DIR } from './harness.mjs';
import { sixDecimals } from './fake-native.mjs';

export const TUNING_FUNCTIONS = [
  'getTuningIntervals',
  'setTuningIntervals',
  'getTuningName',
  'setSingleInterval',
  'setSingleIntervalEncoded',
  'setTonicNote',
  'getTonicNote',
  'getOctaveStretch',
  'setOctaveStretch',
  'getMasterTune',
  'setMasterTune',
  'setTemperamentPreset',
  'getTemperamentPreset',
  'generateEDO',
  'generateHarmonicSeries',
  'generateRank2',
  'applyGeneratedScale',
  'getEmbeddedTuningList',
  'getEmbeddedTuningCategories',
  'loadEmbeddedTuning',
  'loadScalaFile',
  'saveScalaFile',
  'loadKBMFile',
  'saveKBMFile',
  'exportTuningHTML',
  'getKeyboardMapping',
];
const DIALOG_FUNCTIONS = ['loadScalaFile', 'saveScalaFile', 'loadKBMFile', 'saveKBMFile', 'exportTuningHTML'];

// A library with a record whose texts look like markup, to show they stay text.
const LIBRARY = [
  {
    id: 'historical/young1799',
    name: 'Young 1799',
    category: 'Historical',
    intervals: [
      0, 90.225, 196.09, 294.135, 392.18, 498.045, 588.27, 698.045, 792.18, 894.135, 996.09, 1090.225,
    ],
    period: 1200,
  },
  {
    id: 'just/ptolemy-diatonic',
    name: 'Ptolemy Intense Diatonic',
    category: 'Just Intonation',
    intervals: [0, 203.91, 386.314, 498.045, 701.955, 884.359, 1088.269],
    period: 1200,
  },
  {
    id: 'edo/19',
    name: '19-EDO',
    category: 'Equal Divisions',
    intervals: Array.from({ length: 19 }, (_, i) => (1200 * i) / 19),
    period: 1200,
  },
  {
    id: 'nonoctave/bohlen-pierce',
    name: 'Bohlen-Pierce',
    category: 'Non-Octave',
    intervals: Array.from({ length: 13 }, (_, i) => (1901.955 * i) / 13),
    period: 1901.955,
  },
  { id: 'nonoctave/alpha', name: 'Carlos Alpha', category: 'Non-Octave', intervals: [0, 78], period: 78 },
  {
    id: 'world/pelog',
    name: '<b>Pelog</b> & "gamelan"',
    category: 'World',
    intervals: [0, 120, 270, 540, 670, 785, 950],
    period: 1200,
  },
];

// Reads a number as the native side's value conversions do (toInt truncates).
const toNumber = (v) => (typeof v === 'boolean' ? Number(v) : Number.isFinite(Number(v)) ? Number(v) : 0);

// Opens the page with a fresh fake native side, waits for the tuning panel and shows its tab.
// `state`: intervals, scaleName, tonic, masterTune, octaveStretch, keyboardMap ({ size, firstNote,
// lastNote, middleNote, degrees }: an active map); `overrides`: answers by name.
export async function openPanel(session, { state = {}, overrides = {} } = {}) {
  const native = new FakeNative();
  const panel = new PanelPage(native);
  panel.installTuningModel(state);
  for (const [name, value] of Object.entries(overrides)) panel.setOverride(name, value);

  const handle = await session.open({ native });
  panel.attach(handle);
  await handle.page.click('.tab[data-tab="tuning"]');
  await panel.settle();
  return panel;
}

export class PanelPage {
  constructor(native) {
    this.native = native;
    this.log = [];
    this.pendingDialogs = [];
    this.overrides = new Map();
  }

  attach({ page, consoleLines, pageErrors }) {
    this.page = page;
    this.consoleLines = consoleLines;
    this.pageErrors = pageErrors;
    this.panel = page.locator('.tuning-panel');
  }

  // The engine as the panel sees it: the fake's tuning model with the engine's own rules where
  // the panel depends on them (degree 0 stays 0, the stretch in single precision, the library).
  installTuningModel(state) {
    const native = this.native;
    const tuning = native.tuning;
    if (state.intervals) tuning.intervals = state.intervals.slice();
    if (state.scaleName !== undefined) tuning.name = state.scaleName;
    if (state.tonic !== undefined) tuning.tonic = state.tonic;
    if (state.masterTune !== undefined) tuning.masterTune = state.masterTune;
    if (state.octaveStretch !== undefined) tuning.stretch = Math.fround(state.octaveStretch);
    if (state.keyboardMap) tuning.keyboardMap = { active: true, ...state.keyboardMap };

    const own = {
      setSingleInterval: (params) => {
        if (params.length < 2) return false;
        const index = Math.trunc(toNumber(params[0]));
        const cents = toNumber(params[1]);
        if (index > 0 && index < tuning.intervals.length && Number.isFinite(cents))
          tuning.intervals[index] = cents;
        return true;
      },
      getEmbeddedTuningList: () =>
        JSON.stringify(
          LIBRARY.map((t) => ({
            id: t.id,
            name: t.name,
            category: t.category,
            noteCount: t.intervals.length,
          })),
        ),
      loadEmbeddedTuning: (params) => {
        const entry = params.length > 0 && LIBRARY.find((t) => t.id === String(params[0]));
        if (!entry) return false;
        tuning.intervals = [...entry.intervals, entry.period];
        tuning.name = entry.name;
        return true;
      },
      generateRank2: (params) => {
        if (params.length < 3) return null;
        const [generator, period] = [toNumber(params[0]), toNumber(params[1])];
        const count = Math.max(2, Math.trunc(toNumber(params[2])));
        const list = Array.from({ length: count }, (_, i) => (((i * generator) % period) + period) % period);
        return sixDecimals([...list.sort((a, b) => a - b), period]);
      },
    };
    for (const name of DIALOG_FUNCTIONS)
      own[name] = () => new Promise((resolve) => this.pendingDialogs.push({ name, resolve }));
    this.defaults = { ...native.functions, ...own };

    // Every tuning function goes through the log and the overrides.
    for (const name of TUNING_FUNCTIONS) {
      native.functions[name] = async (params, fake) => {
        this.log.push('invoke:' + name);
        const answer = this.overrides.has(name)
          ? this.overrides.get(name)
          : await this.defaults[name](params, fake);
        this.log.push('complete:' + name);
        return answer;
      };
    }
  }

  setOverride(name, value) {
    if (value === undefined) this.overrides.delete(name);
    else this.overrides.set(name, value);
  }

  locator(selector, options) {
    return this.panel.locator(selector, options);
  }

  // The panel's native calls, as [name, params] pairs.
  async calls(name) {
    return this.native.calls
      .filter((c) => TUNING_FUNCTIONS.includes(c.name) && (!name || c.name === name))
      .map((c) => [c.name, c.params]);
  }

  async clearCalls() {
    this.native.clearRecords();
    this.log.length = 0;
  }

  async callLog() {
    return this.log.slice();
  }

  async engine() {
    const t = this.native.tuning;
    return {
      intervals: t.intervals.slice(),
      scaleName: t.name,
      tonic: t.tonic,
      octaveStretch: t.stretch,
      masterTune: t.masterTune,
    };
  }

  async override(name, value) {
    this.setOverride(name, value);
  }

  async waitForDialog(name) {
    await this.native.waitFor(() => this.pendingDialogs.some((d) => d.name === name), {
      message: 'the ' + name + ' dialog',
    });
  }

  // Closes the oldest open dialog of that function with its answer; for a Scala load the chosen
  // file's scale ({ name, intervals }) is read into the engine first.
  async answerDialog(name, result, scale) {
    const index = this.pendingDialogs.findIndex((d) => d.name === name);
    if (index < 0) throw new Error('no open dialog for ' + name);
    const [dialog] = this.pendingDialogs.splice(index, 1);
    if (scale) {
      this.native.tuning.intervals = scale.intervals.slice();
      this.native.tuning.name = scale.name;
    }
    dialog.resolve(result);
  }

  // Waits until every call of the page was answered (open dialogs aside) and the page has run
  // what follows the answers.
  async settle() {
    for (let round = 0; round < 3; ++round) {
      await this.native.waitFor(
        (fake) =>
          fake.calls.every(
            (c) =>
              c.answered ||
              (DIALOG_FUNCTIONS.includes(c.name) && this.pendingDialogs.some((d) => d.name === c.name)),
          ),
        { message: 'the native answers' },
      );
      await this.native.settle();
      await this.page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 5)));
    }
  }

  // Runs one of the page feed timer's scripts in the page.
  async feed(script) {
    await this.native.evaluate(script);
  }

  async texts(selector) {
    return this.locator(selector).allTextContents();
  }

  async intervalRows() {
    return this.locator('.tp-interval-row').evaluateAll((rows) =>
      rows.map((row) => {
        const input = row.querySelector('input');
        return {
          label: row.querySelector('.tp-degree-label').textContent,
          value: input.value,
          readOnly: input.readOnly,
          period: row.classList.contains('tp-period-row'),
        };
      }),
    );
  }

  // A degree table ("table.tp-matrix" is ".tp-matrix") as rows of texts: the header row (the
  // corner first), then each row's label and cells, as far as they are drawn (from the top
  // left, all of them for a small scale). `marked` lists the labels of marked rows.
  async gridRows(className) {
    return this.locator('.tp-grid.' + className).evaluate((grid) => {
      const text = (e) => e.textContent;
      const columnHeads = [...grid.querySelectorAll('.tp-grid-column-heads .tp-grid-head')].map(text);
      const rowHeads = [...grid.querySelectorAll('.tp-grid-row-heads .tp-grid-head')];
      const body = grid.querySelector('.tp-grid-body .tp-grid-window');
      const columns = Number(body.dataset.columns);
      const cells = [...body.children].map(text);
      return {
        rows: [
          [text(grid.querySelector('.tp-grid-corner')), ...columnHeads],
          ...rowHeads.map((head, r) => [text(head), ...cells.slice(r * columns, (r + 1) * columns)]),
        ],
        marked: rowHeads.filter((head) => head.classList.contains('tp-marked')).map(text),
      };
    });
  }

  async soundingDegrees() {
    return this.locator('line.tp-spoke').evaluateAll((spokes) =>
      spokes.filter((s) => s.getAttribute('stroke') === '#C0392B').map((s) => Number(s.dataset.degree)),
    );
  }

  async errors() {
    return this.consoleLines.filter((l) => l.type === 'error').map((l) => l.text);
  }

  // The editor's 800 × 600 view as the user sees it.
  async screenshot(name) {
    fs.mkdirSync(ARTEFACT_DIR, { recursive: true });
    const file = path.join(ARTEFACT_DIR, name + '.png');
    await this.page.screenshot({ path: file });
    return file;
  }
}
