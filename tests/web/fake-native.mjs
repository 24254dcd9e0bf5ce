// A stand-in for the editor's native side, speaking JUCE's page-side protocol exactly as
// JUCE's index.js expects it:
//  - before any page script runs, window.__JUCE__ holds postMessage and the initialisation
//    data (__juce__functions, __juce__sliders, __juce__toggles, __juce__comboBoxes,
//    __juce__platform, __juce__registeredGlobalEventIds), followed by JUCE's low-level
//    integration script (the same code as check_native_interop.js);
//  - the page posts JSON texts {eventId, payload}; "__juce__invoke" calls a native function
//    ({name, params, resultId}), answered with "__juce__complete" ({promiseId, result});
//  - relay events "__juce__slider<name>", "__juce__toggle<name>", "__juce__comboBox<name>"
//    carry requestInitialUpdate, valueChanged, sliderDragStarted and sliderDragEnded; the
//    native side answers as JUCE's parameter attachments do (propertiesChanged, then
//    valueChanged with the parameter's value; an echo after each change the page makes);
//  - everything the native side sends goes through
//    window.__JUCE__.backend.emitByBackend(eventId, jsonText), as JUCE's evaluateJavascript does.
//
// The model behind it: the 65 parameters with JUCE's range arithmetic in single precision,
// the preset manager's listing, loading and stepping, a small tuning engine, the held-note
// mask and the sounding notes of the on-screen keyboard, and the page feed timer's scripts.

import { PARAMETERS, RELAY_OPTIONS_ORDER, NATIVE_FUNCTIONS, FACTORY_PRESETS, relayKind } from './params.mjs';

const f32 = Math.fround;

// ---------------------------------------------------------------------------------------------
// JUCE's parameter arithmetic.

function rangeOf(p) {
  if (p.kind === 'bool') return [0, 1, 1, 1];
  if (p.kind === 'choice') return [0, p.choices.length - 1, 1, 1];
  return p.range;
}

function snapToLegal(range, plain) {
  const [start, end, interval] = range;
  let v = plain;
  if (interval > 0) v = start + interval * Math.floor((v - start) / interval + 0.5);
  return Math.min(end, Math.max(start, v));
}

function convertFrom0to1(range, n) {
  const [start, end, , skew] = range;
  const p = Math.min(1, Math.max(0, n));
  const proportion = skew !== 1 && p > 0 ? Math.exp(Math.log(p) / skew) : p;
  return start + (end - start) * proportion;
}

function convertTo0to1(range, plain) {
  const [start, end, , skew] = range;
  const proportion = Math.min(1, Math.max(0, (plain - start) / (end - start)));
  return skew === 1 ? proportion : Math.pow(proportion, skew);
}

class Parameter {
  constructor(def, index) {
    this.def = def;
    this.id = def.id;
    this.index = index;
    this.range = rangeOf(def);
    this.plain = f32(snapToLegal(this.range, def.def));
  }

  /** The normalised value (JUCE's getValue). */
  get normalised() {
    return f32(convertTo0to1(this.range, this.plain));
  }

  /** Sets from a normalised value (JUCE's setValue): converted, snapped and stored as a float. */
  setNormalised(n) {
    let plain = snapToLegal(this.range, convertFrom0to1(this.range, n));
    if (this.def.kind === 'int' || this.def.kind === 'choice') plain = Math.round(plain);
    if (this.def.kind === 'bool') plain = n >= 0.5 ? 1 : 0;
    this.plain = f32(plain);
  }

  /** RangedAudioParameter::convertTo0to1 of a plain value: snapped first. */
  plainTo0to1(plain) {
    return f32(convertTo0to1(this.range, snapToLegal(this.range, plain)));
  }
}

// ---------------------------------------------------------------------------------------------

/** A list of cents as the native side answers it: a JSON array with six decimals each. */
export function sixDecimals(list) {
  return '[' + list.map((c) => Number(c).toFixed(6)).join(',') + ']';
}

const EMBEDDED_TUNINGS = [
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
    id: 'just/ptolemy',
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
  {
    id: 'world/pelog',
    name: 'Pelog',
    category: 'World',
    intervals: [0, 120, 270, 540, 670, 785, 950],
    period: 1200,
  },
];

function twelveTet() {
  return Array.from({ length: 13 }, (_, i) => i * 100);
}

// ---------------------------------------------------------------------------------------------

