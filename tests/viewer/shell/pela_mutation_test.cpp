// The viewer's readers of outside bytes (clipboard blocks, CF_HTML, dropped text, the
// path hand-over record, image headers and colour metadata, animation probes, zlib
// streams, PNG chunk lists) fed real-shaped fixtures, damaged thousands of times: no
// crash and no read past the bytes (each input ends at an inaccessible page), each case
// within its time.
#include <gtest/gtest.h>

#include <harness/mutator.h>

#include "shell/pela_clipboard_read.h"
#include "decode/pela_color_source.h"
#include "output/pela_hdr_png.h"
#include "shell/pela_html_entities.h"
#include "decode/pela_image_formats.h"
// GCC 12 sees an overread of zero bytes in the chunk builders as this file's fixtures use
// them (a false report: every copy is of the bytes it was given).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wstringop-overread"
#include "harness/pela_image_test_bytes.h"
#pragma GCC diagnostic pop
#include "shell/pela_cmdline.h"
#include "shell/pela_state.h"
#include "shell/pela_paste.h"
#include "utility/naro_imgui/naro_imgui_droptarget.h"
#include "utility/ov_image/ov_image_frames.h"
#include "utility/ov_image/ov_image_load.h"
#include "utility/ov_log/ov_log.h"

#include <harness/harness.h>
#include <shlobj.h>

#include <zlib.h>

using namespace pela_test;

namespace
{
  // Copying by iterator range keeps embedded zero bytes, which binary fixtures such as the DIB
  // headers are full of; going through a C string would cut them at the first zero.
  std::string AsText (const bytes_t& b) { return std::string (b.begin (), b.end ()); }

  // Scope guard that mutes the log while a test feeds damaged input. Declare it before the first
  // row runs; its destructor also runs when an ASSERT returns early. On exit it sets the level to
  // verbose instead of the level found on entry, so code that needs another level must set it
  // again.
  class QuietLog
  {
  public:
    // No logger yet (no case has captured the log) logs nothing anyway.
    QuietLog (void)  { if (ovlog::Logger* l = ovlog::Get ()) l->setMaxSeverity (ovlog::none); }
    ~QuietLog (void) { if (ovlog::Logger* l = ovlog::Get ()) l->setMaxSeverity (ovlog::verbose); }
  };

  // Builds a packed DIB: a 40-byte BITMAPINFOHEADER followed directly by pixel bytes. A negative
  // height means top-down rows, so the pixel size uses its absolute value. The depth is written as
  // one byte plus a zero, so it must stay below 256.
  bytes_t Dib (int32_t w, int32_t h, uint16_t bits)
  {
    bytes_t b;
    PutLE32 (b, 40);
    PutLE32 (b, static_cast<uint32_t> (w));
    PutLE32 (b, static_cast<uint32_t> (h));
    b.push_back (1); b.push_back (0);
    b.push_back (static_cast<uint8_t> (bits)); b.push_back (0);
    // Six zero dwords cover compression, image size, the two resolutions and the two colour
    // counts: 16 bytes so far plus 24 make the 40 declared in the first field.
    for (int i = 0; i < 6; ++i)
      PutLE32 (b, 0);
    // Rows are padded to four bytes. For 5 x -2 at 24 bits, (120 + 31) / 32 = 4 dwords, so 16
    // bytes a row and 32 in all; the whole block is 72 bytes.
    b.resize (b.size () + static_cast<size_t> (((w * bits + 31) / 32) * 4 * (h < 0 ? -h : h)), 0x7F);
    return b;
  }

  std::string ZlibText (const std::string& text)
  {
    // compressBound gives the worst-case size, so the buffer suffices for the text. compress2 then
    // overwrites n with the length really used, and the resize below drops the unused tail.
    uLongf n = compressBound (static_cast<uLong> (text.size ()));
    std::string out (n, '\0');
    compress2 (reinterpret_cast<Bytef*> (out.data ()), &n, reinterpret_cast<const Bytef*> (text.data ()),
               static_cast<uLong> (text.size ()), 9);
    out.resize (n);
    return out;
  }

