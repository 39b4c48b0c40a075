// The main window's OLE drop target (see naro_imgui_droptarget.h).
//
// Contents:
//   Drag state and its redraw request
//   Data readers (bounded by the block's size)
//   DropTarget: COM basics, DragEnter, DragOver, DragLeave, Drop, classification
//   NARO_DragDropManager
#include "naro_imgui_droptarget.h"

#include <shlobj.h>

#include <cstring>

#include "../ov_utility/naro_process_state.h"
#include "../ov_utility/naro_messages.h"
#include "../ov_log/ov_log.h"

// ---- Drag state ---------------------------------------------------------------------------

bool         NARO_DragDrop_Active       = false;
POINTL       NARO_DragDrop_Point        = { 0, 0 };
bool         NARO_DragDrop_IsNonProgram = false;
POINTL       NARO_DragDrop_DropPoint    = { 0, 0 };
std::wstring NARO_DragDrop_Payload;

namespace
{
  // The idle main loop draws a frame when the drag state changed.
  void _RequestRedraw (void)
  {
    // One local copy serves both the test and the post, so the two see the same window handle.
    const HWND notify = NARO_Notify_hWnd;
    if (notify != nullptr)
      PostMessageW (notify, NARO_WM_DRAGDROP, 0, 0);
  }

  // A redraw only for a new drag or a new point; hovering in place stays quiet.
  void _UpdateDragState (POINTL pt)
  {
    // The comparison must come before the two assignments below, which would otherwise make each
    // point look unchanged.
    const bool changed = !NARO_DragDrop_Active || pt.x != NARO_DragDrop_Point.x || pt.y != NARO_DragDrop_Point.y;
    NARO_DragDrop_Active = true;
    NARO_DragDrop_Point  = pt;
    if (changed)
      _RequestRedraw ();
  }

  void _EndDragState (void)
  {
    // Ending a drag that is not active posts nothing, so a repeated end costs no extra frame.
    if (!NARO_DragDrop_Active)
      return;
    NARO_DragDrop_Active = false;
    _RequestRedraw ();
  }

  // A locked global-memory block of a data object in one format; empty when the read or
  // the lock failed.  Unlocks and releases the medium when it goes.
  class _LockedMedium
  {
  public:
    _LockedMedium (IDataObject* data, const FORMATETC* format)
    {
      // GetData takes a non-const format, so it gets a copy and the caller's entry stays as it is.
      FORMATETC f = *format;
      if (data == nullptr || FAILED (data->GetData (&f, &m_medium)))
      {
        // Whatever the failed call left in the medium is dropped; m_got stays false, so the
        // destructor releases nothing.
        m_medium = { };
        return;
      }
      // Set before the type check, because a medium of another type is ours to release too,
      // although data() stays null for it.
      m_got = true;
      if (m_medium.tymed != TYMED_HGLOBAL || m_medium.hGlobal == nullptr)
        return;
      m_bytes = GlobalSize (m_medium.hGlobal);
      m_data  = GlobalLock (m_medium.hGlobal);
    }
    ~_LockedMedium (void)
    {
      // The unlock needs the handle, which ReleaseStgMedium may free, so it comes first.
      if (m_data != nullptr)
        GlobalUnlock (m_medium.hGlobal);
      if (m_got)
        ReleaseStgMedium (&m_medium);
    }
    // A copy would unlock and release the same medium a second time.
    _LockedMedium (const _LockedMedium&) = delete;
    _LockedMedium& operator= (const _LockedMedium&) = delete;

    const void* data  (void) const { return m_data; }
    // Reports 0 when the lock failed, even if GlobalSize gave a size, so a null pointer never
    // comes with a length.
    size_t      bytes (void) const { return m_data != nullptr ? m_bytes : 0; }

  private:
    STGMEDIUM m_medium = { };
    bool      m_got    = false;
    void*     m_data   = nullptr;
    size_t    m_bytes  = 0;
  };

  constexpr DWORD _DROPFILES_SIZE = sizeof (DROPFILES);
}

// ---- Data readers ---------------------------------------------------------------------------

