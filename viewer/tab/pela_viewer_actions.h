// pela_viewer_actions: the viewer's file actions that stand on their own: the file-type
// lists of the open and save dialogs, and deleting the shown file to the recycle bin.
//
// Index:
//   PELA_FileFilter_s ............. (name, pattern) rows and the dialog's view of them
//   PELA_Viewer_BuildFileFilter ... the list for the open (0), SDR (1) or HDR (2) dialog
//   PELA_Viewer_DeleteImage ....... recycles the folder's active file, shows the next one
//   PELA_Viewer_PendingFileActions  the requested open dialog
//   PELA_SetViewerRecycle ......... the recycling call (a seam)
#pragma once

#include "decode/pela_image_formats.h"

#include <windows.h>
#include <shtypes.h>

#include <span>
#include <string>
#include <utility>
#include <vector>

// specs point into rows: the list moves but is never copied.
struct PELA_FileFilter_s
{
  std::vector<std::pair<std::wstring, std::wstring>> rows;
  std::vector<COMDLG_FILTERSPEC>                     specs;

  PELA_FileFilter_s (void) = default;
  PELA_FileFilter_s (PELA_FileFilter_s&&) = default;
  PELA_FileFilter_s& operator= (PELA_FileFilter_s&&) = default;
  PELA_FileFilter_s (const PELA_FileFilter_s&) = delete;
  PELA_FileFilter_s& operator= (const PELA_FileFilter_s&) = delete;
};

// "All supported formats" with every row's extensions ("*.png;*.jpg"), then one entry per
// row (its MIME type and its own extensions); a row named as the one before is skipped.
PELA_FileFilter_s PELA_Viewer_BuildFileFilterFrom (std::span<const image_format_s> formats);
// kind 0 the decoder's formats, 1 the SDR save formats, 2 the HDR save formats.
PELA_FileFilter_s PELA_Viewer_BuildFileFilter     (int kind);

void PELA_Viewer_DeleteImage (void);

// After the menu, each frame: a requested open dialog (open_request 1 -> 2 while it is
// shown -> 0); the chosen file becomes the path to open.
void PELA_Viewer_PendingFileActions (void);

// Sends one file to the recycle bin; S_OK when it went.  Null restores the shell's
// operation (IFileOperation, no confirmation, files only, recycled with an undo record).
using PELA_Recycle_pfn = HRESULT (*) (const std::wstring& path);
void PELA_SetViewerRecycle (PELA_Recycle_pfn recycle);
