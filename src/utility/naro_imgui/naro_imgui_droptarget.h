// The main window's OLE drop target: files, Unicode text and plain text dragged onto a
// program's window.  What a drag and a drop mean belongs to the program: a drop sink.
// The launcher's sink (the default) keeps a small drag state for the UI and stores the
// dropped path, URL or text in NARO_DragDrop_Payload, which the library tab consumes on
// its next frame.  Everything runs on the GUI thread that registered the target.
//
// Index:
//   Drag state ........ NARO_DragDrop_Active, _Point, _IsNonProgram, _DropPoint, _Payload
//   Data readers ...... NARO_DragDrop_ReadUnicodeText, NARO_DragDrop_ReadAnsiText,
//                       NARO_DragDrop_FirstDroppedFile, NARO_DragDrop_PathExtension,
//                       NARO_DragDrop_IsNonProgramPath
//   Drop sink ......... NARO_DropSink_s, NARO_DragDrop_LauncherSink
//   COM object ........ DropTarget
//   Manager ........... NARO_DragDropManager (Register lives with the window frame)
#pragma once

#include <windows.h>
#include <ole2.h>
#include <shobjidl.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// ---- Drag state -------------------------------------------------------------------------

// A drag with a supported format is over the main window.
extern bool         NARO_DragDrop_Active;
// The last position DragEnter or DragOver reported (screen coordinates).
extern POINTL       NARO_DragDrop_Point;
// The current drag is something else than a program, shortcut, script, library or archive.
extern bool         NARO_DragDrop_IsNonProgram;
// Where the last drop happened (screen coordinates).
extern POINTL       NARO_DragDrop_DropPoint;
// The last dropped path, URL or text; its consumer empties it.
extern std::wstring NARO_DragDrop_Payload;

// The longest first file a drop hands on, terminator included.
constexpr size_t NARO_DRAGDROP_MAX_PATH = 260;

// ---- Data readers -----------------------------------------------------------------------
// Memory behind a drop belongs to another process and promises nothing: every reader is
// bounded by the block's size and never relies on a terminator being there.

// UTF-16 text up to its terminator or the end of the block (an odd last byte is ignored).
std::wstring NARO_DragDrop_ReadUnicodeText (const void* data, size_t bytes);
// Text in the given code page (CF_TEXT is ANSI: CP_ACP) up to its terminator or the end.
std::wstring NARO_DragDrop_ReadAnsiText    (const void* data, size_t bytes, UINT codePage);
// Narrow text up to its terminator or the end: UTF-8 when the bytes are valid UTF-8
// (plain ASCII included), otherwise in the ANSI code page.
std::wstring NARO_DragDrop_ReadUTF8OrAnsiText (const void* data, size_t bytes);
// The first file of a DROPFILES block, at most NARO_DRAGDROP_MAX_PATH - 1 characters;
// false when the block is malformed or holds no file.
bool         NARO_DragDrop_FirstDroppedFile (const void* data, size_t bytes, std::wstring& file);
// The extension as a file-system path has it: the file name from its last dot; empty
// when the name has no dot or its only dot is its first character.
std::wstring_view NARO_DragDrop_PathExtension (std::wstring_view path);
// False for programs, shortcuts, scripts, libraries and archives (.exe .lnk .bat .dll
// .zip, any case); true for anything else, also for no extension.
bool         NARO_DragDrop_IsNonProgramPath (std::wstring_view path);

// ---- Drop sink ----------------------------------------------------------------------------

// What a program does with a drag over its window; null members are skipped.
struct NARO_DropSink_s
{
  // A drag with a chosen format entered (or moved) at pt.
  void (*entered) (IDataObject* data, const FORMATETC* chosen, POINTL pt);
  void (*moved)   (POINTL pt);
  // The drag left, or is being dropped (before the drop is read).
  void (*ended)   (void);
  // CF_TEXT bytes as the program reads them (null: the ANSI code page).
  std::wstring (*ansiText) (const void* data, size_t bytes);
  // A drop with copy allowed: the text or first file read in the chosen format, or null
  // when nothing could be read (no data, no lock, a file list without files).
  void (*dropped) (CLIPFORMAT format, const std::wstring* text, POINTL pt);
};
// The launcher's sink: the drag state above and NARO_DragDrop_Payload.
const NARO_DropSink_s& NARO_DragDrop_LauncherSink (void);

// ---- COM object ---------------------------------------------------------------------------

class DropTarget final : public IDropTarget
{
public:
  // One reference; no format list yet (the registration adds the supported formats in
  // their order of preference).  The helper may be null; a null sink is the launcher's.
  DropTarget (HWND window, IDropTargetHelper* helper, const NARO_DropSink_s* sink = nullptr);
  // Releases the helper; called directly when the manager drops its target.
  ~DropTarget (void);
  DropTarget (const DropTarget&) = delete;
  DropTarget& operator= (const DropTarget&) = delete;

  // Appends a format read as content, any index, from global memory.
  void AddSupportedFormat (CLIPFORMAT format);

  HRESULT STDMETHODCALLTYPE QueryInterface (REFIID riid, void** object) override;
  ULONG   STDMETHODCALLTYPE AddRef  (void) override;
  ULONG   STDMETHODCALLTYPE Release (void) override;
  HRESULT STDMETHODCALLTYPE DragEnter (IDataObject* data, DWORD keys, POINTL pt, DWORD* effect) override;
  HRESULT STDMETHODCALLTYPE DragOver  (DWORD keys, POINTL pt, DWORD* effect) override;
  HRESULT STDMETHODCALLTYPE DragLeave (void) override;
  HRESULT STDMETHODCALLTYPE Drop      (IDataObject* data, DWORD keys, POINTL pt, DWORD* effect) override;

  // Whether the data in that format is anything but a program-like file.
  static bool _IsNonProgramDrop (IDataObject* data, const FORMATETC* format);

  HWND                   window      = nullptr;
  LONG                   refs        = 1;
  bool                   formatFound = false;
  IDropTargetHelper*     helper      = nullptr;
  const FORMATETC*       chosen      = nullptr;  // entry of formats, or null
  std::vector<FORMATETC> formats;
  const NARO_DropSink_s* sink        = nullptr;
};

// ---- Manager ------------------------------------------------------------------------------

// Owns the one drop target and the window it is registered on.
class NARO_DragDropManager
{
public:
  static NARO_DragDropManager& GetInstance (void);
  // Registers a new target on the main window (built with the window frame); true when
  // one is registered afterwards.
  bool Register (void);
  // The registration itself: a target already registered on another window is revoked
  // first; a new one gets the drag-image helper (when the system has it), the formats
  // CF_UNICODETEXT, CF_HDROP and CF_TEXT in this order and the sink; a failed
  // RegisterDragDrop is revoked again.  True when a target is registered on main.
  bool RegisterOn (HWND main, const NARO_DropSink_s* sink);
  // When window is the registered one: revokes the registration, deletes the target and
  // forgets both; any other window is ignored.
  void Revoke (HWND window);

  DropTarget* target = nullptr;
  HWND        window = nullptr;
};
