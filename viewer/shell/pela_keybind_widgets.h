// The viewer's key-binding widgets: the shared capture dialog with the viewer's options
// (texts as they stand; Enter keeps a key pressed in the same frame) and a button that
// takes the rest of the line.  GUI thread only, inside a UI frame.
#pragma once

#include <utility/ov_utility/ov_keybind_dialog.h>

// The options of the viewer's dialog.
OV_KeybindDialogOptions_s PELA_KeybindDialogOptions (void);

// The binding's name as a button over the rest of the line; true when clicked.  False
// for no binding.
bool PELA_ImGui_KeybindField (const OV_Keybind* binding);
// One frame of the capture dialog; true in the frame the dialog opened or closed.
bool PELA_ImGui_KeybindDialog (OV_KeybindMultiState* binding);
