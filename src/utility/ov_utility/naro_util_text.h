// Text, error and time helpers shared by the launcher and the viewer.
//
// Narrow strings are UTF-8 (or ASCII), wide strings UTF-16.  None of these functions
// logs or throws; failure shows in the result (empty text, null pointer, the bracketed
// error code).  All may be called from any thread.
//
// Index:
//   Formatting and case ....... NARO_Util_FormatString, NARO_Util_ToLower*, NARO_Util_StrStrIA
//   Editing ................... NARO_Util_ReplaceAll, NARO_Util_Trim*, file-name cleaning
//   Versions and paths ........ NARO_Util_CompareVersionStrings*, NARO_Util_NormalizePath
//   Errors .................... NARO_Util_GetErrorAsWStr, NARO_Util_MessageBox
//   Time ...................... NARO_Util_timeGetTime, NARO_Util_FileTimeToString
//   User-name masking ......... NARO_Util_MaskUserNames (and its user-name source seam)
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <string_view>

// printf-style formatting (Microsoft runtime conventions, like OV_FormatString) into the
// calling thread's own buffer: valid until that thread's next call.  Empty for a null format.
const char* NARO_Util_FormatString (const char* format, ...);

std::string  NARO_Util_ToLowerA (std::string_view  text);  // ASCII letters only
std::wstring NARO_Util_ToLowerW (std::wstring_view text);  // ASCII letters only (default locale)

// First occurrence of needle in text, folding only A-Z; text itself for an empty needle;
// null when either is null or nothing matches.
const char* NARO_Util_StrStrIA (const char* text, const char* needle);

// Replaces every occurrence of search, scanning on after each inserted replacement.
void NARO_Util_ReplaceAll (std::string& text, std::string_view search, std::string_view replacement);

void NARO_Util_TrimA      (std::string&  text);
void NARO_Util_TrimRightA (std::string&  text);
void NARO_Util_TrimLeftW  (std::wstring& text);
void NARO_Util_TrimRightW (std::wstring& text);

// Without the ten characters " * . / : < > ? \ | and without trailing spaces.
std::string  NARO_Util_StripInvalidFilenameCharsA   (std::string  text);
std::wstring NARO_Util_StripInvalidFilenameChars    (std::wstring text);
// Each of those ten characters replaced by "-"; nothing trimmed.
std::string  NARO_Util_ReplaceInvalidFilenameCharsA (std::string  text);

// 1 when a is the higher dotted version, -1 when lower, 0 when equal ("1.2" == "1.2.0";
// a component counts by its leading digits only, so "24.1.2-beta" == "24.1.2").
int NARO_Util_CompareVersionStringsA (std::string_view  a, std::string_view  b);
int NARO_Util_CompareVersionStrings  (std::wstring_view a, std::wstring_view b);

// Lexically normal form with backslashes: "C:/Games//X/../Y/." -> "C:\Games\Y\"; a path
// that started with two backslashes keeps them.
std::wstring NARO_Util_NormalizePath (std::wstring path);
// True when path's elements from the index from on are separated by backslashes only and
// none is empty, "." or ".." (so the lexical normal form is the path as it is); an empty
// last element, a trailing backslash, passes when trailingBackslash is true.
bool NARO_Util_PathElementsAreNormal (std::wstring_view path, size_t from, bool trailingBackslash);
// The size in bytes of the file at path (GetFileAttributesExW); for a reparse point (a
// symbolic link) its target's size as the runtime's stat reports it; 0 when it cannot be
// read or names a folder.
uint64_t NARO_Util_GetFileSize (const std::wstring& path);
// Seam: the attribute read of NARO_Util_GetFileSize (GetFileAttributesExW's standard
// record; null = the system's).  Wine shows a file's symbolic link as its target.
using NARO_FileAttributesRead_pfn = BOOL (*) (const wchar_t* path, WIN32_FILE_ATTRIBUTE_DATA* data);
void NARO_Util_SetFileAttributesRead (NARO_FileAttributesRead_pfn read);

// "[" code "] " and the system's message for it, without line breaks or outer blanks.
std::wstring NARO_Util_GetErrorAsWStr (DWORD code, HMODULE module = nullptr);

// Error message box without owner: text, two line feeds (when the text is not empty),
// then the error text of the code.  Blocks the calling thread.
int NARO_Util_MessageBox (const wchar_t* caption, const wchar_t* text, DWORD code);

// Every message box of the launcher goes through here (MessageBoxW's arguments and
// answer), so a headless run can answer them instead of blocking.
int NARO_Util_ShowMessageBox (HWND owner, const wchar_t* text, const wchar_t* caption, UINT flags);
// Seam: null restores MessageBoxW.  Returns the previous function.
using NARO_MessageBox_pfn = int (WINAPI *)(HWND owner, const wchar_t* text, const wchar_t* caption, UINT flags);
NARO_MessageBox_pfn NARO_Util_SetMessageBoxFunction (NARO_MessageBox_pfn fn);

// Milliseconds of the performance counter, truncated to 32 bits; 0xFFFFFFFF when the
// counter cannot be read; timeGetTime() when the system has no counter frequency.
uint32_t NARO_Util_timeGetTime (void);

// The user's short date format, a space, the user's time format without seconds, of
// the given seconds since 1970-01-01 in UTC (no time-zone conversion).
std::wstring NARO_Util_FileTimeToString (int64_t secondsSince1970);

// ---- User-name masking -------------------------------------------------------------

// The four texts that identify the user, in the order they are masked.  Any may be empty.
struct NARO_UserNames_s
{
  std::wstring displayName;    // GetUserNameExW (NameDisplay)
  std::wstring profileFolder;  // last component of the user's profile folder
  std::wstring accountName;    // NameSamCompatible after the backslash
  std::wstring domain;         // NameSamCompatible before the backslash
};

// The names of the user running this process, as the system reports them.
NARO_UserNames_s NARO_Util_QueryUserNames (void);

// Masks every case-insensitive occurrence of each name with "*" of the same length (in
// the order of NARO_UserNames_s) and removes one trailing line feed.  The names are
// gathered once per process, on the first call.
std::wstring NARO_Util_MaskUserNames (std::wstring text);
// The same with a given set of names (the pure rule).
std::wstring NARO_Util_MaskNames     (std::wstring text, const NARO_UserNames_s& names);
// The log's message filter: a UTF-8 message masked in place.
void         NARO_Util_MaskLogMessage (std::string& utf8);

// Seam: where the masking takes its names from (null = NARO_Util_QueryUserNames).  Set it
// before the first masking; setting it again gathers the names anew on the next call.
using NARO_UserNameSource_pfn = NARO_UserNames_s (*)(void);
void NARO_Util_SetUserNameSource (NARO_UserNameSource_pfn source);

// The text cut to OV_UTF8PrefixLength: the longest prefix that fits in maxBytes and ends on
// a code-point boundary, so that a cut never leaves half a character (a broken glyph).
std::string_view NARO_Util_CutUTF8 (std::string_view text, size_t maxBytes);
