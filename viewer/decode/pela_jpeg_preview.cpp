// The progressive JPEG DC preview (see pela_jpeg_preview.h).
//
// Index:
//   huffman_s ........... canonical DC tables with a 9-bit lookup
//   bits_s .............. the scan's bit reader (stuffed zeros, markers, restarts)
//   frame_s ............. frame header, components and their DC planes
//   _DecodeFirstDCScan .. predictors, MCU order, restart intervals
//   _WritePreview ....... grey, RGB, YCbCr, CMYK and YCCK
//   PELA_JPEG_DecodeDCPreview .. the segment walk
#include "pela_jpeg_preview.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <stdexcept>

namespace
{
  // Codes of up to 9 bits are resolved by one look at a 512-entry table; longer ones take the
  // per-length search in _DecodeSymbol.
  constexpr int kLookupBits = 9;

  // The predictor's bounds: far beyond any real DC value (11 bits plus the point
  // transform), near enough that predictor x quantiser x 2^Al stays inside 64 bits.
  constexpr int64_t kPredictorLimit = int64_t (1) << 31;

  struct huffman_s
  {
    bool     defined = false;
    // Indexed by the next 9 bits of the scan; a length of 0 means that no code of 9 bits or fewer
    // starts them.
    uint8_t  lookLength [1 << kLookupBits] = { };
    uint8_t  lookValue [1 << kLookupBits]  = { };
    int32_t  maxCode [18] = { };        // by length; [17] is a sentinel above every code
    int32_t  offset [17]  = { };        // value index = code + offset
    uint8_t  values [256] = { };
  };

  // Canonical codes from the 16 counts; false for more than 256 values or an over-full
  // code space.
  bool _BuildJPEGHuffman (const uint8_t counts [16], const uint8_t* values, huffman_s& h)
  {
    size_t total = 0;
    for (int i = 0; i < 16; ++i)
      total += counts [i];
    // Checked before the copy below, as h.values has room for 256. The caller must already have
    // checked that the values lie inside the segment.
    if (total > 256)
      return false;
    h = huffman_s ();
    std::memcpy (h.values, values, total);
    int32_t code = 0;
    int32_t k    = 0;
    for (int length = 1; length <= 16; ++length)
    {
      const int32_t n = counts [length - 1];
      // A length has room for 2^length codes. Refusing more also keeps the lookup index below 512.
      // Since h was reset above, a refused table stays undefined.
      if (code + n > (int32_t (1) << length))
        return false;
      // Codes of one length are consecutive, so one offset maps them to values. With one code of
      // length 2 and five of length 3, length 3 starts at code 2 and value 1: the offset is -1,
      // and codes 2 to 6 give values 1 to 5.
      h.offset [length] = k - code;
      for (int32_t i = 0; i < n; ++i, ++code, ++k)
        if (length <= kLookupBits)
        {
          // A short code fills each entry that begins with it: code 2 of length 3 has shift 6 and
          // takes entries 128 to 191.
          const int shift = kLookupBits - length;
          for (int32_t j = 0; j < (1 << shift); ++j)
          {
            h.lookLength [(code << shift) | j] = uint8_t (length);
            h.lookValue [(code << shift) | j]  = values [k];
          }
        }
      // -1 for a length without codes, so that the search's comparison cannot match there.
      h.maxCode [length] = n != 0 ? code - 1 : -1;
      code <<= 1;
    }
    h.maxCode [17] = INT32_MAX;
    h.defined = true;
    return true;
  }

  // ---- Bit reader ----------------------------------------------------------------------

  struct bits_s
  {
    const uint8_t* data = nullptr;
    size_t         pos = 0, end = 0;
    // Left-aligned: the next bit of the scan is the top bit, and count bits from there are valid,
    // the padding included.
    uint64_t       buffer = 0;
    int            count  = 0;
    int            pad    = 0;       // the zero bits at the buffer's end that no byte of the scan gave
    bool           dry    = false;   // a code took some of them: the scan ended before its blocks

