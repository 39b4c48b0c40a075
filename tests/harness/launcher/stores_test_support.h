// Fixtures of the store scanner tests: shell link files built from their parts, bytes
// placed right before an inaccessible page, registry keys and folders made and removed.
#pragma once

#include <harness/harness.h>
#include <harness/mutator.h>
#include <utility/naro_imgui/naro_imgui_impl_win32.h>

#include <windows.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace storetest
{
  // A shell link assembled part by part (header first; LinkInfo, string data and an
  // environment block as asked), little-endian as the format stores it.
  struct link_builder_s
  {
    // Each builder method sets the bits of the part it adds, and bytes() writes the sum into the
    // header. For example, idList plus strings with only a relative path gives bits 0, 3 and 7,
    // which is 0x89.
    uint32_t             flags = 0;
    std::vector<uint8_t> idlist, info, strs, extra;

    static void put16 (std::vector<uint8_t>& v, uint32_t x) { v.push_back (x & 0xff); v.push_back ((x >> 8) & 0xff); }
    static void put32 (std::vector<uint8_t>& v, uint32_t x) { put16 (v, x & 0xffff); put16 (v, x >> 16); }
    static void putWide (std::vector<uint8_t>& v, const std::wstring& s, bool nul = true)
    {
      for (wchar_t c : s)
        put16 (v, static_cast<uint16_t> (c));
      if (nul)
        put16 (v, 0);
    }

    // The 16-bit size in front does not count itself: idList (4) gives 04 00 11 11 11 11. The
    // content is filler and no real item list, so a reader can only step over it by its size.
    void idList (size_t bytes)
    {
      flags |= 1u << 0;
      put16 (idlist, static_cast<uint32_t> (bytes));
      idlist.resize (idlist.size () + bytes, 0x11);
    }
    // LinkInfo of header size 0x1C: ANSI base path and suffix.
    void ansiInfo (const std::string& base, const std::string& suffix)
    {
      flags |= 1u << 1;
      // Offsets count from the start of LinkInfo, and each string takes one more byte for its
      // terminator. With base "C:\a" and suffix "b", the base is at 28, the suffix at 28 + 4 + 1 =
      // 33 and the size is 33 + 1 + 1 = 35.
      const uint32_t baseAt = 0x1C, suffixAt = baseAt + static_cast<uint32_t> (base.size ()) + 1;
      const uint32_t size   = suffixAt + static_cast<uint32_t> (suffix.size ()) + 1;
      // Seven 32-bit fields make up the 0x1C bytes of the header, so the base path written after
      // them lands exactly at baseAt. Adding or dropping a field would shift both strings away
      // from their offsets.
      put32 (info, size); put32 (info, 0x1C); put32 (info, 1); put32 (info, 0);
      put32 (info, baseAt); put32 (info, 0); put32 (info, suffixAt);
      info.insert (info.end (), base.begin (), base.end ()); info.push_back (0);
      info.insert (info.end (), suffix.begin (), suffix.end ()); info.push_back (0);
    }
    // LinkInfo of header size 0x24 with Unicode paths (the ANSI ones empty).
    void unicodeInfo (const std::wstring& base, const std::wstring& suffix)
    {
      flags |= 1u << 1;
      // The nine header fields take 0x24 = 36 bytes, then two zero bytes serve as the two empty
      // ANSI strings, so the Unicode base starts at 38. With base "ab" and suffix "c", the suffix
      // is at 38 + 3 * 2 = 44 and the size is 44 + 2 * 2 = 48.
      const uint32_t ansiAt = 0x24, baseAt = ansiAt + 2;
      const uint32_t suffixAt = baseAt + static_cast<uint32_t> (base.size () + 1) * 2;
      const uint32_t size     = suffixAt + static_cast<uint32_t> (suffix.size () + 1) * 2;
      put32 (info, size); put32 (info, 0x24); put32 (info, 1); put32 (info, 0);
      put32 (info, ansiAt); put32 (info, 0); put32 (info, ansiAt + 1); put32 (info, baseAt); put32 (info, suffixAt);
      info.push_back (0); info.push_back (0);
      putWide (info, base); putWide (info, suffix);
    }
    // Unicode string data; null leaves a string out.
    void strings (const wchar_t* relative, const wchar_t* workDir, const wchar_t* args)
    {
      // Marks the strings as Unicode, which makes the counts below count 16-bit units. It is set
      // even when all three strings are left out.
      flags |= 1u << 7;
      auto one = [&] (const wchar_t* s, int bit) {
        if (s == nullptr)
          return;
        flags |= 1u << bit;
        // The count is in characters and no terminator follows, so "ab" becomes 02 00 61 00 62 00.
        put16 (strs, static_cast<uint32_t> (wcslen (s)));
        putWide (strs, s, false);
      };
      // The strings carry no tag of their own; a reader matches them to the flag bits by order.
      // They must therefore be written in rising bit order.
      one (relative, 3); one (workDir, 4); one (args, 5);
    }
    // The default size 0x314 = 788 is 8 bytes of size and signature, 260 bytes for the ANSI target
    // and 520 for the Unicode one. Another blockSize makes a block of a different length for tests
    // of the reader; it must be at least 8, as the unsigned subtraction below would wrap.
    void environment (const std::wstring& target, uint32_t blockSize = 0x314)
    {
      flags |= 1u << 9;
      put32 (extra, blockSize); put32 (extra, 0xA0000001u);
      std::vector<uint8_t> body (blockSize - 8, 0);
      // Only the Unicode half is filled and the ANSI half stays zero. The bound cuts the target to
      // what the block holds: with the default size the body has 780 bytes, so 260 characters fit.
      for (size_t i = 0; i < target.size () && 260 + i * 2 + 1 < body.size (); ++i)
      {
        body [260 + i * 2]     = static_cast<uint8_t> (target [i] & 0xff);
        body [260 + i * 2 + 1] = static_cast<uint8_t> (target [i] >> 8);
      }
      extra.insert (extra.end (), body.begin (), body.end ());
      // This ends the list of extra blocks, so environment() is meant to be called once per link.
      put32 (extra, 0);   // terminal block
    }

    // Joins the parts in the order the format requires, whatever order the builder methods were
    // called in. It changes nothing in the builder, so more parts can be added and the bytes taken
    // again.
    std::vector<uint8_t> bytes (void) const
    {
      static const uint8_t clsid [16] = { 0x01, 0x14, 0x02, 0, 0, 0, 0, 0, 0xC0, 0, 0, 0, 0, 0, 0, 0x46 };
      // The header is 76 bytes, and its first field is that same size (0x4C). The class id follows
      // at offset 4 and the flags at offset 20; the remaining fields stay zero.
      std::vector<uint8_t> out (76, 0);
      out [0] = 0x4C;
      for (size_t i = 0; i < 16; ++i)
        out [4 + i] = clsid [i];
      for (size_t i = 0; i < 4; ++i)
        out [20 + i] = static_cast<uint8_t> ((flags >> (8 * i)) & 0xff);
      out.insert (out.end (), idlist.begin (), idlist.end ());
      out.insert (out.end (), info.begin (), info.end ());
      out.insert (out.end (), strs.begin (), strs.end ());
      out.insert (out.end (), extra.begin (), extra.end ());
      return out;
    }
  };

  using GuardedBytes = ovtest::GuardedRoom;

  // Creates a folder and its parents.
  inline void MakeFolders (const std::wstring& folder)
  {
    // The search starts at 3 to skip the drive root. For C:\a\b it finds the backslash at 4 and
    // creates C:\a, then finds none and creates the whole path. The test for npos comes after the
    // creation so that the last folder is made too; folders that already exist just make the call
    // fail, which is ignored.
    for (size_t i = folder.find (L'\\', 3); ; i = folder.find (L'\\', i + 1))
    {
      CreateDirectoryW (folder.substr (0, i).c_str (), nullptr);
      if (i == std::wstring::npos)
        break;
    }
  }
  inline void MakeFile (const std::wstring& path, const std::string& content = "MZ")
  {
    // The path needs a folder part, since everything before the last backslash is created as
    // folders.
    MakeFolders (path.substr (0, path.find_last_of (L'\\')));
    ovtest::WriteFileText (path, content);
  }
}

