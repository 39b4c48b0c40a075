// The Photoshop composite reader (see pela_psd.h).
//
// Index:
//   psd_reader_s ......... bounded big-endian reads
//   sections ............. header checks, colour mode data, resources, layer section
//   rows ................. raw and PackBits channel rows, one image row at a time
//   pixels ............... profile conversion (CMYK, Lab) and the direct conversion
//   PELA_PSD_Decode ...... the checks in order, then rows into pixels
#include "pela_psd.h"

#include "pela_scrgb.h"

#include "utility/ov_image/ov_image_half.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <stdexcept>
#include <vector>

// ---- psd_reader_s ------------------------------------------------------------------------

void psd_reader_s::Skip (uint64_t n)
{
  // Comparing with what is left, instead of adding n to pos, cannot overflow for a huge 64-bit
  // length. A skip too far stops at the end and clears ok.
  if (n > Left ())
  {
    pos = size;
    ok  = false;
    return;
  }
  pos += size_t (n);
}

uint8_t psd_reader_s::ReadU8 (void)
{
  // A read past the end yields 0 and clears ok. The wider reads are built on this one, so they
  // need no bounds checks of their own, but their value means nothing once ok is false.
  if (Left () < 1)
  {
    ok = false;
    return 0;
  }
  return data [pos++];
}

uint16_t psd_reader_s::ReadU16 (void)
{
  // The high byte is read in its own statement because the order of two reads inside one
  // expression is not fixed. Bytes 04 0F give 4 * 256 + 15 = 1039.
  const uint16_t hi = ReadU8 ();
  return uint16_t ((hi << 8) | ReadU8 ());
}

uint32_t psd_reader_s::ReadU32 (void)
{
  const uint32_t hi = ReadU16 ();
  return (hi << 16) | ReadU16 ();
}

uint64_t psd_reader_s::ReadU64 (void)
{
  const uint64_t hi = ReadU32 ();
  return (hi << 32) | ReadU32 ();
}

namespace
{
  enum : uint16_t
  {
    // These are the mode numbers as stored in the header. The gaps, 5 and 6, are refused by
    // PELA_PSD_Decode.
    kModeBitmap = 0, kModeGrayscale = 1, kModeIndexed = 2, kModeRGB = 3, kModeCMYK = 4,
    kModeMultichannel = 7, kModeDuotone = 8, kModeLab = 9
  };
  enum : uint16_t
  {
    kResICCProfile = 1039, kResTransparencyIndex = 1047, kResAlphaIdentifiers = 1053, kResVersionInfo = 1057
  };

  constexpr const char* kNoComposite =
    "it has no composite image (saved without Maximize Compatibility): only its layers, which PELA does not combine";

  struct span_s
  {
    // A view into the caller's file bytes, not a copy, so it is valid only while that buffer is.
    // present tells an empty entry from an absent one.
    const uint8_t* data = nullptr;
    size_t         size = 0;
    bool           present = false;
  };

  // What the sections before the image data say.
  struct document_s
  {
    bool     large    = false;
    uint32_t channels = 0, width = 0, height = 0;
    uint16_t depth    = 0, mode = 0;
    span_s   palette, icc, transparencyIndex, alphaIds, versionInfo;
    // Set when the layer section marks the composite as having transparency. It decides about
    // alpha only if the document has no alpha identifiers.
    bool     layerTransparency = false;
    size_t   imageData = 0;
  };

  // The end of a section of length bytes that starts at the reader's position, clamped to
  // the data.
  size_t _SectionEnd (const psd_reader_s& r, uint64_t length)
  {
    // A length beyond the data gives the end of the data, so a truncated section is read as far as
    // it goes instead of being refused.
    return length > r.Left () ? r.size : r.pos + size_t (length);
  }