    // Tops the buffer up to at least 57 bits, well over the 16 that one code or magnitude needs.
    // At a marker or the scan's end it appends zero bytes and counts them in pad, so that peeking
    // ahead near the end is harmless; only Drop decides whether such bits were really used.
    void Fill (void)
    {
      while (count <= 56)
      {
        uint8_t byte = 0;
        bool    real = false;
        if (pos < end)
        {
          byte = data [pos];
          if (byte == 0xFF)
          {
            // FF 00 is a stuffed FF data byte. With FF before anything else pos does not advance,
            // so Restart can still find the marker.
            if (pos + 1 < end && data [pos + 1] == 0x00)
            {
              pos += 2;
              real = true;
            }
            else
              byte = 0;      // a marker: zero bits from here, the marker stays
          }
          else
          {
            ++pos;
            real = true;
          }
        }
        if (! real)
          pad += 8;
        buffer |= uint64_t (byte) << (56 - count);
        count += 8;
      }
    }
    // n must be at least 1, because a shift by 64 is undefined; Get handles 0 itself.
    uint32_t Peek (int n) { if (count < n) Fill (); return uint32_t (buffer >> (64 - n)); }
    void     Drop (int n)
    {
      // count - pad is the number of real bits left. With 10 bits of which 8 are padding, dropping
      // 2 is fine and dropping 3 sets dry.
      if (n > count - pad)
        dry = true;
      buffer <<= n;
      count -= n;
      pad = std::min (pad, count);
    }
    uint32_t Get (int n)
    {
      if (n == 0)
        return 0;
      const uint32_t v = Peek (n);
      Drop (n);
      return v;
    }

    // Past the next RST0..RST7 within the scan; the buffer emptied.
    void Restart (void)
    {
      // Discards whatever is left of the interval. If no restart marker follows, pos goes to end
      // and the next read yields only padding, which sets dry.
      while (pos + 1 < end && ! (data [pos] == 0xFF && data [pos + 1] >= 0xD0 && data [pos + 1] <= 0xD7))
        ++pos;
      pos = pos + 1 < end ? pos + 2 : end;
      buffer = 0;
      count  = 0;
      pad    = 0;
    }
  };

  // A magnitude category, or -1 when no code of up to 16 bits matches.
  int _DecodeSymbol (bits_s& bits, const huffman_s& h)
  {
    const uint32_t peek = bits.Peek (kLookupBits);
    if (h.lookLength [peek] != 0)
    {
      bits.Drop (h.lookLength [peek]);
      return h.lookValue [peek];
    }
    // The lookup failed, so the code has at least 10 bits. The first length whose largest code is
    // not below the peeked bits is the match.
    for (int length = kLookupBits + 1; length <= 16; ++length)
    {
      const int32_t code = int32_t (bits.Peek (length));
      if (code <= h.maxCode [length])
      {
        bits.Drop (length);
        const int32_t index = code + h.offset [length];
        return index >= 0 && index < 256 ? h.values [index] : -1;
      }
    }
    return -1;
  }

  // ---- Frame ---------------------------------------------------------------------------

  struct component_s
  {
    uint8_t  id = 0, h = 1, v = 1, quant = 0, dcTable = 0;
    int64_t  predictor = 0;
    // Set once a first DC scan has decoded completely, which also means that the plane has its
    // full size; _WritePreview indexes it on that basis.
    bool     hasDC = false;
    size_t   planeWidth = 0, planeHeight = 0;
    std::vector<uint8_t> plane;
  };

  struct frame_s
  {
    bool        seen = false;
    uint32_t    width = 0, height = 0;
    int         components = 0;
    component_s comp [4];
    int         hMax = 1, vMax = 1;
    size_t      mcusPerRow = 0, mcuRows = 0;
    uint32_t    restart = 0;
    bool        jfif = false;
    int         adobe = -1;      // the APP14 transform byte, or -1
    huffman_s   dc [4];
    bool        quantDefined [4] = { };
    uint32_t    quantDC [4] = { };
  };

  uint16_t _BE16 (const uint8_t* p) { return uint16_t ((p [0] << 8) | p [1]); }

