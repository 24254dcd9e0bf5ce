// Opens the editor page in Debian's headless Chromium (driven by playwright-core, which never
// downloads a browser) with the fake native side of fake-native.mjs behind it.
//
// The page files are served as the editor's resource provider serves them: the exact paths
// below and nothing else, JUCE's own index.js and check_native_interop.js straight from the
// JUCE tree; any other path gets no resource and a "Tindral: Resource not found: " line in
// `resourceLog`. Nothing leaves the machine: every request is answered here.
//
//   const browser = await launchBrowser();
//   const { page, native, consoleLines } = await openPage(browser, { native: new FakeNative() });
//
// Environment: TINDRAL_WEB_DIR (the page files, default <repo>/web), TINDRAL_PAGE_INDEX (the
// index.html the build assembles from web/page/, default <repo>/build/web/index.html), TINDRAL_JUCE_DIR (the JUCE
// tree, default <repo>/.cache/juce), TINDRAL_CHROMIUM (default /usr/bin/chromium),
// TINDRAL_PAGE_ARTEFACTS (where screenshots go, default <repo>/build/page-artefacts).

import { before, after } from 'node:test';
import { chromium } from 'playwright-core';
import { readFileSync, existsSync, mkdirSync, readdirSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { FakeNative } from './fake-native.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const repoRoot = path.resolve(here, '..', '..');

export const WEB_DIR = process.env.TINDRAL_WEB_DIR || path.join(repoRoot, 'web');
export const PAGE_INDEX = process.env.TINDRAL_PAGE_INDEX || path.join(repoRoot, 'build', 'web', 'index.html');
export const JUCE_DIR = process.env.TINDRAL_JUCE_DIR || path.join(repoRoot, '.cache', 'juce');
export const ARTEFACT_DIR =
  process.env.TINDRAL_PAGE_ARTEFACTS || path.join(repoRoot, 'build', 'page-artefacts');
const JUCE_SCRIPTS = path.join(JUCE_DIR, 'modules', 'juce_gui_extra', 'native', 'javascript');

/** The page's origin; the editor's WebView2 back end serves its resources under the same one. */
export const ORIGIN = 'https://juce.backend';

/** The file names of the page's own script modules (web/js/). */
export const PAGE_SCRIPTS = readdirSync(path.join(WEB_DIR, 'js'))
  .filter((name) => name.endsWith('.js'))
  .sort();

/** The paths the resource provider serves, with their files and MIME types. */
export const SERVED = {
  '/': { file: PAGE_INDEX, mime: 'text/html' },
  '/index.html': { file: PAGE_INDEX, mime: 'text/html' },
  '/js/juce/index.js': { file: path.join(JUCE_SCRIPTS, 'index.js'), mime: 'text/javascript' },
  '/js/juce/check_native_interop.js': {
    file: path.join(JUCE_SCRIPTS, 'check_native_interop.js'),
    mime: 'text/javascript',
  },
  '/img/snail.png': { file: path.join(WEB_DIR, 'img', 'snail.png'), mime: 'image/png' },
  // The page's own scripts: every file in web/js/.
  ...Object.fromEntries(
    PAGE_SCRIPTS.map((name) => [
      '/js/' + name,
      { file: path.join(WEB_DIR, 'js', name), mime: 'text/javascript' },
    ]),
  ),
  '/css/tuning-panel.css': { file: path.join(WEB_DIR, 'css', 'tuning-panel.css'), mime: 'text/css' },
  '/fonts/EBGaramond12-Regular.otf': {
    file: path.join(WEB_DIR, 'fonts', 'EBGaramond12-Regular.otf'),
    mime: 'font/otf',
  },
  '/fonts/EBGaramond12-Italic.otf': {
    file: path.join(WEB_DIR, 'fonts', 'EBGaramond12-Italic.otf'),
    mime: 'font/otf',
  },
  '/fonts/EBGaramond12-Bold.otf': {
    file: path.join(WEB_DIR, 'fonts', 'EBGaramond12-Bold.otf'),
    mime: 'font/otf',
  },
};

export const CHROMIUM_ARGS = [
  '--headless',
  '--no-sandbox',
  '--disable-gpu',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];

/** Launches Debian's Chromium (playwright gives it a fresh, temporary user-data folder). */
export async function launchBrowser() {
  const executablePath = process.env.TINDRAL_CHROMIUM || '/usr/bin/chromium';
  if (!existsSync(executablePath))
    throw new Error(`Chromium not found at ${executablePath} (apt-get install chromium)`);
  if (!existsSync(path.join(JUCE_SCRIPTS, 'index.js')))
    throw new Error(`JUCE's index.js not found under ${JUCE_SCRIPTS}`);
  return chromium.launch({ executablePath, headless: true, args: CHROMIUM_ARGS });
}

/**
 * One browser page that loads the editor page again and again, each time with a fresh fake
 * native side (a new page costs seconds on a busy machine; a reload costs little).
 */
export class PageSession {
  static async create(browser) {
    const session = new PageSession();
    session.context = await browser.newContext({
      viewport: { width: 800, height: 600 },
      deviceScaleFactor: 1,
    });
    session.page = await session.context.newPage();
    session.page.setDefaultTimeout(10000);
    session.current = null;
    const page = session.page;
    page.on('console', (msg) => session.current?.consoleLines.push({ type: msg.type(), text: msg.text() }));
    page.on('pageerror', (error) => session.current?.pageErrors.push(error));
    await page.exposeBinding('__tindralNativeBridge', (_source, message) =>
      session.current?.native.receive(message),
    );
    const lowLevel = readFileSync(path.join(JUCE_SCRIPTS, 'check_native_interop.js'), 'utf8');
    await page.addInitScript({ content: FakeNative.initScripts(lowLevel) });
    await session.context.route('**/*', (route) => session.serve(route));
    return session;
  }

  async serve(route) {
    const current = this.current;
    const url = new URL(route.request().url());
    if (url.origin !== ORIGIN) {
      current?.resourceLog.push(`Blocked: ${url.href}`);
      return route.abort();
    }
    const requestPath = url.pathname + url.search;
    current?.requests.push(requestPath);
    const files = current?.files || {};
    const override = Object.prototype.hasOwnProperty.call(files, requestPath)
      ? files[requestPath]
      : undefined;
    if (override !== undefined) {
      if (override === null) return notFound(route, requestPath, current);
      const mime = override.mime || SERVED[requestPath]?.mime || 'text/plain';
      return route.fulfill({ status: 200, contentType: mime, body: override.body });
    }
    const served = SERVED[requestPath];
    if (!served || !existsSync(served.file)) return notFound(route, requestPath, current);
    return route.fulfill({ status: 200, contentType: served.mime, body: readFileSync(served.file) });
  }

  /**
   * Loads the page with a fake native side.
   * @param {object} [options]
   * @param {FakeNative} [options.native]  the native side (default: a fresh FakeNative)
   * @param {Object<string, {body: string|Buffer, mime?: string}|null>} [options.files]  replaces
   *        served files by path (null: not served), e.g. a stand-in '/js/tuning-panel.js'
   * @param {string} [options.path]  the path to open (default "/")
   * @param {boolean} [options.waitForReady]  wait for the page's start-up (default true)
   * @returns {Promise<{page, native, consoleLines, pageErrors, resourceLog, requests}>}
   */
  async open(options = {}) {
    if (this.current) {
      this.current.native.stopTimer();
      this.current.native.page = null; // nothing of the last native side reaches the new page
    }
    const native = options.native || new FakeNative();
    native.page = this.page;
    const current = {
      page: this.page,
      native,
      files: options.files,
      consoleLines: [],
      pageErrors: [],
      resourceLog: [],
      requests: [],
    };
    this.current = current;
    // The page's own console lines: the browser adds lines of its own for files it failed to load.
    native.consoleLinesArrived = () =>
      current.consoleLines.filter((l) => !l.text.startsWith('Failed to load resource')).length;
    await this.page.goto(ORIGIN + (options.path || '/'));
    if (options.waitForReady !== false) {
      await waitForConsole(
        current.consoleLines,
        (l) =>
          l.text.startsWith('Effects tab initialized') || l.text.startsWith('Failed to initialize effects:'),
      );
      await waitForConsole(current.consoleLines, (l) => l.text.startsWith('[Tuning] '));
      await native.settle();
    }
    return current;
  }

  async close() {
    this.current?.native.stopTimer();
    await this.context.close();
  }
}

/**
 * One browser and one page session shared by the tests of a file: started before its first
 * test and closed after its last. Call it at the top of a test file; the tests open the page
 * with the returned object's `open`, which takes the options of PageSession.open.
 */
export function sharedPageSession() {
  let browser;
  let session;
  before(async () => {
    browser = await launchBrowser();
    session = await PageSession.create(browser);
  });
  after(async () => {
    await session?.close();
    await browser?.close();
  });
  return { open: (options) => session.open(options) };
}

/** Opens the page once in its own browser page; `close()` ends that page. */
export async function openPage(browser, options = {}) {
  const session = await PageSession.create(browser);
  const handle = await session.open(options);
  return { ...handle, session, close: () => session.close() };
}

function notFound(route, requestPath, current) {
  current?.resourceLog.push(`Tindral: Resource not found: ${requestPath}`);
  return route.fulfill({ status: 404, contentType: 'text/plain', body: '' });
}

/** Waits until a console line matches. */
export async function waitForConsole(consoleLines, predicate, timeoutMs = 15000) {
  const until = Date.now() + timeoutMs;
  while (!consoleLines.some(predicate)) {
    if (Date.now() > until)
      throw new Error(
        'timed out waiting for a console line; seen:\n' +
          consoleLines.map((l) => `  [${l.type}] ${l.text}`).join('\n'),
      );
    await new Promise((resolve) => setTimeout(resolve, 10));
  }
}

/** Saves a screenshot of the page as a test artefact and answers its path. */
export async function screenshot(page, name) {
  mkdirSync(ARTEFACT_DIR, { recursive: true });
  const file = path.join(ARTEFACT_DIR, `${name}.png`);
  await page.screenshot({ path: file });
  return file;
}

/** The page's own module instance of JUCE's index.js, for looking at the states the page holds. */
export async function juceStates(page) {
  return page.evaluate(async () => {
    const Juce = await import('/js/juce/index.js');
    const bound = { slider: [], comboBox: [], toggle: [] };
    const names = window.__JUCE__.initialisationData;
    const check = (kind, list, get) => {
      for (const name of list) if (get(name).valueChangedEvent.listeners.size > 0) bound[kind].push(name);
    };
    check('slider', names.__juce__sliders, Juce.getSliderState);
    check('comboBox', names.__juce__comboBoxes, Juce.getComboBoxState);
    check('toggle', names.__juce__toggles, Juce.getToggleState);
    return bound;
  });
}

export { FakeNative };
