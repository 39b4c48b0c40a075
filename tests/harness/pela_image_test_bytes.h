// Hand-built image bytes for the tests of the image layer, the launcher's artwork and the
// viewer's decoders (formats, probes, colour sources).
#pragma once

#include <webp/encode.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace pela_test
{
  using bytes_t = std::vector<uint8_t>;

  inline void Put32 (bytes_t& b, uint32_t v)
  {
    b.push_back (uint8_t (v >> 24)); b.push_back (uint8_t (v >> 16));
    b.push_back (uint8_t (v >> 8));  b.push_back (uint8_t (v));
  }
  inline void Put16 (bytes_t& b, uint16_t v)
  {
    b.push_back (uint8_t (v >> 8)); b.push_back (uint8_t (v));
  }
  inline void PutLE32 (bytes_t& b, uint32_t v)
  {
    for (int i = 0; i < 4; ++i) b.push_back (uint8_t (v >> (8 * i)));
  }
  inline void PutText (bytes_t& b, const char* text) { b.insert (b.end (), text, text + std::strlen (text)); }
  inline void Append (bytes_t& b, const bytes_t& more) { b.insert (b.end (), more.begin (), more.end ()); }

  // A 4 x 2 RGB Photoshop document of 8 bits, raw, with its composite image (resource 1057
  // says so), every pixel (250, 10, 10).
  inline bytes_t SmallPhotoshopDocument (void)
  {
    bytes_t psd;
    PutText (psd, "8BPS");
    Put16 (psd, 1);
    psd.insert (psd.end (), 6, 0);
    Put16 (psd, 3); Put32 (psd, 2); Put32 (psd, 4); Put16 (psd, 8); Put16 (psd, 3);
    Put32 (psd, 0);
    bytes_t res;
    PutText (res, "8BIM"); Put16 (res, 1057); res.insert (res.end (), { 0, 0 }); Put32 (res, 6);
    res.insert (res.end (), { 0, 0, 0, 1, 1, 0 });
    Put32 (psd, uint32_t (res.size ()));
    Append (psd, res);
    Put32 (psd, 0);
    Put16 (psd, 0);
    for (uint8_t v : { 250, 10, 10 })
      psd.insert (psd.end (), 8, v);
    return psd;
  }

  inline bytes_t PngSignature (void) { return { 0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A }; }

  // One chunk: length, type, data, CRC over type and data.
  inline bytes_t PngChunk (const char* type, const bytes_t& data)
  {
    bytes_t c;
    Put32 (c, uint32_t (data.size ()));
    PutText (c, type);
    Append (c, data);
    const uint32_t crc = crc32 (0, c.data () + 4, uInt (c.size () - 4));
    Put32 (c, crc);
    return c;
  }

  inline bytes_t Ihdr (uint32_t w = 1, uint32_t h = 1, uint8_t depth = 8, uint8_t colour = 2)
  {
    bytes_t d;
    Put32 (d, w); Put32 (d, h);
    d.insert (d.end (), { depth, colour, 0, 0, 0 });
    return PngChunk ("IHDR", d);
  }

  // A PNG of a 1x1 IHDR, the given chunks and IEND.
  inline bytes_t Png (const std::vector<bytes_t>& chunks)
  {
    bytes_t p = PngSignature ();
    Append (p, Ihdr ());
    for (const bytes_t& c : chunks) Append (p, c);
    Append (p, PngChunk ("IEND", { }));
    return p;
  }

  // One JPEG marker segment: FF, marker, length (payload + 2), payload.
  inline bytes_t Segment (uint8_t marker, const bytes_t& payload)
  {
    bytes_t s = { 0xFF, marker };
    Put16 (s, uint16_t (payload.size () + 2));
    Append (s, payload);
    return s;
  }

  inline bytes_t Zlib (const bytes_t& data, int level = 6)
  {
    uLongf size = compressBound (uLong (data.size ()));
    bytes_t out (size);
    compress2 (out.data (), &size, data.data (), uLong (data.size ()), level);
    out.resize (size);
    return out;
  }

  // An iCCP chunk: the profile's name, its compression method (0, deflate, is the only one
  // defined) and the profile deflated.
  inline bytes_t Iccp (const bytes_t& profile, uint8_t method = 0)
  {
    bytes_t d;
    PutText (d, "ICC Profile");
    d.push_back (0);
    d.push_back (method);
    Append (d, Zlib (profile));
    return PngChunk ("iCCP", d);
  }

  // An ICC profile of 132 + 12 * tags + data bytes: header with its size and "acsp", then
  // the tag table and each tag's data in order.
  struct icc_tag_s { const char* signature; bytes_t data; };
  inline bytes_t IccProfile (const std::vector<icc_tag_s>& tags, int64_t stated_size_delta = 0)
  {
    bytes_t p (128, 0);
    std::memcpy (p.data () + 36, "acsp", 4);
    Put32 (p, uint32_t (tags.size ()));
    uint32_t offset = uint32_t (132 + 12 * tags.size ());
    for (const icc_tag_s& t : tags)
    {
      PutText (p, t.signature);
      Put32 (p, offset);
      Put32 (p, uint32_t (t.data.size ()));
      offset += uint32_t (t.data.size ());
    }
    for (const icc_tag_s& t : tags)
      Append (p, t.data);
    const uint32_t size = uint32_t (int64_t (p.size ()) + stated_size_delta);
    p [0] = uint8_t (size >> 24); p [1] = uint8_t (size >> 16); p [2] = uint8_t (size >> 8); p [3] = uint8_t (size);
    return p;
  }

  inline bytes_t DescTag (const std::string& text)
  {
    bytes_t d;
    PutText (d, "desc");
    Put32 (d, 0);
    Put32 (d, uint32_t (text.size () + 1));
    d.insert (d.end (), text.begin (), text.end ());
    d.push_back (0);
    return d;
  }

  // mluc with one record of UTF-16 big-endian units.
  inline bytes_t MlucTag (const std::vector<uint16_t>& units)
  {
    bytes_t d;
    PutText (d, "mluc");
    Put32 (d, 0);
    Put32 (d, 1);   // records
    Put32 (d, 12);  // record size
    PutText (d, "enUS");
    Put32 (d, uint32_t (units.size () * 2));
    Put32 (d, 28);
    for (uint16_t u : units)
      Put16 (d, u);
    return d;
  }

  inline bytes_t CicpTag (uint8_t primaries, uint8_t transfer)
  {
    bytes_t d;
    PutText (d, "cicp");
    Put32 (d, 0);
    d.insert (d.end (), { primaries, transfer, 0, 1 });
    return d;
  }

  inline void PutLE24 (bytes_t& b, uint32_t v) { for (int i = 0; i < 3; ++i) b.push_back (uint8_t (v >> (8 * i))); }

  inline void PutRiffChunk (bytes_t& b, const char* type, const bytes_t& data)
  {
    PutText (b, type);
    PutLE32 (b, uint32_t (data.size ()));
    Append (b, data);
    if (data.size () & 1) b.push_back (0);
  }

  // A lossless still WebP of one colour, from libwebp's encoder.
  inline bytes_t StillWebP (int w, int h, uint32_t rgba)
  {
    std::vector<uint8_t> px (size_t (w) * h * 4);
    for (size_t i = 0; i < px.size (); i += 4)
      for (int c = 0; c < 4; ++c) px [i + c] = uint8_t (rgba >> (24 - 8 * c));
    uint8_t* out = nullptr;
    const size_t size = WebPEncodeLosslessRGBA (px.data (), w, h, w * 4, &out);
    bytes_t file (out, out + size);
    WebPFree (out);
    return file;
  }

  inline bytes_t Riff (const bytes_t& body)
  {
    bytes_t f;
    PutText (f, "RIFF");
    PutLE32 (f, uint32_t (body.size () + 4));
    PutText (f, "WEBP");
    Append (f, body);
    return f;
  }

  inline bytes_t Vp8x (uint8_t flags, uint32_t w, uint32_t h)
  {
    bytes_t d = { flags, 0, 0, 0 };
    PutLE24 (d, w - 1); PutLE24 (d, h - 1);
    return d;
  }

  inline void PutLE16 (bytes_t& b, uint16_t v) { b.push_back (uint8_t (v)); b.push_back (uint8_t (v >> 8)); }

  // A GIF with a screen of w x h, a 2-entry global table, and `frames` images (each behind a
  // graphic control extension).
  inline bytes_t Gif (uint16_t w, uint16_t h, int frames, bool local_table = false)
  {
    bytes_t g;
    PutText (g, "GIF89a");
    PutLE16 (g, w); PutLE16 (g, h);
    g.insert (g.end (), { 0x80, 0, 0 });             // global table of 3 * (2 << 0) bytes
    g.insert (g.end (), { 0, 0, 0, 255, 255, 255 });
    for (int i = 0; i < frames; ++i)
    {
      g.insert (g.end (), { 0x21, 0xF9, 4, 0, 10, 0, 0, 0 });
      g.push_back (0x2C);
      PutLE16 (g, 0); PutLE16 (g, 0); PutLE16 (g, w); PutLE16 (g, h);
      g.push_back (local_table ? 0x81 : 0x00);        // local table of 3 * (2 << 1) bytes
      if (local_table)
        g.insert (g.end (), 12, 0x7F);
      g.insert (g.end (), { 2, 2, 0x44, 0x01, 0 });    // LZW size, one sub-block, terminator
    }
    g.push_back (0x3B);
    return g;
  }

  // An animated WebP of canvas w x h whose frames are one-colour squares placed at 0,0,
  // each shown for duration_ms.
  inline bytes_t AnimatedWebP (uint32_t w, uint32_t h, const std::vector<std::pair<uint32_t, uint32_t>>& frames,
                               uint32_t duration_ms = 50)
  {
    bytes_t body;
    PutRiffChunk (body, "VP8X", Vp8x (0x02 | 0x10, w, h));
    PutRiffChunk (body, "ANIM", { 0, 0, 0, 0, 0, 0 });
    for (const auto& [size, rgba] : frames)
    {
      const bytes_t still = StillWebP (int (size), int (size), rgba);
      bytes_t anmf;
      PutLE24 (anmf, 0); PutLE24 (anmf, 0);
      PutLE24 (anmf, size - 1); PutLE24 (anmf, size - 1);
      PutLE24 (anmf, duration_ms);
      anmf.push_back (0x02);                             // no blending
      anmf.insert (anmf.end (), still.begin () + 12, still.end ());
      PutRiffChunk (body, "ANMF", anmf);
    }
    return Riff (body);
  }

  // LZW codes of a 4-colour image, kept at 3 bits by a clear code before every pair.
  inline bytes_t GifData (const std::vector<uint8_t>& indices)
  {
    std::vector<uint8_t> codes;
    for (size_t i = 0; i < indices.size (); i += 2)
    {
      codes.push_back (4);
      codes.push_back (indices [i]);
      if (i + 1 < indices.size ())
        codes.push_back (indices [i + 1]);
    }
    codes.push_back (5);
    bytes_t packed;
    uint32_t acc = 0;
    int      bits = 0;
    for (uint8_t code : codes)
    {
      acc |= uint32_t (code) << bits;
      bits += 3;
      while (bits >= 8) { packed.push_back (uint8_t (acc)); acc >>= 8; bits -= 8; }
    }
    if (bits > 0)
      packed.push_back (uint8_t (acc));
    bytes_t out = { 2 };
    for (size_t at = 0; at < packed.size (); at += 255)      // sub-blocks of at most 255 bytes
    {
      const size_t n = std::min<size_t> (255, packed.size () - at);
      out.push_back (uint8_t (n));
      out.insert (out.end (), packed.begin () + ptrdiff_t (at), packed.begin () + ptrdiff_t (at + n));
    }
    out.push_back (0);
    return out;
  }

  struct gif_frame_s { uint16_t x, y, w, h; uint8_t dispose; uint16_t delay; std::vector<uint8_t> indices; };

  // A GIF whose global table holds black, red, green and blue (index 0 transparent when
  // a frame's extension says so: here never).
  inline bytes_t GifOf (uint16_t w, uint16_t h, const std::vector<gif_frame_s>& frames)
  {
    bytes_t g;
    PutText (g, "GIF89a");
    PutLE16 (g, w); PutLE16 (g, h);
    g.insert (g.end (), { 0x81, 0, 0 });
    g.insert (g.end (), { 0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255 });
    for (const gif_frame_s& f : frames)
    {
      g.insert (g.end (), { 0x21, 0xF9, 4, uint8_t (f.dispose << 2), uint8_t (f.delay), uint8_t (f.delay >> 8), 0, 0 });
      g.push_back (0x2C);
      PutLE16 (g, f.x); PutLE16 (g, f.y); PutLE16 (g, f.w); PutLE16 (g, f.h);
      g.push_back (0);
      Append (g, GifData (f.indices));
    }
    g.push_back (0x3B);
    return g;
  }

  // A Radiance picture in scRGB units (1.0 = 80 nits), flat RGBE records: grey left on the
  // left half, grey right on the right half.
  inline bytes_t RadianceHalves (uint32_t w, uint32_t h, float left, float right)
  {
    const std::string head = "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y " + std::to_string (h) + " +X " + std::to_string (w) + "\n";
    bytes_t b (head.begin (), head.end ());
    auto rgbe = [] (float level) {
      int exponent = 0;
      const float mantissa = std::frexp (level, &exponent);
      const uint8_t m = uint8_t (mantissa * 256.0f);
      return std::array<uint8_t, 4> { m, m, m, uint8_t (exponent + 128) };
    };
    const std::array<uint8_t, 4> l = rgbe (left), r = rgbe (right);
    for (uint32_t y = 0; y < h; ++y)
      for (uint32_t x = 0; x < w; ++x)
        b.insert (b.end (), (x < w / 2 ? l : r).begin (), (x < w / 2 ? l : r).end ());
    return b;
  }
}