export class FakeNative {
  /**
   * @param {object} [options]
   * @param {Object<string, number>} [options.values]  starting plain values by parameter ID
   * @param {Object<string, string[]>} [options.presets]  category → names (default: the factory set)
   * @param {string[]} [options.userPresets]  user preset names (listed under "User")
   * @param {string[]} [options.withheld]  relays whose first report never comes (as if the
   *        page asked before the native side could answer)
   * @param {Object<string, {intervals: number[], name: string, tonic: number}>} [options.presetTunings]
   *        the tuning that loading each named preset hands to the engine
   * @param {Object<string, Function>} [options.functions]  native functions to replace or add:
   *        (params, native) → answer, or a promise of it. Throwing leaves the call unanswered
   *        (a native function always answers; use this only to simulate a page-side failure).
   */
  constructor(options = {}) {
    this.parameters = new Map(PARAMETERS.map((def, i) => [def.id, new Parameter(def, i)]));
    for (const [id, plain] of Object.entries(options.values || {})) this.setPlainSilently(id, plain);

    this.relayValues = new Map(); // the last value each slider relay sent or received
    this.withheld = new Set(options.withheld || []);
    this.page = null;
    this.outbox = [];
    this.flushScheduled = false;
    this.flushing = Promise.resolve();
    this.received = 0; // messages from the page, whether understood or not
    // How many of the page's console lines have arrived here (set by whoever collects them).
    this.consoleLinesArrived = () => Infinity;

    // Everything the page did, in order.
    this.events = []; // relay events: {relay, kind, id, eventType, value}
    this.calls = []; // native calls: {name, params, result}
    this.gestures = []; // {id, what: 'begin'|'end'}
    this.parameterChanges = []; // {id, plain, normalised, inGesture}
    this.inGesture = new Set();

    // Presets.
    this.factoryPresets = JSON.parse(JSON.stringify(options.presets || FACTORY_PRESETS));
    this.userPresets = [...(options.userPresets || [])];
    this.currentPresetName = options.currentPreset ?? 'Default';
    this.presetNameCache = [];
    this.dialogAnswers = { savePresetWithDialog: '', loadPresetFromFile: '' };
    this.presetTunings = options.presetTunings || {};
    // Tuning changes from outside the page (presets, restored states, tuning parameters); the
    // timer tells the page when the count moved since its last tick.
    this.tuningChangeCount = 0;
    this.lastSeenTuningChangeCount = 0;

    // Tuning.
    this.tuning = {
      intervals: twelveTet(),
      name: '12-TET Standard',
      tonic: 0,
      stretch: 1,
      masterTune: 440,
      temperament: 0,
    };

    // Keyboard and page feed.
    this.heldNoteMask = [0n, 0n];
    this.lastSentHeldNoteMask = [0n, 0n];
    this.soundingNotes = []; // [{note, frequency}]
    this.midi = []; // sendMidiNote calls as {note, velocity, on}
    this.meterLevels = [0, 0];
    this.timer = null;

    this.functions = { ...this.defaultFunctions(), ...(options.functions || {}) };
  }

  // --- Parameter model --------------------------------------------------------------------

  parameter(id) {
    const p = this.parameters.get(id);
    if (!p) throw new Error(`no parameter ${id}`);
    return p;
  }

  /** The parameter's plain value (a float, as JUCE holds it). */
  plain(id) {
    return this.parameter(id).plain;
  }

  normalised(id) {
    return this.parameter(id).normalised;
  }

  setPlainSilently(id, plain) {
    const p = this.parameter(id);
    p.setNormalised(p.plainTo0to1(plain));
  }

  /** A change from outside the page (host automation, a preset): the relay reports it. */
  setPlain(id, plain) {
    this.setPlainSilently(id, plain);
    this.reportValue(id);
  }

  setNormalised(id, n) {
    this.parameter(id).setNormalised(n);
    this.reportValue(id);
  }

  /**
   * Sends a slider relay a value as it is, unsnapped (the protocol carries any number): for
   * texts at values that the parameter's step would never produce.
   */
  reportRaw(id, scaledValue) {
    this.relayValues.set(id, scaledValue);
    this.emit('__juce__slider' + id, { eventType: 'valueChanged', value: scaledValue });
  }

