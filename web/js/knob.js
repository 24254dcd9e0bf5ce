// The page's round knobs: the Effects tab's and the tuning panel's reference pitch, drawn and
// driven by this one piece of code.
//
// A knob shows a value between `min` and `max` over three quarters of a circle, with its label and
// value text below: as an arc (the Effects tab's face), or as a disc whose indicator turns from
// -135 to +135 degrees (the tuning panel's face, `face: 'disc'`). A vertical drag anywhere in the document moves it `perPixel` for
// every pixel (upwards raises), the wheel moves it one `wheelStep` per event, and a double click on
// the value text opens a field for a typed value. What the value means belongs to the owner,
// through the functions it passes:
//   read() -> value            the value to show and to start from
//   write(value)               the user moved the knob (already clamped to min..max)
//   begin(), end()             a gesture of the host's starts and ends: a whole drag, one wheel
//                              event or one typed value is one gesture
//   text(value)                the value text under the knob, with its unit
//   editText(value)            the typed-entry field's starting text, without the unit
//   parse(text) -> value|NaN   a typed text as a value; NaN sends nothing
//   listen(draw)               calls draw() whenever the value or its range changes elsewhere

const SVG_NS = 'http://www.w3.org/2000/svg';
const RADIUS = 18;
const CIRCUMFERENCE = 2 * Math.PI * RADIUS;
export const KNOB_ARC = 0.75 * CIRCUMFERENCE; // the arc of a knob at its top end

const clampTo = (min, max, x) => (Number.isFinite(x) ? Math.min(max, Math.max(min, x)) : min);

// One drag at a time in the whole page: { knob, lastY, value } while a button is held on a knob.
let drag = null;

function endDrag() {
  if (!drag) return;
  const { knob } = drag;
  drag = null;
  document.body.style.cursor = '';
  knob.options.end();
}

document.addEventListener('mousemove', (event) => {
  if (!drag) return;
  const { knob } = drag;
  drag.value = knob.clamp(drag.value + (drag.lastY - event.clientY) * knob.options.perPixel);
  drag.lastY = event.clientY;
  knob.set(drag.value);
});
document.addEventListener('mouseup', endDrag);
// A release that happens while the page has lost the focus never arrives: end the drag and its
// gesture when the focus goes, so that the host does not see a control held for ever.
window.addEventListener('blur', endDrag);

function svgElement(tag, attributes) {
  const element = document.createElementNS(SVG_NS, tag);
  for (const [name, value] of Object.entries(attributes)) element.setAttribute(name, value);
  return element;
}

export class Knob {
  /**
   * `options`: id (the element ids are `${id}Knob`, `${id}Vine` for the arc or `${id}Indicator` for the disc's indicator, and `${id}Value`),
   * face ('arc', the default, or 'disc'), label (ariaLabel, if given, names it for assistive technology instead), className (extra classes for the column, the knob, its label and value: `x` gives
   * x-section, x, x-label, x-value), min, max, perPixel, wheelStep and the owner's functions above.
   * The knob's column is `element`, for the owner to place.
   */
  constructor(options) {
    this.options = options;
    this.editing = false;
    const { id, label, className } = options;
    const extra = (suffix) => (className ? ` ${className}${suffix}` : '');

    this.element = document.createElement('div');
    this.element.className = `knob-column${extra('-section')}`;

    const aria = {
      role: 'slider',
      'aria-label': options.ariaLabel ?? label,
      'aria-valuemin': String(options.min),
      'aria-valuemax': String(options.max),
    };
    if (options.face === 'disc') {
      this.control = document.createElement('div');
      this.control.id = `${id}Knob`;
      this.control.className = `knob-disc${extra('')}`;
      for (const [name, value] of Object.entries(aria)) this.control.setAttribute(name, value);
      this.indicator = document.createElement('div');
      this.indicator.id = `${id}Indicator`;
      this.indicator.className = `knob-disc-indicator${extra('-indicator')}`;
      this.control.append(this.indicator);
    } else {
      this.control = svgElement('svg', {
        id: `${id}Knob`,
        class: `knob${extra('')}`,
        viewBox: '0 0 44 44',
        width: '44',
        height: '44',
        ...aria,
      });
      const circle = { cx: '22', cy: '22', r: String(RADIUS) };
      const track = svgElement('circle', { class: 'knob-track', ...circle });
      this.arc = svgElement('circle', {
        id: `${id}Vine`,
        class: 'knob-arc',
        ...circle,
        'stroke-dasharray': `${KNOB_ARC} ${CIRCUMFERENCE}`,
      });
      this.control.append(track, this.arc);
    }

    const labelElement = document.createElement('div');
    labelElement.className = `knob-label${extra('-label')}`;
    labelElement.textContent = label;

    this.valueText = document.createElement('div');
    this.valueText.className = `knob-value${extra('-value')}`;
    this.valueText.id = `${id}Value`;
    this.valueText.title = 'Double-click to edit';

    this.element.append(this.control, labelElement, this.valueText);
    this.attachHandlers();
    options.listen(() => this.draw());
    this.draw();
  }

