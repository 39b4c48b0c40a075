// Whether the main window's next close may hide it to the notification area (defined with
// the process-wide state, naro_process_state.cpp).  Another window clears it when the user
// asked it to end the whole application (an editor window's Ctrl+Q); the shell's next frame
// then ends the program.  GUI thread.
#pragma once

extern bool NARO_CloseToTrayAllowed;
