// The viewer's settings: defaults, the load rules and their corrections, over values
// written to the test prefix's registry.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include <harness/harness.h>
#include <shell/pela_settings.h>

namespace
{
  // Checks what a PELA_RegistrySettings object holds after its constructor has read the registry:
  // the defaults, the defaults that depend on the machine, and the corrections applied to stored
  // values. Each test writes its values first and constructs the object afterwards, because only
  // what is in place at construction can reach the members. The fixture empties the viewer's key
  // around each test and installs kFacts, whose functions return the static flags of Facts instead
  // of asking the real system.
  struct Facts { static inline bool build16299 = false, cpuSets = false, win11 = false; };
  // The lambdas capture nothing and read the flags when they are called, so a test can change a
  // flag after SetUp has installed the table.
  const PELA_SettingsFacts_s kFacts = { [] { return Facts::build16299; }, [] { return Facts::cpuSets; }, [] { return Facts::win11; } };

  // RegSetKeyValueW creates a missing subkey, so the AVIF and PNG cases need no separate step to
  // make theirs.
  void Dword (const wchar_t* key, const wchar_t* name, DWORD v) { RegSetKeyValueW (HKEY_CURRENT_USER, key, name, REG_DWORD, &v, 4); }
  // Writes a single byte, the size the settings' boolean reads accept; the table below shows that
  // a four-byte DWORD is not taken.
  void SetBinary (const wchar_t* name, BYTE v) { RegSetKeyValueW (HKEY_CURRENT_USER, ovtest::kViewerKey, name, REG_BINARY, &v, 1); }
  void Text (const wchar_t* name, const std::wstring& v)
  {
    // The size is in bytes and includes the terminating null: the text "x" is stored as (1 + 1) *
    // 2 = 4 bytes.
    RegSetKeyValueW (HKEY_CURRENT_USER, ovtest::kViewerKey, name, REG_SZ, v.c_str (), static_cast<DWORD> ((v.size () + 1) * 2));
  }
  // The cast keeps the bit pattern, so -1 is stored as 0xFFFFFFFF and reads back as -1 in an int.
  void Int (const wchar_t* name, int v) { Dword (ovtest::kViewerKey, name, static_cast<DWORD> (v)); }

  class ViewerSettings : public ::testing::Test
  {
  protected:
    void SetUp (void) override
    {
      RegDeleteTreeW (HKEY_CURRENT_USER, ovtest::kViewerKey);
      RegDeleteKeyValueW (HKEY_CURRENT_USER, L"Control Panel\\Accessibility", L"MessageDuration");
      // The flags are static and outlive a test, so without this reset
      // MachineFactsChooseTheDefaults would change the defaults of whichever test runs next.
      Facts::build16299 = Facts::cpuSets = Facts::win11 = false;
      PELA_SetSettingsFacts (&kFacts);
    }
    void TearDown (void) override
    {
      // Withdraws the pointer to kFacts, then removes the stored values so that the last test's
      // registry does not reach another suite.
      PELA_SetSettingsFacts (nullptr);
      RegDeleteTreeW (HKEY_CURRENT_USER, ovtest::kViewerKey);
    }
  };
}

