import * as Juce from './js/juce/index.js';
import { Knob } from './js/knob.js';

// Every state object the page obtained from JUCE's module, by parameter ID.
const parameterStates = new Map();

// ------------------------------------------------------------------------------------------
// Value texts. Each takes the parameter's normalised value v (0..1).

/** The whole number nearest to x, halves upward. */
const roundHalfUp = (x) => Math.floor(x + 0.5);

/** A number with a fixed count of decimals, never written as a negative zero. */
function fixed(x, decimals) {
  const text = x.toFixed(decimals);
  return /^-0(\.0*)?$/.test(text) ? text.slice(1) : text;
}

// The slider texts are written from each parameter's plain value, which the relay's range (start,
// end, skew) gives for a position of the slider; only the display units are the page's own.
const percent = (x) => `${roundHalfUp(100 * x)}%`;
const wholePercent = (x) => `${roundHalfUp(x)}%`;
const whole = (unit) => (x) => `${roundHalfUp(x)}${unit}`;
// A bloom lasts speed × msPerUnit + msOffset ms in each partial group; the bloom sliders'
// relays carry the speed (0..1), so the times are kept here (a page test compares them with the instrument's).
const BLOOM_TIMINGS = {
  low: { msPerUnit: 235, msOffset: 15 },
  mid: { msPerUnit: 375, msOffset: 25 },
  high: { msPerUnit: 750, msOffset: 50 },
};
const bloomTimeText =
  ({ msPerUnit, msOffset }) =>
  (x) =>
    `${roundHalfUp(msOffset + msPerUnit * x)} ms`;

// Texts that switch unit at a boundary decide on the rounded value, so that a value just
// below the boundary reads "1.0 s" rather than "1000 ms".
function airTimeText(seconds) {
  const ms = roundHalfUp(1000 * seconds);
  return ms < 1000 ? `${ms} ms` : `${fixed(seconds, 1)} s`;
}

function bodyTimeText(ms) {
  return roundHalfUp(ms) < 1000 ? `${roundHalfUp(ms)}ms` : `${fixed(ms / 1000, 1)}s`;
}

function cutoffText(hz) {
  return roundHalfUp(hz) < 1000 ? `${roundHalfUp(hz)} Hz` : `${fixed(hz / 1000, 1)} kHz`;
}

const sliderParams = [
  { id: 'damping', text: percent },
  { id: 'overtoneBrightness', text: percent },
  { id: 'acousticBrightness', text: percent },
  { id: 'inharmonicity', text: percent },
  { id: 'airAbsorption', text: percent },
  { id: 'airAbsorptionTime', text: airTimeText },
  { id: 'bloomSpeed', text: bloomTimeText(BLOOM_TIMINGS.mid) },
  { id: 'bloomAmount', text: percent },
  { id: 'shimmer', text: percent },
  { id: 'bloomSpeedLow', text: bloomTimeText(BLOOM_TIMINGS.low) },
  { id: 'bloomSpeedMid', text: bloomTimeText(BLOOM_TIMINGS.mid) },
  { id: 'bloomSpeedHigh', text: bloomTimeText(BLOOM_TIMINGS.high) },
  { id: 'bloomAmountLow', text: percent },
  { id: 'bloomAmountMid', text: percent },
  { id: 'bloomAmountHigh', text: percent },
  { id: 'unisonCount', text: whole('') },
  { id: 'unisonDetune', text: whole('ct') },
  { id: 'octaveBlendSub', text: percent },
  { id: 'octaveBlendOct', text: percent },
  { id: 'stereoSpread', text: percent },
  { id: 'strikePosition', text: percent },
  { id: 'malletHardness', text: percent },
  { id: 'attackLevel', text: percent },
  { id: 'partialTuning', text: whole('ct') },
  { id: 'pitchEnvelope', text: percent },
  { id: 'pitchEnvTime', text: whole('ms') },
  { id: 'nonlinearEffects', text: percent },
  { id: 'strikeTime', text: whole('ms') },
  { id: 'brilliance', text: wholePercent },
  { id: 'bodyTime', text: bodyTimeText },
  { id: 'humSustain', text: wholePercent },
  { id: 'lpFilterCutoff', text: cutoffText },
  { id: 'humanize', text: percent },
  { id: 'outputGain', text: whole('dB') },
];

