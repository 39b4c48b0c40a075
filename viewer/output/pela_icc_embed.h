// pela_icc_embed: carries an ICC profile into an encoded PNG (an iCCP chunk right after
// IHDR) or JPEG (ICC_PROFILE APP2 segments after the leading APP0/APP1).  Both work on the
// whole file in memory and replace it only on success.  Pure byte work.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

// Profile bytes one JPEG APP2 segment carries, and the most segments a profile may take.
inline constexpr size_t PELA_JPEG_ICC_CHUNK_BYTES = 65519;
inline constexpr size_t PELA_JPEG_ICC_MAX_SEGMENTS = 255;
// The identifier that opens an ICC APP2 payload, its NUL included.
inline constexpr uint8_t PELA_JPEG_ICC_SEGMENT_ID [12] = { 'I', 'C', 'C', '_', 'P', 'R', 'O', 'F', 'I', 'L', 'E', 0 };

// CRC-32 of PNG chunks (reflected 0xEDB88320); 0 for no bytes.
uint32_t _ChunkCRC32 (const uint8_t* data, size_t length);
// A complete zlib stream of stored blocks.
std::vector<uint8_t> _ZlibStore (const uint8_t* data, size_t length);

// One PNG chunk: length, type, data, CRC over type and data.
std::vector<uint8_t> PELA_PNG_MakeChunk (const char type [4], const std::vector<uint8_t>& data);

bool _PNG_EmbedICCProfile  (std::vector<uint8_t>& file, const std::vector<uint8_t>& profile);
bool _JPEG_EmbedICCProfile (std::vector<uint8_t>& file, const std::vector<uint8_t>& profile);

// The ICC profile of PQ BT.2020 ("RGB_D65_202_Rel_PeQ", 4344 bytes, ICC v4.4) that every
// HDR10 file PELA writes carries: raw in JPEG APP2 and AVIF, compressed in a PNG iCCP.
// Its bytes come from tools/make_pq_profile.py.
inline constexpr size_t PELA_HDR_PQ_PROFILE_BYTES = 4344;
inline constexpr char   PELA_HDR_PQ_PROFILE_NAME [] = "RGB_D65_202_Rel_PeQ";
std::span<const uint8_t> PELA_HDR_PQProfileICC (void);
