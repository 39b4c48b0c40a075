// Version resources and machine types (see naro_version_resource.h).
#include "naro_version_resource.h"

#include <atomic>
#include <cstring>
#include <cwctype>

#include "naro_util_text.h"
#include "../ov_log/ov_log.h"

// ---- Little-endian field reads -----------------------------------------------------

static uint16_t _U16 (const uint8_t* p) { return static_cast<uint16_t> (p [0] | (p [1] << 8)); }
// Each byte is widened to 32 unsigned bits before its shift; as a plain int, a top byte of 0x80 or
// more shifted by 24 would run into the sign bit.
static uint32_t _U32 (const uint8_t* p)
{
  return static_cast<uint32_t> (p [0]) | (static_cast<uint32_t> (p [1]) << 8) |
         (static_cast<uint32_t> (p [2]) << 16) | (static_cast<uint32_t> (p [3]) << 24);
}

// Signatures are written as the little-endian readers return them: the file bytes 4D 5A compare
// equal to 0x5A4D.
static constexpr uint16_t _MZ            = 0x5A4D;
static constexpr uint32_t _PE            = 0x00004550;
static constexpr uint16_t _PE32          = 0x10B;
static constexpr uint16_t _PE32PLUS      = 0x20B;
static constexpr uint16_t _RT_VERSION_ID = 16;
static constexpr LANGID   _LANG_EN_US    = 0x409;

static std::atomic<NARO_UILanguageSource_pfn> s_uiLanguage { nullptr };

void NARO_Util_SetUILanguageSource (NARO_UILanguageSource_pfn source) { s_uiLanguage = source; }

static LANGID _UILanguage (void)
{
  // The pointer is loaded once, then tested and called through the local copy. Reading the atomic
  // twice would let another thread set it to null between the test and the call.
  NARO_UILanguageSource_pfn source = s_uiLanguage.load ();
  return source != nullptr ? source () : GetUserDefaultUILanguage ();
}

// ---- File access -------------------------------------------------------------------

bool NARO_Util_ReadFileAt (HANDLE file, uint64_t offset, void* buffer, uint32_t count)
{
  // The OVERLAPPED carries the offset in two halves, so a read does not depend on where an earlier
  // one left the file pointer. Offset 0x100000010 is split into 0x10 and 1.
  OVERLAPPED ov = { };
  ov.Offset     = static_cast<DWORD> (offset & 0xFFFFFFFFu);
  ov.OffsetHigh = static_cast<DWORD> (offset >> 32);
  DWORD read = 0;
  return ReadFile (file, buffer, count, &read, &ov) && read == count;
}

// Closes the file on every path out.
struct _File
{
  HANDLE h = INVALID_HANDLE_VALUE;
  // All three sharing modes are granted, so the open also works on a file that another process is
  // writing, and does not stop others from renaming or deleting it.
  explicit _File (const wchar_t* path)
    : h (CreateFileW (path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)) { }
  ~_File (void) { if (h != INVALID_HANDLE_VALUE) CloseHandle (h); }
  bool ok (void) const { return h != INVALID_HANDLE_VALUE; }
};

// The first section whose span holds rva settles the answer, even when that answer is false; the
// header case is for an rva in no section. With a section at 0x1000, raw size 0x800 and raw
// pointer 0x400, rva 0x1200 gives inside 0x200 and offset 0x600.
bool NARO_Util_RvaToFileOffset (const NARO_PeLayout_s& layout, uint32_t rva, uint32_t count, uint64_t* offset)
{
  for (const NARO_PeSection_s& s : layout.sections)
  {
    // The larger size is the span, so an rva in a section's zero-filled tail is matched here and
    // then refused by the raw-data test, instead of falling through to the header case.
    const uint64_t span = s.virtualSize > s.sizeOfRawData ? s.virtualSize : s.sizeOfRawData;
    if (s.virtualAddress <= rva && static_cast<uint64_t> (rva) - s.virtualAddress < span)
    {
      const uint64_t inside = static_cast<uint64_t> (rva) - s.virtualAddress;
      if (inside + count > s.sizeOfRawData)
        return false;
      *offset = static_cast<uint64_t> (s.pointerToRawData) + inside;
      return true;
    }
  }
  if (static_cast<uint64_t> (rva) + count > layout.sizeOfHeaders)
    return false;
  *offset = rva;
  return true;
}

