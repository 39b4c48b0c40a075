// What the Ubisoft Connect client registered: its folder, the installed products, their
// uninstall keys, downloads in progress and whether a launch request can reach it.
// Every read is of HKLM's 32-bit view, where the 32-bit client writes.
#include "stores/Ubisoft/ubisoft_library.h"

#include "stores/store_util.h"
#include "utility/ov_log/ov_log.h"
#include "utility/ov_utility/ov_text.h"

#include <shlwapi.h>

#include <cwchar>

namespace
{
  // Turns the client's registry entries and a few file checks into ids, folders and yes/no
  // answers. Nothing is kept between calls, so each call sees the current state. A missing key,
  // value or folder comes back as an empty result or false. NARO_Ubisoft_IsClientAvailable builds
  // on the client folder and also needs the executable on disk and the handler key under
  // HKEY_CLASSES_ROOT.
  constexpr REGSAM kView = KEY_WOW64_32KEY;

  // A whole name of decimal digits naming 1 to 4294967295; 0 otherwise.
  uint32_t _ProductId (const std::wstring& name)
  {
    // wcstoul would accept leading blanks and a sign, so names such as " 12" and "-1" have to be
    // turned away first.
    if (name.empty () || name [0] < L'0' || name [0] > L'9')
      return 0;
    // wcstoul sets errno on overflow but does not clear it on success, so an old ERANGE would
    // reject a good name.
    errno            = 0;
    wchar_t*   end   = nullptr;
    const auto value = wcstoul (name.c_str (), &end, 10);
    // The end check rejects "12a", where the conversion stops at the letter.
    if (end == nullptr || *end != L'\0' || errno == ERANGE || value == 0 || value > 0xFFFFFFFFul)
      return 0;
    return static_cast<uint32_t> (value);
  }
}

std::wstring NARO_Ubisoft_ReadMachineValue (const std::wstring& key, const wchar_t* value)
{
  HKEY handle = NARO_Store_OpenKey (HKEY_LOCAL_MACHINE, key.c_str (), KEY_QUERY_VALUE | kView);
  if (handle == nullptr)
    return std::wstring ();
  std::wstring text = NARO_Store_ReadRegSZ (handle, nullptr, value);
  NARO_Store_CloseKey (handle);
  return text;
}

std::wstring NARO_Ubisoft_GetClientFolder (void)
{
  return NARO_Store_NormalizePath (NARO_Ubisoft_ReadMachineValue (NARO_Ubisoft_LauncherKey, L"InstallDir"));
}

std::wstring NARO_Ubisoft_UninstallKeyOf (uint32_t id)
{
  return OV_FormatStringW (NARO_Ubisoft_UninstallKey, id);
}

std::vector<ubisoft_install_s> NARO_Ubisoft_GetInstalls (void)
{
  std::vector<ubisoft_install_s> out;
  HKEY installs = NARO_Store_OpenKey (HKEY_LOCAL_MACHINE, NARO_Ubisoft_InstallsKey, KEY_READ | kView);
  if (installs == nullptr)
    return out;
  for (const naro_store_subkey_s& sub : NARO_Store_EnumSubkeys (installs))
  {
    // Subkeys not named by a product number are passed over.
    const uint32_t id = _ProductId (sub.name);
    if (id == 0)
      continue;
    ubisoft_install_s entry;
    entry.id       = id;
    entry.folder   = NARO_Store_NormalizePath (NARO_Store_ReadRegSZ (installs, sub.name.c_str (), L"InstallDir"));
    entry.language = NARO_Store_ReadRegSZ (installs, sub.name.c_str (), L"Language");
    if (entry.folder.empty ())
    {
      LOG_WARNING << "Ubisoft Connect product " << id << " has no install folder; skipping...";
      continue;
    }
    out.push_back (std::move (entry));
  }
  NARO_Store_CloseKey (installs);
  return out;
}

bool NARO_Ubisoft_IsDownloading (const std::wstring& folder, uint32_t id)
{
  if (folder.empty () || id == 0)
    return false;
  // For id 42 this is "uplay_download\42" under the folder. The directory's existence alone
  // decides; its contents are not read.
  const std::wstring download = folder + L"\\uplay_download\\" + std::to_wstring (id);
  return PathIsDirectoryW (download.c_str ()) != FALSE;
}

bool NARO_Ubisoft_IsClientAvailable (void)
{
  const std::wstring folder = NARO_Ubisoft_GetClientFolder ();
  if (folder.empty ())
    return false;
  const std::wstring client = NARO_Store_JoinPath (folder, NARO_Ubisoft_ClientExe);
  if (client.empty () || ! PathFileExistsW (client.c_str ()))
    return false;
  HKEY handler = NARO_Store_OpenKey (HKEY_CLASSES_ROOT, NARO_Ubisoft_HandlerKey, KEY_READ);
  NARO_Store_CloseKey (handler);
  // The key is opened only to learn whether it exists, so the closed handle is compared with null
  // and not used again.
  return handler != nullptr;
}
