/*
 * Joins paths, and tests write access by really creating and deleting a folder and then a file,
 * not by reading permissions. Both probe paths come from the join, and the first step that fails
 * decides the answer.
 */
#include "naro_folder_probe.h"

#include <windows.h>

std::wstring NARO_JoinPath (const std::wstring& folder, const std::wstring& name)
{
  if (folder.empty ())
    return name;
  const bool folderEnds = (folder.back () == L'\\' || folder.back () == L'/');
  const bool nameStarts = (!name.empty () && (name.front () == L'\\' || name.front () == L'/'));
  // Both sides bring a separator, so one is dropped: "C:\a\" and "\b" give "C:\a\b".
  if (folderEnds && nameStarts) return folder + name.substr (1);
  if (folderEnds || nameStarts) return folder + name;
  return folder + L"\\" + name;
}

bool NARO_ProbeFolderWritable (const std::wstring& folder, const wchar_t* probeFolderName, const wchar_t* probeFileName)
{
  const std::wstring probeFolder = NARO_JoinPath (folder, probeFolderName);
  const std::wstring probeFile   = NARO_JoinPath (folder, probeFileName);
  RemoveDirectoryW (probeFolder.c_str ());
  DeleteFileW (probeFile.c_str ());

  // RemoveDirectoryW removes only empty folders, so a leftover with contents is still here and the
  // answer is false.
  if (GetFileAttributesW (probeFolder.c_str ()) != INVALID_FILE_ATTRIBUTES)
    return false;
  if (! CreateDirectoryW (probeFolder.c_str (), nullptr))
    return false;
  RemoveDirectoryW (probeFolder.c_str ());

  // CREATE_NEW fails on an existing file, so a leftover that could not be deleted also gives
  // false.
  HANDLE file = CreateFileW (probeFile.c_str (), GENERIC_READ | GENERIC_WRITE,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE)
    return false;
  CloseHandle (file);
  DeleteFileW (probeFile.c_str ());
  return true;
}
