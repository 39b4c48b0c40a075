// The viewer's readers of outside text and binary input (pasted HTML and its character
// references, dropped text, PNG / JPEG / WebP colour metadata, the animation probe) on
// 1 MB of ordinary content and on 1 MB of each worst shape (most entries, longest token).
// Printed per reader and shape: the time, the ordinary content's time beside it and their
// ratio (the aim: each worst shape within 20 times the ordinary), and the floor, a memchr
// over the same bytes.  Measures only.
//
// --jpeg-photo=<path>: the JPEG colour reader's ordinary content is that file (a photo's
// segment mix, made by tools/make_scan_photo.py) instead of the generated one; a time is
// then the best of several runs, as one photo's headers take microseconds.
#include "bench_args.h"
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "decode/pela_color_source.h"
#include "shell/pela_html_entities.h"
#include "shell/pela_paste.h"
#include "utility/naro_imgui/naro_imgui_droptarget.h"
#include "utility/ov_image/ov_image_load.h"
#include "utility/ov_log/ov_log.h"

namespace
{
  // Common target size, 1,048,576 bytes. Ordinary and worst inputs are kept near it, since their
  // times are divided by each other without scaling for length.
  constexpr size_t kBytes = 1 << 20;

  // Appends whole pieces only, so the result never passes the limit: "&amp;" is 5 bytes, which
  // gives 209,715 copies and 1,048,575 bytes. A piece longer than the limit gives an empty string;
  // an empty piece would loop forever.
  std::string Repeat (const std::string& piece, size_t bytes = kBytes)
  {
    std::string out;
    while (out.size () + piece.size () <= bytes)
      out += piece;
    return out;
  }

  // Most significant byte first, the order of PNG length fields: 260 becomes 00 00 01 04.
  void Put32 (std::string& b, uint32_t v) { for (int i = 3; i >= 0; --i) b.push_back (char (v >> (8 * i))); }
  // Least significant byte first, as RIFF stores its sizes: 260 becomes 04 01 00 00.
  void PutLE32 (std::string& b, uint32_t v) { for (int i = 0; i < 4; ++i) b.push_back (char (v >> (8 * i))); }

  // A PNG chunk with a zero CRC (the colour reader does not check it).
  std::string Chunk (const char* type, const std::string& data)
  {
    std::string c;
    // The length counts the data alone, so a whole chunk is 12 bytes longer than its data (length,
    // type and CRC).
    Put32 (c, uint32_t (data.size ()));
    c += type;
    c += data;
    Put32 (c, 0);
    return c;
  }
  // The IHDR data starts with a zero byte, so it needs its explicit length of 13 or it would come
  // out empty. It describes a 1 x 1 image.
  const std::string kPngHead = std::string ("\x89PNG\r\n\x1A\n", 8) + Chunk ("IHDR", std::string ("\0\0\0\1\0\0\0\1\x08\x02\0\0\0", 13));

  std::string JpegSegment (uint8_t marker, const std::string& payload)
  {
    // The length field includes its own two bytes: a payload of 60,004 is written as 60,006 (EA
    // 66). With 16 bits to hold it, a payload can have at most 65,533 bytes.
    std::string s = { '\xFF', char (marker), char ((payload.size () + 2) >> 8), char (payload.size () + 2) };
    return s + payload;
  }

  std::string RiffChunk (const char* type, const std::string& data)
  {
    std::string c = type;
    PutLE32 (c, uint32_t (data.size ()));
    c += data;
    // RIFF chunks start at even offsets. The pad byte is not counted in the size written above.
    if (data.size () & 1)
      c.push_back ('\0');
    return c;
  }
  std::string Riff (const std::string& body)
  {
    std::string f = "RIFF";
    // The 4 extra bytes are the "WEBP" tag, which the RIFF size covers.
    PutLE32 (f, uint32_t (body.size () + 4));
    return f + "WEBP" + body;
  }

  struct shape_s { const char* name; std::string bytes; };
  // One row group of the report: the ordinary input is timed once per pass and serves as the
  // divisor for each worst shape.
  struct reader_s
  {
    const char*                              name;
    std::function<void (const std::string&)> read;
    std::string                              ordinary;
    std::vector<shape_s>                     worst;
  };

