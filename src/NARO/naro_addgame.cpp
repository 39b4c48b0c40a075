// The "AddGame=" switch (see naro_addgame.h).
#include "naro_addgame.h"

#include <windows.h>
#include <shlwapi.h>

#include <cwctype>
#include <filesystem>

#include "naro_cmdline.h"
#include "../utility/ov_utility/naro_messages.h"
#include "../stores/NARO/custom_library.h"
#include "naro_launch.h"
#include "../utility/ov_log/ov_log.h"
#include "../utility/ov_utility/naro_shortcut.h"
#include "../utility/ov_utility/naro_version_resource.h"

// Turns the text after "addgame=" into a library entry: the text is split into target and options,
// a shortcut is resolved, the file must exist, and the game is added under its product name or
// else its file name. The new id is selected here or sent to a running instance, so the startup
// switches must be parsed first. Lowercasing goes character by character, which keeps the length,
// so positions found in the lowered copy also fit the original text.
static std::wstring _Lower (std::wstring_view s)
{
  std::wstring out (s);
  for (wchar_t& c : out)
    c = static_cast<wchar_t> (towlower (c));
  return out;
}

NARO_AddGameText_s NARO_ParseAddGameText (std::wstring_view cmdLine)
{
  NARO_AddGameText_s out;
  const std::wstring whole (cmdLine);
  const size_t key = _Lower (whole).find (L"addgame=");
  if (key == std::wstring::npos)
    return out;
  std::wstring text = whole.substr (key + 8);
  if (!text.empty () && text [0] == L' ')
    text.erase (0, 1);
  if (!text.empty () && text [0] == L'"')
  {
    const size_t close = text.find (L'"', 1);
    // Only the quotes go; what follows them stays: "C:\G\a.exe" -w becomes C:\G\a.exe -w, which
    // splits into C:\G\a.exe and the options " -w".
    if (close != std::wstring::npos)
      text = text.substr (1, close - 1) + text.substr (close + 1);
  }
  const std::wstring lower = _Lower (text);
  if (const size_t exe = lower.find (L".exe"); exe != std::wstring::npos)
  {
    out.target  = text.substr (0, exe + 4);
    out.options = text.substr (exe + 4);
  }
  else if (const size_t lnk = lower.find (L".lnk"); lnk != std::wstring::npos)
  {
    out.target   = text.substr (0, lnk + 4);
    out.shortcut = true;
  }
  return out;
}

void NARO_Startup_AddGame (const wchar_t* cmdLine)
{
  if (!NARO_StartupSwitches.AddGame)
    return;
  LOG_INFO << "Adding custom game to NARO...";
  const std::wstring whole = cmdLine != nullptr ? cmdLine : L"";

  NARO_AddGameText_s parsed = NARO_ParseAddGameText (whole);
  std::wstring target = parsed.target, options = parsed.options, workingDirectory;
  if (parsed.shortcut)
  {
    wchar_t t [NARO_SHORTCUT_PATH_CHARS], a [NARO_SHORTCUT_ARGS_CHARS], d [NARO_SHORTCUT_PATH_CHARS];
    NARO_Util_ResolveShortcut (nullptr, parsed.target.c_str (), t, a, d);
    target = t;
    options = a;
    workingDirectory = d;
  }
  // A shortcut that resolves to nothing passes here and is stopped by the file check below.
  if (target.empty () && !parsed.shortcut)
  {
    LOG_ERROR << "Non-valid string detected: " << whole;
    return;
  }
  if (!options.empty () && options [0] == L' ')
    options.erase (0, 1);
  if (!PathFileExistsW (target.c_str ()))
  {
    LOG_ERROR << "Non-valid path detected: " << target;
    return;
  }

  std::wstring name = NARO_Util_GetProductName (target.c_str ());
  if (name.empty ())
    name = std::filesystem::path (target).stem ().wstring ();

  SelectNewNAROGame = (NARO_AddCustomAppID (name, target, options, workingDirectory));
  HWND running = NARO_StartupSwitches.RunningInstance;
  if (SelectNewNAROGame != 0 && running != nullptr)
  {
    // SendMessageW returns only after the other instance has handled the selection, so ending this
    // process cannot cut it short.
    SendMessageW (running, NARO_WM_SELECT_GAME, static_cast<WPARAM> (SelectNewNAROGame), 0);
    LOG_DEBUG << "Terminating due to one of these contions were found to be true:";
    LOG_DEBUG << "SelectNewNAROGame > 0: " << (SelectNewNAROGame > 0 ? "true" : "false");
    LOG_DEBUG << "hwndAlreadyExists != 0: " << (running != nullptr ? "true" : "false");
    NARO_Startup_EndProcess (0);
  }
}
