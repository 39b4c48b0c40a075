// Typed registry values over a scratch key: what each type writes, and what it reads back
// from values that it or another program stored.
#include <gtest/gtest.h>

#include <functional>

#include <utility/ov_utility/naro_registry_value.h>
#include <utility/ov_utility/ov_text.h>

#include "test_registry.h"

namespace
{
  // Both keys lie below the OrvaneTest tree that the fixture deletes. A key added for another test
  // has to stay under it, or it outlives the run.
  constexpr const wchar_t* Scratch      = L"SOFTWARE\\Halvern\\OrvaneTest\\Values\\";
  constexpr const wchar_t* OtherScratch = L"SOFTWARE\\Halvern\\OrvaneTest\\Other\\";

  // The tree is deleted before each test as well as after it, so values left by a run that stopped
  // halfway cannot satisfy a check here. Two runs at once under the same user would delete each
  // other's keys.
  class RegistryValue : public testing::Test
  {
  protected:
    void SetUp    (void) override { ovtest::DeleteTree (HKEY_CURRENT_USER, L"SOFTWARE\\Halvern\\OrvaneTest"); }
    void TearDown (void) override { ovtest::DeleteTree (HKEY_CURRENT_USER, L"SOFTWARE\\Halvern\\OrvaneTest"); }

    // Each call makes a new handle on the scratch key, so the scalar cases write through one
    // handle and read through another.
    template <typename T>
    static NARO_RegistryValue<T> Bind (const wchar_t* name) { return NARO_RegistryValue<T>::BindSubKey (Scratch, name); }
    // Reads the type and bytes without NARO_RegistryValue, so a mistake that its writer and reader
    // share still shows.
    static ovtest::RawValue Raw (const wchar_t* name) { return ovtest::ReadRaw (HKEY_CURRENT_USER, Scratch, name); }
  };

  using Bytes = std::vector<uint8_t>;
  // The length comes from size (), so embedded NULs are copied and no terminator is added: a
  // caller that expects one must put it in the string. With two-byte characters, L"A" gives the
  // bytes 41 00.
  Bytes WideBytes (const std::wstring& s)
  {
    const auto* p = reinterpret_cast<const uint8_t*> (s.data ());
    return Bytes (p, p + s.size () * sizeof (wchar_t));
  }
}