  void _ReadResources (psd_reader_s& r, document_s& doc)
  {
    // The reader is passed by reference, so _SectionEnd sees the position after the length field
    // has been read.
    const size_t end = _SectionEnd (r, r.ReadU32 ());
    // Twelve bytes is the smallest block: signature 4, id 2, an empty name padded to 2, and size
    // 4.
    while (r.ok && r.pos < end && end - r.pos >= 12)
    {
      r.Skip (4);                                // signature, not checked
      const uint16_t id = r.ReadU16 ();
      const uint8_t  nameLength = r.ReadU8 ();
      // One is taken off because the length byte has already been read. A name of 3 skips 3 bytes,
      // a name of 4 skips 5, and an empty name skips its one padding byte.
      r.Skip ((size_t (nameLength) + 1 + 1) / 2 * 2 - 1);  // the name and its length byte take an even count
      // The skip is bounded by the file, not by this section, so pos may now lie past end. That is
      // tested first, because end - r.pos would wrap around.
      if (! r.ok || r.pos > end || end - r.pos < 4)
        break;
      const uint32_t dataSize = r.ReadU32 ();
      span_s found;
      found.data    = r.data + r.pos;
      // The size is cut to the section, so a block that claims too much is still recorded but
      // never reaches beyond it. If an id occurs twice, the later block replaces the earlier.
      found.size    = std::min<size_t> (dataSize, end - r.pos);
      found.present = true;
      switch (id)
      {
        case kResICCProfile:        doc.icc               = found; break;
        case kResTransparencyIndex: doc.transparencyIndex = found; break;
        case kResAlphaIdentifiers:  doc.alphaIds          = found; break;
        case kResVersionInfo:       doc.versionInfo       = found; break;
        default: break;
      }
      // Block data is padded to an even count, 5 bytes taking 6. The sum is 64-bit because the
      // largest 32-bit size plus one would wrap to 0.
      const uint64_t padded = (uint64_t (dataSize) + 1) / 2 * 2;
      if (padded > end - r.pos)
        break;
      r.pos += size_t (padded);
    }
    // However the walk ended, the reader continues at the section's declared end with ok restored.
    // A damaged resource costs its own data, not the document.
    r.pos = end;
    r.ok  = true;
  }

  bool _HasLongLengthInPSB (const char key [4])
  {
    // In a large document these keys are followed by an 8-byte length instead of a 4-byte one.
    // Misreading one would put every later block at the wrong place.
    static const char* const kKeys [] = { "LMsk", "Lr16", "Lr32", "Layr", "Mt16", "Mt32", "Mtrn", "Alph", "FMsk", "lnk2",
                                          "FEid", "FXid", "PxSD" };
    for (const char* k : kKeys)
      if (std::memcmp (k, key, 4) == 0)
        return true;
    return false;
  }

  void _ReadLayerSection (psd_reader_s& r, document_s& doc)
  {
    const uint64_t length = r.ReadLength (doc.large);
    // The walk below only looks for signs of transparency; the position of the image data depends
    // on this end alone.
    const size_t   end    = _SectionEnd (r, length);
    if (length != 0 && r.ok && end - r.pos >= (doc.large ? 8u : 4u))
    {
      const uint64_t infoLength = r.ReadLength (doc.large);
      const size_t   infoStart  = r.pos;
      // The layer count is signed, and a negative one marks the first extra channel as the
      // composite's transparency. FF FE reads as -2, so the flag is set.
      if (infoLength >= 2 && end - r.pos >= 2 && int16_t (r.ReadU16 ()) < 0)
        doc.layerTransparency = true;
      // The jump is measured from the start of the layer info, so it does not matter that only the
      // count was read from it.
      r.pos = infoLength > end - infoStart ? end : infoStart + size_t (infoLength);
      if (end - r.pos >= 4)
      {
        const uint32_t maskLength = r.ReadU32 ();
        r.pos = maskLength > end - r.pos ? end : r.pos + maskLength;
      }
      // A tagged block needs at least 12 bytes: signature 4, key 4 and a short length 4. Anything
      // without a known signature ends the walk.
      while (end - r.pos >= 12)
      {
        const uint8_t* at = r.data + r.pos;
        if (std::memcmp (at, "8BIM", 4) != 0 && std::memcmp (at, "8B64", 4) != 0)
          break;
        char key [4];
        std::memcpy (key, at + 4, 4);
        r.pos += 8;
        const bool     wide       = doc.large && _HasLongLengthInPSB (key);
        // The loop condition leaves only 4 bytes certain after the key, so an 8-byte length needs
        // its own check.
        if (wide && end - r.pos < 8)
          break;
        const uint64_t dataLength = r.ReadLength (wide);
        const size_t   left       = end - r.pos;
        // The Mt blocks mark transparency just by being there. Lr16 and Lr32 begin with a layer
        // count whose sign is read as above; it is peeked at without moving the reader.
        if (std::memcmp (key, "Mt16", 4) == 0 || std::memcmp (key, "Mt32", 4) == 0 || std::memcmp (key, "Mtrn", 4) == 0)
          doc.layerTransparency = true;
        else if ((std::memcmp (key, "Lr16", 4) == 0 || std::memcmp (key, "Lr32", 4) == 0) && dataLength >= 2 && left >= 2 &&
                 int16_t ((r.data [r.pos] << 8) | r.data [r.pos + 1]) < 0)
          doc.layerTransparency = true;
        // Data is padded to a multiple of 4, so 5 bytes take 8. For a length near the 64-bit limit
        // the sum wraps, which is why the next test checks dataLength as well as padded.
        const uint64_t padded = (dataLength + 3) / 4 * 4;
        if (dataLength > UINT64_MAX - 3 || padded > left)
        {
          r.pos = end;
          break;
        }
        r.pos += size_t (padded);
      }
    }
    // Taken from the section's declared length, not from where the walk stopped, so an unknown or
    // damaged block does not move the image data.
    doc.imageData = end;
    r.pos = end;
    r.ok  = true;
  }

