// The Tuning tab: shows and edits the tuning engine's scale, draws it in five views, marks the
// sounding degrees, browses the built-in library, runs the scale generators, sets the reference
// pitch and octave stretch, and loads, saves and exports tuning files.
//
// Everything the panel changes goes through the editor's native functions; it binds no parameter.
// Texts that come from outside (scale names, library records) only ever enter the page through
// textContent or created nodes.

import { Knob } from './knob.js';

const SVG_NS = 'http://www.w3.org/2000/svg';

const NOTE_NAMES = ['C', 'C#', 'D', 'D#', 'E', 'F', 'F#', 'G', 'G#', 'A', 'A#', 'B'];

const VIEW_MODES = [
  { mode: 'circle', label: 'Circle' },
  { mode: 'polar', label: 'Polar' },
  { mode: 'matrix', label: 'Matrix' },
  { mode: 'truekeys', label: 'True Keys' },
  { mode: 'rotation', label: 'Rotation' },
];

const LIBRARY_FILTERS = [
  { value: 'all', label: 'All Categories' },
  { value: 'Historical', label: 'Historical' },
  { value: 'Just Intonation', label: 'Just Intonation' },
  { value: 'Equal Divisions', label: 'Equal Divisions' },
  { value: 'Non-Octave', label: 'Non-Octave' },
  { value: 'World', label: 'World' },
];

const GENERATOR_TYPES = [
  { value: 'edo', label: 'EDO (Equal Division)' },
  { value: 'harmonic', label: 'Harmonic Series' },
  { value: 'rank2', label: 'Rank-2 Temperament' },
];

// Input fields of each generator with their starting values and the limits of their own stepping.
const GENERATOR_FIELDS = {
  edo: [
    { key: 'divisions', label: 'Divisions', value: 19, min: 5, max: 53, step: 1 },
    { key: 'period', label: 'Period (c)', value: 1200, min: 100, max: 2400, step: 1 },
  ],
  harmonic: [
    { key: 'start', label: 'Start Harmonic', value: 8, min: 1, max: 32, step: 1 },
    { key: 'end', label: 'End Harmonic', value: 16, min: 2, max: 64, step: 1 },
  ],
  rank2: [
    { key: 'generator', label: 'Generator (c)', value: 696.6, min: 1, max: 1199, step: 0.1 },
    { key: 'period', label: 'Period (c)', value: 1200, min: 100, max: 2400, step: 1 },
    { key: 'notes', label: 'Notes', value: 12, min: 3, max: 31, step: 1 },
  ],
};

// Interval names offered in the true-keys view; the first within 15 cents names the interval.
const INTERVAL_NAMES = [
  [100, 'm2'],
  [200, 'M2'],
  [300, 'm3'],
  [400, 'M3'],
  [500, 'P4'],
  [600, 'TT'],
  [700, 'P5'],
  [800, 'm6'],
  [900, 'M6'],
  [1000, 'm7'],
  [1100, 'M7'],
  [1200, 'P8'],
];

const KNOB_MIN_HZ = 400;
const KNOB_MAX_HZ = 480;
const KNOB_HZ_PER_PIXEL = 0.5;
const KNOB_HZ_PER_WHEEL_STEP = 1;

const SOUNDING_COLOUR = '#C0392B';

// How long a file action's failure message stays when nothing else happens.
const FILE_MESSAGE_MS = 8000;

const INTERVAL_HEADER_SIZES = [10, 9.5, 9, 8.5, 8]; // px, largest first

const CIRCLE_LABEL_SIZE = 11; // drawing units (the circle is drawn in a 320-unit square)
const CIRCLE_LABEL_GAP = 1;
const CIRCLE_DENSE_COUNT = 360; // degrees above which the spokes are drawn as one path

function el(tag, className, text) {
  const node = document.createElement(tag);
  if (className) node.className = className;
  if (text !== undefined) node.textContent = text;
  return node;
}

function svgEl(tag, attributes) {
  const node = document.createElementNS(SVG_NS, tag);
  for (const [name, value] of Object.entries(attributes)) node.setAttribute(name, String(value));
  return node;
}

// The labels of the pitch circle that can be shown without overlapping: every degree when they
// fit, else every second, third, fifth... degree (the first step at which none overlap), and in
// any case none that overlaps one placed before it. Boxes: { x, y, width } centred, in drawing units.
function placeCircleLabels(boxes) {
  const overlap = (a, b) =>
    Math.abs(a.x - b.x) < (a.width + b.width) / 2 + CIRCLE_LABEL_GAP &&
    Math.abs(a.y - b.y) < CIRCLE_LABEL_SIZE + CIRCLE_LABEL_GAP;
  const place = (step) => {
    const placed = [];
    let clash = false;
    for (let index = 0; index < boxes.length; index += step) {
      if (placed.some((other) => overlap(other, boxes[index]))) clash = true;
      else placed.push(boxes[index]);
    }
    return { placed, clash };
  };
  let best = null;
  for (const step of [1, 2, 3, 4, 5, 6, 8, 10, 12, 15, 20, 25, 30, 40, 50, 60, 80, 100]) {
    const attempt = place(step);
    best = attempt.placed;
    if (!attempt.clash || step >= boxes.length) break;
  }
  return best;
}

// The keyboard map from the engine's JSON text: null when no map is active; anything that is not
// a readable map is refused.
function parseKeyboardMap(text) {
  if (typeof text !== 'string') throw new Error('keyboard map is not a text: ' + String(text));
  const map = JSON.parse(text);
  if (!map || typeof map !== 'object') throw new Error('not a keyboard map: ' + text);
  if (map.active !== true) return null;
  const whole = ['size', 'firstNote', 'lastNote', 'middleNote'].every((key) => Number.isInteger(map[key]));
  if (!whole || !Array.isArray(map.degrees) || !map.degrees.every(Number.isInteger))
    throw new Error('not a keyboard map: ' + text);
  return {
    size: map.size,
    firstNote: map.firstNote,
    lastNote: map.lastNote,
    middleNote: map.middleNote,
    degrees: map.degrees.slice(),
  };
}

function positiveModulo(value, divisor) {
  return ((value % divisor) + divisor) % divisor;
}

// Parses an interval list text from the engine; anything but a list of finite numbers is refused.
function parseIntervalList(text) {
  if (typeof text !== 'string') throw new Error('interval list is not a text: ' + String(text));
  const list = JSON.parse(text);
  if (
    !Array.isArray(list) ||
    list.length === 0 ||
    !list.every((value) => typeof value === 'number' && Number.isFinite(value))
  )
    throw new Error('not a list of cents: ' + text);
  return list;
}

function noteNameWithOctave(note) {
  return NOTE_NAMES[positiveModulo(note, 12)] + String(Math.floor(note / 12) - 1);
}

function intervalName(cents) {
  for (const [value, name] of INTERVAL_NAMES) if (Math.abs(cents - value) < 15) return name;
  return null;
}

// Font sizes tried for the degree tables, largest first: the largest at which every column fits
// the view is taken; when none fits, the smallest, and the table scrolls. Below 8 px the figures
// no longer read.
const GRID_FONT_SIZES = [9, 8.5, 8];
// Lining figures of one width, so that "10" never reads "1o" and the columns line up.
const GRID_FIGURES = '"lnum" 1, "tnum" 1';
const GRID_CELL_PADDING = 1; // px each side of a cell's text
const GRID_MAX_BODY_HEIGHT = 300; // px of rows shown before the table scrolls
const GRID_SPARE_CELLS = 2; // cells drawn beyond the visible ones on each side