const choiceParams = [
  { id: 'strikeNoiseChar', names: ['Click', 'Thud', 'Ping'] },
  { id: 'velocityCurve', names: ['Linear', 'Exp', 'Log'] },
];

const clamp01 = (x) => (Number.isFinite(x) ? Math.min(1, Math.max(0, x)) : 0);

/** A slider state's normalised value, kept inside 0..1 while its first report is still on its way. */
const normalisedOf = (state) => clamp01(state.getNormalisedValue());

// ------------------------------------------------------------------------------------------
// Horizontal sliders: one drag at a time, followed anywhere in the document.

// A drag is one gesture of the host's: `begin` runs when the button goes down and `end` once,
// when it comes up or the page loses the focus (a release outside the page never arrives), so
// hosts can record Touch and Latch automation from the page.
let sliderDrag = null; // { track, apply(v), end() }

function positionFromPointer(track, clientX) {
  const box = track.getBoundingClientRect();
  return box.width > 0 ? clamp01((clientX - box.left) / box.width) : 0;
}

function placeThumb(thumb, v) {
  thumb.style.left = `calc(${(v * 100).toFixed(4)}% - 7px)`;
}

function startSliderDrag(track, { begin, apply, end }, event) {
  if (event.button !== 0) return;
  event.preventDefault();
  endSliderDrag();
  begin();
  sliderDrag = { track, apply, end };
  apply(positionFromPointer(track, event.clientX));
}

function endSliderDrag() {
  if (!sliderDrag) return;
  const { end } = sliderDrag;
  sliderDrag = null;
  end();
}

document.addEventListener('mousemove', (event) => {
  if (sliderDrag) sliderDrag.apply(positionFromPointer(sliderDrag.track, event.clientX));
});
document.addEventListener('mouseup', endSliderDrag);
window.addEventListener('blur', endSliderDrag);

/** Sends one value as a complete gesture of the host's (a click, a wheel step). */
function setAsOneGesture(state, v) {
  state.sliderDragStarted();
  state.setNormalisedValue(v);
  state.sliderDragEnded();
}

function valueElementOf(control, id) {
  return control.querySelector('.value') || document.getElementById(`${id}Value`);
}

function bindSlider({ id, text }) {
  const control = document.querySelector(`[data-slider="${id}"]`);
  const track = control.querySelector('.track');
  const thumb = control.querySelector('.thumb');
  const valueText = valueElementOf(control, id);
  const state = Juce.getSliderState(id);
  parameterStates.set(id, state);

  const draw = (v) => {
    placeThumb(thumb, v);
    valueText.textContent = text(state.normalisedToScaledValue(v));
  };
  track.addEventListener('mousedown', (event) =>
    startSliderDrag(
      track,
      {
        begin: () => state.sliderDragStarted(),
        apply: (v) => {
          state.setNormalisedValue(v);
          draw(v);
        },
        end: () => state.sliderDragEnded(),
      },
      event,
    ),
  );
  state.valueChangedEvent.addListener(() => draw(normalisedOf(state)));
  // The range arrives with the relay's first report; until then the text is drawn on the
  // default range and is redrawn when the real one comes.
  state.propertiesChangedEvent.addListener(() => draw(normalisedOf(state)));
  draw(normalisedOf(state));
}

function bindMaterial() {
  const control = document.querySelector('[data-material="material"]');
  const track = control.querySelector('.track');
  const thumb = control.querySelector('.thumb');
  const valueText = control.querySelector('.value');
  const state = Juce.getComboBoxState('material');
  parameterStates.set('material', state);

  // The material names are the parameter's choices, from the relay; until they arrive the
  // markup's text stands.
  const names = () => state.properties.choices;
  const lastIndex = () => Math.max(1, names().length - 1);
  const show = (index) => {
    if (names().length > 0) valueText.textContent = names()[index] ?? names()[0];
  };
  const drawFromState = () => {
    const index = Math.min(lastIndex(), Math.max(0, state.getChoiceIndex() || 0));
    placeThumb(thumb, index / lastIndex());
    show(index);
  };
  // Each name owns the stretch of the track nearest its own position.
  // A choice's relay makes each change a complete gesture of its own.
  const bandOf = (v) => Math.round(v * lastIndex());
  track.addEventListener('mousedown', (event) =>
    startSliderDrag(
      track,
      {
        begin: () => {},
        apply: (v) => {
          const index = bandOf(v);
          state.setChoiceIndex(index);
          placeThumb(thumb, v);
          show(index);
        },
        end: () => {},
      },
      event,
    ),
  );
  state.valueChangedEvent.addListener(drawFromState);
  state.propertiesChangedEvent.addListener(drawFromState);
  drawFromState();
}

