// A game's own cover files in its asset folder: cover.<ext> (the current cover) and
// previous-cover.<ext> (the one it replaced).  This is their only writer; the artwork
// service only reads them.
//
//   Change ....... SaveGameCover (worker NARO_UpdateCoverWorker), NARO_Lib_SniffImageType
//   Previous ..... NARO_Lib_PreviousCoverPath, NARO_Lib_KeepPreviousCover,
//                  NARO_Lib_RestorePreviousCover, NARO_Lib_DeletePreviousCovers
//   Kept form .... NARO_Lib_DetectCoverExtension
#pragma once

#include <windows.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

struct app_record_s;

// The cover extensions in the order they are looked for.
extern const wchar_t* const NARO_COVER_EXTENSIONS [4];  // .png .jpg .gif .webp

// The cover-update message's lParam bits (the low 16 bits carry the store id).
inline constexpr LPARAM NARO_COVER_NOTIFY_BIT  = 0x10000;
inline constexpr LPARAM NARO_COVER_SUCCESS_BIT = 0x20000;
LPARAM NARO_Lib_CoverMessageLParam (int32_t storeId, bool notify, bool success);

// One entry of the source-type table.
struct image_signature_s
{
  std::wstring         mimeType;
  std::wstring         extension;
  std::vector<uint8_t> signature;
  std::vector<uint8_t> mask;

  image_signature_s (std::wstring mime, std::wstring ext, std::vector<uint8_t> sig);
  // Throws std::invalid_argument when mask and signature differ in length.
  image_signature_s (std::wstring mime, std::wstring ext, std::vector<uint8_t> sig, std::vector<uint8_t> mask);
  bool Matches (const uint8_t* head, size_t size) const;
};

// The table entry of a file's first bytes (12 at most are looked at); null when none.
const image_signature_s* NARO_Lib_SniffImageType (const uint8_t* head, size_t size);

// Starts the update of the game's cover from a file or URL; true when the worker started.
// notify: the outcome is reported to the user even on success.
bool SaveGameCover (app_record_s& record, std::wstring_view source, bool notify);
// The same for an asset folder (ending with a backslash) and a key; what SaveGameCover
// calls once the folder is known.
bool NARO_Lib_SaveCoverTo (const std::wstring& folder, uint32_t appId, int32_t storeId,
                           std::wstring_view source, bool notify);

std::wstring NARO_Lib_PreviousCoverPath    (const app_record_s& record);
std::wstring NARO_Lib_PreviousCoverPathIn  (const std::wstring& folder);
bool         NARO_Lib_KeepPreviousCover    (const std::wstring& folder);
bool         NARO_Lib_RestorePreviousCover (const app_record_s& record);
bool         NARO_Lib_RestorePreviousCoverIn (const std::wstring& folder);
void         NARO_Lib_DeletePreviousCovers (const std::wstring& folder);
// ".jpg", ".png", ".gif" or (animated only) ".webp" for a file kept as it is; empty when
// it is to be converted to PNG.
std::wstring NARO_Lib_DetectCoverExtension (const std::wstring& path);

// Where a finished update reports (tests catch the message here); null posts to
// NARO_Notify_hWnd.
using naro_cover_report_pfn = void (*) (uint32_t appId, LPARAM lParam);
void NARO_Lib_SetCoverReport (naro_cover_report_pfn report);
// Cover updates still running (tests wait for zero).
uint32_t NARO_Lib_CoverUpdatesRunning (void);