std::wstring NARO_DragDrop_ReadUnicodeText (const void* data, size_t bytes)
{
  if (data == nullptr)
    return { };
  // An odd last byte is left out: 7 bytes hold 3 whole units.
  const size_t units = bytes / sizeof (wchar_t);
  const wchar_t* text = static_cast<const wchar_t*> (data);
  size_t n = 0;
  // The bound is tested before the read, so text without a terminator ends with the block.
  while (n < units && text [n] != L'\0')
    ++n;
  return std::wstring (text, n);
}

namespace
{
  // Narrow text up to its terminator or the end of the block in one code page; false
  // when the bytes do not convert (with MB_ERR_INVALID_CHARS: are invalid there).
  bool _ReadNarrow (const void* data, size_t bytes, UINT codePage, DWORD flags, std::wstring& out)
  {
    out.clear ();
    if (data == nullptr || bytes == 0)
      return true;
    const char* text = static_cast<const char*> (data);
    const size_t n = strnlen (text, bytes);
    // The conversion takes its length as an int. Empty or oversized text counts as converted with
    // empty output, so the UTF-8 reader below does not try a second code page for it.
    if (n == 0 || n > static_cast<size_t> (INT32_MAX))
      return true;
    const int count = static_cast<int> (n);
    // The first call only measures. With an explicit length no terminator is counted, so out gets
    // exactly the converted characters.
    const int chars = MultiByteToWideChar (codePage, flags, text, count, nullptr, 0);
    if (chars <= 0)
      return false;
    out.assign (static_cast<size_t> (chars), L'\0');
    MultiByteToWideChar (codePage, flags, text, count, out.data (), chars);
    return true;
  }
}

std::wstring NARO_DragDrop_ReadAnsiText (const void* data, size_t bytes, UINT codePage)
{
  std::wstring out;
  _ReadNarrow (data, bytes, codePage, 0, out);
  return out;
}

std::wstring NARO_DragDrop_ReadUTF8OrAnsiText (const void* data, size_t bytes)
{
  std::wstring out;
  // The strict flag makes bytes that are not valid UTF-8 fail instead of turning into replacement
  // characters. A lone 0xE9, for example, fails here and is then read in the system's ANSI code
  // page.
  if (!_ReadNarrow (data, bytes, CP_UTF8, MB_ERR_INVALID_CHARS, out))
    _ReadNarrow (data, bytes, CP_ACP, 0, out);
  return out;
}

bool NARO_DragDrop_FirstDroppedFile (const void* data, size_t bytes, std::wstring& file)
{
  file.clear ();
  if (data == nullptr || bytes < _DROPFILES_SIZE)
    return false;
  DROPFILES header;
  // The header is copied out, so reading its fields does not depend on the block's alignment.
  std::memcpy (&header, data, sizeof (header));
  // The list offset comes from the drag source and must lie behind the header and inside the
  // block. With the 20-byte header, an offset of 20 passes in a block of 22 bytes but not in one
  // of 20, so room below is at least 1.
  if (header.pFiles < _DROPFILES_SIZE || header.pFiles >= bytes)
    return false;
  const char*  list = static_cast<const char*> (data) + header.pFiles;
  const size_t room = bytes - header.pFiles;
  // The list holds names that each end in a null. Both readers stop at the first null, which
  // yields just the first file.
  std::wstring first = header.fWide ? NARO_DragDrop_ReadUnicodeText (list, room)
                                    : NARO_DragDrop_ReadAnsiText   (list, room, CP_ACP);
  if (first.empty ())
    return false;
  // A longer path is cut, not refused; the limit counts a terminator, hence the minus one.
  if (first.size () > NARO_DRAGDROP_MAX_PATH - 1)
    first.resize (NARO_DRAGDROP_MAX_PATH - 1);
  file = std::move (first);
  return true;
}

std::wstring_view NARO_DragDrop_PathExtension (std::wstring_view path)
{
  // Only the last component counts, so a dot in a folder name gives no extension:
  // "C:\\v1.2\\readme" has none.
  const size_t slash = path.find_last_of (L"\\/");
  const std::wstring_view name = slash == std::wstring_view::npos ? path : path.substr (slash + 1);
  const size_t dot = name.rfind (L'.');
  // A name that starts with its only dot, such as ".profile", has no extension. Otherwise the dot
  // is part of the result: "a.tar.zip" gives ".zip".
  if (dot == std::wstring_view::npos || dot == 0)
    return { };
  return name.substr (dot);
}

