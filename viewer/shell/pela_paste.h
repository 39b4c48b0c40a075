// Ctrl+V: what the clipboard holds becomes the pending open path (a file, a URL, or a
// temporary file written by the clipboard readers), with an information toast.  In this
// order: Unicode text, ANSI text, the first <img src> of copied HTML, PNG data, a
// bitmap, the first copied file.  Non-empty text always wins, unchanged.  GUI thread.
//
// Also the viewer's drop sink: dropped text or files become the pending open path.
#pragma once

#include <windows.h>

#include <string>

#include <utility/naro_imgui/naro_imgui_droptarget.h>

// The format mask of one paste.
enum PELA_PasteFormat : unsigned
{
  PELA_PASTE_TEXT        = 1,
  PELA_PASTE_UNICODETEXT = 2,
  PELA_PASTE_HTML        = 4,
  PELA_PASTE_BITMAP      = 8,
  PELA_PASTE_HDROP       = 16,
  PELA_PASTE_PNG         = 32,
};

constexpr int32_t PELA_PASTE_TOAST_MS = 3000;

// The log name of a format: the Win32 name for 1 to 17, "" for 0, "(unnamed)" above.
const char* PELA_Paste_StandardFormatName (UINT format);
// The image URL of CF_HTML text: what lies between the first "<img " and the next
// double quote after its first src=" (searched without regard to case, cut in the text
// itself so the URL keeps its case), with its character references decoded; empty when
// any of the three is missing.
std::string PELA_Paste_ExtractImageURL (const std::string& html);

// Reads the clipboard (Part of the main loop's frame: Ctrl+V with no item active).
// True when something became the pending open path.
bool PELA_Paste_FromClipboard (void);

// The viewer's drop sink (no drag state; CF_TEXT as UTF-8, else ANSI).
const NARO_DropSink_s& PELA_DropSink (void);