  double Seconds (const std::function<void ()>& f)
  {
    // The best of a few runs: the shortest inputs take microseconds.
    double best = 1e30;
    for (int run = 0; run < 5; ++run)
    {
      const auto t0 = std::chrono::steady_clock::now ();
      f ();
      // The minimum is kept because interruptions can only lengthen a run. The function is called
      // five times, so it must do the same work each time.
      best = std::min (best, std::chrono::duration<double> (std::chrono::steady_clock::now () - t0).count ());
    }
    return best;
  }

  // Set by main before the benchmarks run; empty means that no photo was asked for.
  std::string& PhotoPath (void) { static std::string path; return path; }

  const uint8_t* Bytes (const std::string& t) { return reinterpret_cast<const uint8_t*> (t.data ()); }

  std::vector<reader_s> Readers (void)
  {
    std::vector<reader_s> r;
    // Static, so that the captureless lambda below can use it and building the table stays out of
    // the measured time.
    static const PELA_HTML_EntityMap entities;
    // Decoding runs on a copy, so each run starts from the same text, and the copying is part of
    // the time.
    r.push_back ({ "pela-html-entities", [] (const std::string& t) { std::string copy = t; PELA_HTML_DecodeEntities (entities, copy); },
                   Repeat ("<p>Caf&eacute; &amp; cr&egrave;me &#233;t&#xE9; &hellip; plain words between references</p>\n"),
                   { { "most entries", Repeat ("&amp;") }, { "longest token", "&" + std::string (kBytes - 2, 'a') + ";" },
                     { "unfinished references", Repeat ("&#") } } });
    // The image tag comes after nearly 1 MB of plain markup, so the search has to pass all of that
    // first.
    r.push_back ({ "pela-cf-html-url", [] (const std::string& t) { PELA_Paste_ExtractImageURL (t); },
                   "Version:0.9\r\nStartHTML:0\r\n<html><body>" + Repeat ("<div class=\"x\">text</div>", kBytes - 200) +
                   "<img src=\"https://example.com/a.png?x=1&amp;y=2\"></body></html>",
                   { { "most entries", Repeat ("<img ") }, { "longest token", "<img src=\"" + std::string (kBytes - 16, 'u') + "\">" } } });
    // A lone E9 byte is not valid UTF-8, while C3 A9 is a valid two-byte character, so the two
    // worst shapes differ in validity as well as in form.
    r.push_back ({ "pela-dropped-text", [] (const std::string& t) { NARO_DragDrop_ReadUTF8OrAnsiText (t.data (), t.size ()); },
                   Repeat ("C:\\Users\\P\\Pictures\\caf\xC3\xA9 screenshot.png "),
                   { { "longest token", std::string (kBytes, '\xE9') }, { "most entries", Repeat ("\xC3\xA9") } } });

    // 208 data bytes make a 220-byte chunk, so 4,765 of them fit in the space given. The animation
    // probe's ordinary input uses it too.
    const std::string text = Chunk ("tEXt", std::string ("Comment\0", 8) + std::string (200, 't'));
    // The sRGB chunk sits behind all the text chunks but before IDAT, where PNG requires colour
    // chunks to be. The gAMA shape packs in 65,532 chunks of 16 bytes.
    r.push_back ({ "pela-png-colour", [] (const std::string& t) { color_source_s c; _ReadPNGColorSource (Bytes (t), t.size (), c); },
                   kPngHead + Repeat (text, kBytes - 64) + Chunk ("sRGB", std::string (1, '\0')) + Chunk ("IDAT", "xyz"),
                   { { "most entries", kPngHead + Repeat (Chunk ("gAMA", std::string ("\0\0\xB1\x8F", 4)), kBytes - 64) + Chunk ("IDAT", "x") },
                     { "longest token", kPngHead + Chunk ("iCCP", std::string ("ICC\0\0", 5) + std::string (kBytes - 64, 'z')) + Chunk ("IDAT", "x") } } });
    // Each ICC segment says it is part 1 of 2, and part 2 never comes; 55,184 of them fit. The
    // comment segments have the largest payload the length field allows, so only 15 fit.
    r.push_back ({ "pela-jpeg-colour", [] (const std::string& t) { color_source_s c; _ReadJPEGColorSource (Bytes (t), t.size (), c); },
                   "\xFF\xD8" + Repeat (JpegSegment (0xE1, std::string ("XMP\0", 4) + std::string (60000, 'm')), kBytes - 64) + JpegSegment (0xDA, "abc"),
                   { { "most entries", "\xFF\xD8" + Repeat (JpegSegment (0xE2, std::string ("ICC_PROFILE\0\1\2", 14) + "p"), kBytes - 64) +
                                       JpegSegment (0xDA, "abc") },
                     { "longest token", "\xFF\xD8" + Repeat (JpegSegment (0xFE, std::string (65533, 'c')), kBytes - 64) + JpegSegment (0xDA, "a") } } });
    if (! PhotoPath ().empty ())
    {
      // A file that cannot be opened also reads as empty, so both cases print the message and the
      // run goes on without a photo entry.
      std::ifstream file (PhotoPath (), std::ios::binary);
      std::string   photo ((std::istreambuf_iterator<char> (file)), std::istreambuf_iterator<char> ());
      if (photo.empty ())
        std::printf ("could not read %s\n", PhotoPath ().c_str ());
      else
      {
        // Copies the entry added just before, so this block must directly follow the JPEG one.
        // Reader and worst shapes stay the same; only the name and the ordinary input change.
        reader_s withPhoto = r.back ();
        withPhoto.name     = "pela-jpeg-colour (photo)";
        withPhoto.ordinary = std::move (photo);
        r.push_back (std::move (withPhoto));
      }
    }
    // Empty ICCP chunks are 8 bytes each, so 131,068 of them fit.
    r.push_back ({ "pela-webp-colour", [] (const std::string& t) { color_source_s c; _ReadWebPColorSource (Bytes (t), t.size (), c); },
                   Riff (RiffChunk ("VP8X", std::string ("\x20\0\0\0\3\0\0\3\0\0", 10)) + Repeat (RiffChunk ("XMP ", std::string (4000, 'x')), kBytes - 64)),
                   { { "most entries", Riff (Repeat (RiffChunk ("ICCP", ""), kBytes - 32)) },
                     { "longest token", Riff (RiffChunk ("ICCP", std::string (kBytes - 64, 'i'))) } } });
    // Only the longest-token input has an acTL chunk, the mark of an animated PNG, and it lies
    // behind a chunk of nearly 1 MB.
    r.push_back ({ "pela-animation-probe", [] (const std::string& t) { _IsAnimatedImageData (Bytes (t), t.size ()); },
                   kPngHead + Repeat (text, kBytes - 64) + Chunk ("IDAT", "x"),
                   { { "most entries", kPngHead + Repeat (Chunk ("tIME", "1234567"), kBytes - 64) + Chunk ("IDAT", "x") },
                     { "longest token", kPngHead + Chunk ("zTXt", std::string (kBytes - 64, 'z')) + Chunk ("acTL", "12345678") } } });
    return r;
  }

