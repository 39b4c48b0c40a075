// Hiding the ISO 21496-1 gain-map namespace of a JPEG, and the decoder's refusals when
// libultrahdr is not there.
#include <gtest/gtest.h>

#include "decode/pela_ultrahdr.h"

#include <cstring>
#include <vector>

namespace
{
  // Some leading bytes, then an APP2 segment of the declared length carrying the
  // namespace, then padding to total bytes.
  std::vector<uint8_t> WithAPP2 (size_t lead, unsigned length, size_t total)
  {
    std::vector<uint8_t> bytes (total, 0x20);
    bytes [lead] = 0xFF, bytes [lead + 1] = 0xE2;
    bytes [lead + 2] = static_cast<uint8_t> (length >> 8), bytes [lead + 3] = static_cast<uint8_t> (length);
    std::memcpy (bytes.data () + lead + 4, PELA_ISO_GAINMAP_NAMESPACE, PELA_ISO_GAINMAP_NAMESPACE_BYTES);
    return bytes;
  }
}

TEST (UltraHDR, HideISOGainMapMetadata)
{
  EXPECT_EQ (PELA_ISO_GAINMAP_NAMESPACE_BYTES, 28u);
  struct Case { size_t lead; unsigned length; size_t total; bool changed; const char* why; };
  const Case cases [] = {
    { 2, 40, 64, true,  "a well-formed segment" },
    { 0, 30, 32, true,  "the shortest segment at the shortest buffer" },
    { 2, 29, 64, false, "a length below 30" },
    { 2, 80, 64, false, "a segment running past the data" },
  };
  for (const Case& c : cases)
  {
    std::vector<uint8_t> bytes = WithAPP2 (c.lead, c.length, c.total);
    const std::vector<uint8_t> before = bytes;
    EXPECT_EQ (_HideISOGainMapMetadata (bytes.data (), bytes.size ()), c.changed) << c.why;
    std::vector<uint8_t> expected = before;
    if (c.changed)
      expected [c.lead + 4] = 'x';
    EXPECT_EQ (bytes, expected) << c.why;
  }
  // Fewer than 32 bytes are never patched, even when the segment itself would fit.
  std::vector<uint8_t> shortBuffer = WithAPP2 (0, 30, 32);
  shortBuffer.pop_back ();
  EXPECT_FALSE (_HideISOGainMapMetadata (shortBuffer.data (), shortBuffer.size ()));
  EXPECT_EQ (shortBuffer [4], 'u');
  // Two segments: both patched.
  std::vector<uint8_t> two = WithAPP2 (0, 30, 96);
  std::memcpy (two.data () + 40, WithAPP2 (0, 30, 32).data (), 32);
  EXPECT_TRUE (_HideISOGainMapMetadata (two.data (), two.size ()));
  EXPECT_EQ (two [4], 'x');
  EXPECT_EQ (two [44], 'x');
}

TEST (UltraHDR, WithoutTheLibraryNothingIsDecoded)
{
  // This build records no libultrahdr, so the codec is never available.
  std::vector<uint8_t> bytes = WithAPP2 (2, 40, 64);
  const std::vector<uint8_t> before = bytes;
  EXPECT_FALSE (_IsUltraHDRImage (bytes.data (), static_cast<int> (bytes.size ())));
  EXPECT_EQ (bytes, before);
  DirectX::ScratchImage out;
  EXPECT_EQ (PELA_Image_LoadUltraHDR (out, bytes.data (), static_cast<int> (bytes.size ())), E_NOTIMPL);
}