// The DOS header and the file header; *peOffset is e_lfanew.
static bool _ReadHeaders (HANDLE file, uint32_t* peOffset, uint8_t (&fileHeader) [24])
{
  uint8_t dos [64];
  if (!NARO_Util_ReadFileAt (file, 0, dos, sizeof (dos)) || _U16 (dos) != _MZ)
    return false;
  // Read as signed, an offset of 0x80000000 or more turns negative, so one comparison rejects it
  // together with offsets that fall inside the 64-byte DOS header.
  const int32_t lfanew = static_cast<int32_t> (_U32 (dos + 60));
  if (lfanew < 64)
    return false;
  if (!NARO_Util_ReadFileAt (file, static_cast<uint32_t> (lfanew), fileHeader, sizeof (fileHeader)) ||
      _U32 (fileHeader) != _PE)
    return false;
  *peOffset = static_cast<uint32_t> (lfanew);
  return true;
}

struct _ResEntry { uint32_t name; uint32_t offset; };

// One resource directory level at rva: its entries, 1 to 4096 of them.
static bool _ReadDirectory (HANDLE file, const NARO_PeLayout_s& layout, uint32_t rva, std::vector<_ResEntry>& entries)
{
  uint64_t at = 0;
  uint8_t  header [16];
  if (!NARO_Util_RvaToFileOffset (layout, rva, sizeof (header), &at) || !NARO_Util_ReadFileAt (file, at, header, sizeof (header)))
    return false;
  // Named and id entries share one array, so their two 16-bit counts are added, in 32 bits because
  // the sum may not fit in 16.
  const uint32_t count = static_cast<uint32_t> (_U16 (header + 12)) + _U16 (header + 14);
  if (count < 1 || count > NARO_PE_DIR_ENTRIES_MAX)
    return false;
  std::vector<uint8_t> raw (count * 8u);
  const uint64_t entriesRva = static_cast<uint64_t> (rva) + 16;
  if (entriesRva > 0xFFFFFFFFu)
    return false;
  if (!NARO_Util_RvaToFileOffset (layout, static_cast<uint32_t> (entriesRva), count * 8u, &at) ||
      !NARO_Util_ReadFileAt (file, at, raw.data (), count * 8u))
    return false;
  // The caller's vector is replaced here, after the last check. Pointers into the previous level's
  // entries end with this, so the caller must have taken what it needs from them.
  entries.resize (count);
  for (uint32_t i = 0; i < count; ++i)
    entries [i] = { _U32 (&raw [i * 8]), _U32 (&raw [i * 8 + 4]) };
  return true;
}

static bool _IsName   (const _ResEntry& e) { return (e.name & 0x80000000u) != 0; }
static bool _IsSubdir (const _ResEntry& e) { return (e.offset & 0x80000000u) != 0; }
// Ids are compared by their low 16 bits. A named entry is ruled out first, since the low bits of
// its string offset could equal an id by chance.
static bool _HasId    (const _ResEntry& e, uint32_t id) { return !_IsName (e) && (e.name & 0xFFFFu) == id; }

// Offsets in the tree count from the resource root, not from the directory holding the entry, so
// each level passes the same base. Base 0x5000 and offset 0x80000018 give 0x5018; the top bit is a
// flag and is masked off.
static bool _SubRva (uint32_t base, const _ResEntry& e, uint32_t* rva)
{
  const uint64_t r = static_cast<uint64_t> (base) + (e.offset & 0x7FFFFFFFu);
  if (r > 0xFFFFFFFFu)
    return false;
  *rva = static_cast<uint32_t> (r);
  return true;
}

