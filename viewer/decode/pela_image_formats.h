// pela_image_formats: the viewer's image-format tables and file typing by first bytes.
//
// PELA_SupportedImageFormats lists what the decoder opens; a file is typed by matching its
// first bytes (zero-padded to the longest signature) against the rows in order.
// PELA_SDRSaveFormats and PELA_HDRSaveFormats feed the save dialog's file-type list.
// Pure data and byte comparisons: no window or device calls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

struct image_format_s
{
  std::wstring              mime;
  std::vector<std::wstring> extensions;
  std::vector<uint8_t>      signature;
  std::vector<uint8_t>      mask;

  // Throws std::invalid_argument ("different sizes for signature and mask") on a mismatch.
  image_format_s (std::wstring mime, std::vector<std::wstring> extensions,
                  std::vector<uint8_t> signature, std::vector<uint8_t> mask);
  // Every signature byte is compared.
  image_format_s (std::wstring mime, std::vector<std::wstring> extensions,
                  std::vector<uint8_t> signature);
  ~image_format_s (void);

  // True when the head (at least as long as the signature) matches this row.
  bool Matches (const uint8_t* head, size_t size) const;
};

std::span<const image_format_s> PELA_SupportedImageFormats (void);
std::span<const image_format_s> PELA_SDRSaveFormats        (void);
std::span<const image_format_s> PELA_HDRSaveFormats        (void);

// Longest signature of the supported table (computed once).
size_t PELA_Image_SignatureLength (void);

// MIME type of a file start (the bytes read so far; fewer than the longest signature count
// as zero-padded); empty when no row matches.
std::wstring PELA_Image_DetectFormat (const uint8_t* head, size_t size);
// The same as the matching row of the supported table; null when none matches.
const image_format_s* PELA_Image_DetectFormatRow (const uint8_t* head, size_t size);
// The same for a file on disk; empty when it cannot be read or no row matches.
std::wstring PELA_Image_DetectFileFormat (const std::wstring& path);

// True when a supported row lists the extension (with its dot, any case).  The JPEG XL rows
// answer isJXLDecoderAvailable.
bool PELA_Image_IsSupportedExtension (const std::wstring& extension);

// The DXGI format's enumerator name without "DXGI_FORMAT_" ("R16G16B16A16_FLOAT");
// "UNKNOWN" for 0, the undefined values and the sampler-feedback formats.
const char* PELA_DXGI_FormatToStr (int format);
