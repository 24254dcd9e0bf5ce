// The Tuning tab: shows and edits the tuning engine's scale, draws it in five views, marks the
// sounding degrees, browses the built-in library, runs the scale generators, sets the reference
// pitch and octave stretch, and loads, saves and exports tuning files.
//
// Everything the panel changes goes through the editor's native functions; it binds no parameter.
// Texts that come from outside (scale names, library records) only ever enter the page through
// textContent or created nodes.

const SVG_NS = "http://www.w3.org/2000/svg";

const NOTE_NAMES = ["C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"];

const VIEW_MODES = [
    { mode: "circle", label: "Circle" },
    { mode: "polar", label: "Polar" },
    { mode: "matrix", label: "Matrix" },
    { mode: "truekeys", label: "True Keys" },
    { mode: "rotation", label: "Rotation" },
];

const LIBRARY_FILTERS = [
    { value: "all", label: "All Categories" },
    { value: "Historical", label: "Historical" },
    { value: "Just Intonation", label: "Just Intonation" },
    { value: "Equal Divisions", label: "Equal Divisions" },
    { value: "Non-Octave", label: "Non-Octave" },
    { value: "World", label: "World" },
];

const GENERATOR_TYPES = [
    { value: "edo", label: "EDO (Equal Division)" },
    { value: "harmonic", label: "Harmonic Series" },
    { value: "rank2", label: "Rank-2 Temperament" },
];

// Input fields of each generator with their starting values and the limits of their own stepping.
const GENERATOR_FIELDS = {
    edo: [
        { key: "divisions", label: "Divisions", value: 19, min: 5, max: 53, step: 1 },
        { key: "period", label: "Period (c)", value: 1200, min: 100, max: 2400, step: 1 },
    ],
    harmonic: [
        { key: "start", label: "Start Harmonic", value: 8, min: 1, max: 32, step: 1 },
        { key: "end", label: "End Harmonic", value: 16, min: 2, max: 64, step: 1 },
    ],
    rank2: [
        { key: "generator", label: "Generator (c)", value: 696.6, min: 1, max: 1199, step: 0.1 },
        { key: "period", label: "Period (c)", value: 1200, min: 100, max: 2400, step: 1 },
        { key: "notes", label: "Notes", value: 12, min: 3, max: 31, step: 1 },
    ],
};

// Interval names offered in the true-keys view; the first within 15 cents names the interval.
const INTERVAL_NAMES = [
    [100, "m2"], [200, "M2"], [300, "m3"], [400, "M3"], [500, "P4"], [600, "TT"],
    [700, "P5"], [800, "m6"], [900, "M6"], [1000, "m7"], [1100, "M7"], [1200, "P8"],
];

const KNOB_MIN_HZ = 400;
const KNOB_MAX_HZ = 480;
const KNOB_HZ_PER_PIXEL = 0.5;

const SOUNDING_COLOUR = "#C0392B";

function el(tag, className, text) {
    const node = document.createElement(tag);
    if (className)
        node.className = className;
    if (text !== undefined)
        node.textContent = text;
    return node;
}

function svgEl(tag, attributes) {
    const node = document.createElementNS(SVG_NS, tag);
    for (const [name, value] of Object.entries(attributes))
        node.setAttribute(name, String(value));
    return node;
}

function positiveModulo(value, divisor) {
    return ((value % divisor) + divisor) % divisor;
}

// Parses an interval list text from the engine; anything but a list of finite numbers is refused.
function parseIntervalList(text) {
    if (typeof text !== "string")
        throw new Error("interval list is not a text: " + String(text));
    const list = JSON.parse(text);
    if (!Array.isArray(list) || list.length === 0
        || !list.every((value) => typeof value === "number" && Number.isFinite(value)))
        throw new Error("not a list of cents: " + text);
    return list;
}

function noteNameWithOctave(note) {
    return NOTE_NAMES[positiveModulo(note, 12)] + String(Math.floor(note / 12) - 1);
}

function intervalName(cents) {
    for (const [value, name] of INTERVAL_NAMES)
        if (Math.abs(cents - value) < 15)
            return name;
    return null;
}

