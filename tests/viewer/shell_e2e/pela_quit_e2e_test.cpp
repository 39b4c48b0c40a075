// Quitting the real PELA.exe showing a picture, and playing an animation, by Ctrl+Q and by
// the window's own close button: the window goes at once, the process ends with code 0,
// with no FATAL line and no crash dump, and the window's place and size are in the
// registry again (taken out while it runs, so only its exit can have written them).
#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <tuple>

#include <harness/harness.h>

using namespace std::chrono_literals;

namespace
{
  constexpr const wchar_t* kQuitMainClass = L"PELA_ImGuiWindow";

  void QuitSetDword (const wchar_t* name, DWORD v)
  {
    RegSetKeyValueW (HKEY_CURRENT_USER, ovtest::kViewerKey, name, REG_DWORD, &v, sizeof (v));
  }
  void QuitSetBool (const wchar_t* name, bool v)
  {
    const BYTE b = v ? 1 : 0;
    RegSetKeyValueW (HKEY_CURRENT_USER, ovtest::kViewerKey, name, REG_BINARY, &b, 1);
  }
  DWORD QuitDword (const wchar_t* name)
  {
    DWORD v = 0, size = sizeof (v);
    if (RegGetValueW (HKEY_CURRENT_USER, ovtest::kViewerKey, name, RRF_RT_REG_DWORD, nullptr, &v, &size) != ERROR_SUCCESS)
      return 0xDEADBEEF;
    return v;
  }
  // Whether a frame shows the pixel in the close button's hovered red (the program's
  // failure colour as the renderer outputs it), within 30 s.
  bool QuitShowsRed (POINT at)
  {
    return ovtest::WaitUntil ([&] {
      ovtest::Screenshot shot;
      if (! ovtest::CaptureScreen (shot, 10s) || at.x < 0 || at.y < 0 || at.x >= shot.width || at.y >= shot.height)
        return false;
      const uint8_t* p = shot.at (at.x, at.y);
      return p [0] >= 96 && p [1] * 3 < p [0] && p [2] * 3 < p [0];
    }, 30s);
  }

  // (animation, close button): a still PNG or a playing GIF; Ctrl+Q or the close button.
  class PelaQuitE2E : public testing::TestWithParam<std::tuple<bool, bool>>
  {
  protected:
    void SetUp (void) override
    {
      const std::wstring built = ovtest::PelaExe ();
      m_image = built.substr (built.find_last_of (L'\\') + 1);
      ovtest::FreshViewerStart (m_image.c_str ());
      QuitSetDword (L"SDR", 0);
      QuitSetBool (L"UI Caption Buttons", true);
      QuitSetDword (L"UI Position X", 200);
      QuitSetDword (L"UI Position Y", 40);
      QuitSetDword (L"UI Width", 900);
      QuitSetDword (L"UI Height", 600);
      ASSERT_TRUE (ovtest::WriteFileText (m_dir / L"PELA.ini", ""));   // not a first run: the stored place holds
      ASSERT_TRUE (ovtest::CopyFileTo (built, m_dir / m_image));
    }
    void TearDown (void) override
    {
      ovtest::KillAll (m_image.c_str ());
      RegDeleteTreeW (HKEY_CURRENT_USER, ovtest::kViewerKey);
    }
    std::string Log (void) { return ovtest::ReadFileText (m_dir / L"PELA.log"); }
    bool LogHas (const std::string& line, std::chrono::milliseconds deadline)
    {
      return ovtest::WaitUntil ([&] { return Log ().find (line) != std::string::npos; }, deadline);
    }

    std::wstring    m_image;
    ovtest::TempDir m_dir { L"pela-quit" };
    ovtest::TempDir m_pictures { L"pela-quit-pictures" };
  };
}