  /** What the parameter attachment sends to its relay when the parameter changed. */
  reportValue(id) {
    const p = this.parameter(id);
    const kind = relayKind(id);
    if (kind === 'slider') {
      this.relayValues.set(id, p.plain);
      this.emit('__juce__slider' + id, { eventType: 'valueChanged', value: p.plain });
    } else if (kind === 'toggle') {
      this.emit('__juce__toggle' + id, { eventType: 'valueChanged', value: p.plain >= 0.5 });
    } else {
      this.emit('__juce__comboBox' + id, { eventType: 'valueChanged', value: p.normalised });
    }
  }

  sendInitialUpdate(id) {
    const p = this.parameter(id);
    const kind = relayKind(id);
    if (kind === 'slider') {
      const [start, end, interval, skew] = p.range;
      this.emit('__juce__slider' + id, {
        eventType: 'propertiesChanged',
        start,
        end,
        skew,
        name: p.def.name,
        label: p.def.label || '',
        numSteps: interval > 0 ? Math.floor((end - start) / interval) + 1 : 0x7fffffff,
        interval,
        parameterIndex: p.index,
      });
    } else if (kind === 'toggle') {
      this.emit('__juce__toggle' + id, {
        eventType: 'propertiesChanged',
        name: p.def.name,
        parameterIndex: p.index,
      });
    } else {
      this.emit('__juce__comboBox' + id, {
        eventType: 'propertiesChanged',
        name: p.def.name,
        parameterIndex: p.index,
        choices: p.def.choices || [],
      });
    }
    this.reportValue(id);
  }

  /** A change from the page: the parameter takes it when it differs, then the relay echoes it. */
  changeFromPage(id, normalised) {
    const p = this.parameter(id);
    if (Math.abs(p.normalised - normalised) <= 1e-6 * Math.max(1, Math.abs(normalised))) return;
    p.setNormalised(normalised);
    this.parameterChanges.push({
      id,
      plain: p.plain,
      normalised: p.normalised,
      inGesture: this.inGesture.has(id),
    });
    this.reportValue(id);
  }

  handleRelayEvent(eventId, payload) {
    const match = /^__juce__(slider|toggle|comboBox)(.*)$/.exec(eventId);
    const [, kind, id] = match;
    this.events.push({ relay: eventId, kind, id, eventType: payload.eventType, value: payload.value });
    if (!this.parameters.has(id) || relayKind(id) !== kind) return; // no relay of that name and kind

    const p = this.parameter(id);
    switch (payload.eventType) {
      case 'requestInitialUpdate':
        if (!this.withheld.has(id)) this.sendInitialUpdate(id);
        break;
      case 'valueChanged':
        if (kind === 'slider') {
          const previous = this.relayValues.get(id);
          this.relayValues.set(id, payload.value);
          if (
            previous !== undefined &&
            Math.abs(previous - payload.value) <= 1e-6 * Math.max(1, Math.abs(payload.value))
          )
            break;
          this.changeFromPage(id, p.plainTo0to1(Number(payload.value)));
        } else if (kind === 'toggle') {
          this.gestures.push({ id, what: 'begin' });
          this.inGesture.add(id);
          this.changeFromPage(id, payload.value ? 1 : 0);
          this.inGesture.delete(id);
          this.gestures.push({ id, what: 'end' });
        } else {
          this.gestures.push({ id, what: 'begin' });
          this.inGesture.add(id);
          const index = Math.round(convertFrom0to1(p.range, Number(payload.value)));
          this.changeFromPage(id, p.plainTo0to1(index));
          this.inGesture.delete(id);
          this.gestures.push({ id, what: 'end' });
        }
        break;
      case 'sliderDragStarted':
        this.gestures.push({ id, what: 'begin' });
        this.inGesture.add(id);
        break;
      case 'sliderDragEnded':
        this.gestures.push({ id, what: 'end' });
        this.inGesture.delete(id);
        break;
      default:
        break;
    }
  }

  // --- Native functions -------------------------------------------------------------------

