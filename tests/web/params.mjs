// The instrument's 65 parameters and the editor's relays and native functions, as the native
// side offers them to the page. The fake native side (fake-native.mjs) builds its parameter
// model and the page's initialisation data from these tables. parameter-layout.test.mjs checks
// them against the layout the C++ code declares, so a change there that is not made here fails.

// kind: float | int | bool | choice. Floats: [start, end, interval, skew].
export const PARAMETERS = [
  { id: 'strikePosition', name: 'Strike', kind: 'float', range: [0, 1, 0.01, 1], def: 0.5, label: '%' },
  { id: 'malletHardness', name: 'Mallet', kind: 'float', range: [0, 1, 0.01, 1], def: 0.5, label: '%' },
  { id: 'damping', name: 'Damping', kind: 'float', range: [0, 1, 0.01, 1], def: 0.7, label: '%' },
  { id: 'overtoneBrightness', name: 'Overtone', kind: 'float', range: [0, 1, 0.01, 1], def: 0.5, label: '%' },
  { id: 'acousticBrightness', name: 'Acoustic', kind: 'float', range: [0, 1, 0.01, 1], def: 0.7, label: '%' },
  { id: 'airAbsorption', name: 'Air', kind: 'float', range: [0, 1, 0.01, 1], def: 0, label: '%' },
  { id: 'airAbsorptionTime', name: 'Air Time', kind: 'float', range: [0.1, 10, 0.1, 0.5], def: 2.0, label: '' },
  { id: 'material', name: 'Material', kind: 'choice', choices: ['Bronze', 'Brass', 'Steel', 'Aluminum', 'Cast Iron'], def: 0 },
  { id: 'inharmonicity', name: 'Inharm', kind: 'float', range: [0, 1, 0.01, 1], def: 0.5, label: '%' },
  { id: 'bloomSpeed', name: 'Bloom Speed', kind: 'float', range: [0, 1, 0.01, 1], def: 0.5, label: '' },
  { id: 'bloomAmount', name: 'Bloom Amount', kind: 'float', range: [0, 1, 0.01, 1], def: 0, label: '%' },
  { id: 'bloomFineEnabled', name: 'Bloom Fine Controls', kind: 'bool', def: 0 },
  { id: 'bloomSpeedLow', name: 'Bloom Speed Low', kind: 'float', range: [0, 1, 0.01, 1], def: 0.5, label: '' },
  { id: 'bloomSpeedMid', name: 'Bloom Speed Mid', kind: 'float', range: [0, 1, 0.01, 1], def: 0.5, label: '' },
  { id: 'bloomSpeedHigh', name: 'Bloom Speed High', kind: 'float', range: [0, 1, 0.01, 1], def: 0.5, label: '' },
  { id: 'bloomAmountLow', name: 'Bloom Amount Low', kind: 'float', range: [0, 1, 0.01, 1], def: 0, label: '%' },
  { id: 'bloomAmountMid', name: 'Bloom Amount Mid', kind: 'float', range: [0, 1, 0.01, 1], def: 0, label: '%' },
  { id: 'bloomAmountHigh', name: 'Bloom Amount High', kind: 'float', range: [0, 1, 0.01, 1], def: 0, label: '%' },
  { id: 'shimmer', name: 'Shimmer', kind: 'float', range: [0, 1, 0.01, 1], def: 0.2, label: '%' },
  { id: 'unisonCount', name: 'Unison', kind: 'int', range: [1, 4, 1, 1], def: 1, label: '' },
  { id: 'unisonDetune', name: 'Detune', kind: 'float', range: [0, 50, 0.1, 1], def: 10, label: 'cents' },
  { id: 'octaveBlendSub', name: 'Sub', kind: 'float', range: [0, 1, 0.01, 1], def: 0, label: '%' },
  { id: 'octaveBlendOct', name: 'Oct', kind: 'float', range: [0, 1, 0.01, 1], def: 0, label: '%' },
  { id: 'stereoSpread', name: 'Spread', kind: 'float', range: [0, 1, 0.01, 1], def: 0.5, label: '%' },
  { id: 'partialTuning', name: 'Partial Tune', kind: 'float', range: [-100, 100, 0.1, 1], def: 0, label: 'cents' },
  { id: 'nonlinearEffects', name: 'Nonlinear', kind: 'float', range: [0, 1, 0.01, 1], def: 0, label: '%' },
  { id: 'strikeNoiseChar', name: 'Noise', kind: 'choice', choices: ['Click', 'Thud', 'Ping'], def: 0 },
  { id: 'attackLevel', name: 'Attack Amount', kind: 'float', range: [0, 1, 0.01, 1], def: 0.5, label: '%' },
  { id: 'velocityCurve', name: 'Velocity', kind: 'choice', choices: ['Linear', 'Exponential', 'Logarithmic'], def: 0 },
  { id: 'pitchEnvelope', name: 'Pitch Env', kind: 'float', range: [0, 1, 0.01, 1], def: 0, label: '%' },
  { id: 'pitchEnvTime', name: 'P.Env Time', kind: 'float', range: [5, 200, 1, 0.5], def: 50, label: 'ms' },
  { id: 'strikeTime', name: 'Strike Time', kind: 'float', range: [5, 100, 0.1, 1], def: 30, label: 'ms' },
  { id: 'brilliance', name: 'Brilliance', kind: 'float', range: [0, 100, 0.1, 1], def: 50, label: '%' },
  { id: 'bodyTime', name: 'Body Time', kind: 'float', range: [100, 5000, 1, 1], def: 1500, label: 'ms' },
  { id: 'humSustain', name: 'Hum Sustain', kind: 'float', range: [0, 100, 0.1, 1], def: 50, label: '%' },
  { id: 'humanize', name: 'Humanize', kind: 'float', range: [0, 1, 0.01, 1], def: 0.3, label: '%' },
  { id: 'lpFilterEnabled', name: 'LP Filter', kind: 'bool', def: 0 },
  { id: 'lpFilterCutoff', name: 'LP Cutoff', kind: 'float', range: [200, 20000, 1, 0.3], def: 20000, label: '' },
  { id: 'tuning_masterTune', name: 'Master Tune', kind: 'float', range: [400, 480, 0.1, 1], def: 440, label: 'Hz' },
  { id: 'tuning_octaveStretch', name: 'Octave Stretch', kind: 'float', range: [0.95, 1.25, 0.001, 1], def: 1.0, label: '' },
  { id: 'tuning_pitchBendRange', name: 'Pitch Bend Range', kind: 'float', range: [1, 48, 1, 1], def: 2, label: 'st' },
  {
    id: 'tuning_temperamentPreset', name: 'Temperament', kind: 'choice',
    choices: ['Equal 12-TET', 'Pythagorean', 'Zarlino', 'Meantone (1/4)', 'Werckmeister III', 'Kirnberger III',
      'Vallotti', 'Well Tempered', 'Just Intonation', 'Bohlen-Pierce', 'Custom'],
    def: 0,
  },
  { id: 'highFidelity', name: 'High Fidelity', kind: 'bool', def: 0 },
  { id: 'chorusBypass', name: 'Chorus Bypass', kind: 'bool', def: 0 },
  { id: 'chorusRate', name: 'Chorus Rate', kind: 'float', range: [0.1, 10, 0.01, 1], def: 1.0, label: 'Hz' },
  { id: 'chorusDepth', name: 'Chorus Depth', kind: 'float', range: [0, 1, 0.01, 1], def: 0.5, label: '%' },
  { id: 'chorusMix', name: 'Chorus Mix', kind: 'float', range: [0, 1, 0.01, 1], def: 0, label: '%' },
  { id: 'delayBypass', name: 'Delay Bypass', kind: 'bool', def: 0 },
  { id: 'delayTime', name: 'Delay Time', kind: 'float', range: [0.001, 2, 0.001, 1], def: 0.375, label: 's' },
  { id: 'delayFeedback', name: 'Delay Feedback', kind: 'float', range: [0, 0.95, 0.01, 1], def: 0.3, label: '%' },
  { id: 'delayMode', name: 'Delay Mode', kind: 'choice', choices: ['Normal', 'PingPong'], def: 0 },
  { id: 'delayMix', name: 'Delay Mix', kind: 'float', range: [0, 1, 0.01, 1], def: 0, label: '%' },
  { id: 'eqBypass', name: 'EQ Bypass', kind: 'bool', def: 0 },
  { id: 'eqLowGain', name: 'EQ Low', kind: 'float', range: [-12, 12, 0.1, 1], def: 0, label: 'dB' },
  { id: 'eqMidGain', name: 'EQ Mid', kind: 'float', range: [-12, 12, 0.1, 1], def: 0, label: 'dB' },
  { id: 'eqMidFreq', name: 'EQ Mid Freq', kind: 'float', range: [200, 8000, 1, 0.5], def: 1000, label: 'Hz' },
  { id: 'eqHighGain', name: 'EQ High', kind: 'float', range: [-12, 12, 0.1, 1], def: 0, label: 'dB' },
  { id: 'reverbBypass', name: 'Reverb Bypass', kind: 'bool', def: 0 },
  { id: 'reverbSize', name: 'Reverb Size', kind: 'float', range: [0, 1, 0.01, 1], def: 0.5, label: '%' },
  { id: 'reverbDamp', name: 'Reverb Damp', kind: 'float', range: [0, 1, 0.01, 1], def: 0.5, label: '%' },
  { id: 'reverbPredelay', name: 'Reverb Pre-delay', kind: 'float', range: [0, 200, 1, 1], def: 20, label: 'ms' },
  { id: 'reverbMix', name: 'Reverb Mix', kind: 'float', range: [0, 1, 0.01, 1], def: 0.3, label: '%' },
  { id: 'reverbMod', name: 'Reverb Mod', kind: 'float', range: [0, 1, 0.01, 1], def: 0.2, label: '%' },
  { id: 'reverbShimmer', name: 'Reverb Shimmer', kind: 'float', range: [0, 1, 0.01, 1], def: 0, label: '%' },
  { id: 'outputGain', name: 'Output', kind: 'float', range: [-24, 12, 0.1, 1], def: 0, label: 'dB' },
];

