// A stand-in for the editor's page while the real page is not in web/: it loads JUCE's
// bridge module, records what the editor's timer sends and says when it is ready.
import * as Juce from "./juce/index.js";

window.fixtureLog = { meters: [], noteOns: [], noteOffs: [], heldNotes: [] };
window.updateMeterLevels = (left, right) => window.fixtureLog.meters.push([left, right]);
window.tuningNoteOn = (note) => window.fixtureLog.noteOns.push(note);
window.tuningNoteOff = (note) => window.fixtureLog.noteOffs.push(note);
window.updateHeldNotes = (notes, frequencies) => window.fixtureLog.heldNotes.push([notes, frequencies]);
window.Juce = Juce;
window.fixtureReady = true;
document.getElementById("status").textContent = "ready";
