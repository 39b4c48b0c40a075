// Fixtures of the Xbox tests: repository entries (HKLM, 64-bit view), package folders
// with their manifests, and the platform calls answered by the test.
#pragma once

#include <harness/harness.h>
#include <stores/Xbox/xbox_library.h>

#include "harness/launcher/stores_test_support.h"

#include <windows.h>

#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace xboxtest
{
  // Entries under one first-level key of the package repository, removed by the destructor.
  class Repository
  {
  public:
    // The process id keeps test programs running at the same time out of each other's keys.
    // Nothing is created until the first add, and no separator is inserted after the constant,
    // unlike the backslash add puts before an entry.
    explicit Repository (const std::wstring& tag)
      : m_group (std::wstring (NARO_Xbox_RepositoryKey) + L"NaroTest-" + tag + L"-" + std::to_wstring (GetCurrentProcessId ())) { }
    ~Repository (void)
    {
      HKEY h = nullptr;
      if (RegOpenKeyExW (HKEY_LOCAL_MACHINE, m_group.c_str (), 0, KEY_ALL_ACCESS | KEY_WOW64_64KEY, &h) == ERROR_SUCCESS)
      {
        // Empties the group first, because the delete below fails on a key that still has subkeys.
        RegDeleteTreeW (h, nullptr);
        RegCloseKey (h);
      }
      RegDeleteKeyExW (HKEY_LOCAL_MACHINE, m_group.c_str (), KEY_WOW64_64KEY, 0);
    }
    Repository (const Repository&) = delete;
    Repository& operator= (const Repository&) = delete;

    // A package entry; a null root leaves "Root" out.
    void add (const std::wstring& entry, const std::wstring& fullName, const wchar_t* root)
    {
      HKEY h = nullptr;
      // Creates the group key on the way if this is the first entry. A failure is silent, so the
      // test then simply finds no entry; writing HKLM normally takes elevated rights.
      if (RegCreateKeyExW (HKEY_LOCAL_MACHINE, (m_group + L"\\" + entry).c_str (), 0, nullptr, 0, KEY_ALL_ACCESS | KEY_WOW64_64KEY,
                           nullptr, &h, nullptr) != ERROR_SUCCESS)
        return;
      set (h, L"Package", fullName);
      // Null and empty differ: an empty string still writes a "Root" value, holding just the
      // terminator.
      if (root != nullptr)
        set (h, L"Root", root);
      RegCloseKey (h);
    }
    void remove (const std::wstring& entry)
    {
      // Enough for an entry made by add, which has values but no subkeys. The group key stays
      // until the destructor.
      RegDeleteKeyExW (HKEY_LOCAL_MACHINE, (m_group + L"\\" + entry).c_str (), KEY_WOW64_64KEY, 0);
    }

  private:
    static void set (HKEY h, const wchar_t* name, const std::wstring& value)
    {
      RegSetValueExW (h, name, 0, REG_SZ, reinterpret_cast<const BYTE*> (value.c_str ()),
                      static_cast<DWORD> ((value.size () + 1) * sizeof (wchar_t)));
    }
    std::wstring m_group;
  };

  // One Application element of a manifest.
  struct app_s
  {
    // An empty logo or splash leaves its attribute or element out of the manifest; the other
    // members are written even when empty.
    std::string id, executable, display, logo, splash;
  };
  inline std::string Manifest (const std::string& name, const std::string& display, const std::vector<app_s>& apps,
                               const std::string& arch = "x64")
  {
    // The arguments go in unescaped, so an ampersand or angle bracket in them must already be an
    // entity if the XML is to be well formed.
    std::string xml = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                      "<Package xmlns=\"http://schemas.microsoft.com/appx/manifest/foundation/windows10\" "
                      "xmlns:uap=\"http://schemas.microsoft.com/appx/manifest/uap/windows10\">\n"
                      "  <Identity Name=\"" + name + "\" ProcessorArchitecture=\"" + arch + "\" Version=\"1.0.0.0\"/>\n"
                      "  <Properties><DisplayName>" + display + "</DisplayName></Properties>\n";
    // Without apps the Applications element is missing altogether, not present and empty.
    if (! apps.empty ())
    {
      xml += "  <Applications>\n";
      for (const app_s& a : apps)
      {
        // The parentheses around the conditional are needed, as + binds tighter than ?: and would
        // pull the preceding text into the condition.
        xml += "    <Application Id=\"" + a.id + "\" Executable=\"" + a.executable + "\">\n"
               "      <uap:VisualElements DisplayName=\"" + a.display + "\"" + (a.logo.empty () ? "" : " Square44x44Logo=\"" + a.logo + "\"") + ">\n";
        if (! a.splash.empty ())
          xml += "        <uap:SplashScreen Image=\"" + a.splash + "\"/>\n";
        xml += "      </uap:VisualElements>\n    </Application>\n";
      }
      xml += "  </Applications>\n";
    }
    return xml + "</Package>\n";
  }

  struct exe_s
  {
    // Braced initialisation follows this order, id before name, although the XML shows Name first:
    // { "Game", "game.exe" } gives Name="game.exe" Id="Game".
    std::string id, name, override_name;
  };
  inline std::string GameConfig (const std::string& storeId, const std::vector<exe_s>& exes, const std::string& shellName = "")
  {
    std::string xml = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<Game configVersion=\"1\">\n  <StoreId>" + storeId + "</StoreId>\n"
                      "  <ExecutableList>\n";
    // With no exes the ExecutableList element is still written, just empty, unlike Applications in
    // Manifest.
    for (const exe_s& e : exes)
      xml += "    <Executable Name=\"" + e.name + "\" Id=\"" + e.id + "\"" +
             (e.override_name.empty () ? "" : " OverrideDisplayName=\"" + e.override_name + "\"") + "/>\n";
    xml += "  </ExecutableList>\n";
    if (! shellName.empty ())
      xml += "  <ShellVisuals DefaultDisplayName=\"" + shellName + "\"/>\n";
    return xml + "</Game>\n";
  }

  // The platform calls answered from tables while alive: the sources tried, in order, and
  // the answer of each (absent: failure); the family name of each full name (absent:
  // failure); family names unavailable when asked.
  class Platform
  {
  public:
    // The callbacks are plain function pointers that can capture nothing, so they reach their
    // tables through the static state (). Two instances alive together would therefore share and
    // clear the same tables.
    explicit Platform (bool familyAvailable = true)
    {
      // Drops what an earlier instance left, before the callbacks go in, because this assignment
      // takes no lock.
      state () = state_s ();
      naro_xbox_platform_s p;
      p.resolve     = [] (const wchar_t* source, wchar_t* out, UINT chars) -> HRESULT {
        state_s& s = state ();
        std::lock_guard<std::mutex> lock (s.lock);
        // Recorded ahead of the lookup, so tried () lists failed sources too.
        s.tried.push_back (source);
        const auto it = s.answers.find (source);
        if (it == s.answers.end ())
          return HRESULT_FROM_WIN32 (ERROR_NOT_FOUND);
        // An answer too long for the buffer is cut to chars - 1 characters and still reported as
        // S_OK.
        wcsncpy_s (out, chars, it->second.c_str (), _TRUNCATE);
        return S_OK;
      };
      // The unary plus turns the lambda into a function pointer; without it the conditional has no
      // common type with nullptr.
      p.family_name = familyAvailable ? +[] (const wchar_t* full, UINT32* length, wchar_t* out) -> LONG {
        state_s& s = state ();
        std::lock_guard<std::mutex> lock (s.lock);
        const auto it = s.families.find (full);
        if (it == s.families.end ())
          return ERROR_INVALID_PARAMETER;
        // Counts characters with the terminator, so a family name of 10 needs 11. A null or short
        // buffer gets that figure back in *length, and the caller can ask again with enough room.
        const UINT32 need = static_cast<UINT32> (it->second.size () + 1);
        if (out == nullptr || *length < need)
        {
          *length = need;
          return ERROR_INSUFFICIENT_BUFFER;
        }
        // *length is still the caller's capacity here; it is overwritten with the used count only
        // after the copy.
        wcscpy_s (out, *length, it->second.c_str ());
        *length = need;
        return ERROR_SUCCESS;
      } : nullptr;
      NARO_Xbox_SetPlatform (&p);
      // Follows the switch, so names cached under the previous platform calls do not answer for
      // this one.
      NARO_Xbox_ResetNameCache ();
    }
    // The static tables stay filled after this; the next constructor clears them.
    ~Platform (void)
    {
      NARO_Xbox_SetPlatform (nullptr);
      NARO_Xbox_ResetNameCache ();
    }
    // Locked because the code under test may call back from another thread. A second answer for
    // the same source replaces the first.
    void answer (const std::wstring& source, const std::wstring& text) { std::lock_guard<std::mutex> l (state ().lock); state ().answers [source] = text; }
    void family (const std::wstring& full, const std::wstring& name) { std::lock_guard<std::mutex> l (state ().lock); state ().families [full] = name; }
    // The copy is made before the lock is released, so the caller can walk it while further calls
    // are recorded.
    std::vector<std::wstring> tried (void) { std::lock_guard<std::mutex> l (state ().lock); return state ().tried; }
    void clearTried (void) { std::lock_guard<std::mutex> l (state ().lock); state ().tried.clear (); }

  private:
    struct state_s
    {
      std::mutex                          lock;
      std::map<std::wstring, std::wstring> answers, families;
      std::vector<std::wstring>           tried;
      state_s (void) = default;
      // Written by hand because a mutex cannot be assigned. It ignores its argument and just
      // empties the tables, leaving the mutex in place.
      state_s& operator= (const state_s&) { answers.clear (); families.clear (); tried.clear (); return *this; }
    };
    static state_s& state (void)
    {
      // Built on first use and kept until the process ends, so it outlives each Platform.
      static state_s s;
      return s;
    }
  };
}