const gridCellHeight = (fontSize) => Math.ceil(fontSize * 1.3) + 4;

let measuringSpan = null;
let measuredScrollBarWidth = null;

function scrollBarWidth() {
  if (measuredScrollBarWidth === null) {
    const probe = el('div');
    probe.style.cssText =
      'position:absolute;top:-200px;width:100px;height:50px;overflow:scroll;visibility:hidden';
    document.body.append(probe);
    measuredScrollBarWidth = probe.offsetWidth - probe.clientWidth;
    probe.remove();
  }
  return measuredScrollBarWidth;
}

// The width of a short text in a font, as the sum of its characters' widths (the tables' texts
// are numbers and note names, where kerning is negligible); each character is measured once per
// font, so sizing a table of any size costs a few measurements. They are measured in the page
// with the tables' figure settings (GRID_FIGURES), which a canvas would not apply.
const characterWidths = new Map();

function textWidth(text, font) {
  let widths = characterWidths.get(font);
  if (!widths) {
    widths = new Map();
    characterWidths.set(font, widths);
  }
  let total = 0;
  for (const character of text) {
    let width = widths.get(character);
    if (width === undefined) {
      if (!measuringSpan) {
        measuringSpan = el('span');
        measuringSpan.style.cssText =
          'position:absolute;left:-1000px;top:-1000px;visibility:hidden;' +
          'white-space:pre;font-feature-settings:' +
          GRID_FIGURES;
      }
      measuringSpan.style.font = font;
      measuringSpan.textContent = character;
      document.body.append(measuringSpan);
      width = measuringSpan.getBoundingClientRect().width;
      measuringSpan.remove();
      widths.set(character, width);
    }
    total += width;
  }
  return total;
}

// A square table of cents between degrees with a header row and a header column. Only the
// cells in view (and a few around them) exist as elements, so a table of any size opens and
// redraws at once; scrolling draws the cells that come into view. The headers stay in place
// while the body scrolls. Cell sizes come from measuring the widest texts, so the columns fit
// the view whatever face the page is shown in.
class CentsGrid {
  // cellValue(row, column) gives a cell's cents, written with the first of decimalChoices at
  // which the table fits (a whole number of cents reads better than a scroll or a blur);
  // widestValues bound every cell's value.
  constructor({
    className,
    corner,
    count,
    rowLabels,
    columnLabels,
    cellValue,
    decimalChoices,
    markedRow,
    widestValues,
    availableWidth,
    fontFamily,
  }) {
    this.count = count;
    this.rowLabels = rowLabels;
    this.columnLabels = columnLabels;
    this.cellValue = cellValue;
    this.markedRow = markedRow;

    // Rows beyond the body's height bring a vertical scroll bar, which takes from the width.
    const scrollsDown =
      count * gridCellHeight(GRID_FONT_SIZES[GRID_FONT_SIZES.length - 1]) > GRID_MAX_BODY_HEIGHT;
    this.chooseSizes(
      corner,
      widestValues,
      decimalChoices,
      availableWidth - (scrollsDown ? scrollBarWidth() : 0),
      fontFamily,
    );

    const root = el('div', 'tp-grid ' + className);
    root.style.fontSize = this.fontSize + 'px';
    root.style.fontFeatureSettings = GRID_FIGURES;
    root.style.gridTemplateColumns = this.headerWidth + 'px minmax(0, ' + this.count * this.cellWidth + 'px)';
    root.style.setProperty('--tp-cell-width', this.cellWidth + 'px');
    root.style.setProperty('--tp-cell-height', this.cellHeight + 'px');
    root.style.setProperty('--tp-header-width', this.headerWidth + 'px');
    this.element = root;

    this.corner = el('div', 'tp-grid-corner tp-grid-head', corner);
    this.columnHeads = el('div', 'tp-grid-column-heads');
    this.columnStrip = el('div', 'tp-grid-strip');
    this.columnHeads.append(this.columnStrip);
    this.rowHeads = el('div', 'tp-grid-row-heads');
    this.rowStrip = el('div', 'tp-grid-strip');
    this.rowHeads.append(this.rowStrip);
    this.body = el('div', 'tp-grid-body');
    this.sizer = el('div', 'tp-grid-sizer');
    this.body.append(this.sizer);
    root.append(this.corner, this.columnHeads, this.rowHeads, this.body);

    const fullWidth = this.count * this.cellWidth;
    const fullHeight = this.count * this.cellHeight;
    this.sizer.style.width = fullWidth + 'px';
    this.sizer.style.height = fullHeight + 'px';
    // The header strips scroll with the body; room for the body's scroll bars lets them
    // reach as far as the body does.
    this.columnStrip.style.width = fullWidth + scrollBarWidth() + 'px';
    this.rowStrip.style.height = fullHeight + scrollBarWidth() + 'px';
    this.bodyHeight = Math.min(fullHeight, GRID_MAX_BODY_HEIGHT);
    this.body.style.height = this.bodyHeight + 'px';
    this.rowHeads.style.height = this.bodyHeight + 'px';
    // The body gets the rest of the view's width; until it is laid out, assume the view's.
    this.bodyWidth = Math.max(this.cellWidth, availableWidth - this.headerWidth);

    this.drawnRange = null;
    this.framePending = false;
    this.body.addEventListener('scroll', () => this.scheduleDraw(), { passive: true });
    // A wheel over a header scrolls that header; the body follows it.
    this.columnHeads.addEventListener(
      'scroll',
      () => {
        this.body.scrollLeft = this.columnHeads.scrollLeft;
      },
      { passive: true },
    );
    this.rowHeads.addEventListener(
      'scroll',
      () => {
        this.body.scrollTop = this.rowHeads.scrollTop;
      },
      { passive: true },
    );
    this.draw();
  }

  cellText(row, column) {
    return this.cellValue(row, column).toFixed(this.decimals);
  }

  chooseSizes(corner, widestValues, decimalChoices, availableWidth, fontFamily) {
    const measure = (size, decimals) => {
      const font = size + 'px ' + fontFamily;
      const widest = (texts) => texts.reduce((most, text) => Math.max(most, textWidth(text, font)), 0);
      // The text, its padding, the cell's border and a pixel of slack for rounding.
      const box = (width) => Math.ceil(width) + 2 * GRID_CELL_PADDING + 2;
      // Any value between the bounds may show wider digits than the bounds themselves.
      const wideDigit = [...'0123456789'].reduce(
        (wide, digit) => (textWidth(digit, font) > textWidth(wide, font) ? digit : wide),
        '0',
      );
      const cellShapes = widestValues.map((value) => value.toFixed(decimals).replace(/\d/g, wideDigit));
      const cellWidth = box(widest([...cellShapes, ...this.columnLabels]));
      const headerWidth = box(widest([corner, ...this.rowLabels]));
      return { size, decimals, cellWidth, headerWidth, total: headerWidth + this.count * cellWidth };
    };
    const fits = () => {
      for (const decimals of decimalChoices)
        for (const size of GRID_FONT_SIZES) {
          const candidate = measure(size, decimals);
          if (candidate.total <= availableWidth) {
            // Share what is left among the columns, so a small table spans the view.
            candidate.cellWidth = Math.max(
              candidate.cellWidth,
              Math.floor((availableWidth - candidate.headerWidth) / this.count),
            );
            return candidate;
          }
        }
      return null;
    };
    const chosen = fits() || measure(GRID_FONT_SIZES[GRID_FONT_SIZES.length - 1], decimalChoices[0]);
    this.fontSize = chosen.size;
    this.decimals = chosen.decimals;
    this.cellWidth = Math.min(chosen.cellWidth, 4 * measure(chosen.size, chosen.decimals).cellWidth);
    this.headerWidth = chosen.headerWidth;
    this.cellHeight = gridCellHeight(chosen.size);
  }

