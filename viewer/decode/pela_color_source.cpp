/*
 * Collects what a PNG, JPEG, WebP or Exif block says about its colors into one color_source_s,
 * then answers questions about that record. Each reader checks its container's signature, walks
 * the chunks or segments within the given size, and leaves fields it finds nothing for as they
 * were. ICC bytes from the three containers go through SetICCProfile, which alone stores a
 * profile; Exif blocks from JPEG and WebP go through _ReadExifColor. After reading, CICPDecides
 * ranks the container's cICP values against the ICC profile, and IsPQ and _DescribeColorSource
 * follow that ranking, while ClassifyHDR and _ReportColorSource look at the sources without it.
 */
#include "pela_color_source.h"

#include "output/pela_icc_embed.h"
#include "utility/ov_image/ov_image_frames.h"

#include <webp/demux.h>
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

color_source_s& color_source_s::operator= (color_source_s&& other) noexcept
{
  // Without this test a self-move would reach the clear calls below and wipe the record's own
  // profile.
  if (this != &other)
  {
    container          = other.container;
    fixed_description  = other.fixed_description;
    icc_profile        = std::move (other.icc_profile);
    icc_description    = std::move (other.icc_description);
    // A moved-from vector or string has no promised content, so both are emptied by hand.
    // CICPDecides and IsPQ ask whether icc_profile is empty, and the source must answer yes
    // afterwards. The plain values in other are copied and stay as they are.
    other.icc_profile.clear ();
    other.icc_description.clear ();
    icc_cicp_present   = other.icc_cicp_present;
    icc_cicp_primaries = other.icc_cicp_primaries;
    icc_cicp_transfer  = other.icc_cicp_transfer;
    cicp_present       = other.cicp_present;
    cicp_overrides_icc = other.cicp_overrides_icc;
    cicp_primaries     = other.cicp_primaries;
    cicp_transfer      = other.cicp_transfer;
    cicp_matrix        = other.cicp_matrix;
    cicp_full_range    = other.cicp_full_range;
    srgb_present       = other.srgb_present;
    srgb_intent        = other.srgb_intent;
    gama               = other.gama;
    chrm_present       = other.chrm_present;
    std::copy_n (other.chromaticities, 8, chromaticities);
    std::copy_n (other.sbit, 4, sbit);
    sbit_length        = other.sbit_length;
    exif_color_space   = other.exif_color_space;
    std::copy_n (other.exif_interop, 4, exif_interop);
    exif_orientation   = other.exif_orientation;
  }
  return *this;
}

namespace
{
  constexpr size_t kIccHeaderBytes = 132;   // header (128) and tag count

  bool IsValidProfile (const uint8_t* data, size_t size)
  {
    // The first four bytes hold the profile's own size. Data longer than that passes, data cut
    // short does not. The 132-byte test comes first, so that the reads at 0 and 36 stay inside the
    // buffer.
    return data != nullptr && size >= kIccHeaderBytes && size >= _ReadBE32 (data) &&
           std::memcmp (data + 36, "acsp", 4) == 0;
  }

  struct IccTag
  {
    const uint8_t* data;
    size_t         size;
  };

  // The first tag with this signature whose data lies inside the profile and holds more
  // than 11 bytes, and that passes accept; nullptr data when none.
  template <typename Accept>
  IccTag FindTag (const uint8_t* profile, size_t size, const char* signature, Accept accept)
  {
    // _ICCProfileIsLinear relies on this test, as it hands over its input unchecked; the tag count
    // at 128 may only be read after it.
    if (profile == nullptr || size < kIccHeaderBytes)
      return { nullptr, 0 };
    const uint32_t count = _ReadBE32 (profile + 128);
    // The count comes from the data and can be as high as 0xFFFFFFFF. The 64-bit index keeps i *
    // 12 from wrapping, and the first entry that does not fit ends the walk. Entry 1, for example,
    // starts at 144 and needs a profile of at least 156 bytes.
    for (uint64_t i = 0; i < count; ++i)
    {
      const uint64_t entry = kIccHeaderBytes + i * 12;
      if (entry + 12 > size)
        break;
      const uint8_t* e = profile + entry;
      if (std::memcmp (e, signature, 4) != 0)
        continue;
      const uint64_t offset = _ReadBE32 (e + 4);
      const uint64_t length = _ReadBE32 (e + 8);
      // Both values are 32-bit numbers held in 64 bits, so their sum cannot wrap past the size
      // test. The minimum of 12 bytes lets callers read the type signature, the four bytes after
      // it and one 32-bit word at offset 8 without a check of their own. An entry that fails is
      // passed over and a later one with the same signature may still be taken.
      if (offset >= size || offset + length > size || length <= 11)
        continue;
      const IccTag tag = { profile + offset, static_cast<size_t> (length) };
      if (accept (tag))
        return tag;
    }
    return { nullptr, 0 };
  }