  defaultFunctions() {
    const text = (v) => typeof v === 'string';
    return {
      sendMidiNote: (params) => {
        if (params.length < 3) return null;
        const note = Math.min(127, Math.max(0, Math.trunc(Number(params[0]) || 0)));
        const velocity = Math.min(1, Math.max(0, Number(params[1]) || 0));
        const on = Boolean(params[2]);
        this.midi.push({ note, velocity, on });
        const word = note >> 6;
        const bit = 1n << BigInt(note & 63);
        if (on) {
          this.heldNoteMask[word] |= bit;
          if (!this.soundingNotes.some((s) => s.note === note))
            this.soundingNotes.push({ note, frequency: this.frequencyOf(note) });
        } else {
          this.heldNoteMask[word] &= ~bit;
          this.soundingNotes = this.soundingNotes.filter((s) => s.note !== note);
        }
        return null;
      },
      getPresetList: () => this.allPresetNames(),
      getPresetListWithCategories: () => this.presetsByCategory(),
      getCurrentPreset: () => this.currentPresetName,
      loadPreset: (params) =>
        params.length >= 1 && text(params[0]) ? this.loadPresetByName(params[0]) : false,
      loadPresetFromCategory: (params) => {
        if (params.length < 2 || !text(params[0]) || !text(params[1])) return false;
        const names = params[0] === 'User' ? this.userPresets : this.factoryPresets[params[0]];
        if (!names || !names.includes(params[1])) return false;
        this.presetLoaded(params[1]);
        return true;
      },
      savePreset: (params) => {
        if (params.length < 1 || !text(params[0]) || params[0] === '') return false;
        if (Object.values(this.factoryPresets).some((names) => names.includes(params[0]))) return false;
        if (!this.userPresets.includes(params[0])) this.userPresets.push(params[0]);
        this.currentPresetName = params[0];
        return true;
      },
      selectNextPreset: () => this.stepPreset(+1),
      selectPreviousPreset: () => this.stepPreset(-1),
      // A dialog answer that is an object is a failure answer, handed to the page as it is.
      savePresetWithDialog: () => {
        const chosen = this.dialogAnswers.savePresetWithDialog;
        if (chosen && typeof chosen === 'object') return chosen;
        if (!chosen) return '';
        this.functions.savePreset([chosen]);
        return this.currentPresetName;
      },
      loadPresetFromFile: () => {
        const chosen = this.dialogAnswers.loadPresetFromFile;
        if (chosen && typeof chosen === 'object') return chosen;
        if (!chosen) return '';
        this.presetLoaded(chosen);
        return this.currentPresetName;
      },

      getTuningIntervals: () => sixDecimals(this.tuning.intervals),
      setTuningIntervals: (params) => this.setScaleFromText(params, 1, 'Custom'),
      getTuningName: () => this.tuning.name,
      setSingleInterval: (params) => this.setSingleInterval(params),
      setSingleIntervalEncoded: (params) => this.setSingleInterval(params),
      setTonicNote: (params) => {
        if (params.length < 1) return false;
        this.tuning.tonic = Math.min(11, Math.max(0, Math.trunc(Number(params[0]) || 0)));
        return true;
      },
      getTonicNote: () => this.tuning.tonic,
      getOctaveStretch: () => this.tuning.stretch,
      setOctaveStretch: (params) => {
        if (params.length < 1) return false;
        const s = f32(Math.min(1.25, Math.max(0.95, Number(params[0]) || 0)));
        if (Math.abs(s - this.tuning.stretch) > 0.001) this.tuning.stretch = s;
        return true;
      },
      getMasterTune: () => this.tuning.masterTune,
      setMasterTune: (params) => {
        if (params.length < 1) return false;
        const hz = Math.min(480, Math.max(400, Number(params[0]) || 0));
        if (Math.abs(hz - this.tuning.masterTune) > 0.01) this.tuning.masterTune = hz;
        return true;
      },
      setTemperamentPreset: (params) => {
        if (params.length < 1) return false;
        this.tuning.temperament = Math.trunc(Number(params[0]) || 0);
        return true;
      },
      getTemperamentPreset: () => this.tuning.temperament,
      getKeyboardMapping: () =>
        JSON.stringify(
          this.tuning.keyboardMap || {
            active: false,
            size: 12,
            firstNote: 0,
            lastNote: 127,
            middleNote: 60,
            degrees: [0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11],
          },
        ),
      loadScalaFile: () => this.dialogAnswers.loadScalaFile ?? null,
      saveScalaFile: () => Boolean(this.dialogAnswers.saveScalaFile),
      loadKBMFile: () => Boolean(this.dialogAnswers.loadKBMFile),
      saveKBMFile: () => Boolean(this.dialogAnswers.saveKBMFile),
      generateEDO: (params) => {
        if (params.length < 2) return null;
        const n = Math.min(72, Math.max(1, Math.trunc(Number(params[0]) || 0)));
        const period = Number(params[1]) || 1200;
        return sixDecimals(Array.from({ length: n + 1 }, (_, i) => (period * i) / n));
      },
      generateHarmonicSeries: (params) => {
        if (params.length < 2) return null;
        const first = Math.max(1, Math.trunc(Number(params[0]) || 1));
        const last = Math.max(first + 1, Math.trunc(Number(params[1]) || 1));
        const list = [];
        for (let h = first; h <= last; ++h) list.push(1200 * Math.log2(h / first));
        return sixDecimals(list);
      },
      generateRank2: (params) => {
        if (params.length < 3) return null;
        const generator = Number(params[0]) || 700;
        const period = Number(params[1]) || 1200;
        const count = Math.max(1, Math.trunc(Number(params[2]) || 1));
        const list = Array.from(
          { length: count },
          (_, i) => (((generator * i) % period) + period) % period,
        ).sort((a, b) => a - b);
        list.push(period);
        return sixDecimals(list);
      },
      applyGeneratedScale: (params) =>
        this.setScaleFromText(params, 2, params.length > 1 ? String(params[1]) : ''),
      getEmbeddedTuningList: () =>
        JSON.stringify(
          EMBEDDED_TUNINGS.map((t) => ({
            id: t.id,
            name: t.name,
            category: t.category,
            noteCount: t.intervals.length,
          })),
        ),
      getEmbeddedTuningCategories: () =>
        JSON.stringify(['Historical', 'Just Intonation', 'Equal Divisions', 'Non-Octave', 'World']),
      loadEmbeddedTuning: (params) => {
        if (params.length < 1) return false;
        const entry = EMBEDDED_TUNINGS.find((t) => t.id === String(params[0]));
        if (!entry) return false;
        this.tuning.intervals = [...entry.intervals, entry.period];
        this.tuning.name = entry.name;
        return true;
      },
      exportTuningHTML: () => Boolean(this.dialogAnswers.exportTuningHTML),
    };
  }

