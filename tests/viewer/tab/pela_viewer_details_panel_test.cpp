// The details panel drawn over the real tab: what it says about the shown image, a preview
// while the next one loads, the output format choices and their writes, the calibration
// lock, and the colour line logged for a new image.
#include "viewer/tab/pela_viewer_tab_fixture.h"

#include "tab/pela_viewer_details.h"

namespace
{
  bool s_build16299 = true, s_hdr_supported = true;
  // The two answers the panel asks the system for, replaced by lambdas that read the flags above
  // at each call. A test can thus flip a flag between two frames without installing the table
  // again.
  const PELA_ViewerDetailsSystem_s kDetailsSystem = { [] { return s_build16299; }, [] { return s_hdr_supported; } };

  class ViewerDetails : public ViewerTab
  {
  protected:
    // The old settings are saved before any is changed, and after the base has set itself up. The
    // HDR presentation is copied whole, as a test may write to several of its fields.
    void SetUp (void) override
    {
      ViewerTab::SetUp ();
      PELA_RegistrySettings& s = PELA_RegistrySettings::GetInstance ();
      m_keep = { s.iSDRMode, s.iHDRMode, s._hdrOutputActive, s.bDeveloperMode };
      s.bImageDetails  = true;
      s.bDeveloperMode = false;
      s_build16299 = s_hdr_supported = true;
      PELA_SetViewerDetailsSystem (&kDetailsSystem);
      m_hdr = PELA_HDRPresentation ();
    }
    void TearDown (void) override
    {
      PELA_RegistrySettings& s = PELA_RegistrySettings::GetInstance ();
      s.iSDRMode = m_keep.sdr;
      s.iHDRMode = m_keep.hdr;
      s._hdrOutputActive = m_keep.active;
      s.bDeveloperMode = m_keep.developer;
      // Clicks in the panel write the modes to the registry as well, so restoring the variables
      // alone would leave the test's choice stored for the next run.
      s.regKVSDR.putValue (s.iSDRMode);
      s.regKVHDR.putValue (s.iHDRMode);
      PELA_SetViewerDetailsSystem (nullptr);
      PELA_HDRPresentation () = m_hdr;
      ViewerTab::TearDown ();
    }
    // Text is captured for exactly one frame, which makes the result the panel as it stands now.
    // Changes to the settings or the image have to be made before the call.
    std::string PanelText (void)
    {
      driver.CaptureText (true);
      Frame ();
      driver.CaptureText (false);
      return driver.Text ();
    }
    // An HDR image's light block and gamut counts on the shown record.
    void MakeHDR (void)
    {
      image_s& c = PELA_Viewer ().cover;
      c.is_hdr = true;
      c.light.hdr_pixels = true;
      c.light.max_cll = 12.5f;
      c.light.max_cll_channel = 'G';
      c.light.max_luminance = 1000.0f;
      c.light.pixels_total = 1000;
      c.light.pixels_709 = 990;
      c.light.pixels_p3 = 9;
      c.light.pixels_2020 = 0;
      c.light.pixels_ap1 = 1;
    }

    struct { int sdr, hdr; bool active, developer; } m_keep { };
    PELA_HDRPresentation_s m_hdr;
  };
}

// The unit changes only above 1024: 1024 bytes are still written as bytes, while 1025 / 1024 =
// 1.001 is shown as 1.00 KiB. The files hold nothing but the letter x, so the 32x32 does not come
// from their content.
TEST_F (ViewerDetails, SizesRangeAndGamutRowsOfTheShownImage)
{
  const struct { const wchar_t* name; size_t bytes; const char* text; } sizes [] = {
    { L"k1024.png", 1024, "1024.00 Bytes" },
    { L"k1025.png", 1025, "1.00 KiB" },
  };
  for (const auto& c : sizes)
  {
    SCOPED_TRACE (c.text);
    Write (c.name, std::string (c.bytes, 'x'));
    ASSERT_TRUE (Show (c.name));
    const std::string text = PanelText ();
    EXPECT_NE (text.find (c.text), std::string::npos) << text;
    EXPECT_NE (text.find ("32x32"), std::string::npos) << "the resolution";
    EXPECT_NE (text.find ("\nSDR ("), std::string::npos) << "the range";
  }
  // The colour line of each new image went to the log, its report on one line.
  bool found = false;
  for (const std::string& line : log.messages ())
    if (line.rfind ("Color space: ", 0) == 0)
    {
      found = true;
      EXPECT_EQ (line.find ('\n'), std::string::npos) << line;
      EXPECT_EQ (line.back (), ']') << line;
    }
  EXPECT_TRUE (found);

  MakeHDR ();
  const std::string text = PanelText ();
  // The shares are counts over pixels_total: 990 of 1000 is 99 % and 9 is 0.9 %. The leading
  // spaces belong to the expected text, as the numbers are padded to line up.
  for (const char* row : { "MaxCLL (scRGB)", "Rec. 709:", "DCI-P3:", "ACES AP1:", " 99.0000 %", "  0.9000 %", "(G)" })
    EXPECT_NE (text.find (row), std::string::npos) << row << "\n" << text;
  EXPECT_EQ (text.find ("Rec. 2020:"), std::string::npos) << "no pixels there: no row";
  EXPECT_EQ (text.find ("ACES AP0:"), std::string::npos);
}