function bindChoiceButtons({ id }) {
  const group = document.querySelector(`[data-choice="${id}"]`);
  const buttons = [...group.querySelectorAll('.choice-btn')];
  const state = Juce.getComboBoxState(id);
  parameterStates.set(id, state);

  const mark = (index) => {
    const chosen = Math.min(buttons.length - 1, Math.max(0, index || 0));
    buttons.forEach((button, i) => button.classList.toggle('chosen', i === chosen));
  };
  buttons.forEach((button, i) =>
    button.addEventListener('click', () => {
      state.setChoiceIndex(i);
      mark(i);
    }),
  );
  state.valueChangedEvent.addListener(() => mark(state.getChoiceIndex()));
  mark(state.getChoiceIndex());
}

function bindSwitch(id, onShow) {
  const row = document.querySelector(`[data-switch="${id}"]`);
  const box = row.querySelector('.switch-box');
  const state = Juce.getSliderState(id);
  parameterStates.set(id, state);

  const isOn = () => state.getNormalisedValue() > 0.5;
  const show = (on) => {
    row.classList.toggle('on', on);
    box.textContent = on ? '✓' : '';
    if (onShow) onShow(on);
  };
  row.addEventListener('click', () => {
    const on = isOn();
    setAsOneGesture(state, on ? 0.0 : 1.0);
    show(!on);
  });
  state.valueChangedEvent.addListener(() => show(isOn()));
  show(isOn());
}

function showBloomFine(on) {
  document.getElementById('bloom-fine-controls').hidden = !on;
  for (const control of [
    document.getElementById('bloomSpeedControl'),
    document.getElementById('bloomAmountControl'),
  ])
    control.classList.toggle('disabled', on);
}

// ------------------------------------------------------------------------------------------
// Long-decay warning.

const MATERIAL_DECAY = [1.0, 0.7, 2.0, 0.5, 1.5];

function updateDecayWarning() {
  const b = normalisedOf(parameterStates.get('bodyTime'));
  const h = normalisedOf(parameterStates.get('humSustain'));
  const d = normalisedOf(parameterStates.get('damping'));
  const m = MATERIAL_DECAY[parameterStates.get('material').getChoiceIndex()] ?? 1.0;
  const estimate = ((100 + 4900 * b) / 1000) * m * (1 + 2 * h) * (1 + 1.5 * d);
  const banner = document.getElementById('cpu-warning');
  if (estimate > 10) {
    document.getElementById('cpu-warning-estimate').textContent = `~${roundHalfUp(estimate)}s`;
    banner.hidden = false;
  } else {
    banner.hidden = true;
  }
}

// ------------------------------------------------------------------------------------------
// Tabs.

function setupTabs() {
  const panel = document.getElementById('panel');
  const tabs = [...document.querySelectorAll('.tab')];
  for (const tab of tabs) {
    tab.addEventListener('click', () => {
      endKeyboardNotes();
      const name = tab.dataset.tab;
      for (const other of tabs) other.classList.toggle('active', other === tab);
      for (const pane of document.querySelectorAll('.tab-pane'))
        pane.classList.toggle('active', pane.id === `${name}-tab`);
      panel.classList.toggle('tuning-shown', name === 'tuning');
    });
  }
}

// ------------------------------------------------------------------------------------------
// Meters.

function setupMeters() {
  const bars = [document.getElementById('meterLeft'), document.getElementById('meterRight')];
  for (const bar of bars) bar.classList.add('active');
  const setLevel = (bar, level) => {
    const percentOfBar = Math.min(100, Math.max(0, Number(level) || 0));
    bar.style.setProperty('--level', `${percentOfBar}%`);
  };
  window.updateMeterLevels = (left, right) => {
    setLevel(bars[0], left);
    setLevel(bars[1], right);
  };
}

// ------------------------------------------------------------------------------------------
// On-screen keyboard: notes 48 to 71, mouse, touch and computer keys.