  bool _ReadFrame (const uint8_t* seg, size_t length, frame_s& f)
  {
    // A second frame header, or samples of other than 8 bits, ends the preview.
    if (f.seen || length < 6 || seg [0] != 8)
      return false;
    f.height     = _BE16 (seg + 1);
    f.width      = _BE16 (seg + 3);
    f.components = seg [5];
    if (f.width == 0 || f.height == 0 || ! (f.components == 1 || f.components == 3 || f.components == 4) ||
        length < 6 + 3 * size_t (f.components))
      return false;
    for (int i = 0; i < f.components; ++i)
    {
      component_s& c = f.comp [i];
      c.id    = seg [6 + 3 * i];
      c.h     = uint8_t (seg [7 + 3 * i] >> 4);
      c.v     = uint8_t (seg [7 + 3 * i] & 15);
      c.quant = uint8_t (seg [8 + 3 * i] & 3);
      // Both factors are divided by or multiplied into sizes later, so 0 has to be refused here.
      if (c.h < 1 || c.h > 4 || c.v < 1 || c.v > 4)
        return false;
      f.hMax = std::max<int> (f.hMax, c.h);
      f.vMax = std::max<int> (f.vMax, c.v);
    }
    // Rounded up to whole MCUs: width 1000 with hMax 2 gives 1015 / 16 = 63 MCUs, so a component
    // with h 2 gets a plane 126 wide and one with h 1 gets 63.
    f.mcusPerRow = (size_t (f.width) + 8 * f.hMax - 1) / (8 * f.hMax);
    f.mcuRows    = (size_t (f.height) + 8 * f.vMax - 1) / (8 * f.vMax);
    for (int i = 0; i < f.components; ++i)
    {
      // A second pass, because the plane sizes need hMax and vMax over the whole set of
      // components.
      component_s& c = f.comp [i];
      c.planeWidth  = c.h * f.mcusPerRow;
      c.planeHeight = c.v * f.mcuRows;
    }
    f.seen = true;
    return true;
  }

  // A component's plane grows row by row as its first DC scan reaches the rows (new bytes
  // 128), up to rows or the plane's height: a header alone (a few bytes can claim
  // 65535 x 65535) costs no memory, and a scan costs only what its bits can fill.
  bool _GrowPlane (component_s& c, size_t rows)
  {
    // The plane's width is fixed, so appending bytes adds whole rows and leaves the decoded ones
    // in place.
    const size_t want = std::min (rows, c.planeHeight) * c.planeWidth;
    if (c.plane.size () >= want)
      return true;
    try
    {
      c.plane.resize (want, 128);
    }
    catch (const std::exception&)
    {
      return false;
    }
    return true;
  }

  // ---- First DC scan -------------------------------------------------------------------

  bool _DecodeBlock (bits_s& bits, frame_s& f, component_s& c, uint32_t scale, size_t row, size_t col)
  {
    // The symbol is the number of bits that follow for the difference from this component's
    // previous block; 0 means no change.
    const int s = _DecodeSymbol (bits, f.dc [c.dcTable]);
    if (s < 0 || s > 16)
      return false;
    int32_t diff = 0;
    if (s != 0)
    {
      diff = int32_t (bits.Get (s));
      // A leading 0 bit marks a negative difference. For s = 3, bits 101 give 5, while 010 is 2,
      // below 4, and becomes 2 - 7 = -5.
      if (diff < (int32_t (1) << (s - 1)))
        diff -= (int32_t (1) << s) - 1;
    }
    c.predictor = std::clamp<int64_t> (c.predictor + diff, -kPredictorLimit, kPredictorLimit);
    // The dequantised DC term is 8 times the block's mean, centred on 0. Predictor 20 with scale
    // 16 gives 320, and 320 / 8 + 128 = 168. The bounds checks keep the result within a byte.
    const int64_t p = c.predictor * int64_t (scale);
    uint8_t value = 0;
    if (p < -1024)
      value = 0;
    else if (p >= 1024)
      value = 255;
    else
      value = uint8_t (p / 8 + 128);
    if (col < c.planeWidth && row * c.planeWidth + col < c.plane.size ())
      c.plane [row * c.planeWidth + col] = value;
    // A code that took bits the scan does not hold: the file ends (or a marker comes)
    // before this block, and decoding on would fill planes from nothing.
    return ! bits.dry;
  }