export class TuningPanel {
    constructor(container, juce) {
        this.container = container;
        this.juce = juce;

        this.intervals = [0, 100, 200, 300, 400, 500, 600, 700, 800, 900, 1000, 1100, 1200];
        this.scaleName = "12-TET Standard";
        this.tonic = 0;
        this.currentVizMode = "circle";
        this.embeddedTunings = [];
        this.libraryFilter = "all";
        this.generatorType = "edo";
        this.heldNotesMidi = [];
        this.heldNotesFreqs = [];
        // The notes reported as held (note on / note off); the sounding degrees follow from them,
        // the tonic and the scale, so they stay right when a note of the same degree in another
        // octave is released, or when the tonic or the scale changes while notes are held.
        this.soundingNotes = new Set();
        this.activeScaleDegrees = new Set();
        this.circleSpokes = [];
        this.circleDots = [];
        this.masterTuneHz = 440;
        this.noteNames = NOTE_NAMES;

        this.elements = {};
        this.knobDrag = null;
        this.libraryLoaded = false;
    }

    // ---------------------------------------------------------------------------------------------
    // Public operations

    async init() {
        this.render();
        this.attachHandlers();
        await this.refreshState();
    }

    noteOn(note) {
        if (!Number.isInteger(note) || note < 0 || note > 127)
            return;
        this.soundingNotes.add(note);
        this.updateSoundingDegrees();
    }

    noteOff(note) {
        if (!this.soundingNotes.delete(note))
            return;
        this.updateSoundingDegrees();
    }

    updateHeldNotes(notes, freqs) {
        this.heldNotesMidi = Array.isArray(notes) ? notes.slice() : [];
        this.heldNotesFreqs = Array.isArray(freqs) ? freqs.slice() : [];
        if (this.currentVizMode === "truekeys")
            this.drawView();
    }