TEST_F (RegistryValue, ScalarsAndStrings)
{
  struct Case
  {
    const char*           why;
    // The lambdas in the table capture the helpers and the raw values below by reference, so those
    // must be declared before the table and outlive it.
    std::function<void ()> store;  // puts the value in place
    std::function<bool ()> has;    // hasValue through the handle under test
    std::function<std::string ()> get;
    bool                  present;
    // The result of getValue as text. An absent value is expected to read as the type's zero, "0"
    // for bool and int and "" for a string.
    std::string           value;
  };
  auto B = [] (const wchar_t* n) { return Bind<bool> (n); };
  auto I = [] (const wchar_t* n) { return Bind<int> (n); };
  auto S = [] (const wchar_t* n) { return Bind<std::wstring> (n); };
  auto str = [] (const std::wstring& w) { return OV_WideToUTF8 (w); };
  // Seven would fit an int, so the case that stores it shows that the stored size of eight bytes
  // decides, not the number.
  const uint64_t qword = 7;
  const BYTE five = 5;

  const Case cases [] = {
    { "bool written by putValue",
      [&] { EXPECT_EQ (B (L"b").putValue (true), ERROR_SUCCESS); },
      [&] { return B (L"b").hasValue (); }, [&] { return std::to_string (B (L"b").getValue ()); }, true, "1" },
    { "a DWORD bool from another program does not fit one byte",
      [&] { ovtest::WriteDword (HKEY_CURRENT_USER, Scratch, L"bd", 1); },
      [&] { return B (L"bd").hasValue (); }, [&] { return std::to_string (B (L"bd").getValue ()); }, false, "0" },
    { "a one-byte binary int is zero-extended",
      [&] { ovtest::WriteRaw (HKEY_CURRENT_USER, Scratch, L"i1", REG_BINARY, &five, 1); },
      [&] { return I (L"i1").hasValue (); }, [&] { return std::to_string (I (L"i1").getValue ()); }, true, "5" },
    { "a QWORD does not fit an int",
      [&] { ovtest::WriteRaw (HKEY_CURRENT_USER, Scratch, L"iq", REG_QWORD, &qword, 8); },
      [&] { return I (L"iq").hasValue (); }, [&] { return std::to_string (I (L"iq").getValue ()); }, false, "0" },
    { "a negative int round-trips",
      [&] { EXPECT_TRUE (I (L"in").putValueChecked (-3)); },
      [&] { return I (L"in").hasValue (); }, [&] { return std::to_string (I (L"in").getValue ()); }, true, "-3" },
    { "one character is a stored string",
      [&] { ovtest::WriteString (HKEY_CURRENT_USER, Scratch, L"s1", L"a"); },
      [&] { return S (L"s1").hasValue (); }, [&] { return str (S (L"s1").getValue ()); }, true, "a" },
    { "an empty string counts as absent",
      [&] { ovtest::WriteString (HKEY_CURRENT_USER, Scratch, L"s0", L""); },
      [&] { return S (L"s0").hasValue (); }, [&] { return str (S (L"s0").getValue ()); }, false, "" },
    { "a REG_EXPAND_SZ is not this handle's type",
      [&] { ovtest::WriteString (HKEY_CURRENT_USER, Scratch, L"sx", L"%WINDIR%", REG_EXPAND_SZ); },
      [&] { return S (L"sx").hasValue (); }, [&] { return str (S (L"sx").getValue ()); }, false, "" },
    { "a path written by putValue",
      [&] { EXPECT_TRUE (S (L"sp").putValueCopy (L"C:\\Games")); },
      [&] { return S (L"sp").hasValue (); }, [&] { return str (S (L"sp").getValue ()); }, true, "C:\\Games" },
    { "nothing stored",
      [&] { },
      [&] { return S (L"missing").hasValue (); }, [&] { return str (S (L"missing").getValue ()); }, false, "" },
  };
  // Every row has its own value name, so no row sees another's data, and the values b, in and sp
  // are still there for the raw checks after the loop.
  for (const Case& c : cases)
  {
    c.store ();
    EXPECT_EQ (c.has (), c.present) << c.why;
    EXPECT_EQ (c.get (), c.value) << c.why;
  }

  // What the writers stored.
  EXPECT_EQ (Raw (L"b").type, static_cast<DWORD> (REG_BINARY));
  // A bool takes a single byte, which is why the four-byte DWORD in the second row reads as
  // absent.
  EXPECT_EQ (Raw (L"b").data, Bytes { 1 });
  EXPECT_EQ (Raw (L"in").type, static_cast<DWORD> (REG_DWORD));
  EXPECT_EQ (Raw (L"in").data.size (), 4u);
  EXPECT_EQ (Raw (L"sp").type, static_cast<DWORD> (REG_SZ));
  // Eight characters and the NUL make nine, at two bytes each. WideBytes adds no NUL, so it is
  // appended here.
  EXPECT_EQ (Raw (L"sp").data, WideBytes (std::wstring (L"C:\\Games") + L'\0')) << "18 bytes with the NUL";
}