  bool _DecodeFirstDCScan (frame_s& f, component_s* const* scan, int count, int al, const uint8_t* data, size_t start,
                           size_t end)
  {
    uint32_t scale [4];
    // Tables may be defined after the frame header, so they are checked when the scan needs them.
    // This check also stops a table number above 3, which the scan header can carry, from indexing
    // past dc.
    for (int i = 0; i < count; ++i)
      if (scan [i]->dcTable > 3 || ! f.dc [scan [i]->dcTable].defined || ! f.quantDefined [scan [i]->quant])
        return false;
    for (int i = 0; i < count; ++i)
    {
      // The scan sends values without their low al bits, and the shift restores their magnitude.
      // At most 65535 << 15 results, which fits 32 bits.
      scale [i] = f.quantDC [scan [i]->quant] << al;
      scan [i]->predictor = 0;
    }
    bits_s bits;
    bits.data = data;
    bits.pos  = start;
    bits.end  = end;

    size_t mcus = 0, rows = 0, cols = 0;
    if (count == 1)
    {
      // A scan of one component is not interleaved: it covers just the blocks the image needs,
      // without MCU padding. At width 1000 and hMax 2, a component with h 2 has 2015 / 16 = 125
      // columns here, though its plane is 126 wide; the spare column keeps 128.
      const component_s& c = *scan [0];
      rows = (size_t (c.v) * f.height + 8 * f.vMax - 1) / (8 * f.vMax);
      cols = (size_t (c.h) * f.width + 8 * f.hMax - 1) / (8 * f.hMax);
    }
    else
    {
      rows = f.mcuRows;
      cols = f.mcusPerRow;
    }
    for (size_t my = 0; my < rows; ++my)
    {
      for (int i = 0; i < count; ++i)
        if (! _GrowPlane (*scan [i], count == 1 ? my + 1 : (my + 1) * scan [i]->v))
          return false;
      for (size_t mx = 0; mx < cols; ++mx, ++mcus)
      {
        // The interval counts MCUs, which in a one-component scan are single blocks. Prediction
        // starts from 0 again after each restart, as it does at the start of the scan.
        if (f.restart != 0 && mcus != 0 && mcus % f.restart == 0)
        {
          bits.Restart ();
          for (int i = 0; i < count; ++i)
            scan [i]->predictor = 0;
        }
        if (count == 1)
        {
          if (! _DecodeBlock (bits, f, *scan [0], scale [0], my, mx))
            return false;
          continue;
        }
        for (int i = 0; i < count; ++i)
        {
          component_s& c = *scan [i];
          // An interleaved MCU carries v x h blocks of each component in turn, row by row; the
          // reading order must match or the bits fall out of step.
          for (size_t v = 0; v < c.v; ++v)
            for (size_t h = 0; h < c.h; ++h)
              if (! _DecodeBlock (bits, f, c, scale [i], my * c.v + v, mx * c.h + h))
                return false;
        }
      }
    }
    // The rows below the scan's last block row keep 128.
    for (int i = 0; i < count; ++i)
      if (! _GrowPlane (*scan [i], scan [i]->planeHeight))
        return false;
    return true;
  }

  // ---- Output --------------------------------------------------------------------------

  uint8_t _Clamp255 (float v)
  {
    return uint8_t (std::clamp (v, 0.0f, 255.0f));
  }

  // value x k / 255, rounded, in integers; the same result as the formula in the CMYK conversion
  // for 8-bit inputs.
  uint8_t _MixK (int value, int k)
  {
    const int w = value * k + 128;
    return uint8_t ((w + (w >> 8)) >> 8);
  }