bool NARO_DragDrop_IsNonProgramPath (std::wstring_view path)
{
  // A path without an extension matches no entry below and therefore counts as a non-program.
  const std::wstring_view ext = NARO_DragDrop_PathExtension (path);
  static constexpr const wchar_t* _programs [] = { L".exe", L".lnk", L".bat", L".dll", L".zip" };
  for (const wchar_t* p : _programs)
  {
    const std::wstring_view want (p);
    if (ext.size () != want.size ())
      continue;
    bool same = true;
    for (size_t i = 0; i < ext.size () && same; ++i)
    {
      wchar_t c = ext [i];
      // Folds A to Z only, which is enough for the lower-case list and does not depend on the
      // locale: ".EXE" matches ".exe".
      if (c >= L'A' && c <= L'Z')
        c = static_cast<wchar_t> (c - L'A' + L'a');
      same = c == want [i];
    }
    if (same)
      return false;
  }
  return true;
}

// ---- Drop sink ------------------------------------------------------------------------------

namespace
{
  void _LauncherEntered (IDataObject* data, const FORMATETC* chosen, POINTL pt)
  {
    // The kind is set before the state update, which posts the redraw, so the frame drawn for a
    // new drag already knows it.
    NARO_DragDrop_IsNonProgram = DropTarget::_IsNonProgramDrop (data, chosen);
    _UpdateDragState (pt);
  }
  std::wstring _LauncherAnsiText (const void* data, size_t bytes) { return NARO_DragDrop_ReadAnsiText (data, bytes, CP_ACP); }
  void _LauncherDropped (CLIPFORMAT, const std::wstring* text, POINTL pt)
  {
    NARO_DragDrop_DropPoint = pt;
    // When nothing could be read, the payload keeps its earlier value; only the drop point is new.
    if (text != nullptr)
      NARO_DragDrop_Payload = *text;
  }
  const NARO_DropSink_s _launcherSink = { _LauncherEntered, _UpdateDragState, _EndDragState, _LauncherAnsiText, _LauncherDropped };
}

const NARO_DropSink_s& NARO_DragDrop_LauncherSink (void) { return _launcherSink; }

// ---- DropTarget -----------------------------------------------------------------------------

DropTarget::DropTarget (HWND window_, IDropTargetHelper* helper_, const NARO_DropSink_s* sink_)
  : window (window_), helper (helper_), sink (sink_ != nullptr ? sink_ : &_launcherSink) { }

DropTarget::~DropTarget (void)
{
  // The constructor adds no reference, so the target takes over the one its creator held.
  if (helper != nullptr)
    helper->Release ();
  helper = nullptr;
}

void DropTarget::AddSupportedFormat (CLIPFORMAT format)
{
  // The list only grows before the target is registered; chosen points into it.
  FORMATETC f = { format, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL };
  formats.push_back (f);
}

HRESULT DropTarget::QueryInterface (REFIID riid, void** object)
{
  if (object == nullptr)
    return E_POINTER;
  if (IsEqualIID (riid, IID_IUnknown) || IsEqualIID (riid, IID_IDropTarget))
  {
    *object = static_cast<IDropTarget*> (this);
    AddRef ();
    return S_OK;
  }
  *object = nullptr;
  return E_NOINTERFACE;
}

ULONG DropTarget::AddRef (void) { return static_cast<ULONG> (InterlockedIncrement (&refs)); }

ULONG DropTarget::Release (void)
{
  // The count is kept in a local because the object may be gone by the time it is returned.
  const LONG left = InterlockedDecrement (&refs);
  if (left == 0)
    delete this;
  return static_cast<ULONG> (left);
}