export const TOGGLE_RELAYS = ['chorusBypass', 'delayBypass', 'eqBypass', 'reverbBypass'];
export const COMBO_RELAYS = ['delayMode', 'material', 'strikeNoiseChar', 'velocityCurve', 'tuning_temperamentPreset'];
export const TUNING_RELAYS = ['tuning_masterTune', 'tuning_octaveStretch', 'tuning_pitchBendRange', 'tuning_temperamentPreset'];

/** The kind of relay the editor registers for a parameter: 'slider', 'comboBox' or 'toggle'. */
export function relayKind(id) {
  if (TOGGLE_RELAYS.includes(id)) return 'toggle';
  if (COMBO_RELAYS.includes(id)) return 'comboBox';
  return 'slider';
}

// The order in which the editor hands its relays to the browser options; it decides the
// order of names in the page's initialisation data.
export const RELAY_OPTIONS_ORDER = [
  'strikePosition', 'malletHardness', 'damping', 'overtoneBrightness', 'acousticBrightness', 'airAbsorption',
  'airAbsorptionTime', 'material', 'inharmonicity', 'bloomSpeed', 'bloomAmount', 'bloomFineEnabled',
  'bloomSpeedLow', 'bloomSpeedMid', 'bloomSpeedHigh', 'bloomAmountLow', 'bloomAmountMid', 'bloomAmountHigh',
  'shimmer', 'unisonCount', 'unisonDetune', 'octaveBlendSub', 'octaveBlendOct', 'stereoSpread', 'partialTuning',
  'pitchEnvelope', 'pitchEnvTime', 'nonlinearEffects', 'attackLevel', 'humanize', 'lpFilterEnabled',
  'lpFilterCutoff', 'highFidelity', 'outputGain', 'chorusRate', 'chorusDepth', 'chorusMix', 'delayTime',
  'delayFeedback', 'delayMix', 'eqLowGain', 'eqMidGain', 'eqMidFreq', 'eqHighGain', 'reverbSize', 'reverbDamp',
  'reverbPredelay', 'reverbMix', 'reverbMod', 'reverbShimmer', 'delayMode', 'chorusBypass', 'delayBypass',
  'eqBypass', 'reverbBypass', 'strikeTime', 'brilliance', 'bodyTime', 'humSustain', 'strikeNoiseChar',
  'velocityCurve', 'tuning_masterTune', 'tuning_octaveStretch', 'tuning_pitchBendRange', 'tuning_temperamentPreset',
];

