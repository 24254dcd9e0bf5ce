// Returns 0 and does nothing else, taking no arguments and keeping no state.
int tindralCorePlaceholder() { return 0; }
