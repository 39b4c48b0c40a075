// Fixtures of the Ubisoft Connect tests: the client's registry keys (HKLM, 32-bit view),
// its folder with the configurations cache written in the wire format, install folders.
#pragma once

#include <harness/harness.h>
#include <stores/Ubisoft/ubisoft_library.h>

#include "harness/launcher/stores_test_support.h"

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

namespace ubisofttest
{
  // Protocol-buffer wire bytes.
  struct wire_s
  {
    std::string bytes;

    // Emits seven bits per byte, lowest group first, with the high bit marking that more follow:
    // 300 becomes 0xAC 0x02.
    wire_s& varint (uint64_t v)
    {
      // The test sits at the end so that 0 still gives one byte, 0x00.
      do
      {
        uint8_t b = v & 0x7f;
        v >>= 7;
        if (v != 0)
          b |= 0x80;
        bytes += static_cast<char> (b);
      } while (v != 0);
      return *this;
    }
    // Widened to 64 bits before the shift, so a large field number keeps its top bits. Field 3
    // with wire type 2 gives 0x1A.
    wire_s& tag (uint32_t field, uint32_t wire) { return varint ((static_cast<uint64_t> (field) << 3) | wire); }
    wire_s& lengthField (uint32_t field, const std::string& data)
    {
      tag (field, 2).varint (data.size ());
      bytes += data;
      return *this;
    }
    // Adds neither tag nor length, so a test can append bytes that form no valid field.
    wire_s& raw (const std::string& data) { bytes += data; return *this; }
    // One product record: field 1 (id), field 3 (text).
    wire_s& product (uint64_t id, const std::string& text)
    {
      // Built apart because its length has to precede it: product (5, "ab") makes six inner bytes,
      // 08 05 1A 02 61 62, and the outer field starts 0A 06.
      wire_s inner;
      inner.tag (1, 0).varint (id).lengthField (3, text);
      return lengthField (1, inner.bytes);
    }
  };

  // A configuration text whose online executables are the given relative paths.
  inline std::string Config (const std::string& name, const std::vector<std::string>& relatives)
  {
    // Nesting rests on the indentation alone, and name and paths go in unquoted, so a line break
    // or colon in them can change the structure.
    std::string text = "version: 2.0\nroot:\n  name: " + name + "\n  start_game:\n    online:\n      executables:\n";
    for (const std::string& r : relatives)
      text += "        - path:\n            relative: " + r + "\n          shortcut_name: " + name + "\n";
    return text;
  }

  // Creates the key if it is missing and returns the first status that is not success.
  inline LSTATUS SetValue (const std::wstring& key, const wchar_t* name, const std::wstring& data, HKEY root = HKEY_LOCAL_MACHINE)
  {
    HKEY h = nullptr;
    LSTATUS s = RegCreateKeyExW (root, key.c_str (), 0, nullptr, 0, KEY_ALL_ACCESS | KEY_WOW64_32KEY, nullptr, &h, nullptr);
    if (s != ERROR_SUCCESS)
      return s;
    // The size is in bytes and includes the terminator: "en-US" takes 12.
    s = RegSetValueExW (h, name, 0, REG_SZ, reinterpret_cast<const BYTE*> (data.c_str ()),
                        static_cast<DWORD> ((data.size () + 1) * sizeof (wchar_t)));
    RegCloseKey (h);
    return s;
  }
  inline void DeleteTree (const std::wstring& key, HKEY root = HKEY_LOCAL_MACHINE)
  {
    HKEY h = nullptr;
    if (RegOpenKeyExW (root, key.c_str (), 0, KEY_ALL_ACCESS | KEY_WOW64_32KEY, &h) == ERROR_SUCCESS)
    {
      // With a null subkey this empties the key but leaves the key itself, which the call below
      // removes. That call cannot delete a key that still has subkeys, hence the order.
      RegDeleteTreeW (h, nullptr);
      RegCloseKey (h);
    }
    RegDeleteKeyExW (root, key.c_str (), KEY_WOW64_32KEY, 0);
  }

  // The client: its registry keys and folder (with or without upc.exe), removed again
  // with every cache of the scanner forgotten.
  class Client
  {
  public:
    explicit Client (const std::wstring& tag, bool withClient = true) : m_dir (L"ubi-" + tag)
    {
      NARO_Ubisoft_ResetState ();
      // Clears a key left by an earlier run, so that withClient = false really starts without
      // InstallDir.
      DeleteTree (NARO_Ubisoft_LauncherKey);
      m_folder = m_dir / L"Ubisoft Game Launcher";
      storetest::MakeFolders (m_folder);
      if (withClient)
        SetValue (NARO_Ubisoft_LauncherKey, L"InstallDir", m_folder + L"\\");
    }
    // The body runs before the members are destroyed, so the registry keys go while the folder
    // they point to still exists.
    ~Client (void)
    {
      DeleteTree (NARO_Ubisoft_LauncherKey);
      for (uint32_t id : m_uninstall)
        DeleteTree (NARO_Ubisoft_UninstallKeyOf (id));
      NARO_Ubisoft_ResetState ();
    }
    // A copy would delete the keys while the other object still relies on them.
    Client (const Client&)            = delete;
    Client& operator= (const Client&) = delete;

    const std::wstring& folder (void) const { return m_folder; }
    std::wstring        root   (void) const { return m_dir.path (); }
    std::wstring operator/ (const std::wstring& name) const { return m_dir / name; }

    // An install entry named name (normally the decimal id) with its folder and language.
    void install (const std::wstring& name, const std::wstring& folder, const std::wstring& language = L"en-US")
    {
      const std::wstring key = std::wstring (NARO_Ubisoft_InstallsKey) + L"\\" + name;
      SetValue (key, L"InstallDir", folder);
      SetValue (key, L"Language", language);
    }
    // Removes only the registry entry; the install folder stays on disk.
    void uninstall (const std::wstring& name) { DeleteTree (std::wstring (NARO_Ubisoft_InstallsKey) + L"\\" + name); }
    void uninstallKey (uint32_t id, const std::wstring& display, const std::wstring& icon = L"")
    {
      // Noted before the writes, so the destructor cleans up even if one of them fails. A repeated
      // id is harmless, since deleting a missing key does nothing.
      m_uninstall.push_back (id);
      SetValue (NARO_Ubisoft_UninstallKeyOf (id), L"DisplayName", display);
      if (! icon.empty ())
        SetValue (NARO_Ubisoft_UninstallKeyOf (id), L"DisplayIcon", icon);
    }
    void writeConfigurations (const std::string& bytes)
    {
      storetest::MakeFile (m_folder + L"\\cache\\configuration\\configurations", bytes);
    }
    void writeClientExe (void) { storetest::MakeFile (m_folder + L"\\upc.exe"); }

  private:
    // Declared ahead of m_folder, whose path is built from it in the constructor.
    ovtest::TempDir       m_dir;
    std::wstring          m_folder;
    std::vector<uint32_t> m_uninstall;
  };
}
