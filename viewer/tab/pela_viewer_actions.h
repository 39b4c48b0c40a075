// pela_viewer_actions: the viewer's file actions: the file-type lists of the open and save
// dialogs, the open, Save As and Export dialogs, copying to the clipboard, and deleting the
// shown file to the recycle bin.  GUI thread.
//
// Index:
//   PELA_FileFilter_s ............. (name, pattern) rows and the dialog's view of them
//   PELA_Viewer_BuildFileFilter ... the list for the open (0), SDR (1) or HDR (2) dialog
//   PELA_Viewer_CaptureImage ...... a CPU copy of an image's texture
//   PELA_Viewer_CopyImage ......... the copy request: the selected area or the whole image
//   PELA_Viewer_CanDelete ......... whether Delete is offered: an image on screen with a path
//   PELA_Viewer_DeleteImage ....... recycles the shown file, shows the folder's next one
//   PELA_Viewer_PendingFileActions  the requested open, Save As and Export dialogs
//   PELA_SetViewerRecycle ......... the recycling call (a seam)
//   PELA_SetViewerDialogs ......... the open and save dialogs (a seam)
#pragma once

#include "decode/pela_image.h"
#include "decode/pela_image_formats.h"

#include "utility/ov_image/ov_image_core.h"

#include <windows.h>
#include <shellapi.h>
#include <shobjidl.h>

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

// A CPU copy of the image's texture (the current frame of an animation).  A typeless
// capture takes the view's format (E_FAIL when that fails).  A wide-gamut SDR image is
// converted to R8G8B8A8_UNORM_SRGB unless keep_format.  E_POINTER without a device (the
// one that exists is taken: the GUI thread never waits for it) or without a texture.
HRESULT PELA_Viewer_CaptureImage (const image_s& image, bool keep_format, DirectX::ScratchImage& out);

// The copy request, at the start of a frame: the selection (scaled to an animation's
// frames) or the whole image to the clipboard, with a toast either way.  A capture or cut
// that fails shows nothing.
void PELA_Viewer_CopyImage (void);

struct PELA_ViewerState;
// Delete acts only on the image on screen (it has a texture) and only when it has a file.
bool PELA_Viewer_CanDelete   (const PELA_ViewerState& v);
// Recycles the shown image's file.  Its folder entry (found as the file system compares
// names, fl_s::find) is removed and the next one is shown; without an entry, or after
// the folder's last image, the view closes.  A declined or failed recycle changes
// nothing and logs a warning.
void PELA_Viewer_DeleteImage (void);

// Save dialogs: new names are taken, an existing file is asked about, read-only and
// missing folders are refused.  Save As does not add to the recent list.
constexpr FILEOPENDIALOGOPTIONS PELA_EXPORT_DIALOG_OPTIONS =
  FOS_OVERWRITEPROMPT | FOS_STRICTFILETYPES | FOS_PATHMUSTEXIST | FOS_NOREADONLYRETURN;
constexpr FILEOPENDIALOGOPTIONS PELA_SAVE_AS_DIALOG_OPTIONS = PELA_EXPORT_DIALOG_OPTIONS | FOS_DONTADDTORECENT;

// After the menu, each frame: a requested open, Save As or Export dialog (each request
// 1 -> 2 while its dialog is shown -> 0).  The opened file becomes the path to open; a
// failed save shows an error toast with the path and the HRESULT.
void PELA_Viewer_PendingFileActions (void);

// The file name a save dialog proposes: the shown file's name without its extension, at
// most 260 characters.
std::wstring PELA_Viewer_ProposedSaveName (const std::wstring& file_name);

// Sends one file to the recycle bin; S_OK when it went.  Null restores the shell's
// operation (IFileOperation, no confirmation, files only, recycled with an undo record; a
// file that cannot be recycled is asked about before it is deleted for good).
// A file that cannot go to the recycle bin (no bin on its volume, a share, too large) would
// otherwise be deleted for good without a word: FOF_WANTNUKEWARNING has the shell ask first.
// FOFX_RECYCLEONDELETE and FOFX_ADDUNDORECORD came with Windows 8; Windows 7's file
// operation knows neither and would delete for good: FOF_ALLOWUNDO asks it to recycle.
constexpr DWORD PELA_RECYCLE_FLAGS = FOF_NOCONFIRMATION | FOF_WANTNUKEWARNING | FOF_FILESONLY | FOF_ALLOWUNDO |
                                     FOFX_RECYCLEONDELETE | FOFX_ADDUNDORECORD;
using PELA_Recycle_pfn = HRESULT (*) (const std::wstring& path);
void PELA_SetViewerRecycle (PELA_Recycle_pfn recycle);

// The dialogs the requests show, in the shape of OV_FileOpenDialog and OV_FileSaveDialog.
// Null members restore those.
struct PELA_ViewerDialogs_s
{
  HRESULT (*open) (PWSTR* outPath, const COMDLG_FILTERSPEC* filters, UINT count, HWND owner, REFKNOWNFOLDERID knownFolder);
  HRESULT (*save) (PWSTR* outPath, const wchar_t* fileName, const wchar_t* defaultExtension,
                   const COMDLG_FILTERSPEC* filters, UINT count, HWND owner, FILEOPENDIALOGOPTIONS options,
                   REFKNOWNFOLDERID knownFolder, const wchar_t* folder);
};
void PELA_SetViewerDialogs (const PELA_ViewerDialogs_s* dialogs);