  // ---- Planes ------------------------------------------------------------------------

  // One PackBits row of in into out (rowBytes long, zero-filled); false when a run
  // overruns the compressed row or the row.
  bool _UnpackRow (const uint8_t* in, size_t length, uint8_t* out, size_t rowBytes)
  {
    size_t i = 0, o = 0;
    while (i < length)
    {
      // The control byte is signed: 0 to 127 copies the next n + 1 bytes, -1 to -127 repeats the
      // next byte 1 - n times, and -128 does nothing. FE 07 is n = -2 and writes 07 three times.
      const int n = int8_t (in [i++]);
      if (n >= 0)
      {
        const size_t count = size_t (n) + 1;
        // Both limits are compared with the room left, so no sum can pass the end of either buffer
        // before it is checked.
        if (count > length - i || count > rowBytes - o)
          return false;
        std::memcpy (out + o, in + i, count);
        i += count;
        o += count;
      }
      else if (n != -128)
      {
        const size_t count = size_t (1 - n);
        if (i >= length || count > rowBytes - o)
          return false;
        std::memset (out + o, in [i++], count);
        o += count;
      }
    }
    // A row that unpacks to fewer bytes than rowBytes is accepted; the rest keeps the zeros that
    // Read put there.
    return true;
  }

  // The composite's channel rows, read one image row at a time: raw rows are read where
  // they lie, PackBits rows are unpacked into a buffer of one row per channel.  Nothing of
  // the image's size is allocated before its rows are read, so a document whose rows are
  // empty or missing costs only the output image.
  struct rows_s
  {
    const uint8_t*        data = nullptr;
    size_t                size = 0;
    bool                  large = false;
    uint16_t              compression = 0;
    size_t                rowBytes = 0;
    uint32_t              height = 0;
    size_t                raw = 0;            // raw: the first plane's offset
    const uint8_t*        table = nullptr;    // PackBits: the row length table
    std::vector<size_t>   first, next;        // PackBits: each channel's first and next compressed row
    std::vector<uint8_t>  unpacked;           // PackBits: one row per channel
    std::vector<const uint8_t*> row;          // the current row of each channel

    uint32_t RowLength (uint64_t index) const
    {
      // The index is channel * height + row. It is not checked here: _StartRows has already made
      // sure that the table lies wholly inside the data.
      const uint8_t* t = table + size_t (index * (large ? 4 : 2));
      return large ? (uint32_t (t [0]) << 24 | uint32_t (t [1]) << 16 | uint32_t (t [2]) << 8 | t [3])
                   : uint32_t ((t [0] << 8) | t [1]);
    }

    // Back to row 0, for a second conversion.
    void Rewind (void) { next = first; }

    // Row y of every channel into row []; false with reason for a damaged row.
    bool Read (uint32_t y, const char*& reason)
    {
      // Only the channels the conversion uses are read, which can be fewer than the document has.
      const size_t count = row.size ();
      if (compression == 0)
      {
        // Planes lie one after another, so any row can be reached directly. With height 10 and
        // rows of 100 bytes, row 2 of channel 1 starts 1200 bytes after raw.
        for (size_t k = 0; k < count; ++k)
          row [k] = data + raw + size_t ((uint64_t (k) * height + y) * rowBytes);
        return true;
      }
      for (size_t k = 0; k < count; ++k)
      {
        const uint32_t length = RowLength (uint64_t (k) * height + y);
        uint8_t*       out    = unpacked.data () + k * rowBytes;
        std::memset (out, 0, rowBytes);
        // Testing next first keeps size - next from wrapping. Compressed rows have no direct
        // address, so Read must be called with y rising from 0, and again from 0 only after
        // Rewind.
        if (next [k] > size || length > size - next [k] || ! _UnpackRow (data + next [k], length, out, rowBytes))
        {
          reason = "malformed RLE data";
          return false;
        }
        // The step is the length from the table, not the bytes the unpacker used, so each row
        // starts where the table says.
        next [k] += length;
        row [k] = out;
      }
      return true;
    }
  };