const KEY_MAP = {
  z: 48,
  s: 49,
  x: 50,
  d: 51,
  c: 52,
  v: 53,
  g: 54,
  b: 55,
  h: 56,
  n: 57,
  j: 58,
  m: 59,
  q: 60,
  2: 61,
  w: 62,
  3: 63,
  e: 64,
  r: 65,
  5: 66,
  t: 67,
  6: 68,
  y: 69,
  7: 70,
  u: 71,
};

function isTypingTarget(target) {
  if (!(target instanceof Element)) return false;
  if (target.isContentEditable || target.tagName === 'TEXTAREA') return true;
  if (target.tagName !== 'INPUT') return false;
  const nonTyping = ['button', 'submit', 'reset', 'checkbox', 'radio', 'file', 'image', 'color'];
  return !nonTyping.includes((target.type || 'text').toLowerCase());
}

// A button clicked with the pointer would keep the focus, and Space or Enter would then press
// it again (next preset, a bypass toggled back, the save dialog): in a host, Space is the
// transport. So a control clicked with the pointer hands the focus back to the page; a control
// reached with Tab keeps it, and so do text fields and drop-down lists.
document.addEventListener(
  'click',
  (event) => {
    if (event.detail === 0) return; // pressed from the keyboard
    const focused = document.activeElement;
    if (!(focused instanceof HTMLElement) || focused === document.body) return;
    if (isTypingTarget(focused) || focused.tagName === 'SELECT') return;
    focused.blur();
  },
  true,
);

// Ends every note the keyboard is sounding; the player turned to another tab or preset. Set once
// the keyboard is there.
let endKeyboardNotes = () => {};

function setupKeyboard() {
  const sendMidiNote = Juce.getNativeFunction('sendMidiNote');
  const viz = document.getElementById('keyboard-viz');
  const sounding = new Set(); // notes this keyboard is sounding
  const mouseNotes = new Set(); // of them, those the mouse or a finger started
  const heldKeys = new Set(); // computer keys held down, by lower-case character
  const keyElements = new Map();

  const WHITE_SEMITONES = [0, 2, 4, 5, 7, 9, 11];
  const WHITE_NAMES = ['C', 'D', 'E', 'F', 'G', 'A', 'B'];
  const BLACK_KEYS = [
    [1, 0],
    [3, 1],
    [6, 3],
    [8, 4],
    [10, 5],
  ]; // semitone, white key it follows

  const noteOn = (note) => {
    if (sounding.has(note)) return;
    sounding.add(note);
    keyElements.get(note)?.classList.add('active');
    sendMidiNote(note, 0.8, true);
  };
  const noteOff = (note) => {
    mouseNotes.delete(note);
    if (!sounding.has(note)) return;
    sounding.delete(note);
    keyElements.get(note)?.classList.remove('active');
    sendMidiNote(note, 0, false);
  };
  const allNotesOff = () => {
    for (const note of [...sounding]) noteOff(note);
  };

  const wire = (element, note) => {
    keyElements.set(note, element);
    element.addEventListener('mousedown', (event) => {
      event.preventDefault();
      if (event.button !== 0) return;
      mouseNotes.add(note);
      noteOn(note);
    });
    element.addEventListener('mouseup', () => noteOff(note));
    // Only a note that the pointer itself started ends when the pointer leaves its key:
    // a note held from the computer keyboard keeps sounding under a passing mouse.
    element.addEventListener('mouseleave', () => {
      if (mouseNotes.has(note)) noteOff(note);
    });
    element.addEventListener(
      'touchstart',
      (event) => {
        event.preventDefault();
        mouseNotes.add(note);
        noteOn(note);
      },
      { passive: false },
    );
    element.addEventListener(
      'touchend',
      (event) => {
        event.preventDefault();
        noteOff(note);
      },
      { passive: false },
    );
    element.addEventListener('touchcancel', () => noteOff(note));
  };

  for (let octave = 0; octave < 2; ++octave) {
    const base = 48 + 12 * octave;
    WHITE_SEMITONES.forEach((semitone, i) => {
      const note = base + semitone;
      const key = document.createElement('div');
      key.className = 'white-key';
      key.dataset.note = String(note);
      const label = document.createElement('span');
      label.textContent = i === 0 ? `C${Math.floor(note / 12) - 1}` : WHITE_NAMES[i];
      key.appendChild(label);
      viz.appendChild(key);
      wire(key, note);
    });
  }
  for (let octave = 0; octave < 2; ++octave) {
    for (const [semitone, after] of BLACK_KEYS) {
      const note = 48 + 12 * octave + semitone;
      const whiteIndex = 7 * octave + after;
      const key = document.createElement('div');
      key.className = 'black-key';
      key.dataset.note = String(note);
      key.style.left = `calc(${(((whiteIndex + 1) / 14) * 100).toFixed(4)}% - 6px)`;
      viz.appendChild(key);
      wire(key, note);
    }
  }

  document.addEventListener('mouseup', allNotesOff);

  document.addEventListener('keydown', (event) => {
    // Ctrl and Alt combinations are the host's shortcuts, not notes.
    if (event.ctrlKey || event.altKey) return;
    if (event.repeat || isTypingTarget(event.target)) return;
    const key = (event.key || '').toLowerCase();
    if (!Object.prototype.hasOwnProperty.call(KEY_MAP, key)) return;
    // A played key does nothing else: a focused drop-down list would otherwise jump to an
    // option by its first letter ("n" for "Normal") and change a parameter.
    event.preventDefault();
    if (heldKeys.has(key)) return;
    heldKeys.add(key);
    noteOn(KEY_MAP[key]);
  });
  document.addEventListener('keyup', (event) => {
    const key = (event.key || '').toLowerCase();
    if (!Object.prototype.hasOwnProperty.call(KEY_MAP, key)) return;
    // Only a key that started its note ends it (not, say, the "s" of a Ctrl+S).
    if (!heldKeys.delete(key)) return;
    noteOff(KEY_MAP[key]);
  });
  // Every note started here gets exactly one note-off. A key released while the page has no
  // focus, is hidden or has gone never reports its release: those notes end when the focus goes
  // or the page is hidden or left, and the keys count as released (a held key's automatic
  // repeats are marked as such and start nothing). A new tab or preset ends the notes too, but
  // a key still held stays held: it plays again only when pressed again.
  const releaseEverything = () => {
    heldKeys.clear();
    allNotesOff();
  };
  window.addEventListener('blur', releaseEverything);
  window.addEventListener('pagehide', releaseEverything);
  document.addEventListener('visibilitychange', () => {
    if (document.visibilityState === 'hidden') releaseEverything();
  });
  endKeyboardNotes = allNotesOff;
}