  void ScanTimes (benchmark::State& state)
  {
    // Silenced so that messages a reader may log about odd input do not count towards its time.
    if (ovlog::Get () != nullptr)   // a program without a logger logs nothing
      ovlog::Get ()->setMaxSeverity (ovlog::none);
    // Built once, ahead of the timed calls.
    const std::vector<reader_s> readers = Readers ();
    for (auto _ : state)
      for (const reader_s& reader : readers)
      {
        const double ordinary = Seconds ([&] { reader.read (reader.ordinary); });
        const double floor    = Seconds ([&] { benchmark::DoNotOptimize (std::memchr (reader.ordinary.data (), 1, reader.ordinary.size ())); });
        for (const shape_s& shape : reader.worst)
        {
          const double worst = Seconds ([&] { reader.read (shape.bytes); });
          // An ordinary time of 0.5 ms and a worst time of 6 ms print a ratio of 12.0. The aim is
          // only printed; a higher ratio fails nothing. A zero ordinary time prints 0.0 instead of
          // dividing by it.
          std::printf ("%-24s %-22s %9.4f ms   ordinary %9.4f ms   ratio %6.1f (aim <= 20)   floor %6.4f ms\n", reader.name,
                       shape.name, worst * 1000.0, ordinary * 1000.0, ordinary > 0 ? worst / ordinary : 0.0, floor * 1000.0);
        }
      }
  }
}

// One iteration, because the function does its own timing and prints a full table on each pass.
BENCHMARK (ScanTimes)->Iterations (1)->Unit (benchmark::kMillisecond);

int main (int argc, char** argv)
{
  ov_bench::TakeOption (argc, argv, "--jpeg-photo=", [&] (const char* arg) {
    // Must be stored before the benchmarks run, as Readers looks at the path when ScanTimes
    // starts.
    PhotoPath () = arg;
  });
  benchmark::Initialize (&argc, argv);
  benchmark::RunSpecifiedBenchmarks ();
  benchmark::Shutdown ();
  return 0;
}
