// A stand-in for the editor's native side as far as the tuning panel reaches it. Installed before
// any page script runs; speaks the page-side protocol of JUCE's index.js: native-function calls
// arrive as "__juce__invoke" events through window.__JUCE__.postMessage and are answered with
// "__juce__complete" events carrying the promise id and the result.
//
// The tuning model follows the engine's rules closely enough for the panel: the interval list text
// with six decimals, clamped tonic, stretch (single precision) and reference pitch, degree 0 kept at
// 0, the library, the three generators and the file dialogs (held open until the test answers).
(() => {
    const TUNING_FUNCTIONS = [
        "getTuningIntervals", "setTuningIntervals", "getTuningName", "setSingleInterval",
        "setSingleIntervalEncoded", "setTonicNote", "getTonicNote", "getOctaveStretch",
        "setOctaveStretch", "getMasterTune", "setMasterTune", "setTemperamentPreset",
        "getTemperamentPreset", "generateEDO", "generateHarmonicSeries", "generateRank2",
        "applyGeneratedScale", "getEmbeddedTuningList", "getEmbeddedTuningCategories",
        "loadEmbeddedTuning", "loadScalaFile", "saveScalaFile", "loadKBMFile", "saveKBMFile",
        "exportTuningHTML",
    ];
    const DIALOG_FUNCTIONS = new Set(["loadScalaFile", "saveScalaFile", "loadKBMFile",
                                      "saveKBMFile", "exportTuningHTML"]);

    const equal = (count, period) => Array.from({ length: count + 1 }, (_, i) => (i * period) / count);
    const library = [
        { id: "historical/young1799", name: "Young 1799", category: "Historical",
          intervals: [0, 90.225, 196.09, 294.135, 392.18, 498.045, 588.27, 698.045, 792.18, 894.135, 996.09, 1090.225], period: 1200 },
        { id: "just/ptolemy-diatonic", name: "Ptolemy Intense Diatonic", category: "Just Intonation",
          intervals: [0, 203.91, 386.314, 498.045, 701.955, 884.359, 1088.269], period: 1200 },
        { id: "edo/19", name: "19-EDO", category: "Equal Divisions",
          intervals: equal(19, 1200).slice(0, 19), period: 1200 },
        { id: "nonoctave/bohlen-pierce", name: "Bohlen-Pierce", category: "Non-Octave",
          intervals: equal(13, 1901.955).slice(0, 13), period: 1901.955 },
        { id: "nonoctave/wendy-carlos-alpha", name: "Carlos Alpha", category: "Non-Octave",
          intervals: [0, 78], period: 78 },
        { id: "world/pelog", name: "<b>Pelog</b> & \"gamelan\"", category: "World",
          intervals: [0, 120, 270, 540, 670, 785, 950], period: 1200 },
    ];

    const toInt = (v) => {
        if (typeof v === "boolean") return v ? 1 : 0;
        const n = typeof v === "string" ? parseFloat(v) : Number(v);
        return Number.isFinite(n) ? Math.trunc(n) : 0;
    };
    const toDouble = (v) => {
        if (typeof v === "boolean") return v ? 1 : 0;
        const n = typeof v === "string" ? parseFloat(v) : Number(v);
        return Number.isFinite(n) ? n : 0;
    };
    const listText = (list) => "[" + list.map((c) => c.toFixed(6)).join(",") + "]";

    const engine = {
        intervals: equal(12, 1200),
        scaleName: "12-TET Standard",
        tonic: 0,
        octaveStretch: 1.0,
        masterTune: 440.0,
        temperamentPreset: 0,
        setScale(list, name) {
            if (!list.every(Number.isFinite)) return;
            const values = list.slice();
            if (values.length === 0 || values[0] !== 0) values.unshift(0);
            this.intervals = values;
            this.scaleName = name;
        },
    };

    const fold = (cents, period) => ((cents % period) + period) % period;
    const generators = {
        edo(divisions, period) {
            const d = Math.min(72, Math.max(1, divisions));
            const p = Math.min(4800, Math.max(1, period));
            return equal(d, p);
        },
        harmonic(first, last) {
            const a = Math.min(128, Math.max(1, first));
            const b = Math.min(256, Math.max(a + 1, last));
            const list = [];
            for (let h = a; h <= b; ++h) list.push(1200 * Math.log2(h / a));
            return list;
        },
        rank2(generator, period, count) {
            const n = Math.min(72, Math.max(2, count));
            const values = [];
            for (let i = 0; i < n; ++i) values.push(fold(i * generator, period));
            values.sort((x, y) => x - y);
            values.push(period);
            return values;
        },
    };

    const handlers = {
        getTuningIntervals: () => listText(engine.intervals),
        setTuningIntervals: (args) => {
            if (args.length < 1) return false;
            let parsed;
            try { parsed = JSON.parse(String(args[0])); } catch { return false; }
            if (!Array.isArray(parsed)) return false;
            engine.setScale(parsed.map(toDouble), "Custom");
            return true;
        },
        getTuningName: () => engine.scaleName,
        setSingleInterval: (args) => {
            if (args.length < 2) return false;
            const index = toInt(args[0]);
            const cents = toDouble(args[1]);
            if (index > 0 && index < engine.intervals.length) engine.intervals[index] = cents;
            return true;
        },
        setSingleIntervalEncoded: (args) => handlers.setSingleInterval(args),
        setTonicNote: (args) => {
            if (args.length < 1) return false;
            engine.tonic = Math.min(11, Math.max(0, toInt(args[0])));
            return true;
        },
        getTonicNote: () => engine.tonic,
        getOctaveStretch: () => Math.fround(engine.octaveStretch),
        setOctaveStretch: (args) => {
            if (args.length < 1) return false;
            engine.octaveStretch = Math.fround(Math.min(1.25, Math.max(0.95, toDouble(args[0]))));
            return true;
        },
        getMasterTune: () => engine.masterTune,
        setMasterTune: (args) => {
            if (args.length < 1) return false;
            const hz = Math.min(480, Math.max(400, toDouble(args[0])));
            if (Math.abs(hz - engine.masterTune) > 0.01) engine.masterTune = hz;
            return true;
        },
        setTemperamentPreset: (args) => { engine.temperamentPreset = toInt(args[0]); return args.length > 0; },
        getTemperamentPreset: () => engine.temperamentPreset,
        generateEDO: (args) => args.length < 2 ? null
            : listText(generators.edo(toInt(args[0]), toDouble(args[1]))),
        generateHarmonicSeries: (args) => args.length < 2 ? null
            : listText(generators.harmonic(toInt(args[0]), toInt(args[1]))),
        generateRank2: (args) => args.length < 3 ? null
            : listText(generators.rank2(toDouble(args[0]), toDouble(args[1]), toInt(args[2]))),
        applyGeneratedScale: (args) => {
            if (args.length < 2) return false;
            let parsed;
            try { parsed = JSON.parse(String(args[0])); } catch { return false; }
            if (!Array.isArray(parsed)) return false;
            engine.setScale(parsed.map(toDouble), String(args[1]));
            return true;
        },
        getEmbeddedTuningList: () => JSON.stringify(library.map(
            (t) => ({ id: t.id, name: t.name, category: t.category, noteCount: t.intervals.length }))),
        getEmbeddedTuningCategories: () =>
            JSON.stringify(["Historical", "Just Intonation", "Equal Divisions", "Non-Octave", "World"]),
        loadEmbeddedTuning: (args) => {
            if (args.length < 1) return false;
            const entry = library.find((t) => t.id === String(args[0]));
            if (!entry) return false;
            engine.setScale([...entry.intervals, entry.period], entry.name);
            return true;
        },
    };

    // Every call is logged as invoke and complete events, so tests can see the order of calls and
    // whether one waited for the previous one's answer.
    const fake = {
        engine,
        library,
        log: [],
        calls: [],
        overrides: {},
        delayMs: 2,
        pendingDialogs: [],
        // Answers the oldest open dialog of that function. For loadScalaFile an answer may carry a
        // scale the chosen file holds: { name, intervals }.
        answerDialog(name, result, scale) {
            const index = this.pendingDialogs.findIndex((d) => d.name === name);
            if (index < 0) throw new Error("no open dialog for " + name);
            const [dialog] = this.pendingDialogs.splice(index, 1);
            if (scale) engine.setScale(scale.intervals, scale.name);
            complete(dialog.name, dialog.resultId, result);
        },
    };
    window.__fakeTuningNative = fake;

    function complete(name, resultId, result) {
        fake.log.push("complete:" + name);
        window.__JUCE__.backend.emitByBackend("__juce__complete",
                                              JSON.stringify({ promiseId: resultId, result }));
    }

    function invoke({ name, params, resultId }) {
        fake.log.push("invoke:" + name);
        fake.calls.push({ name, params });
        if (DIALOG_FUNCTIONS.has(name)) {
            fake.pendingDialogs.push({ name, resultId });
            return;
        }
        let result = null;
        if (Object.prototype.hasOwnProperty.call(fake.overrides, name)) {
            const override = fake.overrides[name];
            result = typeof override === "function" ? override(params) : override;
        } else if (handlers[name]) {
            result = handlers[name](params);
        }
        setTimeout(() => complete(name, resultId, result === undefined ? null : result), fake.delayMs);
    }

    window.__JUCE__ = {
        initialisationData: {
            __juce__platform: ["linux"],
            __juce__functions: TUNING_FUNCTIONS,
            __juce__registeredGlobalEventIds: [],
            __juce__sliders: [],
            __juce__toggles: [],
            __juce__comboBoxes: [],
        },
        postMessage(text) {
            const { eventId, payload } = JSON.parse(text);
            if (eventId === "__juce__invoke")
                invoke(payload);
        },
    };
})();