  // Encodes one 16-bit unit in one to three bytes: 0xE9 becomes C3 A9, and 0x20AC becomes E2 82
  // AC. There is no four-byte form, so the caller must keep surrogates out.
  void AppendUtf8 (std::string& out, uint32_t unit)
  {
    if (unit < 0x80)
      out.push_back (char (unit));
    else if (unit < 0x800)
    {
      out.push_back (char (0xC0 | (unit >> 6)));
      out.push_back (char (0x80 | (unit & 0x3F)));
    }
    else
    {
      out.push_back (char (0xE0 | (unit >> 12)));
      out.push_back (char (0x80 | ((unit >> 6) & 0x3F)));
      out.push_back (char (0x80 | (unit & 0x3F)));
    }
  }

  // Reads the two text layouts, "desc" (ASCII) and "mluc" (UTF-16, big-endian), by the type
  // signature in the tag's data. Another type, or a text that does not fit its tag, gives an empty
  // string. The tag must come from FindTag, which guarantees its first 12 bytes.
  std::string TagText (const IccTag& tag)
  {
    std::string text;
    if (std::memcmp (tag.data, "desc", 4) == 0)
    {
      const uint32_t ascii = _ReadBE32 (tag.data + 8);
      // The declared length, the tag's end and a zero byte each stop the copy, so a length that is
      // too large cannot read past the tag.
      for (size_t i = 12; i - 12 < ascii && i < tag.size && tag.data [i] != 0; ++i)
        text.push_back (char (tag.data [i]));
    }
    else if (std::memcmp (tag.data, "mluc", 4) == 0 && tag.size > 27 && _ReadBE32 (tag.data + 8) != 0)
    {
      // Only the first language record is used. Its length and offset are at 20 and 24, which is
      // why the tag must hold 28 bytes, and the offset counts from the start of the tag, not of
      // the profile.
      const uint64_t length = _ReadBE32 (tag.data + 20);
      const uint64_t offset = _ReadBE32 (tag.data + 24);
      if (offset < tag.size && offset + length <= tag.size && length > 1)
      {
        const uint8_t* p = tag.data + offset;
        // Stepping only while two whole bytes remain leaves out the last byte of an odd length.
        for (uint64_t i = 0; i + 2 <= length; i += 2)
        {
          const uint32_t unit = (uint32_t (p [i]) << 8) | p [i + 1];
          if (unit == 0)
            break;
          // Characters above 0xFFFF come as two surrogates, and encoding either on its own would
          // make invalid UTF-8, so such characters are dropped from the text.
          if (unit >= 0xD800 && unit <= 0xDFFF)
            continue;
          AppendUtf8 (text, unit);
        }
      }
    }
    while (! text.empty () && (text.back () == ' ' || text.back () == '\0'))
      text.pop_back ();
    return text;
  }

  bool IsWordChar (char c)
  {
    // isalnum is undefined for negative values other than EOF, and where char is signed the UTF-8
    // bytes of a description are negative; hence the cast.
    return std::isalnum (static_cast<unsigned char> (c)) != 0;
  }