TEST_F (ViewerDetails, OutputFormatsOfferedByTheSystemAndWrittenOnChange)
{
  ASSERT_TRUE (Show (L"a.png"));
  MakeHDR ();
  PELA_RegistrySettings& s = PELA_RegistrySettings::GetInstance ();
  s.iHDRMode = 0;
  s.iSDRMode = 0;
  // The columns are the two system answers and the entries expected from them: 10 bpc follows the
  // build alone and 16 bpc follows HDR support alone, while 8 bpc is there in each case.
  const struct { bool build, hdr; bool ten, sixteen; } offers [] = {
    { true, true, true, true }, { false, true, false, true }, { true, false, true, false },
  };
  for (const auto& o : offers)
  {
    s_build16299 = o.build;
    s_hdr_supported = o.hdr;
    Frame ();
    Frame ();
    EXPECT_TRUE (driver.Has (" 8 bpc SDR"));
    EXPECT_EQ (driver.Has ("10 bpc SDR"), o.ten) << o.build;
    EXPECT_EQ (driver.Has ("16 bpc HDR"), o.sixteen) << o.hdr;
  }
  s_build16299 = s_hdr_supported = true;
  Frame ();
  ASSERT_TRUE (driver.Click ("10 bpc SDR"));
  EXPECT_EQ (s.iSDRMode, 1);
  EXPECT_EQ (s.iHDRMode, 0);
  // The value starts at 7, which is neither mode, so a read that fills in nothing cannot pass for
  // a stored 1.
  DWORD stored = 7, size = sizeof (stored);
  EXPECT_EQ (RegGetValueW (HKEY_CURRENT_USER, PELA_REGISTRY_KEY, L"SDR", RRF_RT_ANY, nullptr, &stored, &size), ERROR_SUCCESS);
  EXPECT_EQ (stored, 1u);
  ASSERT_TRUE (driver.Click ("16 bpc HDR"));
  EXPECT_EQ (s.iHDRMode, 2);
  // Choosing the HDR format also puts the SDR mode back to 0, so the earlier 10 bpc choice does
  // not linger.
  EXPECT_EQ (s.iSDRMode, 0);

  // The action buttons set the requests (served by the tab at once: the dialogs cancel).
  PELA_SetViewerDialogs (nullptr);
  // Static, because a lambda without captures can reach it and the table below is handed over by
  // address. Being static it also keeps its count when the test is repeated, hence the reset to 0
  // before the clicks.
  static int saves = 0;
  static const PELA_ViewerDialogs_s cancel = {
    nullptr,
    [] (PWSTR*, const wchar_t*, const wchar_t*, const COMDLG_FILTERSPEC*, UINT, HWND, FILEOPENDIALOGOPTIONS, REFKNOWNFOLDERID,
        const wchar_t*) {
      ++saves;
      return HRESULT_FROM_WIN32 (ERROR_CANCELLED);
    },
  };
  PELA_SetViewerDialogs (&cancel);
  saves = 0;
  ASSERT_TRUE (driver.Click ("\xef\x83\x87  Save As..."));
  ASSERT_TRUE (driver.Click ("\xef\x95\xae Export to SDR"));
  // Both buttons end in the save dialog, so two clicks make two calls.
  EXPECT_EQ (saves, 2);
}

