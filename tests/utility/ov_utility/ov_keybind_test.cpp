// Key bindings: parsing texts into codes and rebuilding texts, with a fixed name table.
#include <gtest/gtest.h>

#include <utility/ov_utility/ov_keybind.h>
#include <utility/ov_utility/ov_text.h>

#include "test_registry.h"

namespace
{
  // The key-name source is shared by the whole process, so each test installs the fixed table and
  // hands null back afterwards. Without the fixed table the expected names would depend on the
  // keyboard layout of the machine.
  class Keybind : public testing::Test
  {
  protected:
    void SetUp    (void) override { OV_Keybind_SetKeyNameSource (&ovtest::FixedKeyNameTable ()); }
    void TearDown (void) override { OV_Keybind_SetKeyNameSource (nullptr); }
  };
}

TEST_F (Keybind, ParsesTextsAndRebuildsThem)
{
  // One row is a text, what parse makes of it, and the text update then builds from that.
  struct Case
  {
    const char*   why;
    std::wstring  text;
    uint32_t      code;
    bool          ctrl, shift, alt, windows;
    int           key;
    std::wstring  rebuilt;
  };
  // The pluses only make empty pieces, which are skipped. H is unit 127, the last one kept, so
  // +Shift falls behind the cut and the code is a plain 0x48. In all the text has 126 + 1 + 6 + 67
  // = 200 units.
  const std::wstring longText = std::wstring (126, L'+') + L"H" + L"+Shift" + std::wstring (67, L'+');
  // A code is the key in the low byte plus 0x0200 for Ctrl, 0x0400 for Shift, 0x0800 for Alt and
  // 0x1000 for Windows: 0x1648 is Ctrl, Shift, Windows and 0x48, the letter H. In the fixed table
  // codes 32 and 200 are both called SPACE, and 32 wins. Ins finds nothing, because key 45 is
  // known only as Insert.
  const Case cases [] = {
    { "all four bits and a letter",        L"Ctrl+Windows+Shift+H", 0x1648, true,  true,  false, true,  72, L"Ctrl+Windows+Shift+H" },
    { "a fixed key name",                  L"Windows+Shift+Insert", 0x142D, false, true,  false, true,  45, L"Windows+Shift+Insert" },
    { "pieces are case-normalised",        L"shift+ctrl+h",         0x0648, true,  true,  false, false, 72, L"Ctrl+Shift+H" },
    { "sided modifiers, two-word key",     L"Left Ctrl+Page Up",    0x0221, true,  false, false, false, 33, L"Ctrl+Page Up" },
    { "generated name normalised",         L"Alt+num lock",         0x0890, false, false, true,  false, 144, L"Alt+Num Lock" },
    { "empty pieces are skipped",          L"Ctrl++H",              0x0248, true,  false, false, false, 72, L"Ctrl+H" },
    { "unknown name gives no key",         L"Ctrl+Foo",             0x0200, true,  false, false, false, 0,  L"<Not Bound>" },
    { "first of two same names wins",      L"Space",                0x0020, false, false, false, false, 32, L"Space" },
    { "the code-to-name table keeps the fixed name", L"Ins",        0x0000, false, false, false, false, 0,  L"<Not Bound>" },
    { "text is cut at 127 units",          longText,                0x0048, false, false, false, false, 72, L"H" },
  };
  for (const Case& c : cases)
  {
    OV_Keybind kb;
    kb.text = c.text;
    kb.parse ();
    EXPECT_EQ (kb.code, c.code) << c.why;
    EXPECT_EQ (kb.ctrl, c.ctrl) << c.why;
    EXPECT_EQ (kb.shift, c.shift) << c.why;
    EXPECT_EQ (kb.alt, c.alt) << c.why;
    EXPECT_EQ (kb.windows, c.windows) << c.why;
    EXPECT_EQ (kb.key, c.key) << c.why;
    EXPECT_EQ (kb.text, c.text) << c.why << ": parse keeps the text as given";

    // The text is rebuilt from the parsed state, not from the old text, so case, sides and empty
    // pieces are lost. Without a key the modifiers go too: Ctrl+Foo parses to 0x0200 but rebuilds
    // as <Not Bound>.
    kb.update ();
    EXPECT_EQ (kb.text, c.rebuilt) << c.why;
    EXPECT_EQ (kb.textUTF8, OV_WideToUTF8 (c.rebuilt)) << c.why;
  }
}

TEST_F (Keybind, NotBoundAndEmptyNames)
{
  OV_Keybind kb;
  kb.text = L"<Not Bound>";
  kb.parse ();
  EXPECT_EQ (kb.code, OV_KEYBIND_NOT_BOUND);
  EXPECT_FALSE (kb.ctrl || kb.shift || kb.alt || kb.windows);
  EXPECT_EQ (kb.key, 0);
  EXPECT_EQ (kb.textUTF8, "<Not Bound>");

  // Code 7 has no name in the layout: its text rebuilds as "<Not Bound>" without flags.
  OV_Keybind nameless;
  nameless.ctrl = nameless.alt = true;
  nameless.key  = 7;
  // Builds the code from the flags and the key without a text: 0x0200 + 0x0800 + 7 = 0x0A07.
  nameless.getMaskedCode ();
  EXPECT_EQ (nameless.code, 0x0A07u);
  nameless.update ();
  EXPECT_EQ (nameless.text, L"<Not Bound>");
  EXPECT_FALSE (nameless.ctrl || nameless.alt);
  EXPECT_EQ (nameless.code, 0u);
}

