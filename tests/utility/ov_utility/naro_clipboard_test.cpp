// The clipboard while another program holds it for a moment, and an empty text.
#include <gtest/gtest.h>

#include <windows.h>

#include <thread>

#include <utility/ov_utility/naro_process_state.h>
#include <utility/ov_utility/naro_clipboard.h>
#include <harness/clipboard.h>

namespace
{
  using ovtest::ClipboardText;

  class NaroClipboard : public testing::Test
  {
  protected:
    void SetUp (void) override
    {
      // The clipboard's owner must be a window, or the data is refused.
      m_window = CreateWindowExW (0, L"STATIC", L"clipboard owner", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
      ASSERT_NE (m_window, nullptr);
      NARO_ImGui_hWnd = m_window;
    }
    void TearDown (void) override
    {
      NARO_ImGui_hWnd = nullptr;
      DestroyWindow (m_window);
    }
    // Another thread holds the clipboard for holdMs, or until the text was set when holdMs
    // is INFINITE (a hold that outlasts every attempt however slow the machine is).
    bool SetWhileHeld (DWORD holdMs, const std::wstring& text, int& attempts)
    {
      HANDLE held = CreateEventW (nullptr, TRUE, FALSE, nullptr);
      HANDLE done = CreateEventW (nullptr, TRUE, FALSE, nullptr);
      std::thread holder ([&] {
        if (OpenClipboard (nullptr))
        {
          SetEvent (held);
          WaitForSingleObject (done, holdMs == INFINITE ? 30000 : holdMs);
          CloseClipboard ();
        }
        else
          SetEvent (held);
      });
      WaitForSingleObject (held, 5000);
      const bool ok = NARO_Util_SetClipboardData (text, &attempts);
      SetEvent (done);
      holder.join ();
      CloseHandle (held);
      CloseHandle (done);
      return ok;
    }

    HWND m_window = nullptr;
  };
}

TEST_F (NaroClipboard, WaitsOutAShortHoldAndGivesUpOnALongOne)
{
  int attempts = 0;
  ASSERT_TRUE (SetWhileHeld (50, L"C:\\Games\\Held", attempts));
  // 1+2+4+8+16 = 31 ms of sleeps before attempt 6, 63 ms before attempt 7; a loaded
  // machine stretches the sleeps, so fewer attempts may do.
  EXPECT_GE (attempts, 2);
  EXPECT_LE (attempts, 7);
  EXPECT_EQ (ClipboardText (), L"C:\\Games\\Held");

  // Held past the 127 ms of sleeps: eight attempts, then false.
  EXPECT_FALSE (SetWhileHeld (INFINITE, L"never", attempts));
  EXPECT_EQ (attempts, 8);
  EXPECT_EQ (ClipboardText (), L"C:\\Games\\Held");
}

TEST_F (NaroClipboard, PlainAndEmptyTexts)
{
  int attempts = 0;
  ASSERT_TRUE (NARO_Util_SetClipboardData (L"app id 570", &attempts));
  EXPECT_EQ (attempts, 1);
  EXPECT_EQ (ClipboardText (), L"app id 570");

  ASSERT_TRUE (NARO_Util_SetClipboardData (L""));
  EXPECT_EQ (ClipboardText (), L"") << "an empty Unicode text, one zero character";
}