  clamp(value) {
    return clampTo(this.options.min, this.options.max, value);
  }

  /** Sends a value the user chose and shows it. */
  set(value) {
    this.options.write(value);
    this.draw();
  }

  /** Sends one value as a complete gesture of the host's (a wheel step, a typed value). */
  setAsOneGesture(value) {
    this.options.begin();
    this.set(value);
    this.options.end();
  }

  draw() {
    const { min, max, read, text } = this.options;
    const value = this.clamp(read());
    const fraction = max > min ? (value - min) / (max - min) : 0;
    if (this.arc) {
      this.arc.setAttribute('stroke-dashoffset', String(KNOB_ARC * (1 - fraction)));
      this.arc.style.visibility = fraction > 0 ? 'visible' : 'hidden';
    } else {
      this.indicator.style.transform = `translateX(-50%) rotate(${fraction * 270 - 135}deg)`;
    }
    this.control.setAttribute('aria-valuenow', String(value));
    this.control.setAttribute('aria-valuetext', text(value));
    if (!this.editing) this.valueText.textContent = text(value);
  }

  attachHandlers() {
    this.control.addEventListener('mousedown', (event) => {
      if (event.button !== 0) return;
      event.preventDefault();
      endDrag(); // a release that never arrived ends the earlier gesture first
      drag = { knob: this, lastY: event.clientY, value: this.clamp(this.options.read()) };
      document.body.style.cursor = 'ns-resize';
      this.options.begin();
    });

    this.control.addEventListener(
      'wheel',
      (event) => {
        event.preventDefault();
        if (event.deltaY === 0) return; // a sideways movement leaves the knob alone
        const step = event.deltaY < 0 ? this.options.wheelStep : -this.options.wheelStep;
        this.setAsOneGesture(this.clamp(this.options.read() + step));
      },
      { passive: false },
    );

    this.valueText.addEventListener('dblclick', () => this.editValue());
  }

  // Replaces the value text with a field holding the value without its unit, all selected. Enter
  // or leaving the field sends a readable number (clamped) as one gesture; Escape sends nothing.
  editValue() {
    if (this.editing) return;
    this.editing = true;
    const field = document.createElement('input');
    field.type = 'text';
    field.className = 'knob-edit';
    field.value = this.options.editText(this.clamp(this.options.read()));
    this.valueText.replaceChildren(field);

    const close = () => {
      this.editing = false;
      field.remove();
      this.draw();
    };
    const commit = () => {
      if (!this.editing) return;
      const value = this.options.parse(field.value);
      if (!Number.isNaN(value)) this.setAsOneGesture(this.clamp(value));
      close();
    };
    field.addEventListener('keydown', (event) => {
      if (event.key === 'Enter') {
        event.preventDefault();
        commit();
      } else if (event.key === 'Escape') {
        event.preventDefault();
        if (this.editing) close();
      }
    });
    field.addEventListener('blur', commit);
    field.focus();
    field.select();
  }
}