TEST_F (Keybind, FixedNamesAndTheHash)
{
  // The fixed table has no name for 19, 44, 112, 135 or 145, so these come from the built-in
  // names. For 107, 187 and 91 the built-in name replaces the reported one: a name such as NUM +
  // would clash with the + that separates the pieces.
  EXPECT_EQ (OV_Keybind::keyName (19),  L"Pause Break");
  EXPECT_EQ (OV_Keybind::keyName (44),  L"Print Screen");
  EXPECT_EQ (OV_Keybind::keyName (112), L"F1");
  EXPECT_EQ (OV_Keybind::keyName (135), L"F24");
  EXPECT_EQ (OV_Keybind::keyName (145), L"Scroll Lock");
  EXPECT_EQ (OV_Keybind::keyName (107), L"Num Plus");
  EXPECT_EQ (OV_Keybind::keyName (187), L"Plus");
  EXPECT_EQ (OV_Keybind::keyName (91),  L"Windows");

  // h = h * 65599 + c, wrapping at 64 bits.
  EXPECT_EQ (OV_Keybind::hashName (L""), 0u);
  EXPECT_EQ (OV_Keybind::hashName (L"A"), 65u);
  // 65 * 65599 + 66 = 4264001.
  EXPECT_EQ (OV_Keybind::hashName (L"AB"), 65u * 65599u + 66u);
  // The fifth letter already takes the value past 64 bits, so 31 letters test the wrapping;
  // unsigned arithmetic makes it well defined.
  uint64_t h = 0;
  for (int i = 0; i < 31; ++i) h = h * 65599u + 'Z';
  EXPECT_EQ (OV_Keybind::hashName (std::wstring (31, L'Z')), h);

  EXPECT_EQ (OV_Keybind::normalizeCase (L"NUM LOCK"), L"Num Lock");
  EXPECT_EQ (OV_Keybind::normalizeCase (L"page up"), L"Page Up");
}

TEST_F (Keybind, MultiStateAndActiveBinding)
{
  OV_KeybindMultiState kb ("Start Service", L"Windows+Shift+Insert");
  EXPECT_EQ (kb.def.text, L"Windows+Shift+Insert");
  EXPECT_EQ (kb.working.text, L"Windows+Shift+Insert");
  EXPECT_EQ (kb.working.code, 0u) << "nothing is parsed at construction";
  EXPECT_TRUE (kb.confirmed.text.empty ());
  EXPECT_EQ (kb.clearingAllowed, 1u);

  kb.working.parse ();
  kb.sync ();
  EXPECT_EQ (kb.confirmed.code, 0x142Du);
  // Addresses are compared: the active binding is the confirmed one itself, not a copy.
  EXPECT_EQ (&OV_Keybind::getActive (kb), &kb.confirmed);

  // While capturing, the hotkey matches nothing and the confirmed binding stays.
  kb.capturing = true;
  const OV_Keybind& active = OV_Keybind::getActive (kb);
  EXPECT_EQ (active.code, 0u);
  EXPECT_TRUE (active.text.empty ());
  kb.working.text = L"Ctrl+H";
  kb.working.parse ();
  // While capturing, sync must leave the confirmed binding alone, although the working one already
  // holds Ctrl+H. Only the sync after the flag is cleared copies it, as 0x0200 + 0x48.
  kb.sync ();
  EXPECT_EQ (kb.confirmed.code, 0x142Du);
  kb.capturing = false;
  kb.sync ();
  EXPECT_EQ (kb.confirmed.code, 0x248u);

  kb.Init ();
  EXPECT_TRUE (kb.name.empty () && kb.def.text.empty () && kb.working.text.empty ());
}

TEST (KeybindSystemNames, TheFactoryHotkeysParseWithTheRealLayout)
{
  // Whatever the layout calls them, letters and the fixed names give these codes.
  OV_Keybind_SetKeyNameSource (nullptr);
  // These two go through the names the system reports, with no fixed table, so only keys whose
  // names do not depend on the layout can be expected.
  OV_Keybind hdr;
  hdr.text = L"Ctrl+Windows+Shift+H";
  hdr.parse ();
  EXPECT_EQ (hdr.code, 0x1648u);
  OV_Keybind service;
  service.text = L"Windows+Shift+Insert";
  service.parse ();
  EXPECT_EQ (service.code, 0x142Du);
  // The rebuilt text must equal the factory text, so that a stored binding survives a load and a
  // save.
  service.update ();
  EXPECT_EQ (service.text, L"Windows+Shift+Insert");
}
