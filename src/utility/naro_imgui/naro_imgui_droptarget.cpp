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
    const HWND notify = NARO_Notify_hWnd;
    if (notify != nullptr)
      PostMessageW (notify, NARO_WM_DRAGDROP, 0, 0);
  }

  // A redraw only for a new drag or a new point; hovering in place stays quiet.
  void _UpdateDragState (POINTL pt)
  {
    const bool changed = !NARO_DragDrop_Active || pt.x != NARO_DragDrop_Point.x || pt.y != NARO_DragDrop_Point.y;
    NARO_DragDrop_Active = true;
    NARO_DragDrop_Point  = pt;
    if (changed)
      _RequestRedraw ();
  }

  void _EndDragState (void)
  {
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
      FORMATETC f = *format;
      if (data == nullptr || FAILED (data->GetData (&f, &m_medium)))
      {
        m_medium = { };
        return;
      }
      m_got = true;
      if (m_medium.tymed != TYMED_HGLOBAL || m_medium.hGlobal == nullptr)
        return;
      m_bytes = GlobalSize (m_medium.hGlobal);
      m_data  = GlobalLock (m_medium.hGlobal);
    }
    ~_LockedMedium (void)
    {
      if (m_data != nullptr)
        GlobalUnlock (m_medium.hGlobal);
      if (m_got)
        ReleaseStgMedium (&m_medium);
    }
    _LockedMedium (const _LockedMedium&) = delete;
    _LockedMedium& operator= (const _LockedMedium&) = delete;

    const void* data  (void) const { return m_data; }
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
  const size_t units = bytes / sizeof (wchar_t);
  const wchar_t* text = static_cast<const wchar_t*> (data);
  size_t n = 0;
  while (n < units && text [n] != L'\0')
    ++n;
  return std::wstring (text, n);
}

std::wstring NARO_DragDrop_ReadAnsiText (const void* data, size_t bytes, UINT codePage)
{
  if (data == nullptr || bytes == 0)
    return { };
  const char* text = static_cast<const char*> (data);
  const size_t n = strnlen (text, bytes);
  if (n == 0 || n > static_cast<size_t> (INT32_MAX))
    return { };
  const int count = static_cast<int> (n);
  const int chars = MultiByteToWideChar (codePage, 0, text, count, nullptr, 0);
  if (chars <= 0)
    return { };
  std::wstring out (static_cast<size_t> (chars), L'\0');
  MultiByteToWideChar (codePage, 0, text, count, out.data (), chars);
  return out;
}

bool NARO_DragDrop_FirstDroppedFile (const void* data, size_t bytes, std::wstring& file)
{
  file.clear ();
  if (data == nullptr || bytes < _DROPFILES_SIZE)
    return false;
  DROPFILES header;
  std::memcpy (&header, data, sizeof (header));
  if (header.pFiles < _DROPFILES_SIZE || header.pFiles >= bytes)
    return false;
  const char*  list = static_cast<const char*> (data) + header.pFiles;
  const size_t room = bytes - header.pFiles;
  std::wstring first = header.fWide ? NARO_DragDrop_ReadUnicodeText (list, room)
                                    : NARO_DragDrop_ReadAnsiText   (list, room, CP_ACP);
  if (first.empty ())
    return false;
  if (first.size () > NARO_DRAGDROP_MAX_PATH - 1)
    first.resize (NARO_DRAGDROP_MAX_PATH - 1);
  file = std::move (first);
  return true;
}

std::wstring_view NARO_DragDrop_PathExtension (std::wstring_view path)
{
  const size_t slash = path.find_last_of (L"\\/");
  const std::wstring_view name = slash == std::wstring_view::npos ? path : path.substr (slash + 1);
  const size_t dot = name.rfind (L'.');
  if (dot == std::wstring_view::npos || dot == 0)
    return { };
  return name.substr (dot);
}

bool NARO_DragDrop_IsNonProgramPath (std::wstring_view path)
{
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
      if (c >= L'A' && c <= L'Z')
        c = static_cast<wchar_t> (c - L'A' + L'a');
      same = c == want [i];
    }
    if (same)
      return false;
  }
  return true;
}

