#include "xbox_library.h"

#include "utility/ov_utility/ov_text.h"

void NARO_Xbox_GetInstalledAppIDs (app_list_t&) { }

std::wstring NARO_Xbox_BuildPackageCommand (int appIndex, const std::string& packageFamilyName, const std::string& command)
{
  return OV_FormatStringW (L"powershell.exe -NoProfile -Command \"Invoke-CommandInDesktopPackage -PackageFamilyName '%hs' "
                           L"-AppId (Get-AppxPackageManifest (Get-AppxPackage -Name '*').Where({$_.PackageFamilyName -eq '%hs'})"
                           L"[0]).Package.Applications.Application[%d].Id -Command '%hs'\"",
                           packageFamilyName.c_str (), packageFamilyName.c_str (), appIndex, command.c_str ());
}