HRESULT DropTarget::DragEnter (IDataObject* data, DWORD, POINTL pt, DWORD* effect)
{
  // Cleared before any check, so a refused drag cannot go on with the format of an earlier one.
  formatFound = false;
  chosen      = nullptr;
  if (effect == nullptr)
    return E_INVALIDARG;
  if (data == nullptr)
    return E_UNEXPECTED;

  IEnumFORMATETC* offered = nullptr;
  // A source that does not allow copying skips the search and is refused below, as no format was
  // chosen.
  if ((*effect & DROPEFFECT_COPY) != 0)
  {
    if (FAILED (data->EnumFormatEtc (DATADIR_GET, &offered)) || offered == nullptr)
    {
      offered = nullptr;
      OV_LOG_NAMED (::ovlog::verbose, "DropTarget::DragEnter") << "Failed to enumerate formats!";
    }
    // The source's order decides: its first offer that we support and it can deliver.
    FORMATETC offer = { };
    // The test of chosen comes before Next, so no further offer is fetched once one matched.
    while (offered != nullptr && chosen == nullptr && offered->Next (1, &offer, nullptr) == S_OK)
    {
      // The enumerator allocates the target device and leaves it to the caller to free, for offers
      // we do not support as well.
      if (offer.ptd != nullptr)
        CoTaskMemFree (offer.ptd);
      // The query uses our own entry, which asks for global memory. If a source offers CF_HDROP
      // before CF_UNICODETEXT, the file list wins although the text format was added first.
      for (FORMATETC& f : formats)
        if (f.cfFormat == offer.cfFormat && data->QueryGetData (&f) == S_OK)
        {
          chosen = &f;
          break;
        }
    }
  }
  if (chosen == nullptr)
  {
    if (offered != nullptr)
      offered->Release ();
    *effect = DROPEFFECT_NONE;
    return S_FALSE;
  }

  formatFound = true;
  *effect     = DROPEFFECT_COPY;
  if (sink->entered != nullptr)
    sink->entered (data, chosen, pt);
  if (helper != nullptr)
  {
    POINT p = { pt.x, pt.y };
    helper->DragEnter (window, data, &p, *effect);
  }
  // offered cannot be null here: chosen is set only inside the loop that reads from it.
  offered->Release ();
  return S_OK;
}

HRESULT DropTarget::DragOver (DWORD, POINTL pt, DWORD* effect)
{
  if (effect == nullptr)
    return E_INVALIDARG;
  // A drag refused on entry stays refused until the next DragEnter; the sink and the helper hear
  // nothing of its moves.
  if (!formatFound || (*effect & DROPEFFECT_COPY) == 0)
  {
    *effect = DROPEFFECT_NONE;
    return S_FALSE;
  }
  *effect = DROPEFFECT_COPY;
  if (sink->moved != nullptr)
    sink->moved (pt);
  if (helper != nullptr)
  {
    POINT p = { pt.x, pt.y };
    helper->DragOver (&p, *effect);
  }
  return S_OK;
}

HRESULT DropTarget::DragLeave (void)
{
  if (helper != nullptr)
    helper->DragLeave ();
  if (sink->ended != nullptr)
    sink->ended ();
  formatFound = false;
  chosen      = nullptr;
  return S_OK;
}

HRESULT DropTarget::Drop (IDataObject* data, DWORD, POINTL pt, DWORD* effect)
{
  if (effect == nullptr)
    return E_INVALIDARG;
  // The drag is over whatever the drop brings, so the sink is told before the checks that may
  // return early.
  if (sink->ended != nullptr)
    sink->ended ();
  if (data == nullptr || chosen == nullptr)
  {
    *effect = DROPEFFECT_NONE;
    return E_UNEXPECTED;
  }

  if ((*effect & DROPEFFECT_COPY) != 0)
  {
    *effect = DROPEFFECT_COPY;
    if (helper != nullptr)
    {
      POINT p = { pt.x, pt.y };
      helper->Drop (data, &p, *effect);
    }
    // read means that a known format was handled, got that it gave usable text. A file list
    // without a usable name sets read only, and the sink then receives null.
    bool read = false;
    {
      // The inner block keeps the memory locked while it is read and the sink is called, then
      // releases it at its end.
      _LockedMedium medium (data, chosen);
      std::wstring text;
      bool got = false;
      if (medium.data () != nullptr)
      {
        switch (chosen->cfFormat)
        {
          case CF_UNICODETEXT:
            OV_LOG_NAMED (::ovlog::verbose, "DropTarget::Drop") << "Detected a drop of type CF_UNICODETEXT";
            text = NARO_DragDrop_ReadUnicodeText (medium.data (), medium.bytes ());
            got = read = true;
            break;
          case CF_HDROP:
            OV_LOG_NAMED (::ovlog::verbose, "DropTarget::Drop") << "Detected a drop of type CF_HDROP";
            got  = NARO_DragDrop_FirstDroppedFile (medium.data (), medium.bytes (), text);
            read = true;
            break;
          case CF_TEXT:
            OV_LOG_NAMED (::ovlog::verbose, "DropTarget::Drop") << "Detected a drop of type CF_TEXT";
            text = sink->ansiText != nullptr ? sink->ansiText (medium.data (), medium.bytes ())
                                             : NARO_DragDrop_ReadAnsiText (medium.data (), medium.bytes (), CP_ACP);
            got = read = true;
            break;
          default:
            break;
        }
      }
      // The sink is called even when the block could not be locked, so it learns of each drop that
      // got this far.
      if (sink->dropped != nullptr)
        sink->dropped (chosen->cfFormat, got ? &text : nullptr, pt);
    }
    if (read)
    {
      chosen      = nullptr;
      formatFound = false;
    }
  }

  // The source is told nothing was moved; the copy effect went only to the drag image.
  *effect = DROPEFFECT_NONE;
  return S_FALSE;
}