bool NARO_Util_ReadVersionResource (const wchar_t* path, std::vector<uint8_t>& out)
{
  out.clear ();
  if (path == nullptr || *path == L'\0')
    return false;
  _File file (path);
  if (!file.ok ())
    return false;

  uint32_t pe = 0;
  uint8_t  fh [24];
  if (!_ReadHeaders (file.h, &pe, fh))
    return false;
  const uint16_t sections    = _U16 (fh + 6);
  // The full length is kept although at most 240 bytes of the optional header are read: the
  // section table starts at pe + 24 + optionalLen.
  const uint16_t optionalLen = _U16 (fh + 20);

  uint8_t        opt [NARO_PE_OPTIONAL_HEADER_MAX] = { };
  const uint32_t optRead = optionalLen < NARO_PE_OPTIONAL_HEADER_MAX ? optionalLen : NARO_PE_OPTIONAL_HEADER_MAX;
  if (optRead < 2 || !NARO_Util_ReadFileAt (file.h, static_cast<uint64_t> (pe) + 24, opt, optRead))
    return false;

  NARO_PeLayout_s layout;
  uint32_t        resourceRva = 0;
  const uint16_t  magic       = _U16 (opt);
  if (magic == _PE32)
  {
    // The resource entry is number 2, counted from 0, among 8-byte directory entries that follow
    // 96 fixed bytes: 96 + 2 * 8 = 112, ending at 120. The entry count at 92 must be at least 3
    // for it to exist.
    if (optRead < 96) return false;
    layout.sizeOfHeaders = _U32 (opt + 60);
    if (_U32 (opt + 92) < 3 || optRead < 120) return false;
    resourceRva = _U32 (opt + 112);
  }
  else if (magic == _PE32PLUS)
  {
    // The fixed part is 16 bytes longer here, which moves the count to 108 and the resource entry
    // to 112 + 2 * 8 = 128, ending at 136.
    if (optRead < 112) return false;
    layout.sizeOfHeaders = _U32 (opt + 60);
    if (_U32 (opt + 108) < 3 || optRead < 136) return false;
    resourceRva = _U32 (opt + 128);
  }
  else
    return false;

  if (resourceRva == 0 || sections < 1 || sections > NARO_PE_SECTIONS_MAX)
    return false;
  std::vector<uint8_t> table (sections * 40u);
  if (!NARO_Util_ReadFileAt (file.h, static_cast<uint64_t> (pe) + 24 + optionalLen, table.data (), static_cast<uint32_t> (table.size ())))
    return false;
  layout.sections.resize (sections);
  for (uint32_t i = 0; i < sections; ++i)
  {
    const uint8_t* s = &table [i * 40];
    layout.sections [i] = { _U32 (s + 8), _U32 (s + 12), _U32 (s + 16), _U32 (s + 20) };
  }

  // Level 1: the type RT_VERSION.
  std::vector<_ResEntry> entries;
  if (!_ReadDirectory (file.h, layout, resourceRva, entries))
    return false;
  const _ResEntry* type = nullptr;
  for (const _ResEntry& e : entries)
    if (_HasId (e, _RT_VERSION_ID)) { type = &e; break; }
  uint32_t rva = 0;
  if (type == nullptr || !_IsSubdir (*type) || !_SubRva (resourceRva, *type, &rva))
    return false;

  // Level 2: the name, id 1 preferred.
  if (!_ReadDirectory (file.h, layout, rva, entries))
    return false;
  // A copy, not a pointer, because entries is read anew for the next level. Element 0 exists,
  // since _ReadDirectory refuses an empty directory.
  _ResEntry name = entries [0];
  for (const _ResEntry& e : entries)
    if (_HasId (e, 1)) { name = e; break; }
  if (!_IsSubdir (name) || !_SubRva (resourceRva, name, &rva))
    return false;

  // Level 3: the language; neutral, then the user's, then English (US), then the first.
  if (!_ReadDirectory (file.h, layout, rva, entries))
    return false;
  const _ResEntry* chosen = nullptr;
  // The outer loop runs over languages, so preference beats file order: with entries 0x409 and
  // 0x407 and a user language of 0x407, the second entry is chosen.
  for (const uint32_t want : { 0u, static_cast<uint32_t> (_UILanguage ()), static_cast<uint32_t> (_LANG_EN_US) })
  {
    for (const _ResEntry& e : entries)
      if (_HasId (e, want)) { chosen = &e; break; }
    if (chosen != nullptr)
      break;
  }
  if (chosen == nullptr)
    chosen = &entries [0];
  if (_IsSubdir (*chosen) || !_SubRva (resourceRva, *chosen, &rva))
    return false;

  uint8_t  data [16];
  uint64_t at = 0;
  if (!NARO_Util_RvaToFileOffset (layout, rva, sizeof (data), &at) || !NARO_Util_ReadFileAt (file.h, at, data, sizeof (data)))
    return false;
  // Unlike the offsets in the tree, this is an image RVA, so it is mapped without adding
  // resourceRva.
  const uint32_t dataRva  = _U32 (data);
  const uint32_t dataSize = _U32 (data + 4);
  if (dataSize < NARO_VERSION_DATA_MIN || dataSize > NARO_VERSION_DATA_MAX)
    return false;
  if (!NARO_Util_RvaToFileOffset (layout, dataRva, dataSize, &at))
    return false;
  std::vector<uint8_t> block (dataSize);
  if (!NARO_Util_ReadFileAt (file.h, at, block.data (), dataSize))
    return false;
  out.swap (block);
  return true;
}

// ---- The version block -------------------------------------------------------------

