// The page's layout check, run inside the page both by the Chromium tests and by the real
// editor's tests: evaluating this file defines `tindralLayoutCheck(root)`, which answers the
// shown elements whose own text wraps onto a second line or is cut off.
//
//   clipped: the element's content is wider or taller than its box (scroll size over client
//            size), as with a label cut off or an ellipsis; an ellipsis whose element carries the
//            whole text as its title is allowed, since the full text can still be read.
//   wraps:   a one-line text (a label, button, tab, header, title, name or value) is laid out on
//            more than one line.
//
// Only elements that hold text of their own are looked at; hidden ones are skipped. Hints and
// other running text may wrap and are not "one-line" texts.
globalThis.tindralLayoutCheck = function tindralLayoutCheck(root = document.body) {
  const oneLine = 'button, label, h1, h2, h3, h4, .tab, [class*="label"], [class*="title"], [class*="header"],'
    + ' [class*="name"], [class*="value"], [class*="btn"], [class*="button"], [class*="category"]';
  const runningText = '[class*="hint"], [class*="desc"], [class*="tooltip"], [class*="warning"], [class*="help-text"]';

  const ownText = (element) => [...element.childNodes]
    .filter((n) => n.nodeType === Node.TEXT_NODE)
    .map((n) => n.textContent)
    .join('')
    .trim();

  const isShown = (element) => {
    const box = element.getBoundingClientRect();
    if (box.width === 0 || box.height === 0) return false;
    for (let e = element; e; e = e.parentElement) {
      const style = getComputedStyle(e);
      if (style.display === 'none' || style.visibility === 'hidden') return false;
    }
    return true;
  };

  const lineCount = (element) => {
    const tops = new Set();
    for (const node of element.childNodes) {
      if (node.nodeType !== Node.TEXT_NODE || node.textContent.trim() === '') continue;
      const range = document.createRange();
      range.selectNodeContents(node);
      for (const rect of range.getClientRects())
        if (rect.width > 0) tops.add(Math.round(rect.top + rect.height / 2));
    }
    // Line boxes of one line share their middle within a pixel or two.
    const sorted = [...tops].sort((a, b) => a - b);
    return sorted.filter((t, i) => i === 0 || t - sorted[i - 1] > 3).length;
  };

  const describe = (element) => {
    let name = element.tagName.toLowerCase();
    if (element.id) name += `#${element.id}`;
    else if (element.classList.length) name += `.${[...element.classList].join('.')}`;
    return name;
  };

  const problems = [];
  for (const element of root.querySelectorAll('*')) {
    const text = ownText(element);
    if (text === '' || !isShown(element)) continue;
    if (['SCRIPT', 'STYLE', 'OPTION', 'SELECT', 'TEXTAREA'].includes(element.tagName)) continue;

    const style = getComputedStyle(element);
    const horizontal = element.scrollWidth - element.clientWidth;
    const vertical = element.scrollHeight - element.clientHeight;
    const scrolls = (overflow) => overflow === 'auto' || overflow === 'scroll';
    // A box that scrolls on purpose (a list) is not clipping its text.
    const clippedX = horizontal > 1 && !scrolls(style.overflowX);
    const clippedY = vertical > 1 && !scrolls(style.overflowY) && element.clientHeight > 0;
    const ellipsisWithTitle = style.textOverflow === 'ellipsis' && element.title === element.textContent.trim();

    if ((clippedX || clippedY) && !ellipsisWithTitle && element.clientWidth > 0)
      problems.push({ element: describe(element), text, problem: 'clipped',
                      scroll: [element.scrollWidth, element.scrollHeight], client: [element.clientWidth, element.clientHeight] });

    if (element.matches(oneLine) && !element.matches(runningText) && !element.closest(runningText)) {
      const lines = lineCount(element);
      if (lines > 1) problems.push({ element: describe(element), text, problem: 'wraps', lines });
    }
  }
  return problems;
};
