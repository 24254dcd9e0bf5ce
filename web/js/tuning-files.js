// The tuning panel's file actions: loading and saving Scala scale and keyboard-mapping files and
// exporting the HTML documentation, each through a native function that opens the file dialog.
// A failure is shown under the file buttons as plain text until the next action.

// How long a file action's failure message stays when nothing else happens.
const FILE_MESSAGE_MS = 8000;

// The answer of a file function when the chosen file could not be read or written: an object
// whose "error" names the file and the reason. Anything else is success or a cancel.
function failureMessage(answer) {
  if (answer === null || typeof answer !== 'object' || typeof answer.error !== 'string') return null;
  return answer.error;
}

export class TuningFiles {
  // messageBox: the element that shows a failure; callNative(name, ...args) calls a native
  // function; tuningChanged() reads the engine's tuning again after a file changed it.
  constructor({ messageBox, callNative, tuningChanged }) {
    this.messageBox = messageBox;
    this.callNative = callNative;
    this.tuningChanged = tuningChanged;
    this.messageTimer = null;
  }

  // Shows a file action's failure as plain text; it goes by itself or on the next action.
  showMessage(text) {
    const box = this.messageBox;
    box.textContent = text;
    box.title = text;
    box.hidden = false;
    clearTimeout(this.messageTimer);
    this.messageTimer = setTimeout(() => this.clearMessage(), FILE_MESSAGE_MS);
  }

  clearMessage() {
    const box = this.messageBox;
    if (!box || box.hidden) return;
    clearTimeout(this.messageTimer);
    box.hidden = true;
    box.textContent = '';
    box.title = '';
  }

  // Calls a file function and shows its failure, if any; answers the function's answer.
  async callFileFunction(functionName) {
    this.clearMessage();
    const answer = await this.callNative(functionName);
    const message = failureMessage(answer);
    if (message !== null) this.showMessage(message);
    return answer;
  }

  async loadScala() {
    try {
      const name = await this.callFileFunction('loadScalaFile');
      if (typeof name === 'string' && name.length > 0) await this.tuningChanged();
    } catch (error) {
      console.error('[TuningPanel] Load SCL failed:', error);
    }
  }

  // A keyboard map moves the scale's degrees to other keys, so the panel reads the tuning
  // again (the map with it) once one was read.
  async loadKeyboardMap() {
    try {
      const loaded = await this.callFileFunction('loadKBMFile');
      if (loaded === true) await this.tuningChanged();
    } catch (error) {
      console.error('[TuningPanel] Load KBM failed:', error);
    }
  }

  async run(functionName, failureLogPrefix) {
    try {
      await this.callFileFunction(functionName);
    } catch (error) {
      console.error(failureLogPrefix, error);
    }
  }
}