namespace storetest
{
  // Uninstall subkeys of HKLM in one registry view, removed by the destructor.
  class UninstallKeys
  {
  public:
    static constexpr const wchar_t* kRoot = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall";

    UninstallKeys (void) = default;
    // A copy would hold the same names, and the first of the two to be destroyed would delete keys
    // the other still uses.
    UninstallKeys (const UninstallKeys&) = delete;
    UninstallKeys& operator= (const UninstallKeys&) = delete;
    ~UninstallKeys (void)
    {
      // The view has to be the one the key was created in, because the 32-bit and 64-bit views
      // hold separate Uninstall keys.
      for (const auto& [name, view] : m_keys)
        RegDeleteKeyExW (HKEY_LOCAL_MACHINE, (std::wstring (kRoot) + L"\\" + name).c_str (), view, 0);
    }

    // A unique name made of the tag; values set as given (null: left out).
    std::wstring add (const std::wstring& tag, REGSAM view, const wchar_t* uninstall, const wchar_t* location,
                      const wchar_t* display = nullptr, const wchar_t* icon = nullptr)
    {
      static LONG counter = 0;
      // The process id keeps test programs that run at the same time apart, and the counter
      // separates calls within one process.
      const std::wstring name = L"NaroTest-" + tag + L"-" + std::to_wstring (GetCurrentProcessId ()) + L"-" +
                                std::to_wstring (InterlockedIncrement (&counter));
      // The first call creates the subkey, even when its data is null. An entry with every value
      // left out is thus still an existing, empty key.
      set (name, view, L"UninstallString", uninstall);
      set (name, view, L"InstallLocation", location);
      set (name, view, L"DisplayName", display);
      set (name, view, L"DisplayIcon", icon);
      m_keys.push_back ({ name, view });
      return name;
    }
    // Sets (or, for null, deletes) one value of a subkey.
    static void set (const std::wstring& name, REGSAM view, const wchar_t* value, const wchar_t* data)
    {
      // Creates the subkey if it is missing but does not note it for removal. Use it with names
      // that add() returned, or the key stays behind after the test.
      HKEY key = nullptr;
      if (RegCreateKeyExW (HKEY_LOCAL_MACHINE, (std::wstring (kRoot) + L"\\" + name).c_str (), 0, nullptr, 0,
                           KEY_ALL_ACCESS | view, nullptr, &key, nullptr) != ERROR_SUCCESS)
        return;
      // The size is in bytes and includes the terminating null, as REG_SZ data requires.
      if (data != nullptr)
        RegSetValueExW (key, value, 0, REG_SZ, reinterpret_cast<const BYTE*> (data),
                        static_cast<DWORD> ((wcslen (data) + 1) * sizeof (wchar_t)));
      else
        RegDeleteValueW (key, value);
      RegCloseKey (key);
    }
    // Last write time of the subkey in 100 ns units, for comparing before and after a change. The
    // answer is 0 when the key cannot be opened.
    static uint64_t writeTime (const std::wstring& name, REGSAM view)
    {
      HKEY     key = nullptr;
      FILETIME ft  = { };
      if (RegOpenKeyExW (HKEY_LOCAL_MACHINE, (std::wstring (kRoot) + L"\\" + name).c_str (), 0, KEY_READ | view, &key) == ERROR_SUCCESS)
      {
        RegQueryInfoKeyW (key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &ft);
        RegCloseKey (key);
      }
      return (static_cast<uint64_t> (ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
    }
    void remove (const std::wstring& name)
    {
      // Deletes the key early and forgets it, so that the destructor does not try again. Erasing
      // invalidates the iterator, hence the immediate return; a name that is not in the list is
      // ignored.
      for (auto it = m_keys.begin (); it != m_keys.end (); ++it)
        if (it->first == name)
        {
          RegDeleteKeyExW (HKEY_LOCAL_MACHINE, (std::wstring (kRoot) + L"\\" + name).c_str (), it->second, 0);
          m_keys.erase (it);
          return;
        }
    }

  private:
    std::vector<std::pair<std::wstring, REGSAM>> m_keys;
  };

  // The frame clock, put back as it was.
  class FrameClock
  {
  public:
    FrameClock (void) : m_saved (NARO_CurrentTimeMs.load ()) { }
    ~FrameClock (void) { NARO_CurrentTimeMs.store (m_saved); }
    void     set     (uint32_t ms) { NARO_CurrentTimeMs.store (ms); }
    // The sum is 32-bit and wraps: from 0xFFFFFFF0, advancing by 0x20 gives 0x10. Tests can use
    // this to carry the clock across the wrap.
    void     advance (uint32_t ms) { set (now () + ms); }
    uint32_t now     (void) const  { return static_cast<uint32_t> (NARO_CurrentTimeMs.load ()); }

  private:
    // Kept at 64 bits, unlike now(), so that the restored value is not cut.
    int64_t m_saved = 0;
  };
}

#include <NARO/naro_jumplist.h>

#include <functional>

namespace storetest
{
  // A link handler for scheme (written through HKEY_CLASSES_ROOT: Wine's HKCR does not
  // show HKCU\Software\Classes) that runs the child fixture, which
  // writes its command line (holding the opened link) to the report file.
  class LinkHandler
  {
  public:
    // Use a scheme that nothing else has registered, because the destructor deletes its whole key.
    LinkHandler (const std::wstring& scheme, const std::wstring& report) : m_scheme (scheme), m_report (report)
    {
      const std::wstring child   = ovtest::HostPath (ovtest::BinaryDir () + "/tests/fixtures/naro_fixture_child.exe");
      // The shell puts the opened link in place of %1. The quotes keep a link or a path with
      // spaces in one argument.
      const std::wstring command = L"\"" + child + L"\" \"" + report + L"\" 0 0 \"%1\"";
      const std::wstring root    = scheme;
      // The mere presence of this value marks the class as a URL scheme. Its data is empty, so the
      // size covers only the terminator.
      RegSetKeyValueW (HKEY_CLASSES_ROOT, root.c_str (), L"URL Protocol", REG_SZ, L"", sizeof (wchar_t));
      RegSetKeyValueW (HKEY_CLASSES_ROOT, (root + L"\\shell\\open\\command").c_str (), nullptr, REG_SZ, command.c_str (),
                       static_cast<DWORD> ((command.size () + 1) * sizeof (wchar_t)));
      // A report left by an earlier run would otherwise satisfy waitForCommandLine before the
      // handler has started.
      DeleteFileW (report.c_str ());
    }
    ~LinkHandler (void)
    {
      RegDeleteTreeW (HKEY_CLASSES_ROOT, m_scheme.c_str ());
      RegDeleteKeyW (HKEY_CLASSES_ROOT, m_scheme.c_str ());
    }
    // The command line the handler was started with; "" when none arrived in time.
    std::string waitForCommandLine (std::chrono::milliseconds deadline = std::chrono::seconds (20)) const
    {
      std::string text;
      // After a timeout the text is still empty, so the search below finds nothing and the answer
      // is "".
      ovtest::WaitUntil ([&] { text = ovtest::ReadFileText (m_report); return ! text.empty (); }, deadline);
      const size_t begin = text.find ("cmdline=");
      if (begin == std::string::npos)
        return std::string ();
      // "cmdline=" has 8 characters. For "cmdline=a b" and a newline at 11, the length is 11 - 0 -
      // 8 = 3, giving "a b". Without a newline the length is huge and substr stops at the end of
      // the text.
      return text.substr (begin + 8, text.find ('\n', begin) - begin - 8);
    }

  private:
    std::wstring m_scheme, m_report;
  };

  // Every jump-list entry a launch adds, while alive (the jump list itself is not written).
  struct jump_entry_s
  {
    // recordAdd fills these by position, and the strings share one type, so a changed order would
    // compile and mix up the values.
    std::wstring title, path, arguments, directory, icon;
    bool         service = false;
  };
  class JumpListRecorder
  {
  public:
    JumpListRecorder (void)
    {
      // The list is static and outlives each recorder, so entries of an earlier test are dropped
      // here.
      entries ().clear ();
      NARO_JumpListSeam_s seam;
      seam.recordAdd = [] (const std::wstring& t, const std::wstring& p, const std::wstring& a, const std::wstring& d,
                           const std::wstring& i, bool s) { entries ().push_back ({ t, p, a, d, i, s }); };
      // The work handed over is discarded without being run.
      seam.startWorker = [] (std::function<void ()>) { };
      NARO_JumpList_SetSeam (&seam);
    }
    ~JumpListRecorder (void) { NARO_JumpList_SetSeam (nullptr); }
    static std::vector<jump_entry_s>& entries (void)
    {
      static std::vector<jump_entry_s> list;
      return list;
    }
  };
}
