// The Tuning tab: shows and edits the tuning engine's scale, draws it in five views, marks the
// sounding degrees, browses the built-in library, runs the scale generators, sets the reference
// pitch and octave stretch, and loads, saves and exports tuning files.
//
// This module holds the panel's state, its layout and the scale facts the views share; the views
// are drawn by tuning-drawing.js (circle, polar) and tuning-tables.js (matrix, rotation, true
// keys), the file actions live in tuning-files.js and the generators in tuning-generators.js.
//
// Everything the panel changes goes through the editor's native functions; it binds no parameter.
// Texts that come from outside (scale names, library records) only ever enter the page through
// textContent or created nodes.

import { Knob } from './knob.js';
import { PitchCircle, drawPolar } from './tuning-drawing.js';
import { TuningFiles } from './tuning-files.js';
import { GENERATOR_TYPES, ScaleGenerators } from './tuning-generators.js';
import {
  NOTE_NAMES,
  el,
  forgetTextWidths,
  parseIntervalList,
  parseKeyboardMap,
  positiveModulo,
  textWidth,
} from './tuning-shared.js';
import { buildMatrix, buildRotation, buildTrueKeys } from './tuning-tables.js';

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

const KNOB_MIN_HZ = 400;
const KNOB_MAX_HZ = 480;
const KNOB_HZ_PER_PIXEL = 0.5;
const KNOB_HZ_PER_WHEEL_STEP = 1;

const INTERVAL_HEADER_SIZES = [10, 9.5, 9, 8.5, 8]; // px, largest first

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
    this.heldNotesMidi = [];
    this.heldNotesFreqs = [];
    // The notes reported as held (note on / note off); the sounding degrees follow from them,
    // the tonic and the scale, so they stay right when a note of the same degree in another
    // octave is released, or when the tonic or the scale changes while notes are held.
    this.soundingNotes = new Set();
    this.activeScaleDegrees = new Set();
    this.circle = null; // the pitch circle while the circle view is shown
    this.grid = null; // the table while the matrix or rotation view is shown
    this.masterTuneHz = 440;

    this.elements = {};
    this.libraryLoaded = false;
    this.rereading = false;
    this.rereadPending = false;
    // The engine's keyboard map while one is active ({ size, firstNote, lastNote,
    // middleNote, degrees }), else null.
    this.keyboardMap = null;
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
    if (this.currentVizMode === 'circle' && this.circle) this.circle.recolour(this.activeScaleDegrees);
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

    this.files = new TuningFiles({
      messageBox: e.fileMessage,
      callNative: (name, ...args) => this.callNative(name, ...args),
      tuningChanged: () => this.refreshState(),
    });
    this.generators = new ScaleGenerators({
      inputsBox: e.generatorInputs,
      callNative: (name, ...args) => this.callNative(name, ...args),
      tuningChanged: () => this.refreshState(),
    });
    this.generators.choose(e.generatorType.value);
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
        forgetTextWidths();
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

    e.fileButtons.loadScl.addEventListener('click', () => this.files.loadScala());
    e.fileButtons.loadKbm.addEventListener('click', () => this.files.loadKeyboardMap());
    e.fileButtons.saveScl.addEventListener('click', () =>
      this.files.run('saveScalaFile', '[TuningPanel] Save SCL failed:'),
    );
    e.fileButtons.saveKbm.addEventListener('click', () =>
      this.files.run('saveKBMFile', '[TuningPanel] Save KBM failed:'),
    );
    e.fileButtons.exportHtml.addEventListener('click', () =>
      this.files.run('exportTuningHTML', '[TuningPanel] Export HTML failed:'),
    );
    // Any next action in the panel takes a file message away.
    e.panel.addEventListener('pointerdown', () => this.files.clearMessage(), true);
    e.panel.addEventListener('keydown', () => this.files.clearMessage(), true);

    e.generatorHeader.addEventListener('click', () => e.generator.classList.toggle('open'));
    e.generatorHeader.addEventListener('keydown', (event) => {
      if (event.key === 'Enter' || event.key === ' ') {
        event.preventDefault();
        e.generator.classList.toggle('open');
      }
    });
    e.generatorType.addEventListener('change', () => this.generators.choose(e.generatorType.value));
    e.generateButton.addEventListener('click', () => this.generators.generate());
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
    this.circle = null;
    this.grid = null;
    this.drawnWidth = area.clientWidth;
    const showTable = ({ grid, element }) => {
      this.grid = grid;
      area.replaceChildren(element);
    };
    switch (this.currentVizMode) {
      case 'polar':
        area.replaceChildren(drawPolar(this));
        break;
      case 'matrix':
        showTable(buildMatrix(this, area));
        break;
      case 'truekeys':
        area.replaceChildren(buildTrueKeys(this.heldNotesMidi, this.heldNotesFreqs));
        break;
      case 'rotation':
        showTable(buildRotation(this, area));
        break;
      default:
        this.circle = new PitchCircle(this);
        area.replaceChildren(
          ...this.circle.build(getComputedStyle(area).fontFamily, this.activeScaleDegrees),
        );
        break;
    }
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
}

export default TuningPanel;
