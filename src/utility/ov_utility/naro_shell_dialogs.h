// Small shell services: a file shown selected in Explorer (without blocking), the open and
// save dialogs, named entries extracted from a zip archive, and the dark or light style of
// the system's menus and dialogs.  Shared by the launcher and the viewer.
//
// Index:
//   Explorer selection .... NARO_Util_FileExplorer_SelectFile, NARO_Util_ShowExplorerContextMenu
//   Dialogs ............... NARO_Util_FileExplorer_BrowseForFile, NARO_Util_FileExplorer_SaveFile,
//                           OV_FileOpenDialog, OV_FileSaveDialog
//   Dark mode ............. NARO_Util_SetPreferredAppMode
//   Zip ................... NARO_Util_ExtractZip (+ the reader used where the shell has no
//                           zip folder: NARO_Zip_*)
#pragma once

#include <windows.h>
#include <shobjidl.h>

#include <cstdint>
#include <span>
#include <string>
#include <vector>

// ---- Explorer selection ------------------------------------------------------------

// Shows the file selected in Explorer from a worker thread ("Worker_SelectFile"); a path
// that no longer exists opens its parent folder instead.  Returns at once.
void NARO_Util_FileExplorer_SelectFile (const std::wstring& path);

// The shell's context menu of a file at a screen point, owned by the window (which gets
// the menu's messages), and the command picked there carried out.  Blocks while the menu
// is shown.  S_OK when a command ran, S_FALSE when none was picked; else the failure
// (E_INVALIDARG without a path).  The caller's thread must be a COM apartment.
HRESULT NARO_Util_ShowExplorerContextMenu (HWND owner, const std::wstring& path, POINT at);

// ---- Dialogs -----------------------------------------------------------------------

// The common open dialog.  On S_OK *outPath gets the chosen path (CoTaskMemFree it);
// otherwise it is left untouched and the failure (cancel included) is logged.  The
// initial folder is initialPath when not empty, else the known folder.  The caller's
// thread must be a COM apartment.
HRESULT NARO_Util_FileExplorer_BrowseForFile (PWSTR* outPath, HWND owner, std::vector<COMDLG_FILTERSPEC> filters,
                                              FILEOPENDIALOGOPTIONS options, REFKNOWNFOLDERID knownFolder,
                                              const std::wstring& initialPath);
// The common save dialog with the fixed options and the default extension "ini";
// options is not used.
HRESULT NARO_Util_FileExplorer_SaveFile (PWSTR* outPath, HWND owner, std::vector<COMDLG_FILTERSPEC> filters,
                                         FILEOPENDIALOGOPTIONS options, REFKNOWNFOLDERID knownFolder,
                                         const std::wstring& initialPath);

// The same with the caller's options, proposed file name and default extension (added
// when the user types none; empty: none).
HRESULT NARO_Util_FileExplorer_SaveFileWith (PWSTR* outPath, HWND owner, std::vector<COMDLG_FILTERSPEC> filters,
                                             FILEOPENDIALOGOPTIONS options, REFKNOWNFOLDERID knownFolder,
                                             const std::wstring& initialPath, const std::wstring& fileName,
                                             const std::wstring& defaultExtension);

// The viewer's forms.  The open dialog only takes existing files (FOS_FILEMUSTEXIST); the
// save dialog uses the options as given.  folder may be null (the known folder then).
HRESULT OV_FileOpenDialog (PWSTR* outPath, const COMDLG_FILTERSPEC* filters, UINT count, HWND owner,
                           REFKNOWNFOLDERID knownFolder);
HRESULT OV_FileSaveDialog (PWSTR* outPath, const wchar_t* fileName, const wchar_t* defaultExtension,
                           const COMDLG_FILTERSPEC* filters, UINT count, HWND owner, FILEOPENDIALOGOPTIONS options,
                           REFKNOWNFOLDERID knownFolder, const wchar_t* folder);

constexpr FILEOPENDIALOGOPTIONS NARO_SAVE_DIALOG_OPTIONS =
  FOS_OVERWRITEPROMPT | FOS_NOVALIDATE | FOS_PATHMUSTEXIST | FOS_NOREADONLYRETURN | FOS_NODEREFERENCELINKS;

// Seam: where both dialogs are shown (null = IModalWindow::Show).
using NARO_DialogShow_pfn = HRESULT (*)(IFileDialog* dialog, HWND owner);
void NARO_Util_SetDialogShow (NARO_DialogShow_pfn show);

// ---- Dark mode ---------------------------------------------------------------------

// uxtheme's preferred-mode numbers.
constexpr int NARO_APPMODE_ALLOW_DARK  = 1;
constexpr int NARO_APPMODE_FORCE_LIGHT = 3;

// The preferred-mode call, from Windows 10 1903 on only; 0 where absent.
int  NARO_UtilInt_SetPreferredAppMode (int mode);
// Menus and dialogs follow the program's light or dark style (the UI settings view).  Silent.
void NARO_Util_SetPreferredAppMode (void);
// The same rule for a given theme (the settings' bLightTheme).
void NARO_Util_ApplyAppMode (bool lightTheme);

// ---- Zip ---------------------------------------------------------------------------

struct NARO_ZipEntry_s
{
  std::wstring path;            // inside the archive, "\" or "/" between folders
  HRESULT      result = E_PENDING;
};

// Extracts each entry to targetFolder\<entry path> (written as "<dest>.tmp" and moved into
// place).  S_OK when all were extracted; S_FALSE when the first failure was a missing
// entry; else the first failure.  Every entry is attempted and gets its own result.
// E_INVALIDARG when an argument is missing.
HRESULT NARO_Util_ExtractZip (const std::wstring& zipPath, const std::wstring& targetFolder,
                              std::vector<NARO_ZipEntry_s>& entries);

// One entry of an archive's shell folder into a file.
HRESULT NARO_UtilInt_ExtractFileFromZip (IShellFolder* archive, const std::wstring& entryPath, const std::wstring& destination);

// The archive reader behind the extraction where the shell cannot open the archive as a
// folder: stored and deflated entries, sizes bounded by the central directory.
struct NARO_ZipFileRecord_s
{
  std::wstring name;               // as stored, "/" between folders
  uint16_t     method         = 0; // 0 stored, 8 deflate
  uint32_t     crc            = 0;
  uint32_t     compressedSize = 0;
  uint32_t     size           = 0;
  uint32_t     localOffset    = 0;
};
// The central directory of an archive held in memory; false when it is not a zip.
bool    NARO_Zip_ReadDirectory (std::span<const uint8_t> archive, std::vector<NARO_ZipFileRecord_s>& out);
// The record whose path matches component by component without case; null when none.
const NARO_ZipFileRecord_s* NARO_Zip_Find (const std::vector<NARO_ZipFileRecord_s>& records, const std::wstring& entryPath);
// The entry's bytes, checked against its size and CRC.
HRESULT NARO_Zip_ReadEntry (std::span<const uint8_t> archive, const NARO_ZipFileRecord_s& record, std::vector<uint8_t>& out);