// ------------------------------------------------------------------------------------------
// Preset browser.

const CATEGORY_ORDER = ['Orchestral', 'Sacred', 'World', 'Ambient', 'Cinematic', 'User'];

function setupPresetBrowser() {
  const nameBox = document.getElementById('preset-name-display');
  const dropdown = document.getElementById('preset-dropdown');
  let open = false;
  // Each opening of the list is one request; a newer one (or a click elsewhere) makes the
  // answer of an older one void, so a request that never answers does not lock the list.
  let listRequest = 0;

  // A long name is shortened with an ellipsis; its title holds it whole.
  const showName = (name) => {
    nameBox.textContent = typeof name === 'string' && name !== '' ? name : 'Default';
    nameBox.title = nameBox.textContent;
  };
  const closeList = () => {
    dropdown.hidden = true;
    open = false;
  };

  // A save or load that failed answers an object whose "error" names the file and the reason;
  // it is shown as plain text under the bar until the next action, or for a few seconds.
  const message = document.getElementById('preset-message');
  let messageTimer = null;
  const clearMessage = () => {
    clearTimeout(messageTimer);
    if (message.hidden) return;
    message.hidden = true;
    message.textContent = '';
  };
  const showMessage = (text) => {
    clearTimeout(messageTimer);
    message.textContent = text;
    message.hidden = false;
    messageTimer = setTimeout(clearMessage, 8000);
  };
  const showDialogAnswer = (answer) => {
    if (answer !== null && typeof answer === 'object' && typeof answer.error === 'string') {
      if (typeof answer.presetName === 'string' && answer.presetName !== '') showName(answer.presetName);
      showMessage(answer.error);
    } else if (typeof answer === 'string' && answer !== '') {
      showName(answer);
    }
  };
  document.addEventListener('pointerdown', clearMessage, true);
  document.addEventListener('keydown', clearMessage, true);

  const orderCategories = (categories) => {
    const known = CATEGORY_ORDER.filter((c) => categories.includes(c));
    const others = categories.filter((c) => !CATEGORY_ORDER.includes(c)).sort((a, b) => a.localeCompare(b));
    return [...known, ...others];
  };

  const openList = async () => {
    const request = ++listRequest;
    try {
      const byCategory = await Juce.getNativeFunction('getPresetListWithCategories')();
      if (request !== listRequest) return;
      const current = await Juce.getNativeFunction('getCurrentPreset')();
      if (request !== listRequest) return;
      const lists = byCategory && typeof byCategory === 'object' ? byCategory : {};
      const categories = orderCategories(
        Object.keys(lists).filter((c) => Array.isArray(lists[c]) && lists[c].length > 0),
      );
      dropdown.replaceChildren();
      for (const category of categories) {
        const header = document.createElement('div');
        header.className = 'preset-category';
        header.textContent = category;
        header.title = category;
        dropdown.appendChild(header);
        for (const entry of lists[category]) {
          const name = String(entry);
          const item = document.createElement('div');
          item.className = 'preset-item';
          item.textContent = name;
          item.title = name;
          if (name === current) item.classList.add('current');
          item.addEventListener('click', async () => {
            endKeyboardNotes();
            try {
              const loaded = await Juce.getNativeFunction('loadPresetFromCategory')(category, name);
              if (loaded === true) showName(name);
            } catch (error) {
              console.error('[Presets] Load failed:', error);
            }
            closeList();
          });
          dropdown.appendChild(item);
        }
      }
      if (categories.length === 0) {
        const empty = document.createElement('div');
        empty.className = 'preset-empty';
        empty.textContent = 'No presets';
        dropdown.appendChild(empty);
      }
      dropdown.hidden = false;
      open = true;
    } catch (error) {
      if (request === listRequest) console.error('[Presets] Failed to load preset list:', error);
    }
  };

  nameBox.addEventListener('click', (event) => {
    event.stopPropagation();
    if (open) closeList();
    else openList();
  });
  document.addEventListener('click', (event) => {
    if (dropdown.contains(event.target) || nameBox.contains(event.target)) return;
    ++listRequest;
    if (open) closeList();
  });

  // A preset change (a step, a pick, a file loaded or a save) ends the keyboard's notes first.
  const onButton = (id, action) => {
    document.getElementById(id).addEventListener('click', (event) => {
      event.stopPropagation();
      endKeyboardNotes();
      action();
    });
  };
  onButton('preset-prev', async () => {
    try {
      showName(await Juce.getNativeFunction('selectPreviousPreset')());
    } catch (error) {
      console.error('[Presets] Prev failed:', error);
    }
  });
  onButton('preset-next', async () => {
    try {
      showName(await Juce.getNativeFunction('selectNextPreset')());
    } catch (error) {
      console.error('[Presets] Next failed:', error);
    }
  });
  onButton('preset-save', async () => {
    try {
      showDialogAnswer(await Juce.getNativeFunction('savePresetWithDialog')());
    } catch (error) {
      console.error('[Presets] Save failed:', error);
    }
  });
  onButton('preset-load', async () => {
    try {
      showDialogAnswer(await Juce.getNativeFunction('loadPresetFromFile')());
    } catch (error) {
      console.error('[Presets] Load failed:', error);
    }
  });

  (async () => {
    try {
      const name = await Juce.getNativeFunction('getCurrentPreset')();
      showName(name);
      console.log('[Presets] Initialized with preset:', name);
    } catch (error) {
      console.error('[Presets] Init failed:', error);
    }
  })();
  console.log('Veltrane Bells preset browser initialized');
}