  bool _WritePreview (const frame_s& f, std::vector<uint8_t>& rgba, uint32_t pw, uint32_t ph, bool& rawCMYK)
  {
    try
    {
      rgba.assign (size_t (pw) * ph * 4, 0);
    }
    catch (const std::exception&)
    {
      return false;
    }
    // Adobe transform 0 means the four planes are stored as CMYK, 2 that the first three are coded
    // as YCbCr (YCCK).
    const bool cmykLike = f.components == 4 && (f.adobe == 0 || f.adobe == 2);
    // Three components count as YCbCr unless the ids spell RGB, or Adobe's transform is 0 and no
    // JFIF segment was seen.
    const bool rgb      = f.components == 3 &&
                          ((f.comp [0].id == 'R' && f.comp [1].id == 'G' && f.comp [2].id == 'B') || (f.adobe == 0 && ! f.jfif));
    const bool wantRaw  = rawCMYK && cmykLike;
    for (uint32_t y = 0; y < ph; ++y)
      for (uint32_t x = 0; x < pw; ++x)
      {
        int s [4] = { 0, 0, 0, 0 };
        for (int i = 0; i < f.components; ++i)
        {
          const component_s& c = f.comp [i];
          // Picks the subsampled plane's covering block without smoothing: with v 1 and vMax 2,
          // preview rows 4 and 5 both read plane row 2. The clamp holds the index inside the
          // plane.
          const size_t row = std::min<size_t> (size_t (y) * c.v / f.vMax, c.planeHeight - 1);
          const size_t col = std::min<size_t> (size_t (x) * c.h / f.hMax, c.planeWidth - 1);
          s [i] = c.plane [row * c.planeWidth + col];
        }
        uint8_t* out = rgba.data () + (size_t (y) * pw + x) * 4;
        if (f.components == 1)
        {
          out [0] = out [1] = out [2] = uint8_t (s [0]);
          out [3] = 255;
          continue;
        }
        int c3 [3];
        if (rgb || (f.components == 4 && f.adobe == 0))
          for (int k = 0; k < 3; ++k)
            c3 [k] = s [k];
        else
        {
          const float Y = float (s [0]), cb = float (s [1]) - 128.0f, cr = float (s [2]) - 128.0f;
          // _Clamp255 cuts off the fraction, so the added 0.5 makes it round.
          c3 [0] = _Clamp255 (Y + 1.402f * cr + 0.5f);
          c3 [1] = _Clamp255 (Y - 0.344136f * cb - 0.714136f * cr + 0.5f);
          c3 [2] = _Clamp255 (Y + 1.772f * cb + 0.5f);
        }
        if (cmykLike)
        {
          // YCCK decodes to the complement of the stored CMY; inverting it gives YCCK and plain
          // CMYK the same inverted form before K is applied or passed on.
          if (f.adobe == 2)
            for (int& v : c3)
              v = 255 - v;
          if (wantRaw)
          {
            for (int k = 0; k < 3; ++k)
              out [k] = uint8_t (c3 [k]);
            out [3] = uint8_t (s [3]);
          }
          else
          {
            for (int k = 0; k < 3; ++k)
              out [k] = _MixK (c3 [k], s [3]);
            out [3] = 255;
          }
          continue;
        }
        for (int k = 0; k < 3; ++k)
          out [k] = uint8_t (c3 [k]);
        out [3] = 255;
      }
    // Tells the caller which form was written: a request for raw CMYK comes back false for any
    // other kind of image.
    rawCMYK = wantRaw;
    return true;
  }
}

