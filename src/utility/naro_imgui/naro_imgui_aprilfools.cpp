// The April-1 joke window (see naro_imgui_aprilfools.h).
#include "naro_imgui_aprilfools.h"

#include <windows.h>

#include <cstdio>
#include <random>

#include <imgui_internal.h>

#include "naro_imgui_gamepad.h"
#include "naro_imgui_style.h"
#include "naro_imgui_fonts.h"
#include "naro_imgui_impl_win32.h"
#include "naro_imgui_popups.h"
#include "../ov_utility/naro_program_hooks.h"

// ---- Seam -------------------------------------------------------------------------------

static void _LocalDate (int& month, int& day)
{
  SYSTEMTIME t = { };
  GetLocalTime (&t);
  month = t.wMonth;
  day   = t.wDay;
}

static bool _MachineGuid (std::wstring& guid)
{
  // The 64-bit view also from the 32-bit build: the value lives there only.
  HKEY key = nullptr;
  if (RegOpenKeyExW (HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Cryptography", 0,
                     KEY_QUERY_VALUE | KEY_WOW64_64KEY, &key) != ERROR_SUCCESS)
    return false;
  wchar_t value [128] = { };
  // One wchar_t is held back from the size offered. The registry does not promise a terminator, so
  // the code writes its own: at most 254 bytes come back, and index 127 is still inside value.
  DWORD   type = 0, size = sizeof (value) - sizeof (wchar_t);
  const LSTATUS status = RegQueryValueExW (key, L"MachineGuid", nullptr, &type, reinterpret_cast<BYTE*> (value), &size);
  RegCloseKey (key);
  if (status != ERROR_SUCCESS || type != REG_SZ)
    return false;
  value [size / sizeof (wchar_t)] = L'\0';
  guid = value;
  return !guid.empty ();
}

static uint64_t _NowMs (void) { return GetTickCount64 (); }

static const NARO_AprilFoolsOps_s kSystemOps = { _LocalDate, _MachineGuid, _NowMs };
static const NARO_AprilFoolsOps_s* s_ops = &kSystemOps;
static NARO_AprilFoolsState_s s_state;

void NARO_ImGui_SetAprilFoolsOps (const NARO_AprilFoolsOps_s* ops)
{
  s_ops   = ops != nullptr ? ops : &kSystemOps;
  // A fresh state makes the next popup call read the date and build the identifier again, now
  // through the new functions.
  s_state = NARO_AprilFoolsState_s ();
}

const NARO_AprilFoolsState_s& NARO_ImGui_AprilFoolsState (void) { return s_state; }

// ---- Rules -----------------------------------------------------------------------------

uint32_t NARO_AprilFools_Hash (std::wstring_view guid)
{
  // The FNV offset basis, which is also the result for an empty string: 0x811C9DC5.
  uint32_t h = 2166136261u;
  for (wchar_t unit : guid)
  {
    h ^= static_cast<uint16_t> (unit);
    h *= 16777619u;
  }
  return h;
}

std::string NARO_AprilFools_FakeId (uint32_t hash)
{
  char text [16];
  // The upper 16 bits come first, zero-padded: 0x811C9DC5 becomes "811C-9DC5", nine characters and
  // the terminator.
  std::snprintf (text, sizeof (text), "%04X-%04X", static_cast<unsigned> (hash >> 16), static_cast<unsigned> (hash & 0xFFFFu));
  return text;
}

int NARO_AprilFools_Stage (double seconds)
{
  int stage = 0;
  // An end time already belongs to the next stage: 1.39 gives 0, 1.4 gives 1, 5.6 gives 3. The
  // stage test comes first and keeps the index inside the array.
  while (stage < 3 && seconds >= NARO_APRILFOOLS_STAGE_ENDS [stage])
    ++stage;
  return stage;
}

// ---- Window -------------------------------------------------------------------------

// The joke's texts; translators see them as an April Fools' Day joke.
static const char* _Tr (const char* msgid) { return NARO_Translate (msgid); }