  // Splits the text into runs of letters and digits and compares whole runs, with case. "Rec2020
  // PQ" and "ST2084" match, while "PQR" and "pq" do not.
  bool DescriptionSaysPQ (const std::string& text)
  {
    size_t i = 0;
    while (i < text.size ())
    {
      if (! IsWordChar (text [i]))
      {
        ++i;
        continue;
      }
      size_t end = i;
      while (end < text.size () && IsWordChar (text [end]))
        ++end;
      const std::string word = text.substr (i, end - i);
      if (word == "PQ" || word == "PeQ" || (word.size () >= 4 && word.find ("2084") != std::string::npos))
        return true;
      i = end;
    }
    return false;
  }

  uint16_t ReadU16 (const uint8_t* p, bool little)
  {
    return little ? uint16_t (p [0] | (p [1] << 8)) : uint16_t ((p [0] << 8) | p [1]);
  }

  uint32_t ReadU32 (const uint8_t* p, bool little)
  {
    return little ? uint32_t (p [0]) | (uint32_t (p [1]) << 8) | (uint32_t (p [2]) << 16) | (uint32_t (p [3]) << 24)
                  : _ReadBE32 (p);
  }

  // Calls visit (tag, value field) for each whole entry of the directory at offset;
  // returns the entry count (0 when the directory is not read).
  template <typename Visit>
  uint32_t WalkIfd (const uint8_t* data, size_t size, uint64_t offset, bool little, Visit visit)
  {
    // Offsets below 8 would point into the TIFF header. This also turns away 0, the value
    // _ReadExifColor keeps when no pointer to a directory was found. The test for size < 2 must
    // come before size - 2, which would wrap otherwise.
    if (offset < 8 || size < 2 || offset > size - 2)
      return 0;
    const uint32_t count = ReadU16 (data + offset, little);
    for (uint32_t i = 0; i < count; ++i)
    {
      const uint64_t entry = offset + 2 + uint64_t (i) * 12;
      // A directory that is cut short still yields its whole entries. The return value is the
      // declared count, not the number of visits.
      if (entry + 12 > size)
        break;
      const uint8_t* e = data + entry;
      // The value field is passed as a pointer because its meaning depends on the tag: a 16-bit
      // value sits in its first two bytes in either byte order. Visitors may read four bytes
      // there, no more.
      visit (ReadU16 (e, little), ReadU32 (e + 4, little), e + 8);
    }
    return count;
  }
}

void color_source_s::SetICCProfile (const uint8_t* data, size_t size)
{
  // A refused profile leaves the record untouched, so the PNG reader, which looks for an empty
  // icc_profile, can still take a later iCCP chunk.
  if (! IsValidProfile (data, size))
    return;
  icc_profile.assign (data, data + size);
  icc_description = _ICCProfileDescription (data, size);
  // The entry's signature in the tag table is not enough: the data must carry the type "cicp" too.
  // Primaries and transfer follow the type and four reserved bytes, at 8 and 9, within the 12
  // bytes FindTag guarantees.
  const IccTag cicp = FindTag (data, size, "cicp", [] (const IccTag& tag) {
    return std::memcmp (tag.data, "cicp", 4) == 0;
  });
  if (cicp.data != nullptr)
  {
    icc_cicp_present   = true;
    icc_cicp_primaries = cicp.data [8];
    icc_cicp_transfer  = cicp.data [9];
  }
}

std::string _ICCProfileDescription (const uint8_t* data, size_t size)
{
  if (data == nullptr || size < kIccHeaderBytes)
    return { };
  const IccTag desc = FindTag (data, size, "desc", [] (const IccTag&) { return true; });
  return desc.data != nullptr ? TagText (desc) : std::string ();
}

// Judges the red curve alone and accepts only the plain forms of gamma 1.0. A sampled curve of two
// or more points counts as not linear, even when its points lie on a straight line.
bool _ICCProfileIsLinear (const uint8_t* data, size_t size)
{
  const IccTag trc = FindTag (data, size, "rTRC", [] (const IccTag&) { return true; });
  if (trc.data == nullptr)
    return false;
  if (std::memcmp (trc.data, "curv", 4) == 0)
  {
    const uint32_t count = _ReadBE32 (trc.data + 8);
    if (count == 0)
      return true;
    // A single entry is a gamma in 8.8 fixed point, so bytes 01 00 mean 1.0. The size is tested
    // again because FindTag guarantees 12 bytes and this reads up to byte 13.
    return count == 1 && trc.size >= 14 && trc.data [12] == 0x01 && trc.data [13] == 0x00;
  }
  // Function type 0 is a pure power curve, and its gamma is 16.16 fixed point, so 0x10000 means
  // 1.0. Reading it takes bytes 12 to 15.
  if (std::memcmp (trc.data, "para", 4) == 0 && trc.size > 15)
    return ((trc.data [8] << 8) | trc.data [9]) == 0 && _ReadBE32 (trc.data + 12) == 0x10000;
  return false;
}