  scheduleDraw() {
    if (this.framePending) return;
    this.framePending = true;
    requestAnimationFrame(() => {
      this.framePending = false;
      this.draw();
    });
  }

  // The range of rows and columns to draw for the body's scroll position.
  visibleRange() {
    const left = this.body.scrollLeft;
    const top = this.body.scrollTop;
    const width = this.body.clientWidth || this.bodyWidth;
    const height = this.body.clientHeight || this.bodyHeight;
    const clamp = (value) => Math.max(0, Math.min(this.count, value));
    return {
      firstColumn: clamp(Math.floor(left / this.cellWidth) - GRID_SPARE_CELLS),
      endColumn: clamp(Math.ceil((left + width) / this.cellWidth) + GRID_SPARE_CELLS),
      firstRow: clamp(Math.floor(top / this.cellHeight) - GRID_SPARE_CELLS),
      endRow: clamp(Math.ceil((top + height) / this.cellHeight) + GRID_SPARE_CELLS),
    };
  }

  draw() {
    const range = this.visibleRange();
    this.columnHeads.scrollLeft = this.body.scrollLeft;
    this.rowHeads.scrollTop = this.body.scrollTop;
    const last = this.drawnRange;
    if (
      last &&
      last.firstColumn === range.firstColumn &&
      last.endColumn === range.endColumn &&
      last.firstRow === range.firstRow &&
      last.endRow === range.endRow
    )
      return;
    this.drawnRange = range;

    const columns = range.endColumn - range.firstColumn;
    const rows = range.endRow - range.firstRow;

    const columnWindow = this.makeWindow(range.firstColumn * this.cellWidth, 0, columns);
    for (let j = range.firstColumn; j < range.endColumn; ++j)
      columnWindow.append(el('div', 'tp-grid-head', this.columnLabels[j]));
    this.columnStrip.replaceChildren(columnWindow);

    const rowWindow = this.makeWindow(0, range.firstRow * this.cellHeight, 1, 'var(--tp-header-width)');
    for (let i = range.firstRow; i < range.endRow; ++i) {
      const head = el('div', 'tp-grid-head', this.rowLabels[i]);
      if (i === this.markedRow) head.classList.add('tp-marked');
      rowWindow.append(head);
    }
    this.rowStrip.replaceChildren(rowWindow);

    const bodyWindow = this.makeWindow(
      range.firstColumn * this.cellWidth,
      range.firstRow * this.cellHeight,
      columns,
    );
    bodyWindow.dataset.firstRow = String(range.firstRow);
    bodyWindow.dataset.firstColumn = String(range.firstColumn);
    bodyWindow.dataset.rows = String(rows);
    bodyWindow.dataset.columns = String(columns);
    for (let i = range.firstRow; i < range.endRow; ++i) {
      const marked = i === this.markedRow;
      for (let j = range.firstColumn; j < range.endColumn; ++j) {
        const cell = el('div', marked ? 'tp-grid-cell tp-marked' : 'tp-grid-cell', this.cellText(i, j));
        bodyWindow.append(cell);
      }
    }
    this.sizer.replaceChildren(bodyWindow);
  }

  // A block of cells placed at (left, top) of its strip, laid out in `columns` columns.
  makeWindow(left, top, columns, columnWidth = 'var(--tp-cell-width)') {
    const pane = el('div', 'tp-grid-window');
    pane.style.left = left + 'px';
    pane.style.top = top + 'px';
    pane.style.gridTemplateColumns = 'repeat(' + Math.max(1, columns) + ', ' + columnWidth + ')';
    return pane;
  }
}

export class TuningPanel {
  constructor(container, juce) {
    this.container = container;
    this.juce = juce;

    this.intervals = [0, 100, 200, 300, 400, 500, 600, 700, 800, 900, 1000, 1100, 1200];
    this.scaleName = '12-TET Standard';
    this.tonic = 0;
    this.currentVizMode = 'circle';
    this.embeddedTunings = [];
    this.libraryFilter = 'all';
    this.generatorType = 'edo';
    this.heldNotesMidi = [];
    this.heldNotesFreqs = [];
    // The notes reported as held (note on / note off); the sounding degrees follow from them,
    // the tonic and the scale, so they stay right when a note of the same degree in another
    // octave is released, or when the tonic or the scale changes while notes are held.
    this.soundingNotes = new Set();
    this.activeScaleDegrees = new Set();
    this.circleSpokes = [];
    this.circleDots = [];
    this.colouredSounding = new Set(); // the degrees last coloured as sounding
    this.circlePoints = []; // a dense circle's spoke ends, by degree
    this.circleOverlay = null; // a dense circle's group of sounding spokes and dots
    this.masterTuneHz = 440;
    this.noteNames = NOTE_NAMES;

    this.elements = {};
    this.libraryLoaded = false;
    this.rereading = false;
    this.rereadPending = false;
    // The engine's keyboard map while one is active ({ size, firstNote, lastNote,
    // middleNote, degrees }), else null.
    this.keyboardMap = null;
    this.fileMessageTimer = null;
  }

  // ---------------------------------------------------------------------------------------------
  // Public operations

  async init() {
    this.render();
    this.attachHandlers();
    await this.refreshState();
  }

  noteOn(note) {
    if (!Number.isInteger(note) || note < 0 || note > 127) return;
    this.soundingNotes.add(note);
    this.updateSoundingDegrees();
  }

  noteOff(note) {
    if (!this.soundingNotes.delete(note)) return;
    this.updateSoundingDegrees();
  }

  updateHeldNotes(notes, freqs) {
    this.heldNotesMidi = Array.isArray(notes) ? notes.slice() : [];
    this.heldNotesFreqs = Array.isArray(freqs) ? freqs.slice() : [];
    if (this.currentVizMode === 'truekeys') this.drawView();
  }

  // The editor reports that a preset, a restored state or a tuning parameter changed the
  // engine's tuning: read it again. Reports that arrive while a read is running lead to one
  // more read after it, so the panel ends showing the latest tuning.
  async tuningChangedElsewhere() {
    if (this.rereading) {
      this.rereadPending = true;
      return;
    }
    this.rereading = true;
    try {
      do {
        this.rereadPending = false;
        await this.refreshState();
      } while (this.rereadPending);
    } finally {
      this.rereading = false;
    }
  }

  // Reads the engine's tuning, one call after the other. A failure stops the sequence; what was
  // read before it stays.
  async refreshState() {
    try {
      this.intervals = parseIntervalList(await this.callNative('getTuningIntervals'));

      const name = await this.callNative('getTuningName');
      if (typeof name !== 'string') throw new Error('scale name is not a text: ' + String(name));
      this.scaleName = name;

      const tonic = await this.callNative('getTonicNote');
      if (!Number.isInteger(tonic) || tonic < 0 || tonic > 11)
        throw new Error('tonic out of range: ' + String(tonic));
      this.tonic = tonic;

      const stretch = await this.callNative('getOctaveStretch');
      if (typeof stretch !== 'number' || !Number.isFinite(stretch))
        throw new Error('octave stretch is not a number: ' + String(stretch));
      this.elements.stretchSlider.value = String(stretch);
      this.elements.stretchValue.textContent = stretch.toFixed(2);

      const masterTune = await this.callNative('getMasterTune');
      if (typeof masterTune !== 'number' || !Number.isFinite(masterTune))
        throw new Error('reference pitch is not a number: ' + String(masterTune));
      this.masterTuneHz = masterTune;
      this.referenceKnob.draw();

      this.keyboardMap = parseKeyboardMap(await this.callNative('getKeyboardMapping'));

      this.updateSoundingDegrees();
      this.buildIntervalList();
      this.drawView();
      this.showScaleName();
    } catch (error) {
      console.error('[TuningPanel] Failed to load initial state:', error);
    }
  }