  // Checks that the planes' data is there (raw) or that the row table is (PackBits), and
  // sets up the row reader for count channels.
  bool _StartRows (const uint8_t* data, size_t size, const document_s& doc, size_t at, uint16_t compression,
                   uint32_t count, size_t rowBytes, rows_s& rows, const char*& reason)
  {
    const uint64_t planeBytes = uint64_t (rowBytes) * doc.height;
    rows.data        = data;
    rows.size        = size;
    rows.large       = doc.large;
    rows.compression = compression;
    rows.rowBytes    = rowBytes;
    rows.height      = doc.height;
    if (compression == 0)
    {
      const uint64_t left = size - at;
      // Dividing what is left avoids a product that could overflow. Three planes of 1000 bytes
      // with 2999 left give 2999 / 1000 = 2, so the image is truncated.
      if (planeBytes != 0 && uint64_t (count) > left / planeBytes)
      {
        reason = "truncated image data";
        return false;
      }
      rows.raw = at;
    }
    const uint64_t entry = doc.large ? 4 : 2;
    // The table has an entry for every channel of the document, including unused ones, and the
    // compressed rows start after all of it. Four channels of 100 rows with 2-byte entries take
    // 800 bytes.
    const uint64_t tableRows = uint64_t (doc.channels) * doc.height;
    if (compression == 1 && tableRows * entry > size - at)
    {
      reason = "truncated RLE table";
      return false;
    }
    try
    {
      rows.row.assign (count, nullptr);
      if (compression == 1)
      {
        rows.table = data + at;
        rows.unpacked.assign (size_t (count) * rowBytes, 0);
        // Channel k's compressed rows follow those of every channel before it.
        rows.first.assign (count, 0);
        uint64_t offset = at + tableRows * entry;
        for (uint32_t k = 0; k < count; ++k)
        {
          // One past the end is chosen because Read tests next > size, which then fails even for a
          // row of length 0. The cap also keeps the 64-bit offset within size_t.
          rows.first [k] = size_t (std::min<uint64_t> (offset, uint64_t (size) + 1));   // past the end: a damaged row
          for (uint32_t y = 0; y < doc.height; ++y)
            offset += rows.RowLength (uint64_t (k) * doc.height + y);
        }
        // first is kept unchanged so that Rewind can restore it after Read has advanced next.
        rows.next = rows.first;
      }
    }
    catch (const std::exception&)   // bad_alloc, or length_error past a 32-bit address space
    {
      reason = "out of memory";
      return false;
    }
    return true;
  }

  // ---- Pixels --------------------------------------------------------------------------

  // Sample x of a channel's row as a value from 0 to 1 (depth 32: the float as stored).
  float _Sample (const uint8_t* row, uint16_t depth, size_t x)
  {
    switch (depth)
    {
      // The leftmost pixel is the highest bit: x = 10 is in byte 1, shifted down by 7 - 2 = 5.
      case 1:  return float ((row [x >> 3] >> (7 - (x & 7))) & 1);
      case 8:  return float (row [x]) / 255.0f;
      case 16: return float ((row [2 * x] << 8) | row [2 * x + 1]) / 65535.0f;
      default:
      {
        const uint32_t bits = uint32_t (row [4 * x]) << 24 | uint32_t (row [4 * x + 1]) << 16 |
                              uint32_t (row [4 * x + 2]) << 8 | row [4 * x + 3];
        float f;
        std::memcpy (&f, &bits, 4);
        // Infinities and NaN become 0, so they cannot reach the output or the above-one test.
        return std::isfinite (f) ? f : 0.0f;
      }
    }
  }