TEST_F (ViewerSettings, WithoutAKeyEveryMemberHasItsDefault)
{
  // SetUp clears the viewer's key and MessageDuration but does not name this value, so it is
  // removed here.
  RegDeleteKeyValueW (HKEY_CURRENT_USER, L"SOFTWARE\\Halvern\\Orvane", L"Path");
  PELA_RegistrySettings s;
  EXPECT_EQ (s.iStyle, 0);              EXPECT_EQ (s.iThumbnailCarousel, 1);  EXPECT_EQ (s.iLogging, 4);
  EXPECT_EQ (s.iSDRMode, 0);            EXPECT_EQ (s.iHDRMode, 2);            EXPECT_EQ (s.iHDRBrightness, 203);
  EXPECT_EQ (s.iHDRTonemap, 8);         EXPECT_EQ (s.iSDRToneMapper, 0);      EXPECT_EQ (s.iUIMode, 1);
  EXPECT_EQ (s.iUIWidth, 0);            EXPECT_EQ (s.iUIPositionX, -1);       EXPECT_EQ (s.iScreenshotsHotkeys, 7);
  EXPECT_TRUE (s.bTooltips);            EXPECT_TRUE (s.bDPIScaling);          EXPECT_FALSE (s.bCloseToTray);
  EXPECT_FALSE (s.bEfficiencyMode);     EXPECT_TRUE (s.bControllers);         EXPECT_FALSE (s.bMultipleInstances);
  EXPECT_EQ (s.wsScreenshotsPattern, L"<app>_<date>_<time>");
  EXPECT_EQ (s.wsUpdateChannel, L"Website");
  EXPECT_EQ (s.AVIF.iHDRBitDepth, 12);  EXPECT_EQ (s.PNG.iHDRBitDepth, 16);   EXPECT_EQ (s.JPEGXL.iSpeed, 10);
  // The same factor as in the MessageDuration case below, where 12 becomes 12000; here 5 becomes
  // 5000.
  EXPECT_EQ (s.iNotificationDuration, 5000);  // the factor applies to the default too
  EXPECT_EQ (s.kbCaptureWindow.confirmed.text, L"Ctrl+Windows+Shift+I");
  EXPECT_EQ (s.kbToggleHDRDisplay.confirmed.text, L"Ctrl+Windows+Shift+H");
}

TEST_F (ViewerSettings, MachineFactsChooseTheDefaults)
{
  // The facts must be set before the constructor runs. Compared with the test above, SDR goes from
  // 0 to 1, the UI mode from 1 to 2 and efficiency mode from off to on.
  Facts::build16299 = true;
  Facts::cpuSets = true;
  Facts::win11 = true;
  PELA_RegistrySettings s;
  EXPECT_EQ (s.iSDRMode, 1);
  EXPECT_EQ (s.iUIMode, 2);
  EXPECT_TRUE (s.bEfficiencyMode);
}

