#pragma once
// Closing the main window when the program is asked to end from outside (a
// termination signal at logout, Ctrl+C in the terminal that started it).

class QWidget;

// Closes the main window exactly as its close box does, so its close
// handling runs and the event loop ends. A modal dialog open at the time
// (a confirmation, the About window, an error box) runs an event loop of
// its own under which the main window cannot end: it is first closed as
// with its own close box, so a confirmation answers "cancel" and what it
// guards does not happen.
void RequestClose(QWidget& mainWindow);