// ------------------------------------------------------------------------------------------
// Effects tab: round knobs, the delay mode and the bypass buttons.

const DELAY_MODES = ['Normal', 'PingPong'];

// The mode list is drawn by the page, in its own face: a native drop-down list opens in the
// web view's system font. The button shows the chosen mode; its list holds one entry per mode.
function buildModeSelector(container) {
  const column = document.createElement('div');
  column.className = 'mode-column';
  const label = document.createElement('div');
  label.className = 'knob-label';
  label.textContent = 'Mode';
  const picker = document.createElement('div');
  picker.className = 'mode-picker';
  const button = document.createElement('button');
  button.id = 'delayModeSelect';
  button.className = 'mode-select';
  button.setAttribute('aria-haspopup', 'listbox');
  const list = document.createElement('div');
  list.id = 'delayModeList';
  list.className = 'mode-list';
  list.setAttribute('role', 'listbox');
  list.hidden = true;
  DELAY_MODES.forEach((name, index) => {
    const option = document.createElement('div');
    option.className = 'mode-option';
    option.setAttribute('role', 'option');
    option.dataset.index = String(index);
    option.textContent = name;
    list.appendChild(option);
  });
  picker.append(button, list);
  column.append(label, picker);
  container.appendChild(column);
}

/** Binds the mode list to the delay mode's state; answers `setLocked(bool)` for the bypass. */
function setupModeSelector(modeState) {
  const button = document.getElementById('delayModeSelect');
  const list = document.getElementById('delayModeList');
  const options = [...list.querySelectorAll('.mode-option')];
  const chosenIndex = () => Math.min(DELAY_MODES.length - 1, Math.max(0, modeState.getChoiceIndex() || 0));
  const show = () => {
    const chosen = chosenIndex();
    button.textContent = DELAY_MODES[chosen];
    button.dataset.index = String(chosen);
    options.forEach((option, i) => option.classList.toggle('chosen', i === chosen));
  };
  const close = () => {
    list.hidden = true;
  };

  button.addEventListener('click', (event) => {
    event.stopPropagation();
    list.hidden = !list.hidden;
  });
  options.forEach((option, index) =>
    option.addEventListener('click', (event) => {
      event.stopPropagation();
      close();
      modeState.setChoiceIndex(index);
      button.textContent = DELAY_MODES[index];
      button.dataset.index = String(index);
    }),
  );
  document.addEventListener('click', close);
  document.addEventListener('keydown', (event) => {
    if (event.key === 'Escape') close();
  });
  modeState.valueChangedEvent.addListener(show);
  modeState.propertiesChangedEvent.addListener(show);
  show();

  return {
    setLocked(locked) {
      button.disabled = locked;
      if (locked) close();
    },
  };
}