// ---- DropTarget -----------------------------------------------------------------------------

DropTarget::DropTarget (HWND window_, IDropTargetHelper* helper_) : window (window_), helper (helper_) { }

DropTarget::~DropTarget (void)
{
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
  const LONG left = InterlockedDecrement (&refs);
  if (left == 0)
    delete this;
  return static_cast<ULONG> (left);
}

HRESULT DropTarget::DragEnter (IDataObject* data, DWORD, POINTL pt, DWORD* effect)
{
  formatFound = false;
  chosen      = nullptr;
  if (effect == nullptr)
    return E_INVALIDARG;
  if (data == nullptr)
    return E_UNEXPECTED;

  IEnumFORMATETC* offered = nullptr;
  if ((*effect & DROPEFFECT_COPY) != 0)
  {
    if (FAILED (data->EnumFormatEtc (DATADIR_GET, &offered)) || offered == nullptr)
    {
      offered = nullptr;
      OV_LOG_NAMED (::ovlog::verbose, "DropTarget::DragEnter") << "Failed to enumerate formats!";
    }
    // The source's order decides: its first offer that we support and it can deliver.
    FORMATETC offer = { };
    while (offered != nullptr && chosen == nullptr && offered->Next (1, &offer, nullptr) == S_OK)
    {
      if (offer.ptd != nullptr)
        CoTaskMemFree (offer.ptd);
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
  NARO_DragDrop_IsNonProgram = _IsNonProgramDrop (data, chosen);
  _UpdateDragState (pt);
  if (helper != nullptr)
  {
    POINT p = { pt.x, pt.y };
    helper->DragEnter (window, data, &p, *effect);
  }
  offered->Release ();
  return S_OK;
}

HRESULT DropTarget::DragOver (DWORD, POINTL pt, DWORD* effect)
{
  if (effect == nullptr)
    return E_INVALIDARG;
  if (!formatFound || (*effect & DROPEFFECT_COPY) == 0)
  {
    *effect = DROPEFFECT_NONE;
    return S_FALSE;
  }
  *effect = DROPEFFECT_COPY;
  _UpdateDragState (pt);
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
  _EndDragState ();
  formatFound = false;
  chosen      = nullptr;
  return S_OK;
}

HRESULT DropTarget::Drop (IDataObject* data, DWORD, POINTL pt, DWORD* effect)
{
  if (effect == nullptr)
    return E_INVALIDARG;
  _EndDragState ();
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
    NARO_DragDrop_DropPoint = pt;

    bool read = false;
    {
      _LockedMedium medium (data, chosen);
      if (medium.data () != nullptr)
      {
        switch (chosen->cfFormat)
        {
          case CF_UNICODETEXT:
            OV_LOG_NAMED (::ovlog::verbose, "DropTarget::Drop") << "Detected a drop of type CF_UNICODETEXT";
            NARO_DragDrop_Payload = NARO_DragDrop_ReadUnicodeText (medium.data (), medium.bytes ());
            read = true;
            break;
          case CF_HDROP:
          {
            OV_LOG_NAMED (::ovlog::verbose, "DropTarget::Drop") << "Detected a drop of type CF_HDROP";
            std::wstring file;
            if (NARO_DragDrop_FirstDroppedFile (medium.data (), medium.bytes (), file))
              NARO_DragDrop_Payload = std::move (file);
            read = true;
            break;
          }
          case CF_TEXT:
            OV_LOG_NAMED (::ovlog::verbose, "DropTarget::Drop") << "Detected a drop of type CF_TEXT";
            NARO_DragDrop_Payload = NARO_DragDrop_ReadAnsiText (medium.data (), medium.bytes (), CP_ACP);
            read = true;
            break;
          default:
            break;
        }
      }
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
  if (format == nullptr || format->cfFormat != CF_HDROP)
    return true;
  _LockedMedium medium (data, format);
  std::wstring file;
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

void NARO_DragDropManager::Revoke (HWND hWnd)
{
  if (target == nullptr || window == nullptr || window != hWnd)
    return;
  RevokeDragDrop (window);
  delete target;
  target = nullptr;
  window = nullptr;
}