// Gives out data only when the stream reaches its proper end within max_output; on any failure out
// is empty. The limit keeps a small input from growing into an enormous buffer.
bool PELA_InflateZlib (const uint8_t* data, size_t size, size_t max_output, std::vector<uint8_t>& out)
{
  out.clear ();
  z_stream z = { };
  if (inflateInit (&z) != Z_OK)
    return false;
  z.next_in  = const_cast<Bytef*> (data);
  z.avail_in = static_cast<uInt> (size);
  std::vector<uint8_t> buffer (16 * 1024);
  int rc = Z_OK;
  while (rc == Z_OK)
  {
    if (out.size () >= max_output)
      break;
    z.next_out  = buffer.data ();
    // Room for one byte more than the limit lets an oversize stream show itself. With max_output
    // 100 the first round can produce 101 bytes, and the size test after the loop then refuses the
    // stream.
    z.avail_out = static_cast<uInt> (std::min (buffer.size (), max_output - out.size () + 1));
    rc = inflate (&z, Z_NO_FLUSH);
    const size_t produced = static_cast<size_t> (z.next_out - buffer.data ());
    out.insert (out.end (), buffer.begin (), buffer.begin () + static_cast<std::ptrdiff_t> (produced));
    if (rc == Z_BUF_ERROR && z.avail_in == 0)
      break;
  }
  inflateEnd (&z);
  // Input that is cut short or damaged never gets to Z_STREAM_END. What was inflated until then is
  // thrown away, so that a caller cannot mistake it for a whole profile.
  if (rc != Z_STREAM_END || out.size () > max_output)
  {
    out.clear ();
    return false;
  }
  return true;
}

void _ReadPNGColorSource (const uint8_t* data, size_t size, color_source_s& record)
{
  static const uint8_t signature [8] = { 0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A };
  if (data == nullptr || size < 8 || std::memcmp (data, signature, 8) != 0)
    return;
  record.container = "PNG";

  size_t pos = 8;
  // Each chunk has 12 bytes around its data: length, type and checksum, four each. The checksum is
  // not verified. A chunk reaching past the end stops the walk, and what was read before it stays
  // in the record.
  while (pos + 12 <= size)
  {
    const uint64_t length = _ReadBE32 (data + pos);
    if (pos + 12 + length > size)
      break;
    const uint8_t* type  = data + pos + 4;
    const uint8_t* chunk = data + pos + 8;
    // PNG requires the color chunks to stand before the image data, so nothing of use follows the
    // first IDAT.
    if (std::memcmp (type, "IDAT", 4) == 0 || std::memcmp (type, "IEND", 4) == 0)
      break;

    if (std::memcmp (type, "iCCP", 4) == 0 && record.icc_profile.empty ())
    {
      // A profile name has at most 79 bytes and a zero, so the zero must be among the first 80.
      // For a name of three bytes the zero is at 3, the compression method at 4 and the zlib
      // stream starts at 5.
      const size_t  scan = static_cast<size_t> (std::min<uint64_t> (length, 80));
      const uint8_t* end = static_cast<const uint8_t*> (std::memchr (chunk, 0, scan));
      if (end != nullptr)
      {
        const size_t method = static_cast<size_t> (end - chunk) + 1;
        // The bound comes first, because the name's zero may be the chunk's last byte. Method 0,
        // deflate, is the only one PNG defines.
        if (method < length && chunk [method] == 0)
        {
          std::vector<uint8_t> profile;
          if (PELA_InflateZlib (chunk + method + 1, static_cast<size_t> (length) - method - 1,
                                PELA_ICCP_MAX_INFLATED, profile))
            record.SetICCProfile (profile.data (), profile.size ());
        }
      }
    }
    else if (std::memcmp (type, "cICP", 4) == 0 && length == 4)
    {
      record.cicp_present       = true;
      // In PNG a cICP chunk outranks an embedded profile; with this flag CICPDecides says yes even
      // when icc_profile is filled.
      record.cicp_overrides_icc = true;
      record.cicp_primaries     = chunk [0];
      record.cicp_transfer      = chunk [1];
      record.cicp_matrix        = chunk [2];
      record.cicp_full_range    = chunk [3];
    }
    else if (std::memcmp (type, "sRGB", 4) == 0 && length == 1)
    {
      record.srgb_present = true;
      record.srgb_intent  = chunk [0];
    }
    else if (std::memcmp (type, "gAMA", 4) == 0 && length == 4)
      record.gama = _ReadBE32 (chunk);
    else if (std::memcmp (type, "sBIT", 4) == 0 && length >= 1 && length <= 4)
    {
      std::copy_n (chunk, length, record.sbit);
      record.sbit_length = static_cast<uint8_t> (length);
    }
    else if (std::memcmp (type, "cHRM", 4) == 0 && length == 32)
    {
      record.chrm_present = true;
      // Values are stored times 100000, so 31270 becomes 0.3127. The order is x and y of white,
      // red, green and blue, which _ReportColorSource relies on.
      for (int i = 0; i < 8; ++i)
        record.chromaticities [i] = static_cast<float> (_ReadBE32 (chunk + 4 * i)) * 0.00001f;
    }
    pos += 12 + static_cast<size_t> (length);
  }
}