  setScaleFromText(params, needed, name) {
    if (params.length < needed || typeof params[0] !== 'string') return false;
    let list;
    try {
      list = JSON.parse(params[0]);
    } catch {
      return false;
    }
    if (!Array.isArray(list)) return false;
    list = list.map((c) => Number(c) || 0);
    if (list[0] !== 0) list.unshift(0);
    this.tuning.intervals = list;
    this.tuning.name = name;
    return true;
  }

  setSingleInterval(params) {
    if (params.length < 2) return false;
    const i = Math.trunc(Number(params[0]) || 0);
    if (i >= 0 && i < this.tuning.intervals.length) this.tuning.intervals[i] = Number(params[1]) || 0;
    return true;
  }

  frequencyOf(note) {
    return this.tuning.masterTune * Math.pow(2, (note - 69) / 12);
  }

  allPresetNames() {
    const names = [...Object.values(this.factoryPresets).flat(), ...this.userPresets];
    return names.sort((a, b) => a.toLowerCase().localeCompare(b.toLowerCase(), 'en'));
  }

  presetsByCategory() {
    const byCategory = {};
    const sortIgnoringCase = (names) =>
      [...names].sort((a, b) => {
        const x = a.toLowerCase();
        const y = b.toLowerCase();
        return x < y ? -1 : x > y ? 1 : 0;
      });
    const keys = Object.keys(this.factoryPresets).filter((k) => this.factoryPresets[k].length > 0);
    if (this.userPresets.length > 0 && !keys.includes('User')) keys.push('User');
    keys.sort((a, b) => (a < b ? -1 : a > b ? 1 : 0)); // code-point order, as the map's
    for (const key of keys)
      byCategory[key] = sortIgnoringCase(
        key === 'User' && this.userPresets.length > 0 ? this.userPresets : this.factoryPresets[key],
      );
    return byCategory;
  }

  loadPresetByName(name) {
    if (!this.allPresetNames().includes(name)) return false;
    this.presetLoaded(name);
    return true;
  }

  /** A preset became current; one that carries a tuning hands it to the engine. */
  presetLoaded(name) {
    this.currentPresetName = name;
    const tuning = this.presetTunings[name];
    if (tuning) this.changeTuningFromOutside(tuning);
  }