  uint16_t _Sample16 (const uint8_t* row, uint16_t depth, size_t x)
  {
    // Multiplying by 257 spreads 8 bits over the whole 16-bit range: 255 becomes 65535 and 128
    // becomes 32896. Only depths 8 and 16 get here, since the other depths are refused for CMYK
    // and Lab.
    return depth == 16 ? uint16_t ((row [2 * x] << 8) | row [2 * x + 1]) : uint16_t (row [x] * 257);
  }

  // CMYK through the document's profile, or Lab, into half floats; false leaves pixels
  // released.
  bool _ConvertThroughProfile (cmsHPROFILE profile, bool lab, const document_s& doc, rows_s& rows, bool alpha,
                               DirectX::ScratchImage& pixels, const char*& reason)
  {
    const size_t colours = lab ? 3 : 4;
    // One extra 16-bit slot per pixel holds alpha, which makes 8 bytes for Lab and 10 for CMYK.
    const size_t stride  = (colours + 1) * 2;
    std::vector<uint8_t> interleaved;
    try
    {
      const uint64_t bytes = uint64_t (doc.width) * doc.height * stride;
      // The round trip through size_t finds a byte count that a 32-bit address space cannot hold.
      // Returning false with reason unset lets the caller fall back to the direct conversion for
      // CMYK; a set reason ends the decode.
      if (uint64_t (size_t (bytes)) != bytes)
        return false;
      interleaved.resize (size_t (bytes));
    }
    catch (const std::exception&)
    {
      return false;
    }
    for (uint32_t y = 0; y < doc.height; ++y)
    {
      if (! rows.Read (y, reason))
        return false;
      for (size_t x = 0; x < doc.width; ++x)
      {
        uint16_t* out = reinterpret_cast<uint16_t*> (interleaved.data () + (size_t (y) * doc.width + x) * stride);
        for (size_t c = 0; c < colours; ++c)
        {
          const uint16_t v = _Sample16 (rows.row [c], doc.depth, x);
          out [c] = lab ? v : uint16_t (65535 - v);   // the document stores 0 for full ink
        }
        out [colours] = alpha ? _Sample16 (rows.row [colours], doc.depth, x) : uint16_t (65535);
      }
    }
    if (FAILED (pixels.Initialize2D (DXGI_FORMAT_R16G16B16A16_FLOAT, doc.width, doc.height, 1, 1)))
      return false;
    // This must describe the interleaved buffer exactly: 16-bit colour samples, then one extra
    // channel. A change to stride or to the sample order above has to be made here too.
    const cmsUInt32Number layout = lab ? (COLORSPACE_SH (PT_Lab) | CHANNELS_SH (3) | BYTES_SH (2) | EXTRA_SH (1))
                                       : (COLORSPACE_SH (PT_CMYK) | CHANNELS_SH (4) | BYTES_SH (2) | EXTRA_SH (1));
    const DirectX::Image& dst = *pixels.GetImage (0, 0, 0);
    if (! _ConvertToScRGB (profile, layout, interleaved.data (), size_t (doc.width) * stride, dst.pixels, dst.rowPitch,
                           doc.width, doc.height, TYPE_RGBA_HALF_FLT))
    {
      pixels.Release ();
      return false;
    }
    return true;
  }

