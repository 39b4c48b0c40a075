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

// The keys of one dialog frame (pressed in that frame, not merely held).
struct OV_KeybindKeys_s
{
  bool ctrl = false, shift = false, alt = false, windows = false;  // held now
  int  captured  = 0;       // the first pressed key with a virtual key, 0 when none
  bool escape    = false;   // the command keys count only without a modifier
  bool backspace = false;
  bool del       = false;
  bool enter     = false;   // Enter or keypad Enter
  bool enterAny  = false;   // Enter or keypad Enter, with or without a modifier
};

// How a program's dialog differs.
struct OV_KeybindDialogOptions_s
{
  bool translate     = true;   // texts through the program's catalogue
  bool enterKeepsKey = false;  // a key pressed together with Enter is kept, then confirmed
  // The header on one line ("Keybinding:" and the binding's name in the accent colour) over
  // a separator, a spacer that keeps the dialog at least 9 font sizes wide, and the
  // instructions wrapped inside the dialog's width from the start of the line.
  bool accentHeader  = false;
};

// The dialog's answer to one frame's keys, in this order: BACKSPACE clears (or resets
// when clearing is not allowed), DELETE resets, each ending the capture when ESC or
// RETURN came too; ESC brings the confirmed binding back and ends; then RETURN and a
// captured key (see the options).  Pure apart from the name tables of OV_Keybind.
void OV_Keybind_ApplyDialogKeys (OV_KeybindMultiState& binding, const OV_KeybindKeys_s& keys,
                                 const OV_KeybindDialogOptions_s& options);

// Runs the capture dialog of the binding for one frame.  True in the frame in which
// capturing started or ended; false for a null binding.  When not capturing, the
// confirmed binding follows the working one.
bool OV_ImGui_KeybindDialog (OV_KeybindMultiState* binding);
bool OV_ImGui_KeybindDialogEx (OV_KeybindMultiState* binding, const OV_KeybindDialogOptions_s& options);

// The confirmed binding's text as a button (width 0: the rest of the line); a click
// starts a capture.  Runs the dialog and returns its result.  The binding's name scopes
// the widget's identifiers.
bool OV_ImGui_Keybinding (OV_KeybindMultiState* binding, float width = 0.0f);