void _ReadJPEGColorSource (const uint8_t* data, size_t size, color_source_s& record)
{
  if (data == nullptr || size < 4 || data [0] != 0xFF || data [1] != 0xD8)
    return;
  record.container = "JPEG";
  if (size <= 5)
    return;

  // One slot per profile part, since a JPEG segment is too short for a large profile and the parts
  // may come in any order.
  std::vector<std::vector<uint8_t>> chunks;
  bool   taken    = false;
  size_t pos      = 2;
  size_t segments = 0;
  // The limit counts every pass, including those for fill bytes and markers without a length, so
  // the work is bounded for any input.
  while (pos + 4 <= size && segments++ < PELA_JPEG_MAX_SEGMENTS)
  {
    if (data [pos] != 0xFF)
      break;
    const uint8_t marker = data [pos + 1];
    // A marker may be preceded by any number of 0xFF fill bytes. Moving on by one makes the second
    // 0xFF the possible start of the marker.
    if (marker == 0xFF)
    {
      pos += 1;
      continue;
    }
    pos += 2;
    // TEM and the restart markers stand alone; reading a length after them would take the next
    // marker for one.
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7))
      continue;
    // After the end of the image or the start of a scan there are no more header segments to walk.
    if (marker == 0xD9 || marker == 0xDA)
      break;
    // The length counts its own two bytes but not the marker, so anything below 2 is malformed.
    // The payload is length - 2 bytes long.
    const size_t length = (size_t (data [pos]) << 8) | data [pos + 1];
    if (length < 2 || pos + length > size)
      break;
    const uint8_t* payload = data + pos + 2;
    if (marker == 0xE1 && length > 8 && std::memcmp (payload, "Exif\0\0", 6) == 0)
      _ReadExifColor (payload + 6, length - 8, record);
    else if (marker == 0xE2 && length > 16 && std::memcmp (payload, PELA_JPEG_ICC_SEGMENT_ID, 12) == 0)
    {
      // Byte 12 is the part's number, counted from 1, and byte 13 the number of parts. The first
      // acceptable segment fixes the total, and segments that name another are ignored. Part 2 of
      // 3 goes to chunks [1]; a repeated number replaces the earlier part.
      const size_t s = payload [12];
      const size_t n = payload [13];
      if (s >= 1 && n >= s && (! taken || n == chunks.size ()))
      {
        taken = true;
        chunks.resize (n);
        chunks [s - 1].assign (payload + 14, payload + length - 2);
      }
    }
    pos += length;
  }

  if (! taken)
    return;
  std::vector<uint8_t> profile;
  for (const std::vector<uint8_t>& chunk : chunks)
  {
    // A slot still empty means a part never came. A profile with a hole is of no use, so none is
    // set, while Exif values already read stay.
    if (chunk.empty ())
      return;
    profile.insert (profile.end (), chunk.begin (), chunk.end ());
  }
  record.SetICCProfile (profile.data (), profile.size ());
}