TEST_P (PelaQuitE2E, QuitsAtOnceWithItsPlaceSaved)
{
  const auto [animation, byButton] = GetParam ();
  const std::wstring name = animation ? L"playing.gif" : L"still.png";
  const std::wstring file = m_pictures / name;
  ASSERT_TRUE (ovtest::WriteFileText (file, animation ? ovtest::LoopingGif (320, 240, 8, 4)
                                                      : ovtest::SolidPng (0x40A060, 640, 480)));
  ovtest::Process p;
  ASSERT_TRUE (p.start (m_dir / m_image, L"\"" + file + L"\"", m_dir.path ()));
  HWND main = ovtest::WaitForWindow (kQuitMainClass, p.pid (), 30s);
  ASSERT_NE (main, nullptr);
  // Shown: the title names the picture from the frame that first draws it.
  const std::wstring title = name + L" - PELA";
  ASSERT_TRUE (ovtest::WaitUntil ([&] { wchar_t t [256] = { }; GetWindowTextW (main, t, 256); return title == t; }, 60s))
    << Log ();
  if (animation)
  {
    ASSERT_TRUE (LogHas ("Loaded an animated image (8 frames", 30s)) << Log ();
  }
  RECT rc = { };
  ASSERT_TRUE (ovtest::WaitUntil ([&] { GetWindowRect (main, &rc); return rc.left == 200 && rc.top == 40; }, 30s));

  for (const wchar_t* value : { L"UI Position X", L"UI Position Y", L"UI Width", L"UI Height" })
    RegDeleteKeyValueW (HKEY_CURRENT_USER, ovtest::kViewerKey, value);

  auto asked = std::chrono::steady_clock::now ();
  if (byButton)
  {
    // The caption's close button: the right one of two 30 wide, 6 below the top.  The
    // pointer comes from inside the window, so that the program sees it arrive even where
    // an earlier run left it on the same spot; pressed once a frame shows it hovered.
    const POINT at { rc.right - 15, rc.top + 18 };
    SetForegroundWindow (main);
    ASSERT_TRUE (ovtest::MouseMoveTo ({ (rc.left + rc.right) / 2, (rc.top + rc.bottom) / 2 }, main));
    ASSERT_TRUE (ovtest::MouseMoveTo (at, main));
    ASSERT_TRUE (QuitShowsRed ({ at.x - 8, at.y })) << "the close button was not shown hovered";
    asked = std::chrono::steady_clock::now ();
    ASSERT_TRUE (ovtest::MouseButton (0, true, main));
    ovtest::MouseButton (0, false, nullptr);   // the window may be gone by the time the release is taken
  }
  else
    ASSERT_TRUE (ovtest::SendChord (main, { VK_CONTROL }, 'Q'));
  // The window goes as soon as the quit is taken, before any of the tear-down.
  EXPECT_TRUE (ovtest::WaitUntil ([&] { return IsWindowVisible (main) == FALSE; }, 30s)) << "the window was not hidden";
  const auto hidden = std::chrono::steady_clock::now ();
  ASSERT_TRUE (p.wait (30s)) << "the viewer did not exit\n" << Log ();
  const auto ended = std::chrono::steady_clock::now ();
  std::printf ("[ measure  ] %s, %s: window hidden after %lld ms, process ended after %lld ms\n",
               animation ? "animation" : "picture", byButton ? "close button" : "Ctrl+Q",
               static_cast<long long> (std::chrono::duration_cast<std::chrono::milliseconds> (hidden - asked).count ()),
               static_cast<long long> (std::chrono::duration_cast<std::chrono::milliseconds> (ended - asked).count ()));

  EXPECT_EQ (p.exitCode (), 0u);
  const std::string log = Log ();
  EXPECT_EQ (log.find ("FATAL"), std::string::npos) << log;
  EXPECT_NE (log.find ("Exiting process with code 0"), std::string::npos) << log;
  EXPECT_FALSE (ovtest::FileExists (m_dir / L"PELA.dmp")) << "a crash at exit";
  EXPECT_EQ (QuitDword (L"UI Position X"), 200u);
  EXPECT_EQ (QuitDword (L"UI Position Y"), 40u);
  EXPECT_EQ (QuitDword (L"UI Width"), 900u);
  EXPECT_EQ (QuitDword (L"UI Height"), 600u);
}

INSTANTIATE_TEST_SUITE_P (Ways, PelaQuitE2E, testing::Combine (testing::Bool (), testing::Bool ()),
                          [] (const testing::TestParamInfo<std::tuple<bool, bool>>& info) {
                            return std::string (std::get<0> (info.param) ? "Animation" : "Picture") +
                                   (std::get<1> (info.param) ? "CloseButton" : "CtrlQ");
                          });