  // A TIFF-structured Exif block (orientation, colour space, interoperability index),
  // little- or big-endian, behind "Exif\0\0" when prefixed.
  bytes_t ExifBlock (bool little, bool prefix)
  {
    // Offsets inside the block count from the byte-order mark, not from the prefix, so the same 8,
    // 38 and 68 hold with or without it. The layout is fixed by hand: adding an entry to one
    // directory moves the ones behind it, and their pointers must follow.
    bytes_t b;
    auto u16 = [&] (uint16_t v) { if (little) PutLE16 (b, v); else Put16 (b, v); };
    auto u32 = [&] (uint32_t v) { if (little) PutLE32 (b, v); else Put32 (b, v); };
    auto entry = [&] (uint16_t tag, uint16_t type, uint32_t value, bool short_value) {
      u16 (tag); u16 (type); u32 (1);
      // The value field is four bytes wide. A 16-bit value sits in its first two bytes in either
      // byte order, so it needs two writes; writing it as one 32-bit number would put a big-endian
      // value in the wrong half.
      if (short_value) { u16 (uint16_t (value)); u16 (0); } else u32 (value);
    };
    PutText (b, little ? "II" : "MM");
    u16 (42); u32 (8);
    // The first directory starts at 8: a 2-byte count, two 12-byte entries and a 4-byte next link
    // end it at 8 + 2 + 24 + 4 = 38, which is the value stored in the Exif pointer 0x8769.
    u16 (2); entry (0x0112, 3, 6, true); entry (0x8769, 4, 38, false); u32 (0);
    // The Exif directory has the same shape, so it runs from 38 to 68, the value stored in the
    // interoperability pointer 0xA005.
    u16 (2); entry (0xA001, 3, 1, true); entry (0xA005, 4, 68, false); u32 (0);
    // The text "R98" with its NUL is exactly four bytes, so it is stored in the value field itself
    // and not behind an offset.
    u16 (1); u16 (0x0001); u16 (2); u32 (4); PutText (b, "R98"); b.push_back (0); u32 (0);
    if (! prefix)
      return b;
    bytes_t out = { 'E', 'x', 'i', 'f', 0, 0 };
    Append (out, b);
    return out;
  }

  // One profile shared by the PNG, JPEG, WebP and bare ICC rows. The cicp tag carries primaries 9
  // (BT.2020) and transfer 16 (PQ), so the fixture holds coded colour values as well as text tags.
  bytes_t MutatedProfile (void)
  {
    return IccProfile ({ { "desc", DescTag ("RGB_D65_202_Rel_PeQ") }, { "cicp", CicpTag (9, 16) },
                         { "dmnd", MlucTag ({ 'P', 'E', 'L', 'A' }) } });
  }
}