void _ReadWebPColorSource (const uint8_t* data, size_t size, color_source_s& record)
{
  if (data == nullptr || size < 12 || std::memcmp (data, "RIFF", 4) != 0 || std::memcmp (data + 8, "WEBP", 4) != 0)
    return;
  record.container = "WebP";

  WebPData webp = { data, size };
  WebPDemuxState state = WEBP_DEMUX_PARSE_ERROR;
  // The partial demuxer also accepts a file that has not arrived whole, so chunks near its start
  // can be read early.
  WebPDemuxer* demux = WebPDemuxPartial (&webp, &state);
  if (demux == nullptr)
    return;
  const uint32_t flags = WebPDemuxGetI (demux, WEBP_FF_FORMAT_FLAGS);
  WebPChunkIterator it;
  if ((flags & ICCP_FLAG) != 0 && WebPDemuxGetChunk (demux, "ICCP", 1, &it))
  {
    // The iterator's bytes must be used before it is released; SetICCProfile makes its own copy of
    // them.
    record.SetICCProfile (it.chunk.bytes, it.chunk.size);
    WebPDemuxReleaseChunkIterator (&it);
  }
  if ((flags & EXIF_FLAG) != 0 && WebPDemuxGetChunk (demux, "EXIF", 1, &it))
  {
    _ReadExifColor (it.chunk.bytes, it.chunk.size, record);
    WebPDemuxReleaseChunkIterator (&it);
  }
  WebPDemuxDelete (demux);
}

void _ReadExifColor (const uint8_t* data, uint64_t size64, color_source_s& record)
{
  if (data == nullptr)
    return;
  size_t size = static_cast<size_t> (size64);
  // Offsets in Exif count from the TIFF header, so the identifier has to go first. The JPEG reader
  // has already cut it off, while a WebP chunk is passed on as it stands.
  if (size > 5 && std::memcmp (data, "Exif\0\0", 6) == 0)
  {
    data += 6;
    size -= 6;
  }
  if (size < 8)
    return;
  bool little;
  if (data [0] == 'I' && data [1] == 'I')
    little = true;
  else if (data [0] == 'M' && data [1] == 'M')
    little = false;
  else
    return;
  if (ReadU16 (data + 2, little) != 42)
    return;

  // The three walks depend on their order: the first directory gives the Exif directory's offset,
  // and that one gives the interoperability directory's. A pointer that was not found stays 0, and
  // WalkIfd then visits nothing.
  uint64_t exif_ifd = 0, interop_ifd = 0;
  WalkIfd (data, size, ReadU32 (data + 4, little), little, [&] (uint16_t tag, uint32_t, const uint8_t* value) {
    if (tag == 0x8769)
      exif_ifd = ReadU32 (value, little);
    else if (tag == 0x0112)
    {
      const uint16_t orientation = ReadU16 (value, little);
      // Only 1 to 8 are defined orientations; 0 stands for anything else.
      record.exif_orientation = (orientation >= 1 && orientation <= 8) ? orientation : 0;
    }
  });
  WalkIfd (data, size, exif_ifd, little, [&] (uint16_t tag, uint32_t, const uint8_t* value) {
    if (tag == 0xA001)
      record.exif_color_space = ReadU16 (value, little);
    else if (tag == 0xA005)
      interop_ifd = ReadU32 (value, little);
  });
  WalkIfd (data, size, interop_ifd, little, [&] (uint16_t tag, uint32_t count, const uint8_t* value) {
    // Up to four bytes are stored in the entry itself; a longer text would leave an offset here,
    // which must not be read as characters.
    if (tag == 0x0001 && count <= 4)
    {
      for (int i = 0; i < 3; ++i)
        record.exif_interop [i] = (value [i] >= 32 && value [i] <= 126) ? char (value [i]) : '\0';
      record.exif_interop [3] = '\0';
    }
  });
}

