// A data object as a drag source hands it over: its formats in a chosen order, blocks
// with and without a terminator, and blocks with bytes past their size (inside the
// allocation) that a bounded reader never sees.
#pragma once

#include <windows.h>
#include <ole2.h>
#include <shlobj.h>

#include <cstring>
#include <string>
#include <vector>

namespace ovtest
{
  // One offered format and its bytes.  A block can be given a tail past its size (still
  // inside the allocation) to show that readers stop at the block's size.
  struct offer_s
  {
    CLIPFORMAT        format;
    std::vector<char> bytes;
    size_t            tail = 0;  // extra bytes allocated, then cut off by a shrink
  };

  // A heap object with its own copy of the format list, so it does not depend on the data object
  // that made it. Next, Skip and Reset all work on the one cursor m_at.
  class FormatEnum final : public IEnumFORMATETC
  {
  public:
    explicit FormatEnum (std::vector<FORMATETC> list) : m_list (std::move (list)) { }
    HRESULT STDMETHODCALLTYPE QueryInterface (REFIID riid, void** out) override
    {
      if (IsEqualIID (riid, IID_IUnknown) || IsEqualIID (riid, IID_IEnumFORMATETC)) { *out = this; AddRef (); return S_OK; }
      *out = nullptr;
      return E_NOINTERFACE;
    }
    // The count starts at 1 for whoever receives the new object, and the last Release deletes it,
    // so an instance has to come from new.
    ULONG STDMETHODCALLTYPE AddRef (void) override { return static_cast<ULONG> (++m_refs); }
    ULONG STDMETHODCALLTYPE Release (void) override
    {
      // Copied first because m_refs is gone once the object has deleted itself.
      const LONG left = --m_refs;
      if (left == 0) delete this;
      return static_cast<ULONG> (left);
    }
    // Short reads give S_FALSE: with three formats, Next (2) hands out two with S_OK, a second
    // Next (2) hands out one with S_FALSE, and a third none.
    HRESULT STDMETHODCALLTYPE Next (ULONG n, FORMATETC* out, ULONG* fetched) override
    {
      ULONG got = 0;
      while (got < n && m_at < m_list.size ())
        out [got++] = m_list [m_at++];
      if (fetched != nullptr) *fetched = got;
      return got == n ? S_OK : S_FALSE;
    }
    // The cursor may land past the end; Next then hands out nothing until Reset.
    HRESULT STDMETHODCALLTYPE Skip (ULONG n) override { m_at += n; return m_at <= m_list.size () ? S_OK : S_FALSE; }
    HRESULT STDMETHODCALLTYPE Reset (void) override { m_at = 0; return S_OK; }
    HRESULT STDMETHODCALLTYPE Clone (IEnumFORMATETC** out) override { *out = nullptr; return E_NOTIMPL; }
  private:
    std::vector<FORMATETC> m_list;
    size_t m_at = 0;
    LONG   m_refs = 1;
  };

  // Lookup and enumeration share m_offers, so the order given to the constructor is the order a
  // reader enumerates.
  class TestData final : public IDataObject
  {
  public:
    explicit TestData (std::vector<offer_s> offers) : m_offers (std::move (offers)) { }
    // Makes only the enumeration fail; GetData and QueryGetData still answer.
    bool failEnum = false;
    // Counts the GetData calls that found their format; refused requests and QueryGetData leave it
    // alone.
    int  reads    = 0;

    HRESULT STDMETHODCALLTYPE QueryInterface (REFIID riid, void** out) override
    {
      if (IsEqualIID (riid, IID_IUnknown) || IsEqualIID (riid, IID_IDataObject)) { *out = this; return S_OK; }
      *out = nullptr;
      return E_NOINTERFACE;
    }
    // Lives on the test's stack.
    ULONG STDMETHODCALLTYPE AddRef (void) override { return 2; }
    // The fixed counts never reach zero and nothing is deleted, so the object must outlive its
    // users.
    ULONG STDMETHODCALLTYPE Release (void) override { return 1; }

