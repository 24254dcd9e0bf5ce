// The tuning panel's scale generators: equal divisions of a period, a stretch of the harmonic
// series and rank-2 scales. Each has its own fields; generating asks the engine for the scale,
// names it and applies it.

import { el, parseIntervalList } from './tuning-shared.js';

export const GENERATOR_TYPES = [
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

export class ScaleGenerators {
  // inputsBox: the element that holds the chosen generator's fields; callNative(name, ...args)
  // calls a native function; tuningChanged() reads the engine's tuning again once a scale is applied.
  constructor({ inputsBox, callNative, tuningChanged }) {
    this.inputsBox = inputsBox;
    this.callNative = callNative;
    this.tuningChanged = tuningChanged;
    this.type = 'edo';
    this.fields = {};
  }

  // Shows the fields of a generator type ('edo', 'harmonic' or 'rank2') at their starting values.
  choose(type) {
    this.type = type;
    const rows = [];
    this.fields = {};
    for (const field of GENERATOR_FIELDS[type]) {
      const row = el('label', 'tp-generator-row');
      const input = el('input', 'tp-generator-input');
      input.type = 'number';
      input.min = String(field.min);
      input.max = String(field.max);
      input.step = String(field.step);
      input.value = String(field.value);
      input.dataset.key = field.key;
      row.append(el('span', 'tp-generator-label', field.label), input);
      this.fields[field.key] = { input, label: field.label };
      rows.push(row);
    }
    this.inputsBox.replaceChildren(...rows);
  }

  // A field's number; a field that holds no finite number stops the generation, so that nothing
  // half-formed (a NaN name, a null argument) reaches the engine.
  readField(key, whole) {
    const { input, label } = this.fields[key];
    const value = input.value.trim() === '' ? NaN : Number(input.value);
    if (!Number.isFinite(value)) throw new Error('"' + label + '" holds no number');
    return whole ? Math.trunc(value) : value;
  }

  async generate() {
    try {
      let answer;
      let name;
      if (this.type === 'edo') {
        const divisions = this.readField('divisions', true);
        const period = this.readField('period', false);
        answer = await this.callNative('generateEDO', divisions, period);
        name = divisions + '-EDO';
        if (Math.abs(period - 1200) > 0.1) name += ' (' + period.toFixed(0) + 'c)';
      } else if (this.type === 'harmonic') {
        const start = this.readField('start', true);
        const end = this.readField('end', true);
        answer = await this.callNative('generateHarmonicSeries', start, end);
        name = 'Harmonics ' + start + '-' + end;
      } else {
        const generator = this.readField('generator', false);
        const period = this.readField('period', false);
        const notes = this.readField('notes', true);
        answer = await this.callNative('generateRank2', generator, period, notes);
        name = 'Rank-2 (' + generator.toFixed(1) + 'c, ' + notes + ' notes)';
      }
      parseIntervalList(answer);
      const applied = await this.callNative('applyGeneratedScale', answer, name);
      if (applied === true) await this.tuningChanged();
    } catch (error) {
      console.error('[TuningPanel] Generate failed:', error);
    }
  }
}