  // A long name is shortened with an ellipsis on its one line; the title holds it whole.
  showScaleName() {
    this.elements.scaleName.textContent = this.scaleName;
    this.elements.scaleName.title = this.scaleName;
  }

  // ---------------------------------------------------------------------------------------------
  // Scale facts shared by the views

  get noteCount() {
    return this.intervals.length - 1;
  }

  get period() {
    const last = this.intervals[this.intervals.length - 1];
    return last ? last : 1200;
  }

  // A 12-note scale's degrees are named by the key they sound on: without a keyboard map the
  // engine puts degree 0 on the tonic's key; with one, the key the map gives that degree. Other
  // scales (and a degree no key of the map plays) are numbered.
  degreeLabel(index) {
    if (this.noteCount !== 12) return String(index);
    if (!this.keyboardMap) return NOTE_NAMES[positiveModulo(this.tonic + index, 12)];
    const key = this.keyOfDegree(index);
    return key === null ? String(index) : NOTE_NAMES[positiveModulo(key, 12)];
  }

  // With a keyboard map the engine plays the mode that starts at degree (tonic mod count): map
  // entry e sounds degree (e + start) mod count of the scale, and an entry at or past the count
  // sounds the period, that is degree `start` again. Answers the first key of the map's pattern
  // that sounds degree `index`, or null when none does.
  keyOfDegree(index) {
    const map = this.keyboardMap;
    const count = this.noteCount;
    const start = positiveModulo(this.tonic, count);
    for (let r = 0; r < map.size && r < map.degrees.length; ++r) {
      const entry = map.degrees[r];
      if (
        entry >= 0 &&
        positiveModulo(Math.min(entry, count) + start, count) === positiveModulo(index, count)
      )
        return map.middleNote + r;
    }
    return null;
  }

  angleOf(cents) {
    return (cents / this.period) * 2 * Math.PI - Math.PI / 2;
  }

  // The scale degree a note sounds, or null for a note outside the scale. Without a keyboard
  // map the engine puts degree 0 on key 60 + tonic and repeats the scale every noteCount keys.
  // With one, the note's place in the map's pattern gives its entry (as in keyOfDegree); notes
  // outside the map's range and unmapped keys play plain equal temperament.
  degreeOfNote(note) {
    const count = this.noteCount;
    const map = this.keyboardMap;
    if (!map) return positiveModulo(note - 60 - this.tonic, count);
    if (note < map.firstNote || note > map.lastNote || map.size < 1) return null;
    const entry = map.degrees[positiveModulo(note - map.middleNote, map.size)];
    if (entry === undefined || entry < 0) return null;
    return positiveModulo(Math.min(entry, count) + positiveModulo(this.tonic, count), count);
  }

  updateSoundingDegrees() {
    const degrees = new Set();
    if (this.noteCount > 0)
      for (const note of this.soundingNotes) {
        const degree = this.degreeOfNote(note);
        if (degree !== null) degrees.add(degree);
      }
    this.activeScaleDegrees = degrees;
    if (this.currentVizMode === 'circle') this.recolourCircle();
  }

  // ---------------------------------------------------------------------------------------------
  // Native calls

  callNative(name, ...args) {
    return this.juce.getNativeFunction(name)(...args);
  }

  // ---------------------------------------------------------------------------------------------
  // Building the panel

  render() {
    const e = this.elements;
    const panel = el('div', 'tuning-panel');
    e.panel = panel;

    // Left column: the interval list.
    const left = el('div', 'tp-left');
    const list = el('div', 'tp-interval-list');
    e.intervalHeader = el('div', 'tp-interval-header');
    const tonicRow = el('div', 'tp-tonic-row');
    e.tonicPrev = el('button', 'tp-tonic-btn tp-tonic-prev', '◄');
    e.tonicPrev.type = 'button';
    e.tonicPrev.title = 'Tonic down';
    e.tonicName = el('span', 'tp-tonic-name');
    e.tonicNext = el('button', 'tp-tonic-btn tp-tonic-next', '►');
    e.tonicNext.type = 'button';
    e.tonicNext.title = 'Tonic up';
    tonicRow.append(el('span', 'tp-tonic-label', 'Tonic'), e.tonicPrev, e.tonicName, e.tonicNext);
    e.intervalRows = el('div', 'tp-interval-rows');
    list.append(e.intervalHeader, tonicRow, e.intervalRows);
    left.append(list);

    // Centre column: view buttons and the view area.
    const centre = el('div', 'tp-centre');
    const viewButtons = el('div', 'tp-view-buttons');
    e.viewButtons = {};
    for (const { mode, label } of VIEW_MODES) {
      const button = el('button', 'tp-view-btn', label);
      button.type = 'button';
      button.dataset.mode = mode;
      if (mode === this.currentVizMode) button.classList.add('active');
      e.viewButtons[mode] = button;
      viewButtons.append(button);
    }
    e.viewArea = el('div', 'tp-view-area');
    centre.append(viewButtons, e.viewArea);

    // Right column: library, knob, scale name, stretch, file buttons, generators.
    const right = el('div', 'tp-right');

    const library = this.buildCollapsible('tp-library', 'Tuning Library');
    e.library = library.box;
    e.libraryHeader = library.header;
    e.libraryFilter = el('select', 'tp-library-filter');
    for (const { value, label } of LIBRARY_FILTERS) {
      const option = el('option', null, label);
      option.value = value;
      e.libraryFilter.append(option);
    }
    e.libraryList = el('div', 'tp-library-list');
    library.content.append(e.libraryFilter, e.libraryList);

    // The reference pitch: the knob's value is in hertz; every change is sent without waiting,
    // and a lost call is made good by the next one. Native functions have no host gestures.
    this.referenceKnob = new Knob({
      id: 'masterTune',
      label: 'A4 REF',
      ariaLabel: 'A4 reference pitch',
      className: 'tp-knob',
      face: 'disc',
      min: KNOB_MIN_HZ,
      max: KNOB_MAX_HZ,
      perPixel: KNOB_HZ_PER_PIXEL,
      wheelStep: KNOB_HZ_PER_WHEEL_STEP,
      read: () => this.masterTuneHz,
      write: (hz) => {
        this.masterTuneHz = hz;
        Promise.resolve()
          .then(() => this.callNative('setMasterTune', hz))
          .catch(() => {});
      },
      begin: () => {},
      end: () => {},
      text: (hz) => hz.toFixed(1) + ' Hz',
      editText: (hz) => hz.toFixed(1),
      parse: (text) => parseFloat(text),
      listen: () => {},
    });
    const knobSection = this.referenceKnob.element;

    e.scaleName = el('div', 'tp-scale-name');
    this.showScaleName();

    const stretchRow = el('div', 'tp-stretch-row');
    e.stretchSlider = el('input', 'tp-stretch-slider');
    e.stretchSlider.type = 'range';
    e.stretchSlider.min = '0.95';
    e.stretchSlider.max = '1.25';
    e.stretchSlider.step = '0.01';
    e.stretchSlider.value = '1';
    e.stretchSlider.setAttribute('aria-label', 'Octave stretch');
    e.stretchValue = el('span', 'tp-stretch-value', '1.00');
    stretchRow.append(el('label', 'tp-stretch-label', 'Stretch'), e.stretchSlider, e.stretchValue);

    const fileButtons = el('div', 'tp-file-buttons');
    e.fileButtons = {};
    for (const [key, label] of [
      ['loadScl', 'Load .SCL'],
      ['loadKbm', 'Load .KBM'],
      ['saveScl', 'Save .SCL'],
      ['saveKbm', 'Save .KBM'],
      ['exportHtml', 'Export HTML'],
    ]) {
      const button = el('button', 'tp-file-btn', label);
      button.type = 'button';
      if (key === 'exportHtml') button.classList.add('tp-export-btn');
      e.fileButtons[key] = button;
      fileButtons.append(button);
    }

    const generator = this.buildCollapsible('tp-generator', 'Generate Scale');
    e.generator = generator.box;
    e.generatorHeader = generator.header;
    e.generatorType = el('select', 'tp-generator-type');
    for (const { value, label } of GENERATOR_TYPES) {
      const option = el('option', null, label);
      option.value = value;
      e.generatorType.append(option);
    }
    e.generatorInputs = el('div', 'tp-generator-inputs');
    e.generateButton = el('button', 'tp-generate-btn', 'Generate');
    e.generateButton.type = 'button';
    generator.content.append(e.generatorType, e.generatorInputs, e.generateButton);

    // A file action that failed says so here, under the buttons, until the next action.
    const fileSection = el('div', 'tp-file-section');
    e.fileMessage = el('div', 'tp-file-message');
    e.fileMessage.setAttribute('role', 'alert');
    e.fileMessage.hidden = true;
    fileSection.append(fileButtons, e.fileMessage);

    right.append(library.box, knobSection, e.scaleName, stretchRow, fileSection, generator.box);

    panel.append(left, centre, right);
    this.container.replaceChildren(panel);

    this.buildGeneratorInputs();
    this.buildIntervalList();
    this.referenceKnob.draw();
    this.drawView();

    // The tables are sized to the view's width, which is 0 while the tab is hidden: draw the
    // view again once its width is known or changes (the tab shown, the page's face loaded).
    if (typeof ResizeObserver === 'function') {
      new ResizeObserver(() => {
        this.fitIntervalHeader();
        if (this.elements.viewArea.clientWidth !== this.drawnWidth && this.grid) this.drawView();
      }).observe(e.viewArea);
    }
    if (document.fonts && document.fonts.addEventListener) {
      // Texts were measured in whatever face was ready; measure again in the loaded one.
      document.fonts.addEventListener('loadingdone', () => {
        characterWidths.clear();
        this.fitIntervalHeader();
        if (this.grid || this.currentVizMode === 'circle') this.drawView();
      });
    }
  }