    // Reads the engine's tuning, one call after the other. A failure stops the sequence; what was
    // read before it stays.
    async refreshState() {
        try {
            this.intervals = parseIntervalList(await this.callNative("getTuningIntervals"));

            const name = await this.callNative("getTuningName");
            if (typeof name !== "string")
                throw new Error("scale name is not a text: " + String(name));
            this.scaleName = name;

            const tonic = await this.callNative("getTonicNote");
            if (!Number.isInteger(tonic) || tonic < 0 || tonic > 11)
                throw new Error("tonic out of range: " + String(tonic));
            this.tonic = tonic;

            const stretch = await this.callNative("getOctaveStretch");
            if (typeof stretch !== "number" || !Number.isFinite(stretch))
                throw new Error("octave stretch is not a number: " + String(stretch));
            this.elements.stretchSlider.value = String(stretch);
            this.elements.stretchValue.textContent = stretch.toFixed(2);

            const masterTune = await this.callNative("getMasterTune");
            if (typeof masterTune !== "number" || !Number.isFinite(masterTune))
                throw new Error("reference pitch is not a number: " + String(masterTune));
            this.masterTuneHz = masterTune;
            this.drawKnob();

            this.updateSoundingDegrees();
            this.buildIntervalList();
            this.drawView();
            this.elements.scaleName.textContent = this.scaleName;
        } catch (error) {
            console.error("[TuningPanel] Failed to load initial state:", error);
        }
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

    degreeLabel(index) {
        if (this.noteCount === 12)
            return NOTE_NAMES[positiveModulo(this.tonic + index, 12)];
        return String(index);
    }

    angleOf(cents) {
        return (cents / this.period) * 2 * Math.PI - Math.PI / 2;
    }

    // Without a keyboard map the engine puts degree 0 on key 60 + tonic and repeats the scale
    // every noteCount keys, so that is where each held note's degree is found.
    degreeOfNote(note) {
        return positiveModulo(note - 60 - this.tonic, this.noteCount);
    }

    updateSoundingDegrees() {
        const degrees = new Set();
        if (this.noteCount > 0)
            for (const note of this.soundingNotes)
                degrees.add(this.degreeOfNote(note));
        this.activeScaleDegrees = degrees;
        if (this.currentVizMode === "circle")
            this.recolourCircle();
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
        const panel = el("div", "tuning-panel");
        e.panel = panel;

        // Left column: the interval list.
        const left = el("div", "tp-left");
        const list = el("div", "tp-interval-list");
        e.intervalHeader = el("div", "tp-interval-header");
        const tonicRow = el("div", "tp-tonic-row");
        e.tonicPrev = el("button", "tp-tonic-btn tp-tonic-prev", "◄");
        e.tonicPrev.type = "button";
        e.tonicPrev.title = "Tonic down";
        e.tonicName = el("span", "tp-tonic-name");
        e.tonicNext = el("button", "tp-tonic-btn tp-tonic-next", "►");
        e.tonicNext.type = "button";
        e.tonicNext.title = "Tonic up";
        tonicRow.append(el("span", "tp-tonic-label", "Tonic"), e.tonicPrev, e.tonicName, e.tonicNext);
        e.intervalRows = el("div", "tp-interval-rows");
        list.append(e.intervalHeader, tonicRow, e.intervalRows);
        left.append(list);

        // Centre column: view buttons and the view area.
        const centre = el("div", "tp-centre");
        const viewButtons = el("div", "tp-view-buttons");
        e.viewButtons = {};
        for (const { mode, label } of VIEW_MODES) {
            const button = el("button", "tp-view-btn", label);
            button.type = "button";
            button.dataset.mode = mode;
            if (mode === this.currentVizMode)
                button.classList.add("active");
            e.viewButtons[mode] = button;
            viewButtons.append(button);
        }
        e.viewArea = el("div", "tp-view-area");
        centre.append(viewButtons, e.viewArea);

        // Right column: library, knob, scale name, stretch, file buttons, generators.
        const right = el("div", "tp-right");

        const library = this.buildCollapsible("tp-library", "Tuning Library");
        e.library = library.box;
        e.libraryHeader = library.header;
        e.libraryFilter = el("select", "tp-library-filter");
        for (const { value, label } of LIBRARY_FILTERS) {
            const option = el("option", null, label);
            option.value = value;
            e.libraryFilter.append(option);
        }
        e.libraryList = el("div", "tp-library-list");
        library.content.append(e.libraryFilter, e.libraryList);

        const knobSection = el("div", "tp-knob-section");
        e.knob = el("div", "tp-knob");
        e.knob.setAttribute("role", "slider");
        e.knob.setAttribute("aria-label", "A4 reference pitch");
        e.knob.setAttribute("aria-valuemin", String(KNOB_MIN_HZ));
        e.knob.setAttribute("aria-valuemax", String(KNOB_MAX_HZ));
        e.knobIndicator = el("div", "tp-knob-indicator");
        e.knob.append(e.knobIndicator);
        e.knobValue = el("div", "tp-knob-value");
        knobSection.append(e.knob, el("div", "tp-knob-label", "A4 REF"), e.knobValue);

        e.scaleName = el("div", "tp-scale-name", this.scaleName);

        const stretchRow = el("div", "tp-stretch-row");
        e.stretchSlider = el("input", "tp-stretch-slider");
        e.stretchSlider.type = "range";
        e.stretchSlider.min = "0.95";
        e.stretchSlider.max = "1.25";
        e.stretchSlider.step = "0.01";
        e.stretchSlider.value = "1";
        e.stretchSlider.setAttribute("aria-label", "Octave stretch");
        e.stretchValue = el("span", "tp-stretch-value", "1.00");
        stretchRow.append(el("label", "tp-stretch-label", "Stretch"), e.stretchSlider, e.stretchValue);

        const fileButtons = el("div", "tp-file-buttons");
        e.fileButtons = {};
        for (const [key, label] of [["loadScl", "Load .SCL"], ["loadKbm", "Load .KBM"],
                                    ["saveScl", "Save .SCL"], ["saveKbm", "Save .KBM"],
                                    ["exportHtml", "Export HTML"]]) {
            const button = el("button", "tp-file-btn", label);
            button.type = "button";
            if (key === "exportHtml")
                button.classList.add("tp-export-btn");
            e.fileButtons[key] = button;
            fileButtons.append(button);
        }

        const generator = this.buildCollapsible("tp-generator", "Generate Scale");
        e.generator = generator.box;
        e.generatorHeader = generator.header;
        e.generatorType = el("select", "tp-generator-type");
        for (const { value, label } of GENERATOR_TYPES) {
            const option = el("option", null, label);
            option.value = value;
            e.generatorType.append(option);
        }
        e.generatorInputs = el("div", "tp-generator-inputs");
        e.generateButton = el("button", "tp-generate-btn", "Generate");
        e.generateButton.type = "button";
        generator.content.append(e.generatorType, e.generatorInputs, e.generateButton);

        right.append(library.box, knobSection, e.scaleName, stretchRow, fileButtons, generator.box);

        panel.append(left, centre, right);
        this.container.replaceChildren(panel);

        this.buildGeneratorInputs();
        this.buildIntervalList();
        this.drawKnob();
        this.drawView();
    }

    buildCollapsible(className, title) {
        const box = el("div", "tp-collapsible " + className);
        const header = el("div", "tp-collapsible-header");
        header.setAttribute("role", "button");
        header.tabIndex = 0;
        header.append(el("span", "tp-collapsible-title", title), el("span", "tp-collapsible-arrow", "▼"));
        const content = el("div", "tp-collapsible-content");
        const inner = el("div", "tp-collapsible-inner");
        content.append(inner);
        box.append(header, content);
        return { box, header, content: inner };
    }

    attachHandlers() {
        const e = this.elements;

        e.tonicPrev.addEventListener("click", () => this.changeTonic(11));
        e.tonicNext.addEventListener("click", () => this.changeTonic(1));

        for (const [mode, button] of Object.entries(e.viewButtons))
            button.addEventListener("click", () => this.showView(mode));

        e.libraryHeader.addEventListener("click", () => this.toggleLibrary());
        e.libraryHeader.addEventListener("keydown", (event) => {
            if (event.key === "Enter" || event.key === " ") {
                event.preventDefault();
                this.toggleLibrary();
            }
        });
        e.libraryFilter.addEventListener("change", () => {
            this.libraryFilter = e.libraryFilter.value;
            this.drawLibraryList();
        });

        e.knob.addEventListener("mousedown", (event) => this.startKnobDrag(event));
        document.addEventListener("mousemove", (event) => this.moveKnobDrag(event));
        document.addEventListener("mouseup", () => this.endKnobDrag());
        // A button released while the page has no focus is never reported to it.
        window.addEventListener("blur", () => this.endKnobDrag());

        e.stretchSlider.addEventListener("input", () => this.changeStretch());

        e.fileButtons.loadScl.addEventListener("click", () => this.loadScala());
        e.fileButtons.loadKbm.addEventListener("click",
            () => this.runFileAction("loadKBMFile", "[TuningPanel] Load KBM failed:"));
        e.fileButtons.saveScl.addEventListener("click",
            () => this.runFileAction("saveScalaFile", "[TuningPanel] Save SCL failed:"));
        e.fileButtons.saveKbm.addEventListener("click",
            () => this.runFileAction("saveKBMFile", "[TuningPanel] Save KBM failed:"));
        e.fileButtons.exportHtml.addEventListener("click",
            () => this.runFileAction("exportTuningHTML", "[TuningPanel] Export HTML failed:"));

        e.generatorHeader.addEventListener("click", () => e.generator.classList.toggle("open"));
        e.generatorHeader.addEventListener("keydown", (event) => {
            if (event.key === "Enter" || event.key === " ") {
                event.preventDefault();
                e.generator.classList.toggle("open");
            }
        });
        e.generatorType.addEventListener("change", () => {
            this.generatorType = e.generatorType.value;
            this.buildGeneratorInputs();
        });
        e.generateButton.addEventListener("click", () => this.generate());
    }

    // ---------------------------------------------------------------------------------------------
    // Interval list

    buildIntervalList() {
        const e = this.elements;
        const count = this.noteCount;
        e.intervalHeader.textContent = "Intervals (" + count + " notes)";
        e.tonicName.textContent = NOTE_NAMES[this.tonic];

        const rows = [];
        this.intervals.forEach((cents, index) => {
            const isPeriod = index === this.intervals.length - 1 && index > 0;
            // Degree 0 is always 0 cents in the engine, so it is shown but not offered for editing.
            const readOnly = isPeriod || index === 0;
            const row = el("div", "tp-interval-row");
            if (isPeriod)
                row.classList.add("tp-period-row");
            const input = el("input", "tp-interval-input");
            input.type = "text";
            input.inputMode = "decimal";
            input.value = cents.toFixed(1);
            input.readOnly = readOnly;
            input.dataset.index = String(index);
            input.setAttribute("aria-label", "Degree " + index + " in cents");
            if (readOnly)
                input.tabIndex = -1;
            else
                this.attachIntervalHandlers(input, index);
            row.append(el("span", "tp-degree-label", this.degreeLabel(index)), input,
                       el("span", "tp-interval-unit", "c"));
            rows.push(row);
        });
        e.intervalRows.replaceChildren(...rows);
    }

    attachIntervalHandlers(input, index) {
        input.addEventListener("keydown", (event) => {
            if (event.key === "Enter") {
                event.preventDefault();
                input.blur();
            }
        });
        input.addEventListener("change", () => this.commitInterval(input, index));
    }

    async commitInterval(input, index) {
        const cents = parseFloat(input.value);
        const stored = this.intervals[index];
        if (!Number.isFinite(cents)) {
            input.value = stored.toFixed(2);
            return;
        }
        try {
            const answer = await this.callNative("setSingleInterval", index, cents);
            if (answer !== true)
                throw new Error("the interval was not accepted: " + String(answer));
            this.intervals[index] = cents;
            // The field may still be rebuilt by a refresh in the meantime; only touch it if not.
            if (input.isConnected)
                input.value = cents.toFixed(1);
            this.drawView();
        } catch (error) {
            console.error("[TuningPanel] Failed to set interval:", error);
            if (input.isConnected)
                input.value = stored.toFixed(1);
        }
    }

    async changeTonic(step) {
        const previous = this.tonic;
        this.tonic = (this.tonic + step) % 12;
        try {
            await this.callNative("setTonicNote", this.tonic);
            this.updateSoundingDegrees();
            this.buildIntervalList();
            this.drawView();
        } catch (error) {
            this.tonic = previous;
            console.error("[TuningPanel] Failed to set tonic:", error);
        }
    }

    // ---------------------------------------------------------------------------------------------
    // Views

    showView(mode) {
        this.currentVizMode = mode;
        for (const [buttonMode, button] of Object.entries(this.elements.viewButtons))
            button.classList.toggle("active", buttonMode === mode);
        this.drawView();
    }

    drawView() {
        const area = this.elements.viewArea;
        area.dataset.view = this.currentVizMode;
        this.circleSpokes = [];
        this.circleDots = [];
        switch (this.currentVizMode) {
            case "polar": area.replaceChildren(this.buildPolar()); break;
            case "matrix": area.replaceChildren(this.buildMatrix()); break;
            case "truekeys": area.replaceChildren(this.buildTrueKeys()); break;
            case "rotation": area.replaceChildren(this.buildRotation()); break;
            default: area.replaceChildren(...this.buildCircle()); break;
        }
    }

    buildCircle() {
        const size = 320;
        const centre = size / 2;
        const svg = svgEl("svg", { viewBox: `0 0 ${size} ${size}`, class: "tp-circle" });
        svg.append(svgEl("circle", { cx: centre, cy: centre, r: 150, fill: "none",
                                     stroke: "#8B7355", "stroke-width": 1.5 }));
        svg.append(svgEl("circle", { cx: centre, cy: centre, r: 125, fill: "rgba(235, 217, 199, 0.3)",
                                     stroke: "#8B7355", "stroke-width": 0.5 }));

        for (let degree = 0; degree < this.noteCount; ++degree) {
            const angle = this.angleOf(this.intervals[degree]);
            const x = centre + 125 * Math.cos(angle);
            const y = centre + 125 * Math.sin(angle);
            const spoke = svgEl("line", { x1: centre, y1: centre, x2: x, y2: y, class: "tp-spoke" });
            const dot = svgEl("circle", { cx: x, cy: y, class: "tp-dot" });
            spoke.dataset.degree = String(degree);
            dot.dataset.degree = String(degree);
            const label = svgEl("text", {
                x: centre + 141 * Math.cos(angle), y: centre + 141 * Math.sin(angle),
                "text-anchor": "middle", "dominant-baseline": "central",
                "font-size": 11, fill: "#5C4033", class: "tp-circle-label",
            });
            label.textContent = this.degreeLabel(degree);
            svg.append(spoke, dot, label);
            this.circleSpokes.push(spoke);
            this.circleDots.push(dot);
        }
        svg.append(svgEl("circle", { cx: centre, cy: centre, r: 5, fill: "#3C2F2F" }));
        this.recolourCircle();

        return [el("div", "tp-view-caption", "Scale Intervals"), svg];
    }

    recolourCircle() {
        this.circleSpokes.forEach((spoke, degree) => {
            const sounding = this.activeScaleDegrees.has(degree);
            const dot = this.circleDots[degree];
            spoke.setAttribute("stroke", sounding ? SOUNDING_COLOUR : "#5C4033");
            spoke.setAttribute("stroke-width", sounding ? "2.5" : "1.5");
            dot.setAttribute("fill", sounding ? SOUNDING_COLOUR : "#8B7355");
            dot.setAttribute("r", sounding ? "6" : "5");
            spoke.classList.toggle("sounding", sounding);
            dot.classList.toggle("sounding", sounding);
        });
    }

    buildPolar() {
        const canvas = el("canvas", "tp-polar");
        canvas.width = 300;
        canvas.height = 300;
        const context = canvas.getContext("2d");
        if (!context)
            return canvas;
        const centre = 150;
        const radius = 140;
        context.clearRect(0, 0, 300, 300);
        context.strokeStyle = "#d4c9b5";
        context.lineWidth = 0.5;
        for (const r of [35, 70, 105, 140]) {
            context.beginPath();
            context.arc(centre, centre, r, 0, 2 * Math.PI);
            context.stroke();
        }
        context.fillStyle = "#8B7355";
        for (let degree = 0; degree < this.noteCount; ++degree) {
            const cents = this.intervals[degree];
            const angle = this.angleOf(cents);
            const distance = (cents / this.period) * radius;
            context.beginPath();
            context.arc(centre + distance * Math.cos(angle), centre + distance * Math.sin(angle),
                        4, 0, 2 * Math.PI);
            context.fill();
        }
        return canvas;
    }

    // The cents from degree `from` up to degree `to`, folded into one period.
    centsBetween(from, to) {
        const difference = this.intervals[to] - this.intervals[from];
        return difference < 0 ? difference + this.period : difference;
    }

    buildMatrix() {
        const count = this.noteCount;
        const table = el("table", "tp-matrix");
        const head = el("tr");
        head.append(el("th"));
        for (let j = 0; j < count; ++j)
            head.append(el("th", null, this.degreeLabel(j)));
        table.append(head);
        for (let i = 0; i < count; ++i) {
            const row = el("tr");
            row.append(el("th", null, this.degreeLabel(i)));
            for (let j = 0; j < count; ++j)
                row.append(el("td", null, this.centsBetween(i, j).toFixed(1)));
            table.append(row);
        }
        return table;
    }

    buildTrueKeys() {
        const box = el("div", "tp-truekeys");
        const pairs = [];
        const length = Math.min(this.heldNotesMidi.length, this.heldNotesFreqs.length);
        for (let k = 0; k < length; ++k) {
            const note = this.heldNotesMidi[k];
            const freq = this.heldNotesFreqs[k];
            if (Number.isInteger(note) && Number.isFinite(freq) && freq > 0)
                pairs.push({ note, freq });
        }
        if (pairs.length < 2) {
            box.append(el("div", "tp-truekeys-hint", "Hold 2+ notes to see intervals"));
            return box;
        }
        pairs.sort((a, b) => a.note - b.note);

        const addRow = (lowerText, upperText, cents, isTotal) => {
            const row = el("div", "tp-truekeys-row" + (isTotal ? " tp-truekeys-total" : ""));
            const notes = el("span", "tp-truekeys-notes");
            if (isTotal) {
                notes.append(el("b", null, "Total span"));
            } else {
                notes.append(el("span", "tp-truekeys-note", lowerText), el("span", "tp-truekeys-arrow", " → "),
                             el("span", "tp-truekeys-note", upperText));
                const name = intervalName(cents);
                if (name)
                    notes.append(el("span", "tp-truekeys-name", " (" + name + ")"));
            }
            row.append(notes, el("span", "tp-truekeys-cents", cents.toFixed(1) + "¢"));
            box.append(row);
        };

        for (let k = 0; k + 1 < pairs.length; ++k) {
            const lower = pairs[k];
            const upper = pairs[k + 1];
            addRow(noteNameWithOctave(lower.note), noteNameWithOctave(upper.note),
                   1200 * Math.log2(upper.freq / lower.freq), false);
        }
        if (pairs.length >= 3)
            addRow(null, null, 1200 * Math.log2(pairs[pairs.length - 1].freq / pairs[0].freq), true);
        return box;
    }

    // One row per mode, starting on each degree. The engine plays degree 0 on the tonic's key, so
    // mode m starts on the key the interval list labels for degree m, and the mode that the
    // keyboard plays from the tonic is the first row.
    buildRotation() {
        const count = this.noteCount;
        const table = el("table", "tp-rotation");
        const head = el("tr");
        head.append(el("th", null, "Mode"));
        for (let i = 0; i < count; ++i)
            head.append(el("th", null, this.degreeLabel(i)));
        table.append(head);
        for (let m = 0; m < count; ++m) {
            const row = el("tr");
            if (m === 0)
                row.classList.add("tp-tonic-mode");
            row.append(el("th", null, this.degreeLabel(m)));
            for (let i = 0; i < count; ++i)
                row.append(el("td", null, this.centsBetween(m, (m + i) % count).toFixed(1)));
            table.append(row);
        }
        return table;
    }

    // ---------------------------------------------------------------------------------------------
    // Reference pitch knob

    drawKnob() {
        const hz = this.masterTuneHz;
        const degrees = ((hz - KNOB_MIN_HZ) / (KNOB_MAX_HZ - KNOB_MIN_HZ)) * 270 - 135;
        this.elements.knobIndicator.style.transform = "translateX(-50%) rotate(" + degrees + "deg)";
        this.elements.knobValue.textContent = hz.toFixed(1) + " Hz";
        this.elements.knob.setAttribute("aria-valuenow", hz.toFixed(1));
    }

    startKnobDrag(event) {
        if (event.button !== 0)
            return;
        event.preventDefault();
        this.knobDrag = { startY: event.clientY, startHz: this.masterTuneHz };
        document.body.style.cursor = "ns-resize";
    }

    moveKnobDrag(event) {
        if (!this.knobDrag)
            return;
        const raw = this.knobDrag.startHz + (this.knobDrag.startY - event.clientY) * KNOB_HZ_PER_PIXEL;
        this.masterTuneHz = Math.min(KNOB_MAX_HZ, Math.max(KNOB_MIN_HZ, raw));
        this.drawKnob();
        // Sent on every movement without waiting; a lost call is made good by the next one.
        Promise.resolve()
            .then(() => this.callNative("setMasterTune", this.masterTuneHz))
            .catch(() => {});
    }

    endKnobDrag() {
        if (!this.knobDrag)
            return;
        this.knobDrag = null;
        document.body.style.cursor = "";
    }

    // ---------------------------------------------------------------------------------------------
    // Octave stretch

    async changeStretch() {
        const value = parseFloat(this.elements.stretchSlider.value);
        this.elements.stretchValue.textContent = value.toFixed(2);
        try {
            await this.callNative("setOctaveStretch", value);
        } catch (error) {
            console.error("[TuningPanel] Set octave stretch failed:", error);
        }
    }

    // ---------------------------------------------------------------------------------------------
    // Library

    async toggleLibrary() {
        const box = this.elements.library;
        const opening = !box.classList.contains("open");
        box.classList.toggle("open", opening);
        if (!opening || this.embeddedTunings.length > 0)
            return;
        try {
            const text = await this.callNative("getEmbeddedTuningList");
            if (typeof text !== "string")
                throw new Error("library list is not a text: " + String(text));
            const list = JSON.parse(text);
            if (!Array.isArray(list))
                throw new Error("library list is not a list: " + text);
            this.embeddedTunings = list.filter((entry) => entry !== null && typeof entry === "object");
            this.drawLibraryList();
        } catch (error) {
            console.error("[TuningPanel] Failed to load embedded tunings:", error);
        }
    }

    drawLibraryList() {
        const items = [];
        for (const entry of this.embeddedTunings) {
            if (this.libraryFilter !== "all" && entry.category !== this.libraryFilter)
                continue;
            const item = el("div", "tp-library-item");
            item.setAttribute("role", "button");
            item.tabIndex = 0;
            item.dataset.id = String(entry.id);
            item.append(el("div", "tp-library-name", String(entry.name)),
                        el("div", "tp-library-count", String(entry.noteCount) + " notes"));
            item.addEventListener("click", () => this.loadLibraryEntry(entry.id));
            item.addEventListener("keydown", (event) => {
                if (event.key === "Enter") {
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
            const loaded = await this.callNative("loadEmbeddedTuning", String(id));
            if (loaded === true)
                await this.refreshState();
        } catch (error) {
            console.error("[TuningPanel] Failed to load embedded tuning:", error);
        }
    }

    // ---------------------------------------------------------------------------------------------
    // Generators

    buildGeneratorInputs() {
        const rows = [];
        this.generatorFields = {};
        for (const field of GENERATOR_FIELDS[this.generatorType]) {
            const row = el("label", "tp-generator-row");
            const input = el("input", "tp-generator-input");
            input.type = "number";
            input.min = String(field.min);
            input.max = String(field.max);
            input.step = String(field.step);
            input.value = String(field.value);
            input.dataset.key = field.key;
            row.append(el("span", "tp-generator-label", field.label), input);
            this.generatorFields[field.key] = { input, label: field.label };
            rows.push(row);
        }
        this.elements.generatorInputs.replaceChildren(...rows);
    }

    // A field's number; a field that holds no finite number stops the generation, so that nothing
    // half-formed (a NaN name, a null argument) reaches the engine.
    readGeneratorField(key, whole) {
        const { input, label } = this.generatorFields[key];
        const value = input.value.trim() === "" ? NaN : Number(input.value);
        if (!Number.isFinite(value))
            throw new Error("\"" + label + "\" holds no number");
        return whole ? Math.trunc(value) : value;
    }

    async generate() {
        try {
            let answer;
            let name;
            if (this.generatorType === "edo") {
                const divisions = this.readGeneratorField("divisions", true);
                const period = this.readGeneratorField("period", false);
                answer = await this.callNative("generateEDO", divisions, period);
                name = divisions + "-EDO";
                if (Math.abs(period - 1200) > 0.1)
                    name += " (" + period.toFixed(0) + "c)";
            } else if (this.generatorType === "harmonic") {
                const start = this.readGeneratorField("start", true);
                const end = this.readGeneratorField("end", true);
                answer = await this.callNative("generateHarmonicSeries", start, end);
                name = "Harmonics " + start + "-" + end;
            } else {
                const generator = this.readGeneratorField("generator", false);
                const period = this.readGeneratorField("period", false);
                const notes = this.readGeneratorField("notes", true);
                answer = await this.callNative("generateRank2", generator, period, notes);
                name = "Rank-2 (" + generator.toFixed(1) + "c, " + notes + " notes)";
            }
            parseIntervalList(answer);
            const applied = await this.callNative("applyGeneratedScale", answer, name);
            if (applied === true)
                await this.refreshState();
        } catch (error) {
            console.error("[TuningPanel] Generate failed:", error);
        }
    }

    // ---------------------------------------------------------------------------------------------
    // Files

    async loadScala() {
        try {
            const name = await this.callNative("loadScalaFile");
            if (typeof name === "string" && name.length > 0)
                await this.refreshState();
        } catch (error) {
            console.error("[TuningPanel] Load SCL failed:", error);
        }
    }

    async runFileAction(functionName, failureMessage) {
        try {
            await this.callNative(functionName);
        } catch (error) {
            console.error(failureMessage, error);
        }
    }
}

export default TuningPanel;
