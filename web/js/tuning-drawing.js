// The tuning panel's drawings: the pitch circle (a spoke and a dot per degree, the sounding
// degrees in red, labels that never overlap) and the polar spiral of the degrees on a canvas.
// Both read the scale through the panel's scale facts: { intervals, noteCount, period,
// angleOf(cents), degreeLabel(index) }.

import { el, svgEl, textWidth } from './tuning-shared.js';

const SOUNDING_COLOUR = '#C0392B';

const CIRCLE_SIZE = 320; // the circle is drawn in a square of this many units
const CIRCLE_LABEL_SIZE = 11; // drawing units
const CIRCLE_LABEL_GAP = 1;
const CIRCLE_DENSE_COUNT = 360; // degrees above which the spokes are drawn as one path

// The labels of the pitch circle that can be shown without overlapping: every degree when they
// fit, else every second, third, fifth... degree (the first step at which none overlap), and in
// any case none that overlaps one placed before it. Boxes: { x, y, width } centred, in drawing units.
function placeCircleLabels(boxes) {
  const overlap = (a, b) =>
    Math.abs(a.x - b.x) < (a.width + b.width) / 2 + CIRCLE_LABEL_GAP &&
    Math.abs(a.y - b.y) < CIRCLE_LABEL_SIZE + CIRCLE_LABEL_GAP;
  const place = (step) => {
    const placed = [];
    let clash = false;
    for (let index = 0; index < boxes.length; index += step) {
      if (placed.some((other) => overlap(other, boxes[index]))) clash = true;
      else placed.push(boxes[index]);
    }
    return { placed, clash };
  };
  let best = null;
  for (const step of [1, 2, 3, 4, 5, 6, 8, 10, 12, 15, 20, 25, 30, 40, 50, 60, 80, 100]) {
    const attempt = place(step);
    best = attempt.placed;
    if (!attempt.clash || step >= boxes.length) break;
  }
  return best;
}

export class PitchCircle {
  constructor(scale) {
    this.scale = scale;
    this.spokes = [];
    this.dots = [];
    this.colouredSounding = new Set(); // the degrees last coloured as sounding
    this.points = []; // a dense circle's spoke ends, by degree
    this.overlay = null; // a dense circle's group of sounding spokes and dots
  }

  // The caption and the drawing, with the given degrees coloured as sounding; labels are
  // measured in the given font family.
  build(fontFamily, soundingDegrees) {
    const scale = this.scale;
    const centre = CIRCLE_SIZE / 2;
    const svg = svgEl('svg', { viewBox: `0 0 ${CIRCLE_SIZE} ${CIRCLE_SIZE}`, class: 'tp-circle' });
    svg.append(
      svgEl('circle', {
        cx: centre,
        cy: centre,
        r: 150,
        fill: 'none',
        stroke: '#8B7355',
        'stroke-width': 1.5,
      }),
    );
    svg.append(
      svgEl('circle', {
        cx: centre,
        cy: centre,
        r: 125,
        fill: 'rgba(235, 217, 199, 0.3)',
        stroke: '#8B7355',
        'stroke-width': 0.5,
      }),
    );

    const labelFont = CIRCLE_LABEL_SIZE + 'px ' + fontFamily;
    const labelBoxes = [];
    // Beyond a few hundred degrees the spokes merge into a disc anyway: they are drawn as
    // one path, and a sounding degree gets its own spoke and dot above it.
    const dense = scale.noteCount > CIRCLE_DENSE_COUNT;
    this.points = [];
    let spokePath = '';
    let dotPath = '';
    for (let degree = 0; degree < scale.noteCount; ++degree) {
      const angle = scale.angleOf(scale.intervals[degree]);
      const x = centre + 125 * Math.cos(angle);
      const y = centre + 125 * Math.sin(angle);
      if (dense) {
        this.points.push({ x, y });
        spokePath += `M${centre} ${centre}L${x.toFixed(2)} ${y.toFixed(2)}`;
        dotPath += `M${(x + 5).toFixed(2)} ${y.toFixed(2)}a5 5 0 1 0 -10 0a5 5 0 1 0 10 0`;
      } else {
        const spoke = svgEl('line', { x1: centre, y1: centre, x2: x, y2: y, class: 'tp-spoke' });
        const dot = svgEl('circle', { cx: x, cy: y, class: 'tp-dot' });
        spoke.dataset.degree = String(degree);
        dot.dataset.degree = String(degree);
        svg.append(spoke, dot);
        this.spokes.push(spoke);
        this.dots.push(dot);
        this.colourDegree(degree, soundingDegrees.has(degree));
      }
      const text = scale.degreeLabel(degree);
      labelBoxes.push({
        degree,
        text,
        x: centre + 141 * Math.cos(angle),
        y: centre + 141 * Math.sin(angle),
        width: textWidth(text, labelFont),
      });
    }

    this.overlay = null;
    if (dense) {
      svg.append(
        svgEl('path', { d: spokePath, stroke: '#5C4033', 'stroke-width': 1.5, fill: 'none' }),
        svgEl('path', { d: dotPath, fill: '#8B7355' }),
      );
      this.overlay = svgEl('g', { class: 'tp-sounding-degrees' });
      svg.append(this.overlay);
    }

    const labels = [];
    for (const box of placeCircleLabels(labelBoxes)) {
      const label = svgEl('text', {
        x: box.x,
        y: box.y,
        'text-anchor': 'middle',
        'dominant-baseline': 'central',
        'font-size': CIRCLE_LABEL_SIZE,
        fill: '#5C4033',
        class: 'tp-circle-label',
      });
      label.textContent = box.text;
      label.dataset.degree = String(box.degree);
      labels.push(label);
    }
    // Above the spokes and dots, so that no dot covers a label.
    svg.append(...labels);
    svg.append(svgEl('circle', { cx: centre, cy: centre, r: 5, fill: '#3C2F2F' }));
    this.colouredSounding = new Set([...soundingDegrees].filter((d) => d < this.spokes.length));
    if (dense) this.recolour(soundingDegrees);

    return [el('div', 'tp-view-caption', 'Scale Intervals'), svg];
  }