  buildCollapsible(className, title) {
    const box = el('div', 'tp-collapsible ' + className);
    const header = el('div', 'tp-collapsible-header');
    header.setAttribute('role', 'button');
    header.tabIndex = 0;
    header.append(el('span', 'tp-collapsible-title', title), el('span', 'tp-collapsible-arrow', '▼'));
    const content = el('div', 'tp-collapsible-content');
    const inner = el('div', 'tp-collapsible-inner');
    content.append(inner);
    box.append(header, content);
    return { box, header, content: inner };
  }

  attachHandlers() {
    const e = this.elements;

    e.tonicPrev.addEventListener('click', () => this.changeTonic(11));
    e.tonicNext.addEventListener('click', () => this.changeTonic(1));

    for (const [mode, button] of Object.entries(e.viewButtons))
      button.addEventListener('click', () => this.showView(mode));

    e.libraryHeader.addEventListener('click', () => this.toggleLibrary());
    e.libraryHeader.addEventListener('keydown', (event) => {
      if (event.key === 'Enter' || event.key === ' ') {
        event.preventDefault();
        this.toggleLibrary();
      }
    });
    e.libraryFilter.addEventListener('change', () => {
      this.libraryFilter = e.libraryFilter.value;
      this.drawLibraryList();
    });

    e.stretchSlider.addEventListener('input', () => this.changeStretch());

    e.fileButtons.loadScl.addEventListener('click', () => this.loadScala());
    e.fileButtons.loadKbm.addEventListener('click', () => this.loadKeyboardMap());
    e.fileButtons.saveScl.addEventListener('click', () =>
      this.runFileAction('saveScalaFile', '[TuningPanel] Save SCL failed:'),
    );
    e.fileButtons.saveKbm.addEventListener('click', () =>
      this.runFileAction('saveKBMFile', '[TuningPanel] Save KBM failed:'),
    );
    e.fileButtons.exportHtml.addEventListener('click', () =>
      this.runFileAction('exportTuningHTML', '[TuningPanel] Export HTML failed:'),
    );
    // Any next action in the panel takes a file message away.
    e.panel.addEventListener('pointerdown', () => this.clearFileMessage(), true);
    e.panel.addEventListener('keydown', () => this.clearFileMessage(), true);

    e.generatorHeader.addEventListener('click', () => e.generator.classList.toggle('open'));
    e.generatorHeader.addEventListener('keydown', (event) => {
      if (event.key === 'Enter' || event.key === ' ') {
        event.preventDefault();
        e.generator.classList.toggle('open');
      }
    });
    e.generatorType.addEventListener('change', () => {
      this.generatorType = e.generatorType.value;
      this.buildGeneratorInputs();
    });
    e.generateButton.addEventListener('click', () => this.generate());
  }

  // ---------------------------------------------------------------------------------------------
  // Interval list

  buildIntervalList() {
    const e = this.elements;
    const count = this.noteCount;
    e.intervalHeader.textContent = 'Intervals (' + count + ' notes)';
    e.intervalHeader.title = e.intervalHeader.textContent;
    this.fitIntervalHeader();
    e.tonicName.textContent = NOTE_NAMES[this.tonic];

    const rows = [];
    this.intervals.forEach((cents, index) => {
      const isPeriod = index === this.intervals.length - 1 && index > 0;
      // Degree 0 is always 0 cents in the engine, so it is shown but not offered for editing.
      const readOnly = isPeriod || index === 0;
      const row = el('div', 'tp-interval-row');
      if (isPeriod) row.classList.add('tp-period-row');
      const input = el('input', 'tp-interval-input');
      input.type = 'text';
      input.inputMode = 'decimal';
      input.value = cents.toFixed(1);
      input.readOnly = readOnly;
      input.dataset.index = String(index);
      input.setAttribute('aria-label', 'Degree ' + index + ' in cents');
      if (readOnly) input.tabIndex = -1;
      else this.attachIntervalHandlers(input, index);
      row.append(
        el('span', 'tp-degree-label', this.degreeLabel(index)),
        input,
        el('span', 'tp-interval-unit', 'c'),
      );
      rows.push(row);
    });
    e.intervalRows.replaceChildren(...rows);
  }

