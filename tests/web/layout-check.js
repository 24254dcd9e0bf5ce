// Finds the texts of the editor page that a person cannot read whole: a label, button text,
// header or name that wraps onto a second line, or that is cut off by its own box or by a box
// around it that clips without scrolling.
//
// The file is one function that runs inside the page. Both the Chromium page tests and the
// real web view's tests load it and call it, e.g.
//
//   const source = fs.readFileSync("tests/web/layout-check.js", "utf8");
//   const faults = await page.evaluate(`(${source})()`);            // playwright
//   runScript("(" + source + ")()")                                  // the real view, as JSON
//
// It answers a list of faults, one per element: { element, text, faults: [...] } where element
// is a short CSS path and faults holds "wraps (N lines)", "clipped horizontally",
// "clipped vertically" or "clipped by <ancestor>". An empty list means every text reads whole.
//
// What counts:
// - Only shown elements (not display:none, not visibility:hidden, with a box) whose own text
//   (their direct text nodes, or the text of an <input type=button>) is not blank.
// - Wrapping: the element's own text covers more than one line. Prose that is meant to flow
//   (hints, the warning banner, tooltips) is left out by `allowWrap`.
// - Clipping: the element's scroll size exceeds its client size on an axis where it does not
//   scroll, or its text reaches outside an ancestor that hides its overflow on that axis. Text
//   inside a box that scrolls on that axis is reachable and not clipped.
// - A name shortened with an ellipsis counts as readable when the element's title holds the
//   whole text (the name can then be read in full by pointing at it).
//
// Options (all optional): { root: element to search (document.body), allowWrap: selectors
// whose elements may wrap, skip: selectors whose elements and descendants are not checked,
// tolerance: pixels of slack (1) }.
/* exported findTextLayoutFaults */
function findTextLayoutFaults(options) {
  const settings = options || {};
  const root = settings.root || document.body;
  const tolerance = settings.tolerance === undefined ? 1 : settings.tolerance;
  const allowWrap = (settings.allowWrap || ['.hint', '.cpu-warning', '.tooltip', '.tp-truekeys-hint']).join(
    ',',
  );
  const skip = (settings.skip || []).join(',');

  const faults = [];

  const isShown = (element) => {
    if (!element.getClientRects().length) return false;
    for (let node = element; node && node.nodeType === 1; node = node.parentElement) {
      const style = getComputedStyle(node);
      if (style.display === 'none' || style.visibility === 'hidden' || style.visibility === 'collapse')
        return false;
      if (node.hidden) return false;
    }
    return true;
  };

  const describe = (element) => {
    const parts = [];
    for (let node = element; node && node.nodeType === 1 && parts.length < 4; node = node.parentElement) {
      let part = node.tagName.toLowerCase();
      if (node.id) {
        parts.unshift(part + '#' + node.id);
        break;
      }
      const classes = Array.from(node.classList).slice(0, 2);
      if (classes.length) part += '.' + classes.join('.');
      parts.unshift(part);
    }
    return parts.join(' > ');
  };

  const ownTextNodes = (element) =>
    Array.from(element.childNodes).filter((node) => node.nodeType === 3 && node.textContent.trim() !== '');

  const ownText = (element) => {
    if (element.tagName === 'INPUT')
      return ['button', 'submit', 'reset'].includes(element.type) ? element.value : '';
    return ownTextNodes(element)
      .map((node) => node.textContent)
      .join('')
      .trim();
  };

  // The line boxes the element's own text sits on, counted by their distinct vertical bands.
  const lineCount = (element) => {
    const tops = [];
    for (const node of ownTextNodes(element)) {
      const range = document.createRange();
      range.selectNodeContents(node);
      for (const rect of Array.from(range.getClientRects())) {
        if (rect.width < 0.5 || rect.height < 0.5) continue;
        const middle = rect.top + rect.height / 2;
        if (!tops.some((t) => Math.abs(t - middle) < rect.height / 2)) tops.push(middle);
      }
    }
    return tops.length;
  };

  // The bounding box of the element's own text, or of the element when it has none of its own.
  const textBox = (element) => {
    const nodes = ownTextNodes(element);
    if (!nodes.length) return element.getBoundingClientRect();
    let box = null;
    for (const node of nodes) {
      const range = document.createRange();
      range.selectNodeContents(node);
      const r = range.getBoundingClientRect();
      if (r.width === 0 && r.height === 0) continue;
      box = box
        ? {
            left: Math.min(box.left, r.left),
            top: Math.min(box.top, r.top),
            right: Math.max(box.right, r.right),
            bottom: Math.max(box.bottom, r.bottom),
          }
        : { left: r.left, top: r.top, right: r.right, bottom: r.bottom };
    }
    return box || element.getBoundingClientRect();
  };

  const hidesOverflow = (value) => value === 'hidden' || value === 'clip';
  const scrolls = (value) => value === 'auto' || value === 'scroll';

  const shortenedWithTitle = (element, text) => {
    const style = getComputedStyle(element);
    const title = element.getAttribute('title');
    return (
      style.textOverflow === 'ellipsis' &&
      title !== null &&
      title.replace(/\s+/g, ' ').trim() === text.replace(/\s+/g, ' ').trim()
    );
  };

  const candidates = root.querySelectorAll('*');
  for (const element of candidates) {
    if (skip && element.closest(skip)) continue;
    if (element.namespaceURI !== 'http://www.w3.org/1999/xhtml') continue;
    if (['SCRIPT', 'STYLE', 'OPTION', 'SELECT', 'TEXTAREA', 'NOSCRIPT', 'TITLE'].includes(element.tagName))
      continue;
    const text = ownText(element);
    if (text === '' || !isShown(element)) continue;

    const style = getComputedStyle(element);
    const excused = shortenedWithTitle(element, element.textContent);

    // Ancestors that hide overflow: the text must lie inside their padding box, unless a box
    // between them scrolls on that axis (then the text can be scrolled to). Text wholly
    // outside such a box is hidden, not cut (a closed drawer, a row scrolled away), and is
    // not checked at all.
    const box = textBox(element);
    let clippedBy = null;
    let hiddenAway = false;
    let scrollX = false;
    let scrollY = false;
    for (
      let node = element.parentElement;
      node && node !== document.documentElement;
      node = node.parentElement
    ) {
      const s = getComputedStyle(node);
      if (scrolls(s.overflowX)) scrollX = true;
      if (scrolls(s.overflowY)) scrollY = true;
      const hideX = hidesOverflow(s.overflowX) && !scrollX;
      const hideY = hidesOverflow(s.overflowY) && !scrollY;
      if (!hideX && !hideY) continue;
      const r = node.getBoundingClientRect();
      const left = r.left + node.clientLeft;
      const top = r.top + node.clientTop;
      const right = left + node.clientWidth;
      const bottom = top + node.clientHeight;
      if (box.right <= left || box.left >= right || box.bottom <= top || box.top >= bottom) {
        hiddenAway = true;
        break;
      }
      const outX = hideX && (box.left < left - tolerance || box.right > right + tolerance);
      const outY = hideY && (box.top < top - tolerance || box.bottom > bottom + tolerance);
      if ((outX || outY) && !clippedBy) clippedBy = node;
    }
    if (hiddenAway) continue;

    const found = [];
    if (!(allowWrap && element.closest(allowWrap))) {
      const lines = lineCount(element);
      if (lines > 1) found.push('wraps (' + lines + ' lines)');
    }
    if (!excused) {
      if (
        element.scrollWidth > element.clientWidth + tolerance &&
        !scrolls(style.overflowX) &&
        element.clientWidth > 0
      )
        found.push('clipped horizontally');
      if (
        element.scrollHeight > element.clientHeight + tolerance &&
        !scrolls(style.overflowY) &&
        element.clientHeight > 0 &&
        hidesOverflow(style.overflowY)
      )
        found.push('clipped vertically');
      if (clippedBy) found.push('clipped by ' + describe(clippedBy));
    }

    if (found.length) faults.push({ element: describe(element), text: text.slice(0, 80), faults: found });
  }
  return faults;
}