bool PELA_JPEG_DecodeDCPreview (const uint8_t* data, size_t size, std::vector<uint8_t>& rgba, uint32_t& width,
                                uint32_t& height, uint32_t& preview_width, uint32_t& preview_height, bool& raw_cmyk)
{
  if (data == nullptr || size < 4 || data [0] != 0xFF || data [1] != 0xD8)
    return false;
  frame_s* frame = nullptr;
  try
  {
    frame = new frame_s ();
  }
  catch (const std::exception&)
  {
    return false;
  }
  // Deletes the frame on each of the many returns below.
  struct owner_s { frame_s* f; ~owner_s (void) { delete f; } } owner { frame };
  frame_s& f = *frame;

  size_t pos = 2;
  // pos stays at or below size, so the subtraction cannot wrap; 4 bytes are a marker and its
  // length.
  while (size - pos >= 4)
  {
    if (data [pos] != 0xFF)
      return false;
    const uint8_t marker = data [pos + 1];
    // Extra FF bytes may pad before a marker; step over one and look again.
    if (marker == 0xFF)
    {
      ++pos;
      continue;
    }
    if (marker == 0xD9)
      break;
    const size_t length = _BE16 (data + pos + 2);
    // The length counts its own two bytes but not the marker. This check keeps the whole segment
    // inside data, and the cases below need only compare against segSize.
    if (length < 2 || length > size - pos - 2)
      return false;
    const uint8_t* seg     = data + pos + 4;
    const size_t   segSize = length - 2;
    size_t         next    = pos + 2 + length;

    // Only C2, the progressive Huffman frame, is accepted. C4, C8 and CC share the number range
    // but are not frame headers.
    if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC && marker != 0xC2)
      return false;
    switch (marker)
    {
      case 0xC2:
        if (! _ReadFrame (seg, segSize, f))
          return false;
        break;
      case 0xC4:
      {
        size_t at = 0;
        // One segment may hold several tables, each a class and id byte, 16 counts and the values.
        // AC tables (class 1) are measured and stepped over, as the preview needs DC only.
        while (segSize - at >= 17)
        {
          const uint8_t cls = seg [at] >> 4, id = seg [at] & 15;
          size_t total = 0;
          for (int i = 0; i < 16; ++i)
            total += seg [at + 1 + i];
          if (id > 3 || total > segSize - at - 17)
            return false;
          if (cls == 0 && ! _BuildJPEGHuffman (seg + at + 1, seg + at + 17, f.dc [id]))
            return false;
          at += 17 + total;
        }
        break;
      }
      case 0xDB:
      {
        size_t at = 0;
        while (at < segSize)
        {
          const int precision = seg [at] >> 4, id = seg [at] & 15;
          const size_t bytes = precision == 0 ? 64 : 128;
          if (id > 3 || precision > 1 || bytes > segSize - at - 1)
            return false;
          // The first entry of a quantisation table is the one for the DC term; the other 63 are
          // skipped.
          f.quantDC [id]      = precision == 0 ? seg [at + 1] : _BE16 (seg + at + 1);
          f.quantDefined [id] = true;
          at += 1 + bytes;
        }
        break;
      }
      case 0xDD:
        if (segSize >= 2)
          f.restart = _BE16 (seg);
        break;
      case 0xE0:
        if (segSize >= 5 && std::memcmp (seg, "JFIF\0", 5) == 0)
          f.jfif = true;
        break;
      case 0xEE:
        // The transform byte follows the 5-letter tag and three 16-bit fields, at index 11.
        if (segSize >= 12 && std::memcmp (seg, "Adobe", 5) == 0)
          f.adobe = seg [11];
        break;
      case 0xDA:
      {
        if (! f.seen || segSize < 1)
          return false;
        const int count = seg [0];
        if (count < 1 || count > 4 || segSize < 1 + 2 * size_t (count) + 3)
          return false;
        component_s* scan [4] = { };
        for (int i = 0; i < count; ++i)
        {
          // Scan entries name components by id, so the frame header must have come first. An
          // unknown id leaves the slot null and ends the preview.
          for (int k = 0; k < f.components; ++k)
            if (f.comp [k].id == seg [1 + 2 * i])
              scan [i] = &f.comp [k];
          if (scan [i] == nullptr)
            return false;
          scan [i]->dcTable = uint8_t (seg [2 + 2 * i] >> 4);
        }
        const uint8_t ss = seg [1 + 2 * count], se = seg [2 + 2 * count], ahal = seg [3 + 2 * count];
        size_t end = next;
        // Finds where the scan's data stops: the first FF not followed by a stuffed 00, another FF
        // or a restart marker. Without one, the scan runs to the end of the file.
        while (end + 1 < size && ! (data [end] == 0xFF && data [end + 1] != 0x00 && data [end + 1] != 0xFF &&
                                    ! (data [end + 1] >= 0xD0 && data [end + 1] <= 0xD7)))
          ++end;
        if (end + 1 >= size)
          end = size;
        // Ss and Se of 0 select the DC term, and a high nibble of 0 marks its first pass. AC scans
        // and refinement passes are skipped, which costs only the DC's low bits.
        if (ss == 0 && se == 0 && (ahal >> 4) == 0)
        {
          if (! _DecodeFirstDCScan (f, scan, count, ahal & 15, data, next, end))
            return false;
          for (int i = 0; i < count; ++i)
            scan [i]->hasDC = true;
        }
        next = end;
        bool all = true;
        for (int k = 0; k < f.components; ++k)
          all = all && f.comp [k].hasDC;
        // A break here would leave only the switch, so pos = size is the signal that the test
        // below it uses to end the walk, sparing the remaining scans.
        if (all)
          pos = size;   // every component has its DC values: done
        break;
      }
      default:
        break;
    }
    if (pos == size)
      break;
    pos = next;
  }

  if (! f.seen)
    return false;
  // The walk can also end at the end marker or the end of the data; a component without DC values
  // then has no complete plane to read.
  for (int k = 0; k < f.components; ++k)
    if (! f.comp [k].hasDC)
      return false;
  // One pixel per 8 x 8 block, rounded up: width 1000 gives 125, 1001 gives 126. The sizes are
  // handed out only after the pixels are written.
  const uint32_t pw = (f.width + 7) / 8, ph = (f.height + 7) / 8;
  if (! _WritePreview (f, rgba, pw, ph, raw_cmyk))
    return false;
  width          = f.width;
  height         = f.height;
  preview_width  = pw;
  preview_height = ph;
  return true;
}