export const NATIVE_FUNCTIONS = [
  'sendMidiNote', 'getPresetList', 'getPresetListWithCategories', 'getCurrentPreset', 'loadPreset',
  'loadPresetFromCategory', 'savePreset', 'selectNextPreset', 'selectPreviousPreset', 'savePresetWithDialog',
  'loadPresetFromFile', 'getTuningIntervals', 'setTuningIntervals', 'getTuningName', 'setSingleInterval',
  'setSingleIntervalEncoded', 'setTonicNote', 'getTonicNote', 'getOctaveStretch', 'setOctaveStretch',
  'getMasterTune', 'setMasterTune', 'setTemperamentPreset', 'getTemperamentPreset', 'loadScalaFile',
  'saveScalaFile', 'loadKBMFile', 'saveKBMFile', 'generateEDO', 'generateHarmonicSeries', 'generateRank2',
  'applyGeneratedScale', 'getEmbeddedTuningList', 'getEmbeddedTuningCategories', 'loadEmbeddedTuning',
  'exportTuningHTML', 'getKeyboardMapping',
];

// The factory preset set's categories and names, in the order the preset manager writes them.
export const FACTORY_PRESETS = {
  'Large Bells': ['Deep Bronze Tower', 'Massive Iron Bell', 'Cavernous Brass', 'Grand Cathedral Bell', 'Slow Tolling Bell'],
  'Bright Bells': ['Bright Clear Crotale', 'Crystalline Steel Chime', 'Sparkling Aluminum', 'Brilliant Bronze Plate', 'Crisp Steel Bar'],
  'Warm Bells': ['Soft Mallet Bronze', 'Mellow Brass Bowl', 'Warm Aluminum Bars', 'Gentle Hand Bell', 'Velvet Bronze Tone'],
  'Metallic': ['Dense Bronze Gamelan', 'Clanging Steel Plate', 'Beating Bronze Gong', 'Shimmering Bell Tree', 'Dark Iron Resonance'],
  'Ambient': ['Distant Cathedral', 'Underwater Bell', 'Evolving Bronze Wash', 'Frozen Steel Shimmer', 'Ethereal Chime Pad'],
};