namespace
{
  // Offsets count from the start of the block, and key points into its bytes, so a node is usable
  // only while the block stays alive and unchanged. keyChars leaves out the closing zero.
  struct node_s
  {
    size_t         end         = 0;  // offset past the node
    const uint8_t* key         = nullptr;
    size_t         keyChars    = 0;
    size_t         valueOffset = 0;
    size_t         valueBytes  = 0;
    size_t         children    = 0;
  };

  size_t _Align4 (size_t v) { return (v + 3) & ~static_cast<size_t> (3); }
  size_t _Min (size_t a, size_t b) { return a < b ? a : b; }

  // Key, value and children of the node at start whose wLength is already checked
  // (start + length <= block size).  False when the key's zero does not fit.
  bool _Describe (std::span<const uint8_t> b, size_t start, size_t length, node_s& n)
  {
    const uint8_t* p   = b.data ();
    const size_t   end = start + length;
    size_t         k   = start + 6;
    size_t         chars = 0;
    for (;; ++chars)
    {
      // Tested before each character is read, so a key without its zero ends the scan at the
      // node's end.
      if (k + chars * 2 + 2 > end)
        return false;
      if (_U16 (p + k + chars * 2) == 0)
        break;
    }
    n.end         = end;
    n.key         = p + k;
    n.keyChars    = chars;
    const size_t keyEnd = k + chars * 2 + 2;
    // Padding is measured from the node's start. For the root, the 15-character key ends at 6 + 30
    // + 2 = 38, so the value starts at 40; a 52-byte value then puts the children at 92.
    n.valueOffset = _Min (end, start + _Align4 (keyEnd - start));
    const uint16_t valueLength = _U16 (p + start + 2);
    const uint16_t type        = _U16 (p + start + 4);
    // A text node (type 1) states its value length in characters, others in bytes. The next line
    // cuts a length that reaches past the node.
    const size_t   want        = type == 1 ? static_cast<size_t> (valueLength) * 2 : valueLength;
    n.valueBytes  = _Min (end - n.valueOffset, want);
    n.children    = _Min (end, start + _Align4 (n.valueOffset + n.valueBytes - start));
    return true;
  }

  bool _KeyIs (const node_s& n, const wchar_t* want)
  {
    const size_t len = wcslen (want);
    if (len != n.keyChars)
      return false;
    for (size_t i = 0; i < len; ++i)
      if (towlower (static_cast<wchar_t> (_U16 (n.key + i * 2))) != towlower (want [i]))
        return false;
    return true;
  }

  // Calls visit for each valid child of parent, in order, until it returns true.
  template <typename Visit>
  bool _Children (std::span<const uint8_t> b, const node_s& parent, Visit visit)
  {
    // Returns true when visit stopped the walk, and false when the children ran out or one was
    // malformed; children visited before a malformed one still count.
    size_t at = parent.children;
    while (true)
    {
      const size_t keyAt = at + 6;
      if (keyAt > parent.end || (keyAt & 1) != 0 || keyAt > b.size ())
        return false;
      const size_t length = _U16 (b.data () + at);
      // A length below 6 cannot cover the node's own header. Refusing it also guarantees progress:
      // a length of 0, as in zero padding, would otherwise keep the loop on the same spot.
      if (length < 6 || at + length > parent.end || at + length > b.size ())
        return false;
      node_s child;
      if (!_Describe (b, at, length, child))
        return false;
      if (visit (child))
        return true;
      at = _Align4 (child.end);
    }
  }

  bool _Root (std::span<const uint8_t> b, node_s& root)
  {
    if (b.size () < 6)
      return false;
    const size_t length = _U16 (b.data ());
    // The block may be longer than the root node, but not shorter; bytes after the root are
    // ignored.
    if (length < 6 || length > b.size ())
      return false;
    return _Describe (b, 0, length, root) && _KeyIs (root, L"VS_VERSION_INFO");
  }
}

