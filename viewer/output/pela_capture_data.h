// One screenshot request as it travels from the shell (capture requests, the capture
// overlay, the viewer tab's copy commands) through the region cut to the clipboard copy
// and the file save: the rectangle, the names the file pattern uses, and what to do
// besides copying.  Copies are deep; the strings are owned.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

struct PELA_CaptureData
{
  struct Region_s { float left = 0.0f, top = 0.0f, right = 0.0f, bottom = 0.0f; };

  Region_s     region;           // virtual-desktop pixels
  std::wstring customName;       // the per-application profile's name, or empty
  std::wstring productName;      // of the captured window's executable
  std::wstring executableName;
  std::wstring windowTitle;
  uint32_t     saveToDisk   = 0; // non-zero: also save into the screenshots folder
  bool         showInFolder = false;
  HWND         window       = nullptr;

  PELA_CaptureData (void) = default;
  // A capture of the shell's or the viewer tab's own: the rectangle, a custom name
  // ("Desktop_Region", "cp_rect" ...), the save-to-disk flags; other names empty, the
  // folder not shown, no window.
  PELA_CaptureData (float left, float top, float right, float bottom, std::wstring customName, uint32_t saveToDisk);
  PELA_CaptureData (const PELA_CaptureData& other) = default;
  PELA_CaptureData (PELA_CaptureData&& other) noexcept = default;
  PELA_CaptureData& operator= (const PELA_CaptureData& other) = default;
  PELA_CaptureData& operator= (PELA_CaptureData&& other) noexcept = default;
  ~PELA_CaptureData (void) = default;
};