// An effect's knob on its parameter's state: the knob's value is the normalised one; the text shows
// the parameter's own range and skew, from the relay, times the knob's scale.
function effectKnob({ id, label, scale = 1, suffix, decimals }, state) {
  const range = () => {
    const { start, end, skew } = state.properties;
    return { min: start * scale, max: end * scale, skew };
  };
  const shown = (v) => {
    const { min, max, skew } = range();
    return min + (max - min) * Math.pow(v, 1 / skew);
  };
  return new Knob({
    id,
    label,
    min: 0,
    max: 1,
    perPixel: 0.005, // 200 px cover the range
    wheelStep: 0.02,
    read: () => normalisedOf(state),
    write: (v) => state.setNormalisedValue(v),
    begin: () => state.sliderDragStarted(),
    end: () => state.sliderDragEnded(),
    text: (v) => fixed(shown(v), decimals) + suffix,
    editText: (v) => fixed(shown(v), decimals),
    parse: (text) => {
      const number = parseFloat(text);
      if (Number.isNaN(number)) return NaN;
      const { min, max, skew } = range();
      const clamped = Math.min(max, Math.max(min, number));
      return clamp01(Math.pow((clamped - min) / (max - min), skew));
    },
    listen: (draw) => {
      state.valueChangedEvent.addListener(draw);
      state.propertiesChangedEvent.addListener(draw);
    },
  });
}

const EFFECT_KNOBS = {
  chorus: [
    { id: 'chorusRate', label: 'Rate', suffix: ' Hz', decimals: 2 },
    { id: 'chorusDepth', label: 'Depth', scale: 100, suffix: '%', decimals: 0 },
    { id: 'chorusMix', label: 'Mix', scale: 100, suffix: '%', decimals: 0 },
  ],
  delay: [
    { id: 'delayTime', label: 'Time', scale: 1000, suffix: ' ms', decimals: 0 },
    { id: 'delayFeedback', label: 'Feedback', scale: 100, suffix: '%', decimals: 0 },
    { id: 'delayMix', label: 'Mix', scale: 100, suffix: '%', decimals: 0 },
  ],
  reverb: [
    { id: 'reverbSize', label: 'Size', scale: 100, suffix: '%', decimals: 0 },
    { id: 'reverbDamp', label: 'Damp', scale: 100, suffix: '%', decimals: 0 },
    { id: 'reverbPredelay', label: 'Pre-dly', suffix: ' ms', decimals: 0 },
    { id: 'reverbMod', label: 'Mod', scale: 100, suffix: '%', decimals: 0 },
    { id: 'reverbShimmer', label: 'Shimmer', scale: 100, suffix: '%', decimals: 0 },
    { id: 'reverbMix', label: 'Mix', scale: 100, suffix: '%', decimals: 0 },
  ],
  eq: [
    { id: 'eqLowGain', label: 'Low', suffix: ' dB', decimals: 1 },
    { id: 'eqMidGain', label: 'Mid', suffix: ' dB', decimals: 1 },
    { id: 'eqMidFreq', label: 'Mid Freq', suffix: ' Hz', decimals: 0 },
    { id: 'eqHighGain', label: 'High', suffix: ' dB', decimals: 1 },
  ],
};