  // Every other case: samples to RGBA as the mode says.
  bool _ConvertDirect (const document_s& doc, rows_s& rows, bool alpha, bool& anyAboveOne, DirectX::ScratchImage& pixels,
                       const char*& reason)
  {
    const DXGI_FORMAT format = doc.depth == 32 ? DXGI_FORMAT_R32G32B32A32_FLOAT
                             : doc.depth == 16 ? DXGI_FORMAT_R16G16B16A16_UNORM : DXGI_FORMAT_R8G8B8A8_UNORM;
    if (FAILED (pixels.Initialize2D (format, doc.width, doc.height, 1, 1)))
    {
      reason = "out of memory";
      return false;
    }
    const DirectX::Image& dst = *pixels.GetImage (0, 0, 0);
    const size_t channels = rows.row.size ();
    const size_t needed   = channels - (alpha ? 1 : 0);
    // No palette index is negative, so -1 means that no entry is transparent.
    int transparent = -1;
    if (doc.mode == kModeIndexed && doc.transparencyIndex.present && doc.transparencyIndex.size >= 2)
      transparent = (doc.transparencyIndex.data [0] << 8) | doc.transparencyIndex.data [1];
    anyAboveOne = false;

    for (uint32_t y = 0; y < doc.height; ++y)
    {
      if (! rows.Read (y, reason))
        return false;
      uint8_t* row = dst.pixels + size_t (y) * dst.rowPitch;
      for (size_t x = 0; x < doc.width; ++x)
      {
        float c [4] = { 0.0f, 0.0f, 0.0f, 1.0f };
        // A channel the document lacks reads as 1, which is white, or no ink for CMYK.
        auto s = [&] (size_t k) { return k < channels ? _Sample (rows.row [k], doc.depth, x) : 1.0f; };
        switch (doc.mode)
        {
          case kModeBitmap:
            // A set bit in a 1-bit bitmap is black, so the sample is inverted; at the other depths
            // the sample is used as it is.
            c [0] = c [1] = c [2] = doc.depth == 1 ? 1.0f - s (0) : s (0);
            break;
          case kModeIndexed:
          {
            // An 8-bit sample is the index itself. Other depths are scaled to 0 to 255 and clamped
            // first, so the index cannot leave the palette: 0.5 becomes 128.
            const int index = doc.depth == 8 ? rows.row [0][x]
                                             : int (std::lround (std::clamp (s (0), 0.0f, 1.0f) * 255.0f));
            // The palette holds 256 reds, then 256 greens, then 256 blues. Index 10 reads bytes
            // 10, 266 and 522, which the 768-byte check in PELA_PSD_Decode keeps in range.
            for (int k = 0; k < 3; ++k)
              c [k] = float (doc.palette.data [256 * k + index]) / 255.0f;
            if (index == transparent)
              c [3] = 0.0f;
            break;
          }
          case kModeRGB:
            c [0] = s (0); c [1] = s (1); c [2] = s (2);
            if (alpha)
              c [3] = s (3);
            break;
          case kModeCMYK: case kModeMultichannel:
          {
            // Samples store 1 for no ink, so colour and black multiply: 0.5 with black at 0.8
            // gives 0.4. A multichannel document with fewer than four channels has no black and
            // uses 1.
            const float k = needed > 3 ? s (3) : 1.0f;
            c [0] = s (0) * k;
            c [1] = (needed > 1 ? s (1) : 1.0f) * k;
            c [2] = (needed > 2 ? s (2) : 1.0f) * k;
            if (alpha)
              c [3] = s (4);
            break;
          }
          default:   // grayscale, duotone (and Lab is never here)
            c [0] = c [1] = c [2] = s (0);
            if (alpha)
              c [3] = s (1);
            break;
        }
        // Partly transparent colours are stored blended with white, and this takes the white out:
        // 0.75 at alpha 0.5 gives (0.75 - 0.5) / 0.5 = 0.5. Alpha 0 is left out because it would
        // divide by zero, and alpha 1 would change nothing.
        if (alpha && (doc.depth == 8 || doc.depth == 16) && c [3] > 0.0f && c [3] < 1.0f)
          for (int k = 0; k < 3; ++k)
            c [k] = std::clamp ((c [k] - (1.0f - c [3])) / c [3], 0.0f, 1.0f);

        if (doc.depth == 32)
        {
          // Only colour counts, not alpha. The flag becomes the record's is_hdr, and the floats
          // are stored unclamped so that values above 1 survive.
          anyAboveOne = anyAboveOne || c [0] > 1.0f || c [1] > 1.0f || c [2] > 1.0f;
          std::memcpy (row + x * 16, c, 16);
        }
        else if (doc.depth == 16)
          for (int k = 0; k < 4; ++k)
          {
            // Clamping comes before rounding because a value outside 0 to 1 would wrap in the
            // 16-bit cast.
            const uint16_t v = uint16_t (std::lround (std::clamp (c [k], 0.0f, 1.0f) * 65535.0f));
            std::memcpy (row + x * 8 + 2 * k, &v, 2);
          }
        else
          for (int k = 0; k < 4; ++k)
            row [x * 4 + k] = uint8_t (std::lround (std::clamp (c [k], 0.0f, 1.0f) * 255.0f));
      }
    }
    return true;
  }
}

// ---- PELA_PSD_Decode -----------------------------------------------------------------------