TEST_F (ViewerDetails, APreviewShowsDotsAndDisablesTheActions)
{
  // The panel alone, as the tab draws it while the awaited image is not there yet.
  PELA_ViewerState& v = PELA_Viewer ();
  // The shown record is emptied, so whatever the panel says must come from the preview and the
  // path passed to it.
  v.cover = image_s ();
  image_s preview;
  preview.is_hdr = true;
  preview.light.hdr_pixels = true;
  Write (L"big.png", std::string (3000, 'x'));
  // The body replaces the tab's own drawing. It holds the preview by reference, so the fields
  // filled in later appear in the next frame without setting it again.
  driver.SetBody ([&] {
    ImGui::SetNextWindowPos (ImVec2 (0, 0));
    ImGui::SetNextWindowSize (ImVec2 (800, 600));
    ImGui::Begin ("Main", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
    PELA_Viewer_DrawDetailsPanel (&preview, P (L"big.png"));
    ImGui::End ();
  });
  driver.CaptureText (true);
  driver.Frame (2);
  driver.CaptureText (false);
  const std::string text = driver.Text ();
  EXPECT_NE (text.find ("big.png"), std::string::npos) << text;
  // 3000 / 1024 = 2.93. The size is read from the file at the awaited path, so it is known before
  // the image is decoded.
  EXPECT_NE (text.find ("2.93 KiB"), std::string::npos) << "the awaited file's size";
  EXPECT_NE (text.find ("..."), std::string::npos) << "no full size yet";
  EXPECT_EQ (text.find ("x3000"), std::string::npos);
  EXPECT_TRUE (driver.Item ("\xef\x83\x87  Save As...")->disabled ());
  EXPECT_TRUE (driver.Item ("\xef\x8c\xa8  Copy to Clipboard")->disabled ());

  // A full size of zero was shown as dots; now that it is set, the resolution takes their place.
  // The 4 channels and 16 bits become RGBA @ 16-bpc.
  preview.full_size = ImVec2 (4000, 3000);
  preview.channels = 4;
  preview.bits_per_channel = 16;
  driver.CaptureText (true);
  driver.Frame (1);
  driver.CaptureText (false);
  EXPECT_NE (driver.Text ().find ("4000x3000"), std::string::npos) << "the preview's full resolution";
  EXPECT_NE (driver.Text ().find ("HDR (RGBA @ 16-bpc)"), std::string::npos);
  v.details_preview.reset ();
}

// The sign of the override carries the state: negative while the test pattern is up, positive once
// locked, and 0 for no override. Locking only flips the sign, so the value chosen while unlocked
// is kept.
TEST_F (ViewerDetails, UnlockingShowsTheTestPatternLockingKeepsTheValue)
{
  ASSERT_TRUE (Show (L"a.png"));
  MakeHDR ();
  PELA_RegistrySettings& s = PELA_RegistrySettings::GetInstance ();
  s._hdrOutputActive = true;
  s.iHDRMode = 2;
  PELA_ViewerState& v = PELA_Viewer ();
  PELA_HDRPresentation_s& hdr = PELA_HDRPresentation ();
  hdr.displayMaxNits = 800.0f;
  // The panel sizes itself to what it holds from the next frame on.
  for (int i = 0; i < 3; ++i)
    Frame ();
  ASSERT_TRUE (driver.Click ("\xef\x80\xa3"));   // the lock: unlock
  EXPECT_FALSE (v.calibration_locked);
  EXPECT_EQ (v.luminance_override, -800.0f) << "negative: validated with the test pattern";
  Frame ();
  // The override reaches the renderer's value when a frame is drawn and not at the click itself,
  // which is why a Frame comes before each of these checks.
  EXPECT_EQ (hdr.displayMaxNits, -800.0f) << "the renderer gets the negative value while unlocked";
  ASSERT_TRUE (driver.Click ("\xef\x82\x9c"));   // lock again
  EXPECT_TRUE (v.calibration_locked);
  EXPECT_EQ (v.luminance_override, 800.0f);
  Frame ();
  EXPECT_EQ (hdr.displayMaxNits, 800.0f);
  // The reset button returns to the display's own value.
  ASSERT_TRUE (driver.Click ("\xef\x8b\xaa"));
  EXPECT_EQ (v.luminance_override, 0.0f);
  // Brighter content than the display: the tone-map choices.
  Frame ();
  // MakeHDR gave the content 1000 nits and the display has 800, so the panel offers a choice of
  // how to bring one into the other.
  EXPECT_TRUE (driver.Has ("Map to Display"));
  ASSERT_TRUE (driver.Click ("Clip to Display"));
  EXPECT_EQ (s.iHDRTonemap, 1);
  // TearDown does not cover the tone map, the lock or the override, so they are set here, the tone
  // map in the registry too. Otherwise a later test would start with clipping chosen.
  s.iHDRTonemap = 8;
  s.regKVHDRTonemapType.putValue (8);
  v.calibration_locked = true;
  v.luminance_override = 0.0f;
}