bool color_source_s::CICPDecides (void) const
{
  return cicp_present && (cicp_overrides_icc || icc_profile.empty ());
}

// The first source present decides alone: cICP if it ranks first, then the profile's cicp tag,
// then the words of its description. A deciding cICP of 9/18 gives false even if the profile's
// description says PQ. Both primaries 9 and transfer 16 are required.
bool color_source_s::IsPQ (void) const
{
  if (CICPDecides ())
    return cicp_primaries == 9 && cicp_transfer == 16;
  if (! icc_profile.empty ())
  {
    if (icc_cicp_present)
      return icc_cicp_primaries == 9 && icc_cicp_transfer == 16;
    return DescriptionSaysPQ (icc_description);
  }
  return false;
}

// Wider than IsPQ: transfer 16 (PQ) or 18 (HLG) in either source is enough, whatever the primaries
// and whichever source ranks first. A peak of exactly 255 is not yet HDR. The second result is
// false whenever the first is true.
std::pair<bool, bool> color_source_s::ClassifyHDR (float peak, bool second_flag, bool force) const
{
  const bool hdr = (cicp_present && (cicp_transfer == 16 || cicp_transfer == 18)) ||
                   (icc_cicp_present && (icc_cicp_transfer == 16 || icc_cicp_transfer == 18)) ||
                   peak > 255.0f || force;
  return { hdr, hdr ? false : second_flag };
}

PELA_LuminanceWeights_s _LuminanceWeightsForPrimaries (uint8_t primaries)
{
  if (primaries == 1)
    return { 0.2126f, 0.7152f, 0.0722f };
  if (primaries == 12)
    return { 0.2290f, 0.6917f, 0.0793f };
  // All other codes, 2 (unspecified) among them, get the Rec. 2020 weights. Each set adds up to 1,
  // so white keeps a luminance of 1.
  return { 0.2627f, 0.6780f, 0.0593f };
}

const char* _CICPPrimariesName (uint8_t code)
{
  switch (code)
  {
    case 1:  return "Rec. 709";
    case 2:  return "Unspecified";
    case 4:  return "Rec. 470 M";
    case 5:  return "Rec. 601 (625)";
    case 6:  return "Rec. 601 (525)";
    case 7:  return "SMPTE 240M";
    case 8:  return "Generic film";
    case 9:  return "Rec. 2020";
    case 10: return "CIE XYZ";
    case 11: return "DCI-P3";
    case 12: return "Display P3";
    case 22: return "EBU 3213";
    default: return "Unknown";
  }
}

const char* _CICPTransferName (uint8_t code)
{
  switch (code)
  {
    case 1:  return "Rec. 709";
    case 2:  return "Unspecified";
    case 4:  return "Gamma 2.2";
    case 5:  return "Gamma 2.8";
    case 6:  return "Rec. 601";
    case 7:  return "SMPTE 240M";
    case 8:  return "Linear";
    case 13: return "sRGB";
    // Codes 14 and 15 are the 10-bit and 12-bit forms of the same curve, so they share a name.
    case 14:
    case 15: return "Rec. 2020";
    case 16: return "PQ";
    case 17: return "SMPTE 428";
    case 18: return "HLG";
    default: return "Unknown";
  }
}

