// Times the Tuning tab's views in Debian's headless Chromium against the fake native side: for
// scales of 12, 72 (the generator's largest) and 200 notes (a Scala file), how long each view
// takes from the click on its button to the next painted frame, and how long the page's longest
// task lasts while the tonic steps up once with that view shown. Prints one line per view and
// scale size; it asserts nothing (this is a measurement, not a test).
//
//   node bench/page-views.mjs [rounds] [notes...]   (needs tests/web/node_modules: configure first)
//
// Tasks of 50 ms or less are not reported by the browser, so a 0 in the task columns means that
// no task lasted longer than 50 ms.

import { launchBrowser, PageSession } from "../tests/web/harness.mjs";
import { openPanel } from "../tests/web/tuning-panel-harness.mjs";

const SIZES = process.argv.length > 3 ? process.argv.slice(3).map(Number) : [12, 72, 200];
const VIEWS = ["Circle", "Polar", "Matrix", "True Keys", "Rotation"];
const rounds = Math.max(1, Number(process.argv[2]) || 3);

const equalScale = (notes) => Array.from({ length: notes + 1 }, (_, i) => (1200 * i) / notes);

// Runs in the page: clicks an element and answers the milliseconds until the frame after it was
// painted, and the longest task the page ran meanwhile.
async function timeClick(page, selector, waitForAnswer) {
    return page.evaluate(async ([selectorText, settleMs]) => {
        const tasks = [];
        const observer = new PerformanceObserver((list) => tasks.push(...list.getEntries()));
        try { observer.observe({ type: "longtask", buffered: false }); } catch (e) { /* not offered */ }
        const nextPaint = () => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
        await nextPaint();
        const start = performance.now();
        document.querySelector(selectorText).click();
        await nextPaint();
        const painted = performance.now() - start;
        // Answers of native calls arrive later; let them and their redraws run, frame by frame.
        const until = performance.now() + settleMs;
        while (performance.now() < until)
            await nextPaint();
        await new Promise((resolve) => setTimeout(resolve, 0));
        observer.disconnect();
        const longest = tasks.reduce((most, task) => Math.max(most, task.duration), 0);
        return { painted, longest };
    }, [selector, waitForAnswer]);
}

const browser = await launchBrowser();
const session = await PageSession.create(browser);
try {
    console.log("view       notes   open ms (median, max)   longest task ms   tonic step: longest task ms");
    for (const notes of SIZES) {
        const panel = await openPanel(session, { state: { intervals: equalScale(notes), scaleName: notes + "-note test scale" } });
        for (const view of VIEWS) {
            const open = [];
            const openTask = [];
            const tonic = [];
            const button = `.tp-view-btn[data-mode="${view === "True Keys" ? "truekeys" : view.toLowerCase()}"]`;
            for (let round = 0; round < rounds; ++round) {
                await panel.page.click(".tp-view-btn[data-mode=\"circle\"]");
                const opened = await timeClick(panel.page, button, 50);
                open.push(opened.painted);
                openTask.push(opened.longest);
                const stepped = await timeClick(panel.page, ".tp-tonic-next", 300);
                tonic.push(stepped.longest);
                await panel.settle();
            }
            const median = (list) => list.slice().sort((a, b) => a - b)[Math.floor(list.length / 2)];
            const max = (list) => Math.max(...list);
            console.log(`${view.padEnd(10)} ${String(notes).padStart(5)}   ${median(open).toFixed(0).padStart(7)} ${max(open).toFixed(0).padStart(7)}`
                + `           ${max(openTask).toFixed(0).padStart(7)}           ${max(tonic).toFixed(0).padStart(7)}`);
        }
    }
} finally {
    await session.close();
    await browser.close();
}
