// What the tuning panel's modules share: making page nodes, the note names, reading the
// engine's interval lists and keyboard maps, and measuring short texts in the page's face.
//
// Texts that come from outside (scale names, library records) only ever enter the page through
// textContent or created nodes: el() never parses markup.

const SVG_NS = 'http://www.w3.org/2000/svg';

export const NOTE_NAMES = ['C', 'C#', 'D', 'D#', 'E', 'F', 'F#', 'G', 'G#', 'A', 'A#', 'B'];

export function el(tag, className, text) {
  const node = document.createElement(tag);
  if (className) node.className = className;
  if (text !== undefined) node.textContent = text;
  return node;
}

export function svgEl(tag, attributes) {
  const node = document.createElementNS(SVG_NS, tag);
  for (const [name, value] of Object.entries(attributes)) node.setAttribute(name, String(value));
  return node;
}

// The keyboard map from the engine's JSON text: null when no map is active; anything that is not
// a readable map is refused.
export function parseKeyboardMap(text) {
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

export function positiveModulo(value, divisor) {
  return ((value % divisor) + divisor) % divisor;
}

// Parses an interval list text from the engine; anything but a list of finite numbers is refused.
export function parseIntervalList(text) {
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

// Lining figures of one width, so that "10" never reads "1o" and the columns line up.
export const GRID_FIGURES = '"lnum" 1, "tnum" 1';

let measuringSpan = null;

// The width of a short text in a font, as the sum of its characters' widths (the tables' texts
// are numbers and note names, where kerning is negligible); each character is measured once per
// font, so sizing a table of any size costs a few measurements. They are measured in the page
// with the tables' figure settings (GRID_FIGURES), which a canvas would not apply.
const characterWidths = new Map();

export function textWidth(text, font) {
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

// Texts were measured in whatever face was ready: forget the widths once another face has loaded.
export function forgetTextWidths() {
  characterWidths.clear();
}