// Names a single source, the first that applies, so the order of the tests is the ranking. A cICP
// that does not decide is left out here but appears in _ReportColorSource.
std::string _DescribeColorSource (const color_source_s& record)
{
  if (record.CICPDecides ())
    return std::string ("cICP: ") + _CICPPrimariesName (record.cicp_primaries) + ", " +
           _CICPTransferName (record.cicp_transfer);
  if (! record.icc_profile.empty ())
  {
    std::string text = "ICC: " + (record.icc_description.empty () ? std::string ("Unnamed profile") : record.icc_description);
    if (record.icc_cicp_present)
      text += std::string (" (") + _CICPPrimariesName (record.icc_cicp_primaries) + ", " +
              _CICPTransferName (record.icc_cicp_transfer) + ")";
    return text;
  }
  if (record.srgb_present)
    return "sRGB (PNG sRGB chunk)";
  // Zero means no usable gAMA value, and the test also guards the division. The chunk stores the
  // inverse gamma times 100000: 45455 gives 2.20.
  if (record.gama != 0)
  {
    char line [64];
    std::snprintf (line, sizeof (line), "Gamma %.2f (PNG gAMA%s)", 100000.0 / record.gama,
                   record.chrm_present ? ", cHRM" : "");
    return line;
  }
  if (record.chrm_present)
    return "Primaries only (PNG cHRM)";
  switch (record.exif_color_space)
  {
    // Zero, meaning no color space was read, goes on to the fixed description below.
    case 0:      break;
    case 1:      return "sRGB (Exif)";
    case 2:      return "Adobe RGB (Exif)";
    // 0xFFFF says only that the space is not sRGB; the interoperability index "R03" is what marks
    // Adobe RGB.
    case 0xFFFF: return std::strcmp (record.exif_interop, "R03") == 0 ? "Adobe RGB (Exif, R03)" : "Uncalibrated (Exif)";
    default:     return "Unknown (Exif " + std::to_string (record.exif_color_space) + ")";
  }
  if (record.fixed_description != nullptr)
    return record.fixed_description;
  return "Not specified";
}

// Lists everything the record holds, one line per source, without choosing between them, so
// contradictions in a file can be seen.
std::string _ReportColorSource (const color_source_s& record)
{
  std::string report;
  char line [160];
  if (! record.icc_profile.empty ())
  {
    std::snprintf (line, sizeof (line), "ICC profile: %s (%zu bytes)\n",
                   record.icc_description.empty () ? "unnamed" : record.icc_description.c_str (),
                   record.icc_profile.size ());
    report += line;
    if (record.icc_cicp_present)
    {
      std::snprintf (line, sizeof (line), "ICC cicp tag: %s, %s\n", _CICPPrimariesName (record.icc_cicp_primaries),
                     _CICPTransferName (record.icc_cicp_transfer));
      report += line;
    }
  }
  if (record.cicp_present)
  {
    std::snprintf (line, sizeof (line), "cICP: %s, %s (%u/%u/%u, %s range)\n", _CICPPrimariesName (record.cicp_primaries),
                   _CICPTransferName (record.cicp_transfer), unsigned (record.cicp_primaries),
                   unsigned (record.cicp_transfer), unsigned (record.cicp_matrix),
                   record.cicp_full_range ? "full" : "limited");
    report += line;
  }
  if (record.srgb_present)
  {
    std::snprintf (line, sizeof (line), "sRGB chunk: rendering intent %u\n", unsigned (record.srgb_intent));
    report += line;
  }
  if (record.gama != 0)
  {
    std::snprintf (line, sizeof (line), "gAMA: %u (gamma %.2f)\n", unsigned (record.gama), 100000.0 / record.gama);
    report += line;
  }
  if (record.chrm_present)
  {
    const float* c = record.chromaticities;
    std::snprintf (line, sizeof (line), "cHRM: white %.4f, %.4f; red %.4f, %.4f; green %.4f, %.4f; blue %.4f, %.4f\n",
                   c [0], c [1], c [2], c [3], c [4], c [5], c [6], c [7]);
    report += line;
  }
  if (record.exif_color_space != 0 || record.exif_interop [0] != '\0')
  {
    std::snprintf (line, sizeof (line), "Exif: ColorSpace %u, InteroperabilityIndex %s\n",
                   unsigned (record.exif_color_space), record.exif_interop [0] != '\0' ? record.exif_interop : "none");
    report += line;
  }
  if (record.fixed_description != nullptr)
  {
    std::snprintf (line, sizeof (line), "%s\n", record.fixed_description);
    report += line;
  }
  // This has to come before the container line is added, as the report would never be empty after
  // it.
  if (report.empty ())
    report = "The file says nothing about its colors\n";
  if (record.container != nullptr)
    report += std::string ("Read from: ") + record.container + "\n";
  return report;
}
