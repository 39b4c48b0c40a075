#include "xbox_library.h"

#include "utility/ov_utility/ov_text.h"

void NARO_Xbox_GetInstalledAppIDs (app_list_t&) { }

std::wstring NARO_Xbox_BuildPackageCommand (int appIndex, const std::string& packageFamilyName, const std::string& command)
{
  // Values are PowerShell single-quoted strings: each ' inside is doubled, so a path such
  // as "C:\Games\Assassin's Creed\ac.exe" stays one value and runs nothing else.
  auto quoted = [] (const std::string& value) {
    std::string out;
    for (char c : value)
      out.append (c == '\'' ? 2 : 1, c);
    return out;
  };
  const std::string family = quoted (packageFamilyName), path = quoted (command);
  return OV_FormatStringW (L"powershell.exe -NoProfile -Command \"Invoke-CommandInDesktopPackage -PackageFamilyName '%hs' "
                           L"-AppId (Get-AppxPackageManifest (Get-AppxPackage -Name '*').Where({$_.PackageFamilyName -eq '%hs'})"
                           L"[0]).Package.Applications.Application[%d].Id -Command '%hs'\"",
                           family.c_str (), family.c_str (), appIndex, path.c_str ());
}
