/*
 * Rewrites an encoded PNG or JPEG held in memory so that it carries an ICC profile. For PNG, the
 * profile goes into a stored (uncompressed) zlib stream, then into an iCCP chunk, and the file's
 * chunks are copied around it. For JPEG, the profile is cut into numbered APP2 segments that are
 * spliced between the existing header segments. Both embedders build the result in a separate
 * vector and swap it in as the last step, so a false return leaves the caller's file as it was.
 * The CRC, zlib and chunk helpers hold no state besides a lookup table built once.
 */
#include "pela_icc_embed.h"

#include "utility/ov_image/ov_image_frames.h"

#include <array>
#include <cstring>

namespace
{
  const uint8_t kPngSignature [8] = { 0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A };
  const char    kIccKeyword []    = "ICC Profile";

  // Built on first use by the static's initialiser, which C++ runs once even when threads race
  // here. Entry n is the CRC register after shifting the byte n through eight steps: 128 shifts
  // down to 1 in seven steps, and the eighth gives 0xEDB88320.
  const std::array<uint32_t, 256>& CrcTable (void)
  {
    static const std::array<uint32_t, 256> table = [] {
      std::array<uint32_t, 256> t { };
      for (uint32_t n = 0; n < 256; ++n)
      {
        uint32_t c = n;
        for (int k = 0; k < 8; ++k)
          c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        t [n] = c;
      }
      return t;
    } ();
    return table;
  }

  // These chunks describe colour as well and could contradict the new profile; an old iCCP must go
  // because a PNG may hold only one. type needs four readable bytes and no terminator.
  bool IsDroppedPngChunk (const uint8_t* type)
  {
    for (const char* dropped : { "sRGB", "gAMA", "cHRM", "cICP", "iCCP" })
      if (std::memcmp (type, dropped, 4) == 0)
        return true;
    return false;
  }
}