TEST_F (RegistryValue, Lists)
{
  struct Case
  {
    const char*               why;
    const wchar_t*            name;
    std::vector<std::wstring> written;
    // Differs from what was written when an element is empty, because reading stops there.
    std::vector<std::wstring> read;
    std::wstring              stored;  // the REG_MULTI_SZ data
  };
  // The explicit lengths are needed: built from the literal alone, the string would end at its
  // first NUL. A, NUL, B, NUL, NUL is 5 characters, so 10 bytes are compared.
  const Case cases [] = {
    { "two strings",                      L"l2", { L"A", L"B" },        { L"A", L"B" }, std::wstring (L"A\0B\0\0", 5) },
    { "an empty element ends the list",   L"le", { L"A", L"", L"B" },   { L"A" },       std::wstring (L"A\0\0B\0\0", 6) },
    { "an empty list is one NUL",         L"l0", { },                   { },            std::wstring (L"\0", 1) },
  };
  for (const Case& c : cases)
  {
    auto h = Bind<std::vector<std::wstring>> (c.name);
    EXPECT_TRUE (h.putValue (c.written)) << c.why;
    EXPECT_EQ (h.getValue (), c.read) << c.why;
    const ovtest::RawValue raw = Raw (c.name);
    EXPECT_EQ (raw.type, static_cast<DWORD> (REG_MULTI_SZ)) << c.why;
    // For the row with an empty element, this shows that B is still written after the double NUL,
    // although getValue returns only A.
    EXPECT_EQ (raw.data, WideBytes (c.stored)) << c.why;
  }
  // A missing list and a stored empty one both read as empty, so getValue alone does not tell them
  // apart.
  EXPECT_TRUE (Bind<std::vector<std::wstring>> (L"none").getValue ().empty ());
}

TEST_F (RegistryValue, DefaultValueAndOpenKeys)
{
  // The empty name is the key's default value.
  auto def = Bind<std::wstring> (L"");
  EXPECT_EQ (def.putValue (L"C:\\NARO\\NARO.exe"), ERROR_SUCCESS);
  wchar_t buf [64] = { };
  DWORD   size = sizeof (buf);
  // Asks Windows directly, with a null value name for the default value, so the check does not
  // rest on the handle that wrote it. The size passed in is in bytes, 128 for 64 characters.
  ASSERT_EQ (RegGetValueW (HKEY_CURRENT_USER, Scratch, nullptr, RRF_RT_REG_SZ, nullptr, buf, &size), ERROR_SUCCESS);
  EXPECT_STREQ (buf, L"C:\\NARO\\NARO.exe");
  EXPECT_TRUE (def.hasValue ());
  EXPECT_EQ (def.getValue (), L"C:\\NARO\\NARO.exe");

  // Through an open key the bound subkey is not used: the same name in another key.
  auto bound = Bind<int> (L"Shared");
  EXPECT_TRUE (bound.putValueChecked (1));
  // The two keys hold different numbers under one name, so the number read tells which key was
  // used.
  ASSERT_TRUE (ovtest::WriteDword (HKEY_CURRENT_USER, OtherScratch, L"Shared", 2));
  HKEY other = nullptr;
  ASSERT_EQ (RegOpenKeyExW (HKEY_CURRENT_USER, OtherScratch, 0, KEY_READ, &other), ERROR_SUCCESS);
  EXPECT_TRUE (bound.hasValue (other));
  EXPECT_EQ (bound.getValue (other), 2);
  // Reading through the other key leaves the handle's own binding as it was.
  EXPECT_EQ (bound.getValue (), 1);
  RegCloseKey (other);

  // The default binding is the launcher's main key; names are cut at 259 characters.
  NARO_RegistryValue<bool> plain (L"X");
  // This handle is only asked for its binding and never written through, since its key lies
  // outside the scratch tree.
  EXPECT_EQ (plain.hive (), HKEY_CURRENT_USER);
  EXPECT_STREQ (plain.subKey (), L"SOFTWARE\\Halvern\\Orvane\\");
  const std::wstring longName (300, L'n');
  EXPECT_EQ (std::wstring (NARO_RegistryValue<int> (longName.c_str ()).valueName ()).size (), 259u);

  // A key that cannot be created makes the write fail.
  auto denied = NARO_RegistryValue<int>::BindHive (L"", L"x", reinterpret_cast<HKEY> (static_cast<uintptr_t> (0x12345)));
  // The hive is a made-up number and not an open key, so the write has no key to go to. putValue
  // reports that as an error code, putValueChecked as false.
  EXPECT_NE (denied.putValue (1), ERROR_SUCCESS);
  EXPECT_FALSE (denied.putValueChecked (1));
}
