// What the shell needs of the image store and viewer tab, and of the capture code, until
// they are built: the viewer tab draws a placeholder, nothing is ever loading, and
// the capture code lives in pela_capture.h.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

struct PELA_ViewerFlags_s
{
  bool loading            = false;  // an image is being loaded
  bool loadPending        = false;  // a load has been requested and not begun
  bool previewWhileLoading = false;
  int  openFileDialog     = 0;      // 1: open the file dialog on the next frame
  bool downloading        = false;
  int  windowWidth        = 0;      // a window size for the shown image (0: none); the
  int  windowHeight       = 0;      // main window takes it with "Adjust window based on image size"
  bool activity           = false;  // the tab's frame wants the next frames (its animations)
};
PELA_ViewerFlags_s& PELA_Viewer (void);

// The viewer tab (placeholder: the pending path shown through the image store, drawn with
// a line naming its format, size and range, or "Could not decode <name>"; the arrow keys
// step through its folder).
void NARO_UI_Tab_DrawViewer (void);
// How long the idle loop may sleep for the viewer; nothing is due: the maximum.
uint32_t PELA_Viewer_GetWaitTimeout (void);

// The path a request names: when it starts with a double quote, the text between the first
// and the second one (Explorer and shortcuts hand paths over quoted); spaces trimmed at
// both ends.
std::wstring PELA_Viewer_UnquotePath (const std::wstring& path);

#include "pela_capture.h"  // PELA_CaptureRequest
// Whether a hover tip waits for its redraw (its delay runs, or it is shown).
bool PELA_HoverTipPending (void);
