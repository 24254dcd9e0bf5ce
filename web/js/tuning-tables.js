// The tuning panel's tables: the matrix of cents between degrees, the rotation table of modes
// (both a CentsGrid that draws only the cells in view) and the true-keys list of the intervals
// between held notes, from the frequencies the engine reports.

import { NOTE_NAMES, GRID_FIGURES, el, positiveModulo, textWidth } from './tuning-shared.js';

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
const GRID_CELL_PADDING = 1; // px each side of a cell's text
const GRID_MAX_BODY_HEIGHT = 300; // px of rows shown before the table scrolls
const GRID_SPARE_CELLS = 2; // cells drawn beyond the visible ones on each side

const gridCellHeight = (fontSize) => Math.ceil(fontSize * 1.3) + 4;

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

// The tables read the scale through the panel's scale facts: { intervals, noteCount, period,
// tonic, degreeLabel(index) }.

// The cents from degree `from` up to degree `to`, folded into one period: a difference below
// 0 goes up by the period. A scale whose degrees lie below the unison or beyond the period
// (or whose period is below the unison) can give differences that one period does not
// bring into 0..period; those are folded by whole periods.
function centsBetween(scale, from, to) {
  const difference = scale.intervals[to] - scale.intervals[from];
  const span = Math.abs(scale.period);
  if (difference >= 0 && difference <= span) return difference;
  if (difference < 0 && difference + span >= 0) return difference + span;
  return positiveModulo(difference, span);
}

// The tables' cents with one decimal, or with none when every degree and the period are
// whole cents (equal divisions of 1200, say), whose decimals would only widen the columns,
// or when only whole cents let the table fit the view.
function gridDecimalChoices(scale) {
  const whole = (value) => Math.abs(value - Math.round(value)) < 0.005;
  return scale.intervals.slice(0, scale.noteCount).every(whole) && whole(scale.period) ? [0] : [1, 0];
}

// A degree-by-degree table sized to the view area; answers the CentsGrid, or null for an empty
// scale (its element is then a placeholder).
function buildScaleGrid(scale, viewArea, options) {
  const count = scale.noteCount;
  if (count <= 0) return { grid: null, element: el('div', 'tp-grid-empty') };
  // Every cell lies within 0..period (centsBetween folds it there), so the period's text
  // is the widest a cell can be.
  const widest = [0, Math.abs(scale.period)];
  const rowLabels = Array.from({ length: count }, (_, i) => options.rowLabel(i));
  const columnLabels = Array.from({ length: count }, (_, j) => scale.degreeLabel(j));
  const grid = new CentsGrid({
    ...options,
    count,
    widestValues: widest,
    decimalChoices: gridDecimalChoices(scale),
    rowLabels,
    columnLabels,
    availableWidth: viewArea.clientWidth,
    fontFamily: getComputedStyle(viewArea).fontFamily,
  });
  return { grid, element: grid.element };
}

// The cents from every degree (rows) to every degree (columns).
export function buildMatrix(scale, viewArea) {
  return buildScaleGrid(scale, viewArea, {
    className: 'tp-matrix',
    corner: '',
    rowLabel: (i) => scale.degreeLabel(i),
    cellValue: (i, j) => centsBetween(scale, i, j),
    markedRow: -1,
  });
}

// One row per mode m, the scale heard from its degree m. With a keyboard map the tonic picks
// the mode the keys play (the engine starts it at degree tonic mod count), so that row is
// marked; the rows are named by the mode's degree (for 12-note scales by the note name of
// that degree over C), which holds whatever map is loaded.
export function buildRotation(scale, viewArea) {
  const count = scale.noteCount;
  return buildScaleGrid(scale, viewArea, {
    className: 'tp-rotation',
    corner: 'Mode',
    rowLabel: (m) => (count === 12 ? NOTE_NAMES[m % 12] : String(m)),
    cellValue: (m, i) => centsBetween(scale, m, (m + i) % count),
    // The engine starts the mode at degree (tonic mod count).
    markedRow: positiveModulo(scale.tonic, count),
  });
}

// The intervals between neighbouring held notes (and the whole span from three notes on), from
// the tuned frequencies the editor reports with the notes.
export function buildTrueKeys(heldNotes, heldFrequencies) {
  const box = el('div', 'tp-truekeys');
  const pairs = [];
  const length = Math.min(heldNotes.length, heldFrequencies.length);
  for (let k = 0; k < length; ++k) {
    const note = heldNotes[k];
    const freq = heldFrequencies[k];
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