  // The header is 10 px unless that is too wide for the list in the page's face; then the
  // largest of a few smaller sizes that fits (the smallest, shortened, when none does). Needs
  // the list's width, so it is done again when the panel is shown.
  fitIntervalHeader() {
    const header = this.elements.intervalHeader;
    const style = getComputedStyle(header);
    const room = header.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight);
    if (!(room > 0)) return;
    const text = header.textContent.toUpperCase();
    const spacing = parseFloat(style.letterSpacing) || 0;
    const fits = (size) =>
      textWidth(text, 'bold ' + size + 'px ' + style.fontFamily) + spacing * text.length <= room;
    const size = INTERVAL_HEADER_SIZES.find(fits) ?? INTERVAL_HEADER_SIZES[INTERVAL_HEADER_SIZES.length - 1];
    header.style.fontSize = size + 'px';
  }

  relabelIntervalList() {
    this.elements.tonicName.textContent = NOTE_NAMES[this.tonic];
    if (this.noteCount !== 12) return;
    this.elements.intervalRows.querySelectorAll('.tp-degree-label').forEach((label, index) => {
      label.textContent = this.degreeLabel(index);
    });
  }

  attachIntervalHandlers(input, index) {
    input.addEventListener('keydown', (event) => {
      if (event.key === 'Enter') {
        event.preventDefault();
        input.blur();
      }
    });
    input.addEventListener('change', () => this.commitInterval(input, index));
  }

  async commitInterval(input, index) {
    const cents = parseFloat(input.value);
    const stored = this.intervals[index];
    if (!Number.isFinite(cents)) {
      input.value = stored.toFixed(2);
      return;
    }
    try {
      const answer = await this.callNative('setSingleInterval', index, cents);
      if (answer !== true) throw new Error('the interval was not accepted: ' + String(answer));
      this.intervals[index] = cents;
      // The field may still be rebuilt by a refresh in the meantime; only touch it if not.
      if (input.isConnected) input.value = cents.toFixed(1);
      this.drawView();
    } catch (error) {
      console.error('[TuningPanel] Failed to set interval:', error);
      if (input.isConnected) input.value = stored.toFixed(1);
    }
  }

  async changeTonic(step) {
    const previous = this.tonic;
    this.tonic = (this.tonic + step) % 12;
    try {
      await this.callNative('setTonicNote', this.tonic);
      this.updateSoundingDegrees();
      // Only a 12-note scale names its degrees by key, so only then do the labels change;
      // the rows themselves stay (a large scale's list is not built again). The rotation
      // table marks the tonic's mode.
      this.relabelIntervalList();
      if (this.noteCount === 12 || this.currentVizMode === 'rotation') this.drawView();
    } catch (error) {
      this.tonic = previous;
      console.error('[TuningPanel] Failed to set tonic:', error);
    }
  }

  // ---------------------------------------------------------------------------------------------
  // Views

  showView(mode) {
    this.currentVizMode = mode;
    for (const [buttonMode, button] of Object.entries(this.elements.viewButtons))
      button.classList.toggle('active', buttonMode === mode);
    this.drawView();
  }

  drawView() {
    const area = this.elements.viewArea;
    area.dataset.view = this.currentVizMode;
    this.circleSpokes = [];
    this.circleDots = [];
    this.circleOverlay = null;
    this.colouredSounding = new Set();
    this.grid = null;
    this.drawnWidth = area.clientWidth;
    switch (this.currentVizMode) {
      case 'polar':
        area.replaceChildren(this.buildPolar());
        break;
      case 'matrix':
        area.replaceChildren(this.buildMatrix());
        break;
      case 'truekeys':
        area.replaceChildren(this.buildTrueKeys());
        break;
      case 'rotation':
        area.replaceChildren(this.buildRotation());
        break;
      default:
        area.replaceChildren(...this.buildCircle());
        break;
    }
  }

  buildCircle() {
    const size = 320;
    const centre = size / 2;
    const svg = svgEl('svg', { viewBox: `0 0 ${size} ${size}`, class: 'tp-circle' });
    svg.append(
      svgEl('circle', {
        cx: centre,
        cy: centre,
        r: 150,
        fill: 'none',
        stroke: '#8B7355',
        'stroke-width': 1.5,
      }),
    );
    svg.append(
      svgEl('circle', {
        cx: centre,
        cy: centre,
        r: 125,
        fill: 'rgba(235, 217, 199, 0.3)',
        stroke: '#8B7355',
        'stroke-width': 0.5,
      }),
    );

    const labelFont = CIRCLE_LABEL_SIZE + 'px ' + getComputedStyle(this.elements.viewArea).fontFamily;
    const labelBoxes = [];
    // Beyond a few hundred degrees the spokes merge into a disc anyway: they are drawn as
    // one path, and a sounding degree gets its own spoke and dot above it.
    const dense = this.noteCount > CIRCLE_DENSE_COUNT;
    this.circlePoints = [];
    let spokePath = '';
    let dotPath = '';
    for (let degree = 0; degree < this.noteCount; ++degree) {
      const angle = this.angleOf(this.intervals[degree]);
      const x = centre + 125 * Math.cos(angle);
      const y = centre + 125 * Math.sin(angle);
      if (dense) {
        this.circlePoints.push({ x, y });
        spokePath += `M${centre} ${centre}L${x.toFixed(2)} ${y.toFixed(2)}`;
        dotPath += `M${(x + 5).toFixed(2)} ${y.toFixed(2)}a5 5 0 1 0 -10 0a5 5 0 1 0 10 0`;
      } else {
        const spoke = svgEl('line', { x1: centre, y1: centre, x2: x, y2: y, class: 'tp-spoke' });
        const dot = svgEl('circle', { cx: x, cy: y, class: 'tp-dot' });
        spoke.dataset.degree = String(degree);
        dot.dataset.degree = String(degree);
        svg.append(spoke, dot);
        this.circleSpokes.push(spoke);
        this.circleDots.push(dot);
        this.colourDegree(degree, this.activeScaleDegrees.has(degree));
      }
      const text = this.degreeLabel(degree);
      labelBoxes.push({
        degree,
        text,
        x: centre + 141 * Math.cos(angle),
        y: centre + 141 * Math.sin(angle),
        width: textWidth(text, labelFont),
      });
    }

    this.circleOverlay = null;
    if (dense) {
      svg.append(
        svgEl('path', { d: spokePath, stroke: '#5C4033', 'stroke-width': 1.5, fill: 'none' }),
        svgEl('path', { d: dotPath, fill: '#8B7355' }),
      );
      this.circleOverlay = svgEl('g', { class: 'tp-sounding-degrees' });
      svg.append(this.circleOverlay);
    }

    const labels = [];
    for (const box of placeCircleLabels(labelBoxes)) {
      const label = svgEl('text', {
        x: box.x,
        y: box.y,
        'text-anchor': 'middle',
        'dominant-baseline': 'central',
        'font-size': CIRCLE_LABEL_SIZE,
        fill: '#5C4033',
        class: 'tp-circle-label',
      });
      label.textContent = box.text;
      label.dataset.degree = String(box.degree);
      labels.push(label);
    }
    // Above the spokes and dots, so that no dot covers a label.
    svg.append(...labels);
    svg.append(svgEl('circle', { cx: centre, cy: centre, r: 5, fill: '#3C2F2F' }));
    this.colouredSounding = new Set([...this.activeScaleDegrees].filter((d) => d < this.circleSpokes.length));
    if (dense) this.recolourCircle();

    return [el('div', 'tp-view-caption', 'Scale Intervals'), svg];
  }

  // Recolours the spokes and dots whose state changed since they were last coloured (a large
  // scale's circle is not walked whole on every note).
  recolourCircle() {
    if (this.circleOverlay) {
      const marks = [];
      const centre = 160;
      for (const degree of this.activeScaleDegrees) {
        const point = this.circlePoints[degree];
        if (!point) continue;
        const spoke = svgEl('line', {
          x1: centre,
          y1: centre,
          x2: point.x,
          y2: point.y,
          class: 'tp-spoke sounding',
        });
        const dot = svgEl('circle', { cx: point.x, cy: point.y, class: 'tp-dot sounding' });
        spoke.dataset.degree = String(degree);
        dot.dataset.degree = String(degree);
        marks.push(spoke, dot);
      }
      this.circleOverlay.replaceChildren(...marks);
      for (let k = 0; k < marks.length; k += 2) {
        marks[k].setAttribute('stroke', SOUNDING_COLOUR);
        marks[k].setAttribute('stroke-width', '2.5');
        marks[k + 1].setAttribute('fill', SOUNDING_COLOUR);
        marks[k + 1].setAttribute('r', '6');
      }
      return;
    }
    const changed = new Set([...this.colouredSounding].filter((d) => !this.activeScaleDegrees.has(d)));
    for (const degree of this.activeScaleDegrees) if (!this.colouredSounding.has(degree)) changed.add(degree);
    for (const degree of changed)
      if (degree < this.circleSpokes.length) this.colourDegree(degree, this.activeScaleDegrees.has(degree));
    this.colouredSounding = new Set([...this.activeScaleDegrees].filter((d) => d < this.circleSpokes.length));
  }

  colourDegree(degree, sounding) {
    const spoke = this.circleSpokes[degree];
    const dot = this.circleDots[degree];
    spoke.setAttribute('stroke', sounding ? SOUNDING_COLOUR : '#5C4033');
    spoke.setAttribute('stroke-width', sounding ? '2.5' : '1.5');
    dot.setAttribute('fill', sounding ? SOUNDING_COLOUR : '#8B7355');
    dot.setAttribute('r', sounding ? '6' : '5');
    spoke.classList.toggle('sounding', sounding);
    dot.classList.toggle('sounding', sounding);
  }

  buildPolar() {
    const canvas = el('canvas', 'tp-polar');
    canvas.width = 300;
    canvas.height = 300;
    const context = canvas.getContext('2d');
    if (!context) return canvas;
    const centre = 150;
    const radius = 140;
    context.clearRect(0, 0, 300, 300);
    context.strokeStyle = '#d4c9b5';
    context.lineWidth = 0.5;
    for (const r of [35, 70, 105, 140]) {
      context.beginPath();
      context.arc(centre, centre, r, 0, 2 * Math.PI);
      context.stroke();
    }
    context.fillStyle = '#8B7355';
    // A degree lies (cents / period) of the way out. Degrees below the unison or beyond the
    // period (a scale may hold them) would fall off the canvas: then the spiral is drawn
    // smaller, so the farthest degree lies on the outer circle.
    let farthest = 1;
    for (let degree = 0; degree < this.noteCount; ++degree)
      farthest = Math.max(farthest, Math.abs(this.intervals[degree] / this.period));
    for (let degree = 0; degree < this.noteCount; ++degree) {
      const cents = this.intervals[degree];
      const angle = this.angleOf(cents);
      const distance = (Math.abs(cents / this.period) / farthest) * radius;
      context.beginPath();
      context.arc(
        centre + distance * Math.cos(angle),
        centre + distance * Math.sin(angle),
        4,
        0,
        2 * Math.PI,
      );
      context.fill();
    }
    return canvas;
  }

  // The cents from degree `from` up to degree `to`, folded into one period: a difference below
  // 0 goes up by the period. A scale whose degrees lie below the unison or beyond the period
  // (or whose period is below the unison) can give differences that one period does not
  // bring into 0..period; those are folded by whole periods.
  centsBetween(from, to) {
    const difference = this.intervals[to] - this.intervals[from];
    const span = Math.abs(this.period);
    if (difference >= 0 && difference <= span) return difference;
    if (difference < 0 && difference + span >= 0) return difference + span;
    return positiveModulo(difference, span);
  }

  // The tables' cents with one decimal, or with none when every degree and the period are
  // whole cents (equal divisions of 1200, say), whose decimals would only widen the columns,
  // or when only whole cents let the table fit the view.
  gridDecimalChoices() {
    const whole = (value) => Math.abs(value - Math.round(value)) < 0.005;
    return this.intervals.slice(0, this.noteCount).every(whole) && whole(this.period) ? [0] : [1, 0];
  }

  buildMatrix() {
    return this.buildGrid({
      className: 'tp-matrix',
      corner: '',
      rowLabel: (i) => this.degreeLabel(i),
      cellValue: (i, j) => this.centsBetween(i, j),
      markedRow: -1,
    });
  }

  buildTrueKeys() {
    const box = el('div', 'tp-truekeys');
    const pairs = [];
    const length = Math.min(this.heldNotesMidi.length, this.heldNotesFreqs.length);
    for (let k = 0; k < length; ++k) {
      const note = this.heldNotesMidi[k];
      const freq = this.heldNotesFreqs[k];
      if (Number.isInteger(note) && Number.isFinite(freq) && freq > 0) pairs.push({ note, freq });
    }
    if (pairs.length < 2) {
      box.append(el('div', 'tp-truekeys-hint', 'Hold 2+ notes to see intervals'));
      return box;
    }
    pairs.sort((a, b) => a.note - b.note);

    const addRow = (lowerText, upperText, cents, isTotal) => {
      const row = el('div', 'tp-truekeys-row' + (isTotal ? ' tp-truekeys-total' : ''));
      const notes = el('span', 'tp-truekeys-notes');
      if (isTotal) {
        notes.append(el('b', null, 'Total span'));
      } else {
        notes.append(
          el('span', 'tp-truekeys-note', lowerText),
          el('span', 'tp-truekeys-arrow', ' → '),
          el('span', 'tp-truekeys-note', upperText),
        );
        const name = intervalName(cents);
        if (name) notes.append(el('span', 'tp-truekeys-name', ' (' + name + ')'));
      }
      row.append(notes, el('span', 'tp-truekeys-cents', cents.toFixed(1) + '¢'));
      box.append(row);
    };

    for (let k = 0; k + 1 < pairs.length; ++k) {
      const lower = pairs[k];
      const upper = pairs[k + 1];
      addRow(
        noteNameWithOctave(lower.note),
        noteNameWithOctave(upper.note),
        1200 * Math.log2(upper.freq / lower.freq),
        false,
      );
    }
    if (pairs.length >= 3)
      addRow(null, null, 1200 * Math.log2(pairs[pairs.length - 1].freq / pairs[0].freq), true);
    return box;
  }

  // One row per mode m, the scale heard from its degree m. With a keyboard map the tonic picks
  // the mode the keys play (the engine starts it at degree tonic mod count), so that row is
  // marked; the rows are named by the mode's degree (for 12-note scales by the note name of
  // that degree over C), which holds whatever map is loaded.
  buildRotation() {
    const count = this.noteCount;
    return this.buildGrid({
      className: 'tp-rotation',
      corner: 'Mode',
      rowLabel: (m) => (count === 12 ? NOTE_NAMES[m % 12] : String(m)),
      cellValue: (m, i) => this.centsBetween(m, (m + i) % count),
      // The engine starts the mode at degree (tonic mod count).
      markedRow: positiveModulo(this.tonic, count),
    });
  }

  buildGrid(options) {
    const count = this.noteCount;
    if (count <= 0) return el('div', 'tp-grid-empty');
    // Every cell lies within 0..period (centsBetween folds it there), so the period's text
    // is the widest a cell can be.
    const widest = [0, Math.abs(this.period)];
    const rowLabels = Array.from({ length: count }, (_, i) => options.rowLabel(i));
    const columnLabels = Array.from({ length: count }, (_, j) => this.degreeLabel(j));
    const grid = new CentsGrid({
      ...options,
      count,
      widestValues: widest,
      decimalChoices: this.gridDecimalChoices(),
      rowLabels,
      columnLabels,
      availableWidth: this.elements.viewArea.clientWidth,
      fontFamily: getComputedStyle(this.elements.viewArea).fontFamily,
    });
    this.grid = grid;
    return grid.element;
  }

  // ---------------------------------------------------------------------------------------------
  // Octave stretch

  async changeStretch() {
    const value = parseFloat(this.elements.stretchSlider.value);
    this.elements.stretchValue.textContent = value.toFixed(2);
    try {
      await this.callNative('setOctaveStretch', value);
    } catch (error) {
      console.error('[TuningPanel] Set octave stretch failed:', error);
    }
  }

  // ---------------------------------------------------------------------------------------------
  // Library

  async toggleLibrary() {
    const box = this.elements.library;
    const opening = !box.classList.contains('open');
    box.classList.toggle('open', opening);
    if (!opening || this.embeddedTunings.length > 0) return;
    try {
      const text = await this.callNative('getEmbeddedTuningList');
      if (typeof text !== 'string') throw new Error('library list is not a text: ' + String(text));
      const list = JSON.parse(text);
      if (!Array.isArray(list)) throw new Error('library list is not a list: ' + text);
      this.embeddedTunings = list.filter((entry) => entry !== null && typeof entry === 'object');
      this.drawLibraryList();
    } catch (error) {
      console.error('[TuningPanel] Failed to load embedded tunings:', error);
    }
  }

  drawLibraryList() {
    const items = [];
    for (const entry of this.embeddedTunings) {
      if (this.libraryFilter !== 'all' && entry.category !== this.libraryFilter) continue;
      const item = el('div', 'tp-library-item');
      item.setAttribute('role', 'button');
      item.tabIndex = 0;
      item.dataset.id = String(entry.id);
      const name = el('div', 'tp-library-name', String(entry.name));
      name.title = name.textContent; // a long name is shortened on its line
      item.append(name, el('div', 'tp-library-count', String(entry.noteCount) + ' notes'));
      item.addEventListener('click', () => this.loadLibraryEntry(entry.id));
      item.addEventListener('keydown', (event) => {
        if (event.key === 'Enter') {
          event.preventDefault();
          this.loadLibraryEntry(entry.id);
        }
      });
      items.push(item);
    }
    this.elements.libraryList.replaceChildren(...items);
  }

  async loadLibraryEntry(id) {
    try {
      const loaded = await this.callNative('loadEmbeddedTuning', String(id));
      if (loaded === true) await this.refreshState();
    } catch (error) {
      console.error('[TuningPanel] Failed to load embedded tuning:', error);
    }
  }

  // ---------------------------------------------------------------------------------------------
  // Generators

  buildGeneratorInputs() {
    const rows = [];
    this.generatorFields = {};
    for (const field of GENERATOR_FIELDS[this.generatorType]) {
      const row = el('label', 'tp-generator-row');
      const input = el('input', 'tp-generator-input');
      input.type = 'number';
      input.min = String(field.min);
      input.max = String(field.max);
      input.step = String(field.step);
      input.value = String(field.value);
      input.dataset.key = field.key;
      row.append(el('span', 'tp-generator-label', field.label), input);
      this.generatorFields[field.key] = { input, label: field.label };
      rows.push(row);
    }
    this.elements.generatorInputs.replaceChildren(...rows);
  }

  // A field's number; a field that holds no finite number stops the generation, so that nothing
  // half-formed (a NaN name, a null argument) reaches the engine.
  readGeneratorField(key, whole) {
    const { input, label } = this.generatorFields[key];
    const value = input.value.trim() === '' ? NaN : Number(input.value);
    if (!Number.isFinite(value)) throw new Error('"' + label + '" holds no number');
    return whole ? Math.trunc(value) : value;
  }

  async generate() {
    try {
      let answer;
      let name;
      if (this.generatorType === 'edo') {
        const divisions = this.readGeneratorField('divisions', true);
        const period = this.readGeneratorField('period', false);
        answer = await this.callNative('generateEDO', divisions, period);
        name = divisions + '-EDO';
        if (Math.abs(period - 1200) > 0.1) name += ' (' + period.toFixed(0) + 'c)';
      } else if (this.generatorType === 'harmonic') {
        const start = this.readGeneratorField('start', true);
        const end = this.readGeneratorField('end', true);
        answer = await this.callNative('generateHarmonicSeries', start, end);
        name = 'Harmonics ' + start + '-' + end;
      } else {
        const generator = this.readGeneratorField('generator', false);
        const period = this.readGeneratorField('period', false);
        const notes = this.readGeneratorField('notes', true);
        answer = await this.callNative('generateRank2', generator, period, notes);
        name = 'Rank-2 (' + generator.toFixed(1) + 'c, ' + notes + ' notes)';
      }
      parseIntervalList(answer);
      const applied = await this.callNative('applyGeneratedScale', answer, name);
      if (applied === true) await this.refreshState();
    } catch (error) {
      console.error('[TuningPanel] Generate failed:', error);
    }
  }

  // ---------------------------------------------------------------------------------------------
  // Files

  // The answer of a file function when the chosen file could not be read or written: an object
  // whose "error" names the file and the reason. Anything else is success or a cancel.
  static failureMessage(answer) {
    if (answer === null || typeof answer !== 'object' || typeof answer.error !== 'string') return null;
    return answer.error;
  }

  // Shows a file action's failure as plain text; it goes by itself or on the next action.
  showFileMessage(text) {
    const box = this.elements.fileMessage;
    box.textContent = text;
    box.title = text;
    box.hidden = false;
    clearTimeout(this.fileMessageTimer);
    this.fileMessageTimer = setTimeout(() => this.clearFileMessage(), FILE_MESSAGE_MS);
  }

  clearFileMessage() {
    const box = this.elements.fileMessage;
    if (!box || box.hidden) return;
    clearTimeout(this.fileMessageTimer);
    box.hidden = true;
    box.textContent = '';
    box.title = '';
  }

  // Calls a file function and shows its failure, if any; answers the function's answer.
  async callFileFunction(functionName) {
    this.clearFileMessage();
    const answer = await this.callNative(functionName);
    const message = TuningPanel.failureMessage(answer);
    if (message !== null) this.showFileMessage(message);
    return answer;
  }

  async loadScala() {
    try {
      const name = await this.callFileFunction('loadScalaFile');
      if (typeof name === 'string' && name.length > 0) await this.refreshState();
    } catch (error) {
      console.error('[TuningPanel] Load SCL failed:', error);
    }
  }

  // A keyboard map moves the scale's degrees to other keys, so the panel reads the tuning
  // again (the map with it) once one was read.
  async loadKeyboardMap() {
    try {
      const loaded = await this.callFileFunction('loadKBMFile');
      if (loaded === true) await this.refreshState();
    } catch (error) {
      console.error('[TuningPanel] Load KBM failed:', error);
    }
  }

  async runFileAction(functionName, failureMessage) {
    try {
      await this.callFileFunction(functionName);
    } catch (error) {
      console.error(failureMessage, error);
    }
  }
}

export default TuningPanel;
