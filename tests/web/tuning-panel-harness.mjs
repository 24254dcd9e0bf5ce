// Opens the tuning panel in headless Chromium against the fake native side and gives the tests
// small helpers to drive it. The page files are served from web/ under a made-up origin, JUCE's
// page-side module from the JUCE tree, exactly at the paths the editor's resource provider uses.
import { chromium } from "playwright-core";
import fs from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";

const here = path.dirname(fileURLToPath(import.meta.url));
export const repoRoot = path.resolve(here, "../..");
const webRoot = path.join(repoRoot, "web");
const fixtureRoot = path.join(here, "tuning-fixture");
export const artifactDir = process.env.TINDRAL_PAGE_ARTEFACTS
    || path.join(repoRoot, "build", "page-artefacts");

function juceScriptsDir() {
    const candidates = [process.env.TINDRAL_JUCE_DIR, path.join(repoRoot, ".cache", "juce")].filter(Boolean);
    for (const dir of candidates) {
        const scripts = path.join(dir, "modules", "juce_gui_extra", "native", "javascript");
        if (fs.existsSync(path.join(scripts, "index.js")))
            return scripts;
    }
    throw new Error("JUCE's page-side scripts not found: set TINDRAL_JUCE_DIR");
}

const ORIGIN = "http://tindral.test";
const CONTENT_TYPES = { ".html": "text/html", ".js": "text/javascript", ".css": "text/css",
                        ".png": "image/png", ".svg": "image/svg+xml" };

function resolveRequest(urlText) {
    const { pathname } = new URL(urlText);
    if (pathname.startsWith("/js/juce/"))
        return path.join(juceScriptsDir(), path.basename(pathname));
    if (pathname === "/tuning-host.html")
        return path.join(fixtureRoot, "host.html");
    const file = path.normalize(path.join(webRoot, pathname === "/" ? "index.html" : pathname));
    return file.startsWith(webRoot + path.sep) ? file : null;
}

export async function launchBrowser() {
    const userDataDir = fs.mkdtempSync(path.join(process.env.TMPDIR || "/tmp", "tindral-chromium-"));
    const context = await chromium.launchPersistentContext(userDataDir, {
        executablePath: "/usr/bin/chromium",
        headless: true,
        args: ["--headless", "--no-sandbox", "--disable-gpu", "--no-first-run",
               "--disable-background-networking", "--disable-component-update", "--disable-sync"],
        viewport: { width: 800, height: 900 },
    });
    return {
        context,
        async close() {
            await context.close();
            fs.rmSync(userDataDir, { recursive: true, force: true });
        },
    };
}

// Opens a fresh page with the panel and waits until it is ready. `state` sets the fake engine's
// fields before the page starts (intervals, scaleName, tonic, masterTune, octaveStretch);
// `overrides` replaces native answers by function name.
export async function openPanel(browser, { state = {}, overrides = {} } = {}) {
    const page = await browser.context.newPage();
    const consoleLines = [];
    const pageErrors = [];
    page.on("console", (message) => consoleLines.push({ type: message.type(), text: message.text() }));
    page.on("pageerror", (error) => pageErrors.push(String(error)));

    await page.route(ORIGIN + "/**", async (route) => {
        const file = resolveRequest(route.request().url());
        if (!file || !fs.existsSync(file))
            return route.fulfill({ status: 404, body: "not found" });
        await route.fulfill({ status: 200, body: fs.readFileSync(file),
                              contentType: CONTENT_TYPES[path.extname(file)] || "application/octet-stream" });
    });
    await page.addInitScript({ path: path.join(fixtureRoot, "fake-tuning-native.js") });
    await page.addInitScript(([engineState, answers]) => {
        const fake = window.__fakeTuningNative;
        Object.assign(fake.engine, engineState);
        Object.assign(fake.overrides, answers);
    }, [state, overrides]);

    await page.goto(ORIGIN + "/tuning-host.html");
    await page.waitForFunction(() => typeof window.tuningNoteOn === "function", null, { timeout: 10000 });
    return new PanelPage(page, consoleLines, pageErrors);
}

export class PanelPage {
    constructor(page, consoleLines, pageErrors) {
        this.page = page;
        this.consoleLines = consoleLines;
        this.pageErrors = pageErrors;
        this.panel = page.locator(".tuning-panel");
    }

    locator(selector, options) {
        return this.panel.locator(selector, options);
    }

    // The calls the page made, as [name, params] pairs.
    async calls(name) {
        const calls = await this.page.evaluate(() => window.__fakeTuningNative.calls);
        return calls.filter((c) => !name || c.name === name).map((c) => [c.name, c.params]);
    }

    async clearCalls() {
        await this.page.evaluate(() => {
            window.__fakeTuningNative.calls = [];
            window.__fakeTuningNative.log = [];
        });
    }

    async callLog() {
        return this.page.evaluate(() => window.__fakeTuningNative.log);
    }

    async engine() {
        return this.page.evaluate(() => {
            const e = window.__fakeTuningNative.engine;
            return { intervals: e.intervals, scaleName: e.scaleName, tonic: e.tonic,
                     octaveStretch: e.octaveStretch, masterTune: e.masterTune };
        });
    }

    // Replaces the native answer of one function; undefined puts the fake's own answer back.
    async override(name, value) {
        await this.page.evaluate(([n, v, remove]) => {
            if (remove)
                delete window.__fakeTuningNative.overrides[n];
            else
                window.__fakeTuningNative.overrides[n] = v;
        }, [name, value === undefined ? null : value, value === undefined]);
    }

    async waitForDialog(name) {
        await this.page.waitForFunction(
            (n) => window.__fakeTuningNative.pendingDialogs.some((d) => d.name === n), name);
    }

    async answerDialog(name, result, scale) {
        await this.page.evaluate(([n, r, s]) => window.__fakeTuningNative.answerDialog(n, r, s),
                                 [name, result, scale]);
    }

    async openDialogs() {
        return this.page.evaluate(() => window.__fakeTuningNative.pendingDialogs.map((d) => d.name));
    }

    // Waits until the native side has nothing left to answer (dialogs aside) and the page settled.
    async settle() {
        await this.page.waitForFunction(() => {
            const log = window.__fakeTuningNative.log;
            const open = new Map();
            for (const entry of log) {
                const [kind, name] = entry.split(":");
                open.set(name, (open.get(name) || 0) + (kind === "invoke" ? 1 : -1));
            }
            const dialogs = window.__fakeTuningNative.pendingDialogs.map((d) => d.name);
            for (const [name, count] of open)
                if (count > dialogs.filter((d) => d === name).length)
                    return false;
            return true;
        });
        await this.page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 20)));
    }

    async texts(selector) {
        return this.locator(selector).allTextContents();
    }

    async intervalRows() {
        return this.locator(".tp-interval-row").evaluateAll((rows) => rows.map((row) => {
            const input = row.querySelector("input");
            return { label: row.querySelector(".tp-degree-label").textContent, value: input.value,
                     readOnly: input.readOnly, period: row.classList.contains("tp-period-row") };
        }));
    }

    async soundingDegrees() {
        return this.locator("line.tp-spoke").evaluateAll((spokes) => spokes
            .filter((s) => s.getAttribute("stroke") === "#C0392B").map((s) => Number(s.dataset.degree)));
    }

    async errors() {
        return this.consoleLines.filter((l) => l.type === "error").map((l) => l.text);
    }

    async screenshot(name) {
        fs.mkdirSync(artifactDir, { recursive: true });
        const file = path.join(artifactDir, name + ".png");
        await this.page.locator("#tuning-tab").screenshot({ path: file });
        return file;
    }
}
