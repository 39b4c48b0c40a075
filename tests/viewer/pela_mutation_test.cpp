// The viewer's readers of outside bytes (clipboard blocks, CF_HTML, image headers, zlib
// streams, PNG chunk lists) fed real-shaped fixtures, damaged thousands of times: no
// crash and no read past the bytes (each input ends at an inaccessible page), each case
// within its time.
#include <gtest/gtest.h>

#include <harness/mutator.h>

#include "pela_clipboard_read.h"
#include "decode/pela_color_source.h"
#include "pela_hdr_png.h"
#include "pela_html_entities.h"
#include "decode/pela_image_formats.h"
// GCC 12 sees an overread of zero bytes in the chunk builders as this file's fixtures use
// them (a false report: every copy is of the bytes it was given).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wstringop-overread"
#include "pela_image_test_bytes.h"
#pragma GCC diagnostic pop
#include "pela_paste.h"
#include "utility/ov_log/ov_log.h"

#include <zlib.h>

using namespace pela_test;

namespace
{
  // Builds small real-shaped inputs in memory and passes each family of them to
  // ovtest::RunMutationRow as a row: a name, the fixtures, for some rows a list of byte offsets,
  // and a parse callback that runs the reader under test. The callbacks drop what the readers
  // return, so a row checks how a reader survives its input and not what it answers.
  std::string AsText (const bytes_t& b) { return std::string (b.begin (), b.end ()); }

  // Silences the process log for a scope, so it is declared before the first row runs. Leaving the
  // scope sets verbose, a fixed level and not the one found on entry.
  class QuietLog
  {
  public:
    QuietLog (void)  { ovlog::Get ()->setMaxSeverity (ovlog::none); }
    ~QuietLog (void) { ovlog::Get ()->setMaxSeverity (ovlog::verbose); }
  };

  // Makes a 40-byte bitmap header followed by filler pixels. Rows round up to four bytes and a
  // negative height counts by its size: 5 x -2 at 24 bits gives 16 bytes a row, 32 bytes of pixels
  // and 72 in all.
  bytes_t Dib (int32_t w, int32_t h, uint16_t bits)
  {
    bytes_t b;
    PutLE32 (b, 40);
    PutLE32 (b, static_cast<uint32_t> (w));
    PutLE32 (b, static_cast<uint32_t> (h));
    b.push_back (1); b.push_back (0);
    b.push_back (static_cast<uint8_t> (bits)); b.push_back (0);
    for (int i = 0; i < 6; ++i)
      PutLE32 (b, 0);
    b.resize (b.size () + static_cast<size_t> (((w * bits + 31) / 32) * 4 * (h < 0 ? -h : h)), 0x7F);
    return b;
  }

  // compressBound gives the worst-case size for the buffer; compress2 then sets n to the length
  // really written, and the string is cut to it.
  std::string Zlib (const std::string& text)
  {
    uLongf n = compressBound (static_cast<uLong> (text.size ()));
    std::string out (n, '\0');
    compress2 (reinterpret_cast<Bytef*> (out.data ()), &n, reinterpret_cast<const Bytef*> (text.data ()),
               static_cast<uLong> (text.size ()), 9);
    out.resize (n);
    return out;
  }
}

TEST (PelaMutation, ClipboardBlocksAndPastedText)
{
  QuietLog quiet;
  ovtest::mutation_row_s dib;
  dib.name     = "pela-dib-layout";
  dib.fixtures = { AsText (Dib (4, 3, 32)), AsText (Dib (5, -2, 24)) };
  // Offsets in the bitmap header of its size, width, height, compression, image size and colours
  // used.
  dib.fields   = { 0, 4, 8, 16, 20, 32 };
  dib.parse    = [] (const uint8_t* data, size_t size) { PELA_Clipboard_ReadDIBLayout (data, size); };
  ovtest::RunMutationRow (dib);

  // Static, so the captureless lambda below can use it and the map is built once.
  static const PELA_HTML_EntityMap entities;
  ovtest::mutation_row_s html;
  html.name     = "pela-cf-html";
  html.fixtures = { "Version:0.9\r\nStartHTML:00000097\r\nEndHTML:00000200\r\nStartFragment:00000131\r\nEndFragment:00000164\r\n"
                    "<html><body><!--StartFragment--><img alt=\"x\" src=\"https://example.com/a.png?x=1&amp;y=&#50;\">"
                    "<!--EndFragment--></body></html>" };
  html.parse    = [] (const uint8_t* data, size_t size) {
    std::string text (reinterpret_cast<const char*> (data), size);
    PELA_Paste_ExtractImageURL (text);
    PELA_HTML_DecodeEntities (entities, text);
  };
  ovtest::RunMutationRow (html);
}

TEST (PelaMutation, ImageHeadersStreamsAndChunks)
{
  QuietLog quiet;
  bytes_t png = PngSignature ();
  for (const bytes_t& chunk : { Ihdr (2, 2, 16, 6), PngChunk ("sRGB", { 0 }), PngChunk ("IDAT", { 1, 2, 3, 4 }), PngChunk ("IEND", { }) })
    Append (png, chunk);
  ovtest::mutation_row_s formats;
  formats.name     = "pela-detect-format";
  // The JPEG fixture is given its length, 11, because a plain literal would end at the first NUL.
  // The AVIF literal is split after \x1C because the f of ftyp is a hex digit and would join the
  // escape.
  formats.fixtures = { AsText (png), std::string ("\xFF\xD8\xFF\xE0\0\x10JFIF\0", 11), std::string ("RIFF\x10\0\0\0WEBPVP8 ", 16),
                       std::string ("\0\0\0\x1C" "ftypavif\0\0\0\0avifmif1", 28), "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n" };
  formats.parse    = [] (const uint8_t* data, size_t size) { PELA_Image_DetectFormat (data, size); };
  ovtest::RunMutationRow (formats);

  ovtest::mutation_row_s inflate;
  inflate.name     = "pela-inflate";
  // One stream unpacks to 3007 bytes from very few, the other hardly shrinks at all.
  inflate.fixtures = { Zlib (std::string (3000, 'a') + "profile"), Zlib ("short") };
  inflate.parse    = [] (const uint8_t* data, size_t size) {
    std::vector<uint8_t> out;
    PELA_InflateZlib (data, size, 1 << 20, out);
  };
  ovtest::RunMutationRow (inflate);

  ovtest::mutation_row_s chunks;
  chunks.name     = "pela-png-chunks";
  chunks.fixtures = { AsText (png) };
  // Where the chunks after the signature start: IHDR at 8, sRGB at 8 + 25 = 33 and IDAT at 33 + 13
  // = 46, each opening with its length field.
  chunks.fields   = { 8, 33, 46 };
  chunks.parse    = [] (const uint8_t* data, size_t size) {
    // The insertion edits a vector in place, so it works on a copy of the const input.
    std::vector<uint8_t> copy (data, data + size);
    PELA_PNG_InsertChunksBeforeIDAT (copy, { PngChunk ("cICP", { 9, 16, 0, 1 }) });
  };
  ovtest::RunMutationRow (chunks);
}