// The register starts as all ones and is inverted at the end, as PNG requires. The early return
// for no bytes agrees with the loop, since 0xFFFFFFFF inverted is 0.
uint32_t _ChunkCRC32 (const uint8_t* data, size_t length)
{
  if (length == 0)
    return 0;
  const std::array<uint32_t, 256>& table = CrcTable ();
  uint32_t c = 0xFFFFFFFFu;
  for (size_t i = 0; i < length; ++i)
    c = table [(c ^ data [i]) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

std::vector<uint8_t> _ZlibStore (const uint8_t* data, size_t length)
{
  std::vector<uint8_t> out = { 0x78, 0x01 };
  size_t pos = 0;
  // A stored block's length field has 16 bits, hence the 65535 limit. 70000 bytes become blocks of
  // 65535 and 4465 bytes, the second with the header 01 71 11 8E EE: last-block flag, length low
  // byte first, then its complement. The do-while form matters for empty input, which still needs
  // one final block of length 0.
  do
  {
    const size_t block = std::min<size_t> (length - pos, 65535);
    const bool   last  = pos + block == length;
    out.push_back (last ? 1 : 0);
    out.push_back (uint8_t (block));
    out.push_back (uint8_t (block >> 8));
    out.push_back (uint8_t (~block));
    out.push_back (uint8_t (~block >> 8));
    out.insert (out.end (), data + pos, data + pos + block);
    pos += block;
  } while (pos < length);

  // Adler-32 of the uncompressed bytes, which ends a zlib stream in big-endian order. Reducing on
  // every byte keeps both sums below 65521, so nothing overflows. The single byte 1 gives a = 2
  // and b = 2, stored as 00 02 00 02.
  uint32_t a = 1, b = 0;
  for (size_t i = 0; i < length; ++i)
  {
    a = (a + data [i]) % 65521;
    b = (b + a) % 65521;
  }
  const size_t at = out.size ();
  out.resize (at + 4);
  _WriteBE32 (out.data () + at, (b << 16) | a);
  return out;
}

std::vector<uint8_t> PELA_PNG_MakeChunk (const char type [4], const std::vector<uint8_t>& data)
{
  // The 12 extra bytes are length, type and CRC, four each. The length field counts the data
  // alone, while the CRC also covers the type: with 5 data bytes the chunk has 17 bytes and its
  // CRC starts at offset 13.
  std::vector<uint8_t> chunk (12 + data.size ());
  _WriteBE32 (chunk.data (), static_cast<uint32_t> (data.size ()));
  std::memcpy (chunk.data () + 4, type, 4);
  if (! data.empty ())
    std::memcpy (chunk.data () + 8, data.data (), data.size ());
  _WriteBE32 (chunk.data () + 8 + data.size (), _ChunkCRC32 (chunk.data () + 4, 4 + data.size ()));
  return chunk;
}

bool _PNG_EmbedICCProfile (std::vector<uint8_t>& file, const std::vector<uint8_t>& profile)
{
  // 33 bytes are the signature (8) plus a whole IHDR chunk (12 + 13), and IHDR's type sits at
  // offset 12, after the signature and the length field.
  if (file.size () < 33 || std::memcmp (file.data (), kPngSignature, 8) != 0 ||
      std::memcmp (file.data () + 12, "IHDR", 4) != 0 || profile.empty ())
    return false;

  std::vector<uint8_t> data (kIccKeyword, kIccKeyword + sizeof (kIccKeyword) - 1);
  // The first zero ends the keyword; the second is the compression method, 0 for deflate.
  data.push_back (0);
  data.push_back (0);
  const std::vector<uint8_t> stream = _ZlibStore (profile.data (), profile.size ());
  data.insert (data.end (), stream.begin (), stream.end ());
  const std::vector<uint8_t> iccp = PELA_PNG_MakeChunk ("iCCP", data);

  std::vector<uint8_t> out (file.begin (), file.begin () + 8);
  size_t pos = 8;
  while (pos + 12 <= file.size ())
  {
    // Held in 64 bits so that a huge length field cannot wrap the sum below where size_t has 32
    // bits.
    const uint64_t length = _ReadBE32 (file.data () + pos);
    if (pos + 12 + length > file.size ())
      return false;
    const uint8_t* type  = file.data () + pos + 4;
    const size_t   whole = 12 + static_cast<size_t> (length);
    if (! IsDroppedPngChunk (type))
      out.insert (out.end (), file.begin () + pos, file.begin () + pos + whole);
    // iCCP has to come before PLTE and IDAT, and directly after IHDR satisfies both.
    if (std::memcmp (type, "IHDR", 4) == 0)
      out.insert (out.end (), iccp.begin (), iccp.end ());
    pos += whole;
  }
  file.swap (out);
  return true;
}

bool _JPEG_EmbedICCProfile (std::vector<uint8_t>& file, const std::vector<uint8_t>& profile)
{
  if (file.size () <= 3 || file [0] != 0xFF || file [1] != 0xD8 || profile.empty ())
    return false;
  // Rounded up, so a 4344-byte profile takes one segment. The count must fit the single byte
  // written into each segment, hence the limit of 255.
  const size_t count = (profile.size () + PELA_JPEG_ICC_CHUNK_BYTES - 1) / PELA_JPEG_ICC_CHUNK_BYTES;
  if (count > PELA_JPEG_ICC_MAX_SEGMENTS)
    return false;

  std::vector<uint8_t> segments;
  for (size_t i = 0; i < count; ++i)
  {
    const size_t start = i * PELA_JPEG_ICC_CHUNK_BYTES;
    const size_t size  = std::min (PELA_JPEG_ICC_CHUNK_BYTES, profile.size () - start);
    // The 16 bytes are the length field itself (2), the identifier (12), the sequence number and
    // the count. A full segment gives 65519 + 16 = 65535, the largest value the field holds; 4344
    // profile bytes give 4360, stored as 11 08.
    const size_t length = size + 16;
    segments.insert (segments.end (), { 0xFF, 0xE2, uint8_t (length >> 8), uint8_t (length) });
    segments.insert (segments.end (), PELA_JPEG_ICC_SEGMENT_ID, PELA_JPEG_ICC_SEGMENT_ID + 12);
    // Sequence numbers start at 1; readers use them with the count to put the profile back
    // together.
    segments.push_back (uint8_t (i + 1));
    segments.push_back (uint8_t (count));
    segments.insert (segments.end (), profile.begin () + start, profile.begin () + start + size);
  }

  std::vector<uint8_t> out = { 0xFF, 0xD8 };
  bool   written = false;
  size_t pos     = 2;
  if (file.size () > 5 && file [2] == 0xFF)
  {
    while (true)
    {
      const uint8_t marker = file [pos + 1];
      // TEM, the restart markers and EOI have no length field, and after SOS comes entropy-coded
      // data, so the segment walk ends here and the rest of the file is copied unparsed.
      if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7) || marker == 0xD9 || marker == 0xDA)
        break;
      if (pos + 4 > file.size ())
        return false;
      const size_t length = (size_t (file [pos + 2]) << 8) | file [pos + 3];
      // The length counts its own two bytes, so less than 2 is malformed.
      if (length <= 1 || pos + 2 + length > file.size ())
        return false;
      const bool is_app01 = marker == 0xE0 || marker == 0xE1;
      const bool old_icc  = marker == 0xE2 && length > 13 && pos + 4 + 12 <= file.size () &&
                            std::memcmp (file.data () + pos + 4, PELA_JPEG_ICC_SEGMENT_ID, 12) == 0;
      // The new segments go before the first segment that is neither APP0 nor APP1, which keeps
      // JFIF and Exif headers at the front. An old ICC segment also triggers this, and is then
      // left out below.
      if (! written && ! is_app01)
      {
        out.insert (out.end (), segments.begin (), segments.end ());
        written = true;
      }
      if (! old_icc)
        out.insert (out.end (), file.begin () + pos, file.begin () + pos + 2 + length);
      pos += 2 + length;
      // The next round reads the marker at pos + 1 without a check of its own, so it relies on
      // this one.
      if (pos + 4 > file.size () || file [pos] != 0xFF)
        break;
    }
  }
  // Reached unwritten when only APP0 and APP1 segments preceded the stop, or when no segment was
  // walked; the profile then lands just before the remaining bytes.
  if (! written)
    out.insert (out.end (), segments.begin (), segments.end ());
  out.insert (out.end (), file.begin () + pos, file.end ());
  file.swap (out);
  return true;
}