  /** The engine's scale, name and tonic replaced from outside the page (a preset, a restored state). */
  changeTuningFromOutside({ intervals, name, tonic }) {
    if (intervals) this.tuning.intervals = intervals.slice();
    if (name !== undefined) this.tuning.name = name;
    if (tonic !== undefined) this.tuning.tonic = tonic;
    ++this.tuningChangeCount;
  }

  /** The tick's script that has the page read the tuning again, or '' when nothing changed. */
  tuningChangedScript() {
    if (this.tuningChangeCount === this.lastSeenTuningChangeCount) return '';
    this.lastSeenTuningChangeCount = this.tuningChangeCount;
    return 'if(window.tuningStateChanged)window.tuningStateChanged();';
  }

  stepPreset(direction) {
    if (this.presetNameCache.length === 0) this.presetNameCache = this.allPresetNames();
    const cache = this.presetNameCache;
    if (cache.length === 0) return this.currentPresetName;
    const n = cache.length;
    const i = cache.indexOf(this.currentPresetName);
    const k = direction > 0 ? (i >= 0 ? (i + 1) % n : 0) : (n + Math.max(i, 0) - 1) % n;
    this.loadPresetByName(cache[k]);
    return cache[k];
  }

  async handleInvoke(payload) {
    const { name, params, resultId } = payload;
    const record = { name, params, result: undefined };
    this.calls.push(record);
    const fn = this.functions[name];
    if (!fn) return; // JUCE asserts and never answers an unknown name
    const result = await fn(params, this);
    record.result = result === undefined ? null : result;
    record.answered = true;
    this.emit('__juce__complete', { promiseId: resultId, result: record.result });
  }

  // --- Page feed timer --------------------------------------------------------------------

  /** The meter script of one timer tick, with levels as the processor holds them (1.0 = full scale). */
  meterScript(left, right) {
    const toPercent = (level) => Math.trunc(f32(f32(Math.min(level, 1)) * 100));
    return `if (window.updateMeterLevels) window.updateMeterLevels(${toPercent(left)}, ${toPercent(right)});`;
  }

  /** The held-note script of one tick, or '' when the mask did not change. */
  heldNoteScript() {
    const now = [...this.heldNoteMask];
    const last = this.lastSentHeldNoteMask;
    if (now[0] === last[0] && now[1] === last[1]) return '';
    let script = '';
    for (let w = 0; w < 2; ++w)
      for (let b = 0; b < 64; ++b)
        if (now[w] & ~last[w] & (1n << BigInt(b)))
          script += `if(window.tuningNoteOn)window.tuningNoteOn(${w * 64 + b});`;
    for (let w = 0; w < 2; ++w)
      for (let b = 0; b < 64; ++b)
        if (last[w] & ~now[w] & (1n << BigInt(b)))
          script += `if(window.tuningNoteOff)window.tuningNoteOff(${w * 64 + b});`;
    this.lastSentHeldNoteMask = now;
    return script;
  }

  soundingNotesScript() {
    const notes = this.soundingNotes.map((s) => s.note).join(',');
    const freqs = this.soundingNotes.map((s) => s.frequency.toFixed(4)).join(',');
    return `if (typeof window.updateHeldNotes === 'function') window.updateHeldNotes([${notes}],[${freqs}]);`;
  }

  /** One tick of the editor's 33 ms timer: two to four scripts. */
  async tick() {
    const scripts = [this.meterScript(this.meterLevels[0], this.meterLevels[1])];
    const held = this.heldNoteScript();
    if (held) scripts.push(held);
    scripts.push(this.soundingNotesScript());
    const tuningChanged = this.tuningChangedScript();
    if (tuningChanged) scripts.push(tuningChanged);
    for (const s of scripts) await this.evaluate(s);
  }

  startTimer(ms = 33) {
    this.stopTimer();
    this.timer = setInterval(() => {
      this.tick().catch(() => {});
    }, ms);
  }

  stopTimer() {
    if (this.timer) clearInterval(this.timer);
    this.timer = null;
  }

  // --- Wiring to the page -----------------------------------------------------------------