bool DropTarget::_IsNonProgramDrop (IDataObject* data, const FORMATETC* format)
{
  // Only a file list can name a program; dropped text always counts as non-program.
  if (format == nullptr || format->cfFormat != CF_HDROP)
    return true;
  _LockedMedium medium (data, format);
  std::wstring file;
  // A list that cannot be read is treated the same way, so a program is reported only after its
  // extension was seen.
  if (medium.data () == nullptr || !NARO_DragDrop_FirstDroppedFile (medium.data (), medium.bytes (), file))
    return true;
  return NARO_DragDrop_IsNonProgramPath (file);
}

// ---- NARO_DragDropManager -------------------------------------------------------------------

NARO_DragDropManager& NARO_DragDropManager::GetInstance (void)
{
  static NARO_DragDropManager manager;
  return manager;
}

namespace
{
  // The system's drag-image helper (CLSID_DragDropHelper); the target works without it.
  constexpr CLSID _CLSID_DragDropHelper = { 0x4657278A, 0x411B, 0x11D2, { 0x83, 0x9A, 0x00, 0xC0, 0x4F, 0xD9, 0x18, 0xD0 } };
}

bool NARO_DragDropManager::RegisterOn (HWND main, const NARO_DropSink_s* sink)
{
  if (main == nullptr)
    return false;
  if (target != nullptr)
  {
    // Registering the same window again succeeds without a change; the sink passed this time is
    // not used. For another window the old registration is taken down first.
    if (window == main || window == nullptr)
      return true;
    RevokeDragDrop (window);
    target->Release ();
    target = nullptr;
    window = nullptr;
  }

  window = main;
  IDropTargetHelper* helper = nullptr;
  if (FAILED (CoCreateInstance (_CLSID_DragDropHelper, nullptr, CLSCTX_INPROC_SERVER, IID_IDropTargetHelper,
                                reinterpret_cast<void**> (&helper))))
    helper = nullptr;
  // The helper's reference passes to the target, so it is not released here. A null helper only
  // means no drag image.
  target = new DropTarget (main, helper, sink);
  target->AddSupportedFormat (CF_UNICODETEXT);
  target->AddSupportedFormat (CF_HDROP);
  target->AddSupportedFormat (CF_TEXT);

  // The calling thread must have called OleInitialize, or registration fails. The formats are
  // added before this, since drags can arrive from here on.
  if (FAILED (RegisterDragDrop (main, target)))
  {
    RevokeDragDrop (main);
    target->Release ();
    target = nullptr;
    window = nullptr;
  }
  return target != nullptr;
}

void NARO_DragDropManager::Revoke (HWND hWnd)
{
  // Only the registered window is accepted, so a call for another window or a second call does
  // nothing.
  if (target == nullptr || window == nullptr || window != hWnd)
    return;
  RevokeDragDrop (window);
  delete target;
  target = nullptr;
  window = nullptr;
}