std::wstring NARO_Util_GetVersionString (std::span<const uint8_t> block, const wchar_t* key)
{
  node_s root;
  if (key == nullptr || !_Root (block, root))
    return { };

  std::wstring translation;
  _Children (block, root, [&] (const node_s& n) {
    if (!_KeyIs (n, L"VarFileInfo"))
      return false;
    // The inner result is passed outwards, so finding a translation ends both walks, while a
    // VarFileInfo without one lets the outer walk go on.
    return _Children (block, n, [&] (const node_s& t) {
      if (!_KeyIs (t, L"Translation") || t.valueBytes < 4)
        return false;
      const uint8_t* v = block.data () + t.valueOffset;
      wchar_t text [16] = { };
      // Language first, then code page, as string tables are named: 0x0409 and 0x04B0 give
      // "040904b0". Letter case does not matter, because _KeyIs ignores it.
      swprintf (text, 16, L"%04x%04x", _U16 (v), _U16 (v + 2));
      translation = text;
      return true;
    });
  });

  node_s strings;
  if (!_Children (block, root, [&] (const node_s& n) { if (_KeyIs (n, L"StringFileInfo")) { strings = n; return true; } return false; }))
    return { };

  node_s table;
  bool   any = false;
  _Children (block, strings, [&] (const node_s& t) {
    // The first table is kept as the fallback while the walk goes on looking for the one the
    // translation names.
    if (!any) { table = t; any = true; }
    if (!translation.empty () && _KeyIs (t, translation.c_str ())) { table = t; return true; }
    return false;
  });
  if (!any)
    return { };

  std::wstring value;
  _Children (block, table, [&] (const node_s& s) {
    if (!_KeyIs (s, key))
      return false;
    // The text runs to its zero or the node's end, not to valueBytes, so a stated length that is
    // too small does not cut it.
    for (size_t at = s.valueOffset; at + 2 <= s.end; at += 2)
    {
      const wchar_t c = static_cast<wchar_t> (_U16 (block.data () + at));
      if (c == L'\0')
        break;
      value += c;
    }
    return true;
  });
  return value;
}

// ---- Lookups -----------------------------------------------------------------------

static bool _ContainsNoCase (const std::wstring& text, const wchar_t* word)
{
  return NARO_Util_ToLowerW (text).find (NARO_Util_ToLowerW (word)) != std::wstring::npos;
}

std::wstring NARO_Util_GetOrvaneDLLVersion (const wchar_t* path)
{
  if (path == nullptr)
    return { };
  const uint32_t start = NARO_Util_timeGetTime ();
  std::vector<uint8_t> block;
  std::wstring result;
  if (NARO_Util_ReadVersionResource (path, block) && _ContainsNoCase (NARO_Util_GetVersionString (block, L"ProductName"), L"Orvane"))
    result = NARO_Util_GetVersionString (block, L"ProductVersion");
  LOG_DEBUG << "Processing took " << (NARO_Util_timeGetTime () - start) << " ms.";
  return result;
}

// The description is not returned; it decides between two results without a version. A block with
// neither text gives two spaces, one with a description alone gives an empty string.
std::wstring NARO_Util_GetFileVersion (const wchar_t* path)
{
  if (path == nullptr)
    return { };
  const uint32_t start = NARO_Util_timeGetTime ();
  std::vector<uint8_t> block;
  if (!NARO_Util_ReadVersionResource (path, block))
    return L"N/A";
  std::wstring description = NARO_Util_GetVersionString (block, L"FileDescription");
  if (description.empty ())
    description = NARO_Util_GetVersionString (block, L"ProductName");
  std::wstring version = NARO_Util_GetVersionString (block, L"FileVersion");
  if (version.empty ())
    version = NARO_Util_GetVersionString (block, L"ProductVersion");
  if (description.empty () && version.empty ())
    return L"  ";
  LOG_DEBUG << "Processing took " << (NARO_Util_timeGetTime () - start) << " ms.";
  return version;
}

std::wstring NARO_Util_GetProductName (const wchar_t* path)
{
  if (path == nullptr)
    return { };
  const uint32_t start = NARO_Util_timeGetTime ();
  std::vector<uint8_t> block;
  std::wstring name;
  if (NARO_Util_ReadVersionResource (path, block))
  {
    name = NARO_Util_GetVersionString (block, L"ProductName");
    NARO_Util_TrimLeftW (name);
    NARO_Util_TrimRightW (name);
  }
  LOG_DEBUG << "Processing took " << (NARO_Util_timeGetTime () - start) << " ms.";
  return name;
}

// Stops after the file header, so a file without a version resource still gets its machine type.
int NARO_Util_GetBinaryMachine (const wchar_t* path)
{
  if (path == nullptr || *path == L'\0')
    return 0;
  _File file (path);
  if (!file.ok ())
    return 0;
  uint32_t pe = 0;
  uint8_t  fh [24];
  if (!_ReadHeaders (file.h, &pe, fh))
    return 0;
  // The machine field follows the 4-byte PE signature that _ReadHeaders leaves at the front of the
  // buffer.
  switch (_U16 (fh + 4))
  {
    case 0x14C:  return 1;
    case 0x8664: return 2;
    default:     return -1;
  }
}