  /** The scripts JUCE injects before the page's own, in JUCE's order. */
  static initScripts(lowLevelIntegrationScript) {
    const relays = { slider: [], toggle: [], comboBox: [] };
    for (const id of RELAY_OPTIONS_ORDER) relays[relayKind(id)].push(id);
    const data = {
      __juce__comboBoxes: relays.comboBox,
      __juce__functions: [...NATIVE_FUNCTIONS].sort(),
      __juce__platform: ['linux'],
      __juce__sliders: relays.slider,
      __juce__toggles: relays.toggle,
    };
    const globalEvents = [
      '__juce__invoke',
      ...RELAY_OPTIONS_ORDER.map((id) => `__juce__${relayKind(id)}${id}`),
    ].sort();
    return [
      // The page counts what it posts and what it writes to the console, so that settling can
      // wait until all of it has arrived.
      'window.__tindralPosted = 0;',
      'window.__tindralConsoleCalls = 0;',
      'for (const kind of ["log", "info", "warn", "error", "debug"]) {' +
        ' const write = console[kind].bind(console);' +
        ' console[kind] = function (...items) { ++window.__tindralConsoleCalls; return write(...items); }; }',
      'window.__JUCE__ = { postMessage: function (object) { ++window.__tindralPosted; window.__tindralNativeBridge(object); } };',
      lowLevelIntegrationScript,
      ...Object.entries(data).map(
        ([key, values]) =>
          `window.__JUCE__.initialisationData.${key} = [${values.map((v) => JSON.stringify(v)).join(',')}];`,
      ),
      `window.__JUCE__.initialisationData.__juce__registeredGlobalEventIds = [${globalEvents.map((e) => JSON.stringify(e)).join(',')}];`,
    ].join('\n');
  }

  receive(message) {
    ++this.received;
    let event;
    try {
      event = JSON.parse(message);
    } catch {
      return;
    }
    const { eventId, payload } = event;
    if (eventId === '__juce__invoke') {
      this.handleInvoke(payload).catch(() => {});
    } else if (/^__juce__(slider|toggle|comboBox)/.test(eventId)) {
      this.handleRelayEvent(eventId, payload || {});
    } else {
      this.events.push({ relay: eventId, payload });
    }
  }

  /** Sends one event to the page (batched: one script per turn of the event loop, in order). */
  emit(eventId, object) {
    this.outbox.push([eventId, JSON.stringify(object)]);
    if (!this.flushScheduled) {
      this.flushScheduled = true;
      setImmediate(() => {
        this.flushScheduled = false;
        const batch = this.outbox.splice(0);
        this.flushing = this.flushing.then(() =>
          this.page
            ?.evaluate((items) => {
              for (const [id, json] of items) window.__JUCE__.backend.emitByBackend(id, json);
            }, batch)
            .catch(() => {}),
        );
      });
    }
  }

  /** Runs a script in the page, as the editor's evaluateJavascript does (after pending events). */
  async evaluate(script) {
    await this.settle();
    await this.page.evaluate(script);
  }

  /**
   * Waits until the page and the native side have answered each other: what the page posted
   * has been handled here, and what was sent from here has been handled by the page (a chain
   * of a few such exchanges, as a page change and its echo make).
   */
  async settle() {
    for (let i = 0; i < 3; ++i) {
      // A binding call or a console line from the page can reach us after the answer to a later
      // evaluation, so each round waits until everything the page has posted or written so far
      // has arrived.
      const sent = this.page
        ? await this.page
            .evaluate(
              () =>
                new Promise((resolve) =>
                  setTimeout(
                    () => resolve({ posted: window.__tindralPosted, written: window.__tindralConsoleCalls }),
                    0,
                  ),
                ),
            )
            .catch(() => null)
        : null;
      if (sent) {
        await this.waitFor(() => this.received >= sent.posted, { message: "the page's messages" });
        await this.waitFor(() => this.consoleLinesArrived() >= sent.written, {
          message: "the page's console lines",
        });
      }
      await new Promise((resolve) => setImmediate(resolve));
      await this.flushing;
    }
  }

  /** Polls until predicate(this) holds, or fails after timeoutMs. */
  async waitFor(predicate, { timeoutMs = 15000, message = 'condition' } = {}) {
    const until = Date.now() + timeoutMs;
    for (;;) {
      if (predicate(this)) return;
      if (Date.now() > until) throw new Error(`timed out waiting for ${message}`);
      await new Promise((resolve) => setTimeout(resolve, 10));
    }
  }

  callsOf(name) {
    return this.calls.filter((c) => c.name === name);
  }

  /** Forgets the recorded page activity (not the model). */
  clearRecords() {
    this.events.length = 0;
    this.calls.length = 0;
    this.gestures.length = 0;
    this.parameterChanges.length = 0;
    this.midi.length = 0;
  }
}