TEST_F (ViewerSettings, StoredValuesAndTheirCorrections)
{
  struct Case
  {
    const char*                                name;
    std::function<void ()>                     store;
    // Reduces the member under test to an int, so that numbers and booleans share one expected
    // column.
    std::function<int (PELA_RegistrySettings&)> read;
    int                                        expected;
  };
  // Two kinds of correction appear here. Brightness is valid from 80 to 400 inclusive and anything
  // outside falls back to the default 203, so 401 does not become 400. The carousel and the tone
  // mapper are clamped to 0..2 instead: 7 loads as 2 and -3 as 0. The alpha row packs two booleans
  // into one number, 1 * 10 + 0 = 10, so a checkerboard that wrongly stayed on would give 11.
  const Case cases [] = {
    { "SDR 2 loads as 1",        [] { Int (L"SDR", 2); },                 [] (auto& s) { return s.iSDRMode; }, 1 },
    { "SDR 0 stays",             [] { Int (L"SDR", 0); },                 [] (auto& s) { return s.iSDRMode; }, 0 },
    { "HDR 1 loads as 2",        [] { Int (L"HDR", 1); },                 [] (auto& s) { return s.iHDRMode; }, 2 },
    { "HDR 0 stays",             [] { Int (L"HDR", 0); },                 [] (auto& s) { return s.iHDRMode; }, 0 },
    { "brightness 79",           [] { Int (L"HDR Brightness", 79); },     [] (auto& s) { return s.iHDRBrightness; }, 203 },
    { "brightness 80",           [] { Int (L"HDR Brightness", 80); },     [] (auto& s) { return s.iHDRBrightness; }, 80 },
    { "brightness 400",          [] { Int (L"HDR Brightness", 400); },    [] (auto& s) { return s.iHDRBrightness; }, 400 },
    { "brightness 401",          [] { Int (L"HDR Brightness", 401); },    [] (auto& s) { return s.iHDRBrightness; }, 203 },
    { "brightness -1",           [] { Int (L"HDR Brightness", -1); },     [] (auto& s) { return s.iHDRBrightness; }, 203 },
    { "carousel 7",              [] { Int (L"Thumbnail Carousel", 7); },  [] (auto& s) { return s.iThumbnailCarousel; }, 2 },
    { "carousel -3",             [] { Int (L"Thumbnail Carousel", -3); }, [] (auto& s) { return s.iThumbnailCarousel; }, 0 },
    { "tone mapper 7",           [] { Int (L"SDR Tone Mapper", 7); },     [] (auto& s) { return s.iSDRToneMapper; }, 2 },
    { "tone mapper -3",          [] { Int (L"SDR Tone Mapper", -3); },    [] (auto& s) { return s.iSDRToneMapper; }, 0 },
    { "style copies to temp",    [] { Int (L"Style", 3); },               [] (auto& s) { return s.iStyleTemp; }, 3 },
    { "UI width always",         [] { Int (L"UI Width", 1400); },         [] (auto& s) { return s.iUIWidth; }, 1400 },
    { "position if stored",      [] { Int (L"UI Position X", 40); },      [] (auto& s) { return s.iUIPositionX; }, 40 },
    { "AVIF key",                [] { Dword (L"SOFTWARE\\Halvern\\Orvane\\Viewer\\AVIF", L"Quality", 55); },
                                 [] (auto& s) { return s.AVIF.iQuality; }, 55 },
    { "PNG key",                 [] { Dword (L"SOFTWARE\\Halvern\\Orvane\\Viewer\\PNG", L"HDR BitDepth", 10); },
                                 [] (auto& s) { return s.PNG.iHDRBitDepth; }, 10 },
    { "MessageDuration x1000",   [] { Dword (L"Control Panel\\Accessibility", L"MessageDuration", 12); },
                                 [] (auto& s) { return s.iNotificationDuration; }, 12000 },
    // A boolean stored as a DWORD does not fit its one-byte read.
    { "DWORD bool, if stored",   [] { Int (L"Tooltips", 0); },            [] (auto& s) { return int (s.bTooltips); }, 1 },
    { "DWORD bool, always",      [] { Int (L"Multiple Instances", 1); },  [] (auto& s) { return int (s.bMultipleInstances); }, 0 },
    { "byte bool, always",       [] { SetBinary (L"Close To Notification Area", 1); }, [] (auto& s) { return int (s.bCloseToTray); }, 1 },
    { "alpha on, board off",     [] { SetBinary (L"Image Alpha", 1); SetBinary (L"Alpha Checkerboard", 0); },
                                 [] (auto& s) { return int (s.bImageAlpha) * 10 + int (s.bAlphaCheckerboard); }, 10 },
    { "efficiency stored off",   [] { SetBinary (L"Efficiency Mode", 0); },    [] (auto& s) { return int (s.bEfficiencyMode); }, 0 },
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE (c.name);
    // Every case starts from an empty key; otherwise a value left by an earlier row could decide a
    // later one.
    RegDeleteTreeW (HKEY_CURRENT_USER, ovtest::kViewerKey);
    RegDeleteKeyValueW (HKEY_CURRENT_USER, L"Control Panel\\Accessibility", L"MessageDuration");
    c.store ();
    // A new object for each case, constructed after the store, so the load rules run on exactly
    // this row's values.
    PELA_RegistrySettings s;
    EXPECT_EQ (c.read (s), c.expected);
  }
}

TEST_F (ViewerSettings, TextsAndHotkeys)
{
  Text (L"Screenshots Pattern", L"x");                       // one letter counts as stored
  Text (L"Screenshots", L"D:\\Shots");
  Text (L"Hotkey Capture Region", L"Ctrl+Alt+R");            // stored
  Text (L"Hotkey Capture Screen", L"Ctrl+NoSuchKey+Bogus");  // unparsable: kept as parsed
  PELA_RegistrySettings s;
  EXPECT_EQ (s.wsScreenshotsPattern, L"x");
  EXPECT_EQ (s.wsScreenshotsFolder, L"D:\\Shots");
  EXPECT_TRUE (s.kbCaptureRegion.confirmed.ctrl);
  EXPECT_TRUE (s.kbCaptureRegion.confirmed.alt);
  // A letter's virtual-key code equals its uppercase character, so the key can be compared with
  // 'R' directly.
  EXPECT_EQ (s.kbCaptureRegion.confirmed.key, 'R');
  EXPECT_EQ (s.kbCaptureWindow.confirmed.key, 'I');          // default
  // Only the difference from the default is checked, so the test does not fix which key code the
  // parser yields for an unknown name.
  EXPECT_NE (s.kbCaptureScreen.confirmed.key, 'P');          // the default is not restored
}