function setupEffects() {
  try {
    const knobs = [...EFFECT_KNOBS.chorus, ...EFFECT_KNOBS.delay, ...EFFECT_KNOBS.reverb, ...EFFECT_KNOBS.eq];
    for (const knob of knobs) {
      knob.state = Juce.getSliderState(knob.id);
      parameterStates.set(knob.id, knob.state);
    }
    const modeState = Juce.getComboBoxState('delayMode');
    parameterStates.set('delayMode', modeState);
    const bypasses = ['chorus', 'delay', 'reverb', 'eq'].map((effect) => {
      const id = `${effect}Bypass`;
      const state = Juce.getToggleState(id);
      parameterStates.set(id, state);
      return { effect, state };
    });

    // Built in the order they are shown: the delay's mode list sits between its feedback and mix.
    const place = (effect, knob) =>
      document.getElementById(`${effect}-knobs`).appendChild(effectKnob(knob, knob.state).element);
    for (const knob of EFFECT_KNOBS.chorus) place('chorus', knob);
    const [delayTime, delayFeedback, delayMix] = EFFECT_KNOBS.delay;
    place('delay', delayTime);
    place('delay', delayFeedback);
    buildModeSelector(document.getElementById('delay-knobs'));
    place('delay', delayMix);
    for (const knob of EFFECT_KNOBS.eq) place('eq', knob);
    for (const knob of EFFECT_KNOBS.reverb) place('reverb', knob);

    const modeSelector = setupModeSelector(modeState);

    for (const { effect, state } of bypasses) {
      const button = document.getElementById(`${effect}BypassBtn`);
      const section = document.getElementById(`${effect}Section`);
      const draw = () => {
        const bypassed = state.getValue() === true;
        button.textContent = bypassed ? 'Off' : 'On';
        section.classList.toggle('bypassed', bypassed);
        if (effect === 'delay') modeSelector.setLocked(bypassed);
      };
      button.addEventListener('click', () => state.setValue(!state.getValue()));
      state.valueChangedEvent.addListener(draw);
      draw();
    }

    console.log('Effects tab initialized (v4.0.0)');
  } catch (error) {
    console.error('Failed to initialize effects:', error);
  }
}

// ------------------------------------------------------------------------------------------
// Tuning panel: loaded last, without holding up the rest of the page.

async function loadTuningPanel() {
  try {
    const { TuningPanel } = await import('./js/tuning-panel.js');
    const panel = new TuningPanel(document.getElementById('tuning-container'), Juce);
    await panel.init();
    window.tuningNoteOn = (note) => panel.noteOn(note);
    window.tuningNoteOff = (note) => panel.noteOff(note);
    window.updateHeldNotes = (notes, frequencies) => panel.updateHeldNotes(notes, frequencies);
    window.tuningStateChanged = () => panel.tuningChangedElsewhere();
    console.log('[Tuning] Panel initialized successfully');
  } catch (error) {
    console.error('[Tuning] Failed to initialize panel:', error);
  }
}

// ------------------------------------------------------------------------------------------
// Start-up.

setupTabs();
for (const slider of sliderParams) bindSlider(slider);
bindMaterial();
for (const choice of choiceParams) bindChoiceButtons(choice);
bindSwitch('bloomFineEnabled', showBloomFine);
bindSwitch('lpFilterEnabled');
bindSwitch('highFidelity');

for (const id of ['damping', 'bodyTime', 'humSustain', 'material'])
  parameterStates.get(id).valueChangedEvent.addListener(updateDecayWarning);
updateDecayWarning();

setupMeters();
setupKeyboard();
console.log('Tindral v3.0.0 UI initialized - 36 sliders + 3 choice params + keyboard + tuning');
try {
  setupPresetBrowser();
} catch (error) {
  console.error('[Presets] Init failed:', error);
}
setupEffects();
loadTuningPanel();