    HRESULT STDMETHODCALLTYPE GetData (FORMATETC* f, STGMEDIUM* medium) override
    {
      const offer_s* o = find (f);
      if (o == nullptr)
        return DV_E_FORMATETC;
      ++reads;
      const size_t size = o->bytes.size ();
      // With 10 bytes and a tail of 4, 14 bytes are allocated and filled, then the block is cut
      // back to 10.
      HGLOBAL h = GlobalAlloc (GMEM_MOVEABLE, size + o->tail);
      char* p = static_cast<char*> (GlobalLock (h));
      std::memcpy (p, o->bytes.data (), size);
      std::memset (p + size, 'X', o->tail);
      GlobalUnlock (h);
      if (o->tail != 0)
        h = GlobalReAlloc (h, size, 0);  // shrinks in place: the X bytes stay behind it
      medium->tymed = TYMED_HGLOBAL;
      medium->hGlobal = h;
      // Null leaves the block to the receiver, whose ReleaseStgMedium frees it; each call
      // therefore allocates a fresh one.
      medium->pUnkForRelease = nullptr;
      return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetDataHere (FORMATETC*, STGMEDIUM*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE QueryGetData (FORMATETC* f) override { return find (f) != nullptr ? S_OK : DV_E_FORMATETC; }
    HRESULT STDMETHODCALLTYPE GetCanonicalFormatEtc (FORMATETC*, FORMATETC* out) override { out->ptd = nullptr; return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetData (FORMATETC*, STGMEDIUM*, BOOL) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE EnumFormatEtc (DWORD dir, IEnumFORMATETC** out) override
    {
      *out = nullptr;
      if (failEnum || dir != DATADIR_GET)
        return E_FAIL;
      std::vector<FORMATETC> list;
      // Index -1 stands for the whole content, the usual value for DVASPECT_CONTENT.
      for (const offer_s& o : m_offers)
        list.push_back ({ o.format, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL });
      *out = new FormatEnum (std::move (list));
      return S_OK;
    }
    HRESULT STDMETHODCALLTYPE DAdvise (FORMATETC*, DWORD, IAdviseSink*, DWORD*) override { return OLE_E_ADVISENOTSUPPORTED; }
    HRESULT STDMETHODCALLTYPE DUnadvise (DWORD) override { return OLE_E_ADVISENOTSUPPORTED; }
    HRESULT STDMETHODCALLTYPE EnumDAdvise (IEnumSTATDATA**) override { return OLE_E_ADVISENOTSUPPORTED; }

  private:
    const offer_s* find (const FORMATETC* f) const
    {
      // tymed is a bit mask: a request that also allows TYMED_ISTREAM still matches and gets
      // global memory.
      if (f == nullptr || (f->tymed & TYMED_HGLOBAL) == 0 || f->dwAspect != DVASPECT_CONTENT)
        return nullptr;
      // If a format is offered twice, both entries are enumerated but the first one's bytes are
      // what a reader gets.
      for (const offer_s& o : m_offers)
        if (o.format == f->cfFormat)
          return &o;
      return nullptr;
    }
    std::vector<offer_s> m_offers;
  };

  inline std::vector<char> Wide (const std::wstring& s, bool terminated = true)
  {
    // Copies the text's bytes: L"ab" gives 4 bytes, or 6 with the terminator.
    std::vector<char> b (reinterpret_cast<const char*> (s.c_str ()),
                         reinterpret_cast<const char*> (s.c_str ()) + s.size () * sizeof (wchar_t));
    if (terminated) b.insert (b.end (), sizeof (wchar_t), '\0');
    return b;
  }
  inline std::vector<char> Narrow (const std::string& s, bool terminated = true)
  {
    std::vector<char> b (s.begin (), s.end ());
    if (terminated) b.push_back ('\0');
    return b;
  }
  // A DROPFILES block listing the files (wide), double-terminated.
  inline std::vector<char> Files (const std::vector<std::wstring>& files)
  {
    DROPFILES h = { };
    // The names start right behind the header; pFiles is their offset from the block's start.
    h.pFiles = sizeof (DROPFILES);
    h.fWide  = TRUE;
    std::vector<char> b (reinterpret_cast<const char*> (&h), reinterpret_cast<const char*> (&h) + sizeof (h));
    for (const std::wstring& f : files)
    {
      const std::vector<char> w = Wide (f);
      b.insert (b.end (), w.begin (), w.end ());
    }
    // Wide has already ended each name with a null, so this one more ends the list: a, 0, b, 0, 0
    // for two files.
    b.insert (b.end (), sizeof (wchar_t), '\0');
    return b;
  }

}