  // Recolours the spokes and dots whose state changed since they were last coloured (a large
  // scale's circle is not walked whole on every note).
  recolour(soundingDegrees) {
    if (this.overlay) {
      const marks = [];
      const centre = CIRCLE_SIZE / 2;
      for (const degree of soundingDegrees) {
        const point = this.points[degree];
        if (!point) continue;
        const spoke = svgEl('line', {
          x1: centre,
          y1: centre,
          x2: point.x,
          y2: point.y,
          class: 'tp-spoke sounding',
        });
        const dot = svgEl('circle', { cx: point.x, cy: point.y, class: 'tp-dot sounding' });
        spoke.dataset.degree = String(degree);
        dot.dataset.degree = String(degree);
        marks.push(spoke, dot);
      }
      this.overlay.replaceChildren(...marks);
      for (let k = 0; k < marks.length; k += 2) {
        marks[k].setAttribute('stroke', SOUNDING_COLOUR);
        marks[k].setAttribute('stroke-width', '2.5');
        marks[k + 1].setAttribute('fill', SOUNDING_COLOUR);
        marks[k + 1].setAttribute('r', '6');
      }
      return;
    }
    const changed = new Set([...this.colouredSounding].filter((d) => !soundingDegrees.has(d)));
    for (const degree of soundingDegrees) if (!this.colouredSounding.has(degree)) changed.add(degree);
    for (const degree of changed)
      if (degree < this.spokes.length) this.colourDegree(degree, soundingDegrees.has(degree));
    this.colouredSounding = new Set([...soundingDegrees].filter((d) => d < this.spokes.length));
  }

  colourDegree(degree, sounding) {
    const spoke = this.spokes[degree];
    const dot = this.dots[degree];
    spoke.setAttribute('stroke', sounding ? SOUNDING_COLOUR : '#5C4033');
    spoke.setAttribute('stroke-width', sounding ? '2.5' : '1.5');
    dot.setAttribute('fill', sounding ? SOUNDING_COLOUR : '#8B7355');
    dot.setAttribute('r', sounding ? '6' : '5');
    spoke.classList.toggle('sounding', sounding);
    dot.classList.toggle('sounding', sounding);
  }
}

// The degrees as dots on a spiral.
export function drawPolar(scale) {
  const canvas = el('canvas', 'tp-polar');
  canvas.width = 300;
  canvas.height = 300;
  const context = canvas.getContext('2d');
  if (!context) return canvas;
  const centre = 150;
  const radius = 140;
  context.clearRect(0, 0, 300, 300);
  context.strokeStyle = '#d4c9b5';
  context.lineWidth = 0.5;
  for (const r of [35, 70, 105, 140]) {
    context.beginPath();
    context.arc(centre, centre, r, 0, 2 * Math.PI);
    context.stroke();
  }
  context.fillStyle = '#8B7355';
  // A degree lies (cents / period) of the way out. Degrees below the unison or beyond the
  // period (a scale may hold them) would fall off the canvas: then the spiral is drawn
  // smaller, so the farthest degree lies on the outer circle.
  let farthest = 1;
  for (let degree = 0; degree < scale.noteCount; ++degree)
    farthest = Math.max(farthest, Math.abs(scale.intervals[degree] / scale.period));
  for (let degree = 0; degree < scale.noteCount; ++degree) {
    const cents = scale.intervals[degree];
    const angle = scale.angleOf(cents);
    const distance = (Math.abs(cents / scale.period) / farthest) * radius;
    context.beginPath();
    context.arc(centre + distance * Math.cos(angle), centre + distance * Math.sin(angle), 4, 0, 2 * Math.PI);
    context.fill();
  }
  return canvas;
}