static void _RefreshNoise (NARO_AprilFoolsState_s& st, uint64_t now)
{
  // The fixed seed gives the same digit sequence in every run; the generator is not part of the
  // state that a change of ops resets.
  static std::minstd_rand random (0x4150u);
  if (!st.noise.empty () && now - st.noiseMs < NARO_APRILFOOLS_NOISE_MS)
    return;
  st.noiseMs = now;
  static const char digits [] = "0123456789ABCDEF";
  st.noise.assign (48, '0');
  // The low four bits pick one of the 16 digits, so the index cannot leave the table.
  for (char& c : st.noise)
    c = digits [random () & 15u];
}

bool NARO_ImGui_AprilFoolsPopup (void)
{
  NARO_AprilFoolsState_s& st = s_state;
  if (st.closed)
    return false;
  // The answer is kept for the run: a program left open past midnight neither gains nor loses the
  // window.
  if (!st.dateRead)
  {
    st.dateRead = true;
    int month = 0, day = 0;
    s_ops->localDate (month, day);
    st.aprilFirst = month == 4 && day == 1;
  }
  if (!st.aprilFirst)
    return false;

  const uint64_t now = s_ops->nowMs ();
  if (st.fakeId.empty ())
  {
    std::wstring guid;
    // Without a readable identifier the two clocks mixed together stand in for the hash. The text
    // is kept in the state, so it does not change from frame to frame.
    const uint32_t hash = s_ops->machineGuid (guid) ? NARO_AprilFools_Hash (guid)
                                                    : static_cast<uint32_t> (NARO_CurrentTimeMs.load () ^ now);
    st.fakeId = NARO_AprilFools_FakeId (hash);
  }
  // The first frame only sets the starting time, so its step is 0 and the time before the window
  // appeared does not count.
  if (!st.appeared)
  {
    st.appeared = true;
    st.lastMs   = now;
  }
  const double step = static_cast<double> (now - st.lastMs);
  // In the background the 5.6 seconds up to the admission take 11.2 seconds of real time.
  st.elapsedMs += NARO_ImGui_IsFocused () ? step : step * 0.5;
  st.lastMs     = now;
  _RefreshNoise (st, now);

  const int stage = NARO_AprilFools_Stage (st.elapsedMs / 1000.0);
  const ImGuiViewport* viewport = ImGui::GetMainViewport ();
  ImGui::SetNextWindowPos (viewport->GetCenter (), ImGuiCond_Always, ImVec2 (0.5f, 0.5f));
  ImGui::SetNextWindowSize (ImVec2 (NARO_APRILFOOLS_WIDTH * NARO_ImGui_ViewportDPIScale, 0.0f), ImGuiCond_Always);
  // Only the part from "###" on makes the window's ID, so a translated title still names the same
  // window.
  const std::string name = std::string (_Tr ("System Integrity Check")) + "###PopupAprilFools";
  if (ImGui::Begin (name.c_str (), nullptr,
                    ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoSavedSettings))
  {
    ImGui::PushTextWrapPos (0.0f);
    ImGui::TextUnformatted (_Tr ("Orvane Genuine Hardware Verification"));
    ImGui::Text ("%s %s", _Tr ("Machine identifier:"), st.fakeId.c_str ());
    // The push and the pop below test the same pointer, so the font stack stays balanced when
    // there is no monospace font.
    if (NARO_ImGui_MonospaceFont != nullptr)
      ImGui::PushFont (NARO_ImGui_MonospaceFont, NARO_ImGui_MonospaceFont->LegacySize);
    ImGui::TextUnformatted (st.noise.c_str ());
    if (NARO_ImGui_MonospaceFont != nullptr)
      ImGui::PopFont ();

    static const char* const kStages [3] = {
      "Measuring the quantum flux of your graphics card...",
      "Counting the pixels of your monitor one by one...",
      "Asking your games whether they like you...",
    };
    if (stage < 3)
      ImGui::TextUnformatted (_Tr (kStages [stage]));
    else
    {
      ImGui::TextUnformatted (_Tr ("April Fools! Nothing was checked, nothing was sent, and your PC is fine."));
      if (ImGui::Button (NARO_TranslateLabel (nullptr, "Phew, OK")))
        st.closed = true;
      // These calls describe the last item submitted, so they must follow the button before
      // anything else is drawn.
      st.buttonMin = ImGui::GetItemRectMin ();
      st.buttonMax = ImGui::GetItemRectMax ();
    }
    ImGui::PopTextWrapPos ();
  }
  // End must be called whatever Begin returned, hence its place outside the block.
  ImGui::End ();
  return !st.closed;
}
