// The key-binding widget and its capture dialog.
//
// A click on the binding's button starts a capture: a modal dialog over the main window
// takes the next key pressed, with the modifiers held at that moment, into the working
// binding.  RETURN keeps it, ESC brings the confirmed binding back, BACKSPACE clears it
// (when the binding allows) and DELETE resets it to the factory text.  While capturing,
// the binding in force (OV_Keybind::getActive) is the shared empty one, so the hotkey of
// the binding does not fire, and the launcher reads none of its own shortcuts.
// GUI thread only, inside a UI frame.
#pragma once

#include "ov_keybind.h"

// Runs the capture dialog of the binding for one frame.  True in the frame in which
// capturing started or ended; false for a null binding.  When not capturing, the
// confirmed binding follows the working one.
bool OV_ImGui_KeybindDialog (OV_KeybindMultiState* binding);

// The confirmed binding's text as a button (width 0: the rest of the line); a click
// starts a capture.  Runs the dialog and returns its result.  The binding's name scopes
// the widget's identifiers.
bool OV_ImGui_Keybinding (OV_KeybindMultiState* binding, float width = 0.0f);