TEST (PelaMutation, ClipboardBlocksAndPastedText)
{
  QuietLog quiet;
  ovtest::mutation_row_s dib;
  dib.name     = "pela-dib-layout";
  dib.fixtures = { AsText (Dib (4, 3, 32)), AsText (Dib (5, -2, 24)) };
  // Byte offsets of header fields: header size, width, height, compression, image size and colours
  // used. They are the numbers from which a layout is worked out. Changing the header in Dib means
  // changing them too.
  dib.fields   = { 0, 4, 8, 16, 20, 32 };
  dib.parse    = [] (const uint8_t* data, size_t size) { PELA_Clipboard_ReadDIBLayout (data, size); };
  ovtest::RunMutationRow (dib);

  // Static storage lets the parse lambda below use the map without a capture, and it is built once
  // instead of once per case.
  static const PELA_HTML_EntityMap entities;
  ovtest::mutation_row_s html;
  html.name     = "pela-cf-html";
  // The src holds a named entity (&amp;) and a numeric one (&#50;, the digit 2), so the decoder
  // gets both forms to work on.
  html.fixtures = { "Version:0.9\r\nStartHTML:00000097\r\nEndHTML:00000200\r\nStartFragment:00000131\r\nEndFragment:00000164\r\n"
                    "<html><body><!--StartFragment--><img alt=\"x\" src=\"https://example.com/a.png?x=1&amp;y=&#50;\">"
                    "<!--EndFragment--></body></html>" };
  html.parse    = [] (const uint8_t* data, size_t size) {
    // The decoder is given the whole damaged text, not the extracted URL, so it still runs on
    // cases where no image address is found.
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
  formats.fixtures = { AsText (png), std::string ("\xFF\xD8\xFF\xE0\0\x10JFIF\0", 11), std::string ("RIFF\x10\0\0\0WEBPVP8 ", 16),
                       std::string ("\0\0\0\x1C" "ftypavif\0\0\0\0avifmif1", 28), "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n" };
  formats.parse    = [] (const uint8_t* data, size_t size) { PELA_Image_DetectFormat (data, size); };
  ovtest::RunMutationRow (formats);

  ovtest::mutation_row_s inflate;
  inflate.name     = "pela-inflate";
  // The first text is 3007 bytes, nearly all one repeated letter, so it packs into a tiny stream
  // that expands a great deal. The second is short enough to gain nothing from packing.
  inflate.fixtures = { ZlibText (std::string (3000, 'a') + "profile"), ZlibText ("short") };
  inflate.parse    = [] (const uint8_t* data, size_t size) {
    std::vector<uint8_t> out;
    PELA_InflateZlib (data, size, 1 << 20, out);
  };
  ovtest::RunMutationRow (inflate);

  ovtest::mutation_row_s chunks;
  chunks.name     = "pela-png-chunks";
  chunks.fixtures = { AsText (png) };
  // Starts of the chunks' length fields. The signature takes 8 bytes, IHDR 12 + 13 = 25 more, so
  // sRGB starts at 33; sRGB is 12 + 1 = 13, so IDAT starts at 46.
  chunks.fields   = { 8, 33, 46 };
  chunks.parse    = [] (const uint8_t* data, size_t size) {
    // The case's bytes are const, while the insertion is handed a vector, so each case works on
    // its own copy.
    std::vector<uint8_t> copy (data, data + size);
    PELA_PNG_InsertChunksBeforeIDAT (copy, { PngChunk ("cICP", { 9, 16, 0, 1 }) });
  };
  ovtest::RunMutationRow (chunks);
}

TEST (PelaMutation, ColourMetadataReaders)
{
  QuietLog quiet;
  const bytes_t profile = MutatedProfile ();
  bytes_t iccp;
  PutText (iccp, "ICC profile");
  // The first zero ends the profile name; the second is the compression method, where 0 means
  // zlib. The compressed profile follows at once.
  iccp.push_back (0);
  iccp.push_back (0);
  Append (iccp, Zlib (profile));
  bytes_t chrm;
  // cHRM stores x and y times 100000, in the order white, red, green, blue. 31270 and 32900 are
  // the D65 white point 0.3127, 0.3290; the rest are the sRGB primaries.
  for (const uint32_t v : { 31270u, 32900u, 64000u, 33000u, 30000u, 60000u, 15000u, 6000u })
    Put32 (chrm, v);
  bytes_t gama;
  // gAMA is also scaled by 100000: 45455 stands for 0.45455, or 1 / 2.2.
  Put32 (gama, 45455);
  // Colour chunks that would normally compete sit in one file, so damage can knock out one and
  // leave the reader to choose among the others.
  const bytes_t png = Png ({ PngChunk ("cICP", { 9, 16, 0, 1 }), PngChunk ("iCCP", iccp), PngChunk ("sRGB", { 0 }),
                             PngChunk ("gAMA", gama), PngChunk ("cHRM", chrm), PngChunk ("sBIT", { 10, 10, 10 }),
                             PngChunk ("eXIf", ExifBlock (false, false)), PngChunk ("IDAT", { 1, 2, 3 }) });
  ovtest::mutation_row_s pngRow;
  pngRow.name     = "pela-png-colour";
  pngRow.fixtures = { AsText (png) };
  pngRow.fields   = { 8, 33, 50 };
  pngRow.parse    = [] (const uint8_t* data, size_t size) {
    color_source_s r;
    _ReadPNGColorSource (data, size, r);
    // Describing and reporting run on whatever the reader left in the struct, so half-read values
    // from a damaged file go through them too.
    _DescribeColorSource (r);
    _ReportColorSource (r);
  };
  ovtest::RunMutationRow (pngRow);

  // A profile split over two APP2 segments, and an Exif APP1.
  bytes_t jpeg = { 0xFF, 0xD8 };
  Append (jpeg, Segment (0xE1, ExifBlock (true, true)));
  // With an odd profile size the division rounds down and the second segment takes the extra byte,
  // so the two parts still join to the whole profile.
  const size_t half = profile.size () / 2;
  for (uint8_t seq = 1; seq <= 2; ++seq)
  {
    bytes_t p;
    PutText (p, "ICC_PROFILE");
    // The zero ends the "ICC_PROFILE" identifier; then come the segment's number, counted from 1,
    // and the total of 2. A reader needs both to put the parts together.
    p.insert (p.end (), { 0, seq, 2 });
    p.insert (p.end (), profile.begin () + (seq == 1 ? 0 : half), seq == 1 ? profile.begin () + half : profile.end ());
    Append (jpeg, Segment (0xE2, p));
  }
  Append (jpeg, Segment (0xDA, { 1, 2, 3 }));
  jpeg.insert (jpeg.end (), { 0xFF, 0xD9 });
  ovtest::mutation_row_s jpegRow;
  jpegRow.name     = "pela-jpeg-colour";
  jpegRow.fixtures = { AsText (jpeg) };
  jpegRow.parse    = [] (const uint8_t* data, size_t size) {
    color_source_s r;
    _ReadJPEGColorSource (data, size, r);
    _DescribeColorSource (r);
  };
  ovtest::RunMutationRow (jpegRow);

  bytes_t webpBody;
  // The flags 0x20 and 0x08 announce the ICC profile and the Exif block that follow, and must
  // agree with the chunks written below.
  PutRiffChunk (webpBody, "VP8X", Vp8x (0x20 | 0x08, 4, 4));
  PutRiffChunk (webpBody, "ICCP", profile);
  // After the signature byte 0x2F, a VP8L header packs width - 1 and height - 1 in 14 bits each,
  // lowest bits first. Bytes 3 and 0xC0 read as 0xC003: the low 14 bits give 3, the next give 3,
  // so 4 x 4, matching the VP8X canvas.
  PutRiffChunk (webpBody, "VP8L", { 0x2F, 3, 0xC0, 0, 0, 0 });
  PutRiffChunk (webpBody, "EXIF", ExifBlock (true, false));
  ovtest::mutation_row_s webpRow;
  webpRow.name     = "pela-webp-colour";
  webpRow.fixtures = { AsText (Riff (webpBody)) };
  // Offset 4 is the RIFF size. The first chunk starts at 12, so 16 is the size of VP8X.
  webpRow.fields   = { 4, 16 };
  webpRow.parse    = [] (const uint8_t* data, size_t size) {
    color_source_s r;
    _ReadWebPColorSource (data, size, r);
    _DescribeColorSource (r);
  };
  ovtest::RunMutationRow (webpRow);

  ovtest::mutation_row_s exifRow;
  exifRow.name     = "pela-exif-colour";
  exifRow.fixtures = { AsText (ExifBlock (true, false)), AsText (ExifBlock (false, false)) };
  // In the unprefixed block these are the offset of the first directory, the orientation entry,
  // its value (10 + 8), and the two entries of the Exif directory.
  exifRow.fields   = { 4, 10, 18, 40, 52 };
  exifRow.parse    = [] (const uint8_t* data, size_t size) {
    color_source_s r;
    _ReadExifColor (data, size, r);
  };
  ovtest::RunMutationRow (exifRow);

  ovtest::mutation_row_s iccRow;
  iccRow.name     = "pela-icc-profile";
  iccRow.fixtures = { AsText (profile) };
  // Offset 0 is the profile's declared size. The tag count follows the 128-byte header; entries of
  // 12 bytes start at 132, so 136 and 140 are the first tag's offset and size, 148 and 152 the
  // second's.
  iccRow.fields   = { 0, 128, 136, 140, 148, 152 };
  iccRow.parse    = [] (const uint8_t* data, size_t size) {
    color_source_s r;
    r.SetICCProfile (data, size);
    _ICCProfileIsLinear (data, size);
    _ReportColorSource (r);
  };
  ovtest::RunMutationRow (iccRow);
}

TEST (PelaMutation, AnimationProbes)
{
  QuietLog quiet;
  bytes_t actl;
  Put32 (actl, 2);
  // acTL holds the frame count and then the play count, where 0 means loop for ever.
  Put32 (actl, 0);
  const bytes_t apng = Png ({ PngChunk ("acTL", actl), PngChunk ("IDAT", { 1, 2, 3 }) });
  const std::vector<std::string> fixtures = { AsText (apng), AsText (Gif (4, 4, 3, true)), AsText (Gif (2, 2, 1)),
                                              AsText (AnimatedWebP (8, 8, { { 4, 0xFF0000FFu }, { 8, 0x00FF00FFu } })) };
  ovtest::mutation_row_s bytes;
  bytes.name     = "pela-animation-bytes";
  bytes.fixtures = fixtures;
  bytes.parse    = [] (const uint8_t* data, size_t size) { _IsAnimatedImageData (data, size); };
  ovtest::RunMutationRow (bytes);

  // The probe opens the file itself: each case goes through one.
  static ovtest::TempDir scratch (L"mut-anim");
  ovtest::mutation_row_s files;
  files.name       = "pela-animation-file";
  files.fixtures   = fixtures;
  // Set here because a case costs a file write and a reopen, unlike the rows that work in memory.
  files.iterations = 400;
  files.parse      = [] (const uint8_t* data, size_t size) {
    const std::wstring path = scratch / L"case.img";
    ovtest::WriteFileText (path, std::string (reinterpret_cast<const char*> (data), size));
    _IsAnimatedImageFile (path.c_str ());
  };
  ovtest::RunMutationRow (files);

  // The frame decoders over the same kind of files, decoded whole.  Canvases are kept
  // small (a damaged screen size may claim up to 16384 x 16384, a legitimate canvas
  // whose size the allocation test covers).
  bytes_t ihdr, actl2, fctl0, fctl1, fdat;
  Put32 (ihdr, 3); Put32 (ihdr, 2);
  ihdr.insert (ihdr.end (), { 8, 6, 0, 0, 0 });
  Put32 (actl2, 2); Put32 (actl2, 0);
  for (bytes_t* f : { &fctl0, &fctl1 })
  {
    Put32 (*f, f == &fctl0 ? 0 : 2); Put32 (*f, f == &fctl0 ? 3 : 2); Put32 (*f, f == &fctl0 ? 2 : 1);
    Put32 (*f, f == &fctl0 ? 0 : 1); Put32 (*f, f == &fctl0 ? 0 : 1); Put16 (*f, 1); Put16 (*f, 10);
    f->insert (f->end (), { uint8_t (f == &fctl0 ? 2 : 1), 1 });
  }
  Put32 (fdat, 3);
  // One row of the 2 x 1 frame: a filter byte and two RGBA pixels, 9 bytes before compression.
  Append (fdat, Zlib ({ 0, 9, 8, 7, 128, 6, 5, 4, 3 }));
  // Two rows of 13 bytes: a filter byte and three RGBA pixels of 4 bytes. Indexes 0 and 13 are
  // therefore the filter bytes.
  bytes_t rows (2 * 13, 0x40);
  rows [0] = rows [13] = 0;                     // filter "none" on both rows
  bytes_t frames = PngSignature ();
  for (const bytes_t& c : { PngChunk ("IHDR", ihdr), PngChunk ("acTL", actl2), PngChunk ("fcTL", fctl0),
                            PngChunk ("IDAT", Zlib (rows)), PngChunk ("fcTL", fctl1),
                            PngChunk ("fdAT", fdat), PngChunk ("IEND", { }) })
    Append (frames, c);
  const bytes_t gif = GifOf (3, 2, { { 0, 0, 3, 2, 3, 2, { 1, 2, 3, 1, 2, 3 } }, { 1, 1, 4, 4, 2, 0, { 3, 2, 1, 0 } } });
  // The undamaged files must decode to two frames first. Otherwise the row could pass with the
  // decoders turning away its input at the start, and would test little.
  apng_info_s sound;
  ASSERT_TRUE (_ParseAPNGFrames (frames.data (), frames.size (), sound));
  ASSERT_EQ (_DecodeAPNGFrames8 (sound, [] (const uint8_t*, uint32_t) { return true; }), 2) << "the fixtures decode whole";
  ASSERT_EQ (_DecodeGIFFrames (gif.data (), gif.size (), [] (const uint8_t*, uint32_t) { return true; }), 2);
  ovtest::mutation_row_s decode;
  decode.name     = "pela-animation-frames";
  decode.fixtures = { AsText (frames), AsText (Gif (4, 4, 3, true)),
                      AsText (gif) };
  decode.fields   = { 6, 8, 33, 35, 37, 39 };
  decode.parse    = [] (const uint8_t* data, size_t size) {
    // The limit is 65536 pixels, for example 256 x 256. The product is widened to 64 bits first:
    // 65536 x 65536 would wrap to 0 in 32 bits and slip under the limit.
    constexpr uint64_t kSmall = 1u << 16;
    const auto keep = [] (const uint8_t*, uint32_t) { return true; };
    uint32_t w = 0, h = 0, n = 0;
    if (_GetGIFInfo (data, size, w, h, n, 64) && uint64_t (w) * h <= kSmall)
      _DecodeGIFFrames (data, size, keep);
    apng_info_s info;
    if (_ParseAPNGFrames (data, size, info) && uint64_t (info.width) * info.height <= kSmall)
      _DecodeAPNGFrames8 (info, keep);
  };
  ovtest::RunMutationRow (decode);
}

TEST (PelaMutation, DroppedTextAndThePathRecord)
{
  QuietLog quiet;
  const std::wstring wide = L"C:\\Users\\P\\Pictures\\Screenshot 2024-01-01 \u00e9t\u00e9.png";
  // The + 1 takes in the terminating NUL, so the undamaged text is ended as a real one would be.
  std::string unicode (reinterpret_cast<const char*> (wide.c_str ()), (wide.size () + 1) * sizeof (wchar_t));
  ovtest::mutation_row_s text;
  text.name     = "pela-dropped-text";
  // The last two spell the same name: with the UTF-8 pair C3 A9, and with the single byte E9,
  // which is not valid UTF-8 before a dot. They lead a reader that tries UTF-8 first down both
  // ways.
  text.fixtures = { unicode, std::string ("https://example.com/a.png?x=1\0", 30), "C:\\caf\xC3\xA9.jpg", "C:\\caf\xE9.jpg" };
  text.parse    = [] (const uint8_t* data, size_t size) {
    NARO_DragDrop_ReadUnicodeText (data, size);
    NARO_DragDrop_ReadAnsiText (data, size, CP_ACP);
    NARO_DragDrop_ReadUTF8OrAnsiText (data, size);
    if (PELA_DropSink ().ansiText != nullptr)
      PELA_DropSink ().ansiText (data, size);
  };
  ovtest::RunMutationRow (text);

  // A DROPFILES block: the header, then double-NUL-ended wide paths.
  std::string drop (sizeof (DROPFILES), '\0');
  DROPFILES header = { };
  // pFiles is the offset of the path list from the start of the block, here right behind the
  // header. fWide marks the paths as UTF-16.
  header.pFiles = sizeof (DROPFILES);
  header.fWide  = TRUE;
  std::memcpy (drop.data (), &header, sizeof (header));
  for (const std::wstring& f : { std::wstring (L"C:\\Pictures\\a.png"), std::wstring (L"D:\\b.jxr") })
    drop.append (reinterpret_cast<const char*> (f.c_str ()), (f.size () + 1) * sizeof (wchar_t));
  // Each path brought its own NUL; these two bytes are one more wide NUL, the empty entry that
  // ends the list.
  drop.append (2, '\0');
  ovtest::mutation_row_s files;
  files.name     = "pela-dropped-files";
  files.fixtures = { drop };
  // Offsets of pFiles and fWide in DROPFILES: where the list starts, and which character size it
  // is read with.
  files.fields   = { 0, 16 };
  files.parse    = [] (const uint8_t* data, size_t size) {
    std::wstring first;
    NARO_DragDrop_FirstDroppedFile (data, size, first);
  };
  ovtest::RunMutationRow (files);

  ovtest::mutation_row_s record;
  record.name     = "pela-path-record";
  // The second record is 300 characters in exactly 600 bytes: longer than MAX_PATH and with no
  // terminator, so its end is known from the byte count alone.
  record.fixtures = { unicode, std::string (reinterpret_cast<const char*> (std::wstring (300, L'x').c_str ()), 600) };
  record.parse    = [] (const uint8_t* data, size_t size) {
    COPYDATASTRUCT cds = { };
    cds.dwData = PELA_COPYDATA_PATH;
    cds.cbData = static_cast<DWORD> (size);
    // lpData is a non-const pointer, hence the cast. The record points straight at the case's
    // bytes, with no copy between them and the reader.
    cds.lpData = const_cast<uint8_t*> (data);
    std::wstring path;
    PELA_ReadPathRecord (&cds, &path);
  };
  ovtest::RunMutationRow (record);
}