bool PELA_PSD_Decode (const uint8_t* data, size_t size, image_s& image, DirectX::ScratchImage& pixels, std::string& reason)
{
  reason.clear ();
  // The fixed header is 26 bytes, so once this passes, the header reads down to the mode cannot
  // run out of data.
  if (data == nullptr || size < 26 || std::memcmp (data, "8BPS", 4) != 0)
  {
    reason = "not a Photoshop document";
    return false;
  }
  psd_reader_s r { data, size, 4, true };
  document_s   doc;
  const uint16_t version = r.ReadU16 ();
  if (version != 1 && version != 2)
  {
    reason = "unknown version " + std::to_string (version);
    return false;
  }
  doc.large = version == 2;
  r.Skip (6);
  doc.channels = r.ReadU16 ();
  doc.height   = r.ReadU32 ();
  doc.width    = r.ReadU32 ();
  doc.depth    = r.ReadU16 ();
  doc.mode     = r.ReadU16 ();
  // The pixel product is taken in 64 bits, since two 32-bit sides could wrap to a small number and
  // pass the limit.
  if (doc.channels == 0 || doc.channels > PELA_PSD_MAX_CHANNELS || doc.width == 0 || doc.height == 0 ||
      doc.width > PELA_PSD_MAX_SIDE || doc.height > PELA_PSD_MAX_SIDE ||
      uint64_t (doc.width) * doc.height > PELA_PSD_MAX_PIXELS)
  {
    reason = "unsupported size or channel count (" + std::to_string (doc.width) + "x" + std::to_string (doc.height) + ", " +
             std::to_string (doc.channels) + " channels)";
    return false;
  }
  if ((doc.depth == 1 && doc.mode != kModeBitmap) || (doc.depth != 1 && doc.depth != 8 && doc.depth != 16 && doc.depth != 32))
  {
    reason = "unsupported bit depth (" + std::to_string (doc.depth) + ")";
    return false;
  }
  if (doc.depth != 1 && (doc.mode == 5 || doc.mode == 6 || doc.mode > 9))
  {
    reason = "unsupported color mode (" + std::to_string (doc.mode) + ")";
    return false;
  }
  // The profile conversion depends on this check: its sample reader handles only 8 and 16 bits.
  if (doc.depth == 32 && (doc.mode == kModeCMYK || doc.mode == kModeMultichannel || doc.mode == kModeLab))
  {
    reason = "32-bit CMYK, Lab and multichannel documents are not supported";
    return false;
  }

  // Colour mode data: the palette of an indexed document.
  {
    const uint32_t length = r.ReadU32 ();
    doc.palette.data    = data + r.pos;
    doc.palette.size    = std::min<size_t> (length, r.Left ());
    doc.palette.present = length != 0;
    r.Skip (length);
    // A length past the end has moved the reader to the end of the data. That is forgiven here and
    // shows up later as a truncated file.
    r.ok = true;
    if (doc.mode == kModeIndexed && doc.palette.size < 768)
    {
      reason = "indexed, without its palette";
      return false;
    }
  }
  _ReadResources (r, doc);
  // Only Photoshop's version info says a document was saved without its composite; other
  // writers (ImageMagick, GIMP, Krita) leave the resource out and always store the composite.
  if (doc.versionInfo.present && (doc.versionInfo.size < 5 || doc.versionInfo.data [4] == 0))
  {
    // The flag is the byte after the resource's 4-byte version, and 0 means that the composite is
    // not real. A resource too short to hold the flag is treated the same way.
    reason = kNoComposite;
    return false;
  }
  _ReadLayerSection (r, doc);

  // The number of colour channels the mode uses. Multichannel takes up to four and is shown as
  // CMYK; grayscale, duotone, bitmap and indexed take one.
  const uint32_t needed = doc.mode == kModeRGB || doc.mode == kModeLab ? 3
                        : doc.mode == kModeCMYK                       ? 4
                        : doc.mode == kModeMultichannel               ? std::min<uint32_t> (doc.channels, 4)
                                                                      : 1;
  if (doc.channels < needed)
  {
    reason = "too few channels (" + std::to_string (doc.channels) + ")";
    return false;
  }
  bool alpha = false;
  if (doc.mode != kModeBitmap && doc.mode != kModeIndexed && doc.mode != kModeMultichannel && doc.channels > needed)
  {
    // An extra channel may be a saved selection instead of transparency. If the identifier list
    // exists, it alone decides: its first 32-bit id must be 0. The layer section's flag is used
    // only without that list.
    if (doc.alphaIds.present)
      alpha = doc.alphaIds.size >= 4 && doc.alphaIds.data [0] == 0 && doc.alphaIds.data [1] == 0 &&
              doc.alphaIds.data [2] == 0 && doc.alphaIds.data [3] == 0;
    else
      alpha = doc.layerTransparency;
  }

  r.pos = doc.imageData;
  if (r.Left () < 2)
  {
    reason = "truncated";
    return false;
  }
  const uint16_t compression = r.ReadU16 ();
  if (compression != 0 && compression != 1)
  {
    reason = "unsupported compression of the composite image (" + std::to_string (compression) + ")";
    return false;
  }

  // 1-bit rows are rounded up to whole bytes, so a width of 10 takes 2 bytes; other depths take
  // depth / 8 bytes per pixel.
  const size_t rowBytes = doc.depth == 1 ? (size_t (doc.width) + 7) / 8 : size_t (doc.depth / 8) * doc.width;
  rows_s      rows;
  const char* rowReason = nullptr;
  if (! _StartRows (data, size, doc, r.pos, compression, needed + (alpha ? 1 : 0), rowBytes, rows, rowReason))
  {
    reason = rowReason;
    return false;
  }

  color_source_s& source = image.color_source;
  source.container       = "PSD";
  image.bits_per_channel = doc.depth;
  const bool transparentIndex = doc.mode == kModeIndexed && doc.transparencyIndex.present && doc.transparencyIndex.size >= 2;
  image.channels = alpha || transparentIndex ? 4 : 3;

  // CMYK with its own profile, and Lab: through Little CMS.
  if (doc.mode == kModeCMYK || doc.mode == kModeLab)
  {
    cmsHPROFILE profile = nullptr;
    if (doc.mode == kModeLab)
      profile = cmsCreateLab4Profile (nullptr);
    else if (doc.icc.present && doc.icc.size > 131)
    {
      profile = cmsOpenProfileFromMem (doc.icc.data, cmsUInt32Number (doc.icc.size));
      // An embedded profile for another colour space cannot read four ink channels, so it is
      // closed and the direct conversion is used instead.
      if (profile != nullptr && cmsGetColorSpace (profile) != cmsSigCmykData)
      {
        cmsCloseProfile (profile);
        profile = nullptr;
      }
    }
    if (profile != nullptr)
    {
      const bool converted = _ConvertThroughProfile (profile, doc.mode == kModeLab, doc, rows, alpha, pixels, rowReason);
      // The profile is closed here, before the results are looked at, so that every return below
      // leaves nothing open.
      cmsCloseProfile (profile);
      if (rowReason != nullptr)
      {
        reason = rowReason;   // a damaged row: no other conversion reads it better
        return false;
      }
      if (converted)
      {
        if (doc.mode == kModeLab)
          source.fixed_description = "CIE L*a*b* (D50)";
        else
          source.SetICCProfile (doc.icc.data, doc.icc.size);
        image.wide_gamut = true;
        return true;
      }
    }
    // Lab has no direct conversion, so failure ends here, while CMYK goes on to the simple ink
    // product below.
    if (doc.mode == kModeLab)
    {
      reason = "its Lab colors could not be converted";
      return false;
    }
  }

  bool aboveOne = false;
  // A failed profile conversion may already have read PackBits rows, so the reader has to go back
  // to row 0 before they are read again.
  rows.Rewind ();
  if (! _ConvertDirect (doc, rows, alpha, aboveOne, pixels, rowReason))
  {
    reason = rowReason != nullptr ? rowReason : "out of memory";
    return false;
  }
  // The direct conversion leaves these samples in the document's own colour space, so the profile
  // goes with them. A CMYK profile is not attached, because the pixels are RGB by now.
  if (doc.icc.present && (doc.mode == kModeGrayscale || doc.mode == kModeIndexed || doc.mode == kModeRGB ||
                          doc.mode == kModeDuotone))
    source.SetICCProfile (doc.icc.data, doc.icc.size);
  if (doc.mode == kModeCMYK)
    source.fixed_description = "CMYK, converted without its profile";
  else if (doc.mode == kModeMultichannel)
    source.fixed_description = "Multichannel, shown as CMYK";
  if (doc.depth == 32)
  {
    // A 32-bit document counts as HDR only if some colour sample is above 1; otherwise it is
    // described as plain linear.
    image.is_hdr            = aboveOne;
    image.light.hdr_pixels  = aboveOne;
    source.fixed_description = aboveOne ? "Linear, HDR (32-bit Photoshop document)" : "Linear (32-bit Photoshop document)";
  }
  return true;
}
