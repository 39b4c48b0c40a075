/*
 * Loads still pictures into textures, tells whether a file or buffer is animated, and composes
 * APNG frames for a callback. A still load tries libwebp, stb_image and WIC in that order, with
 * the image emptied before each, and the first success ends the chain. The animation test reads
 * through a small source interface, so files and memory share one set of rules. The APNG path
 * counts what a frame's data inflates to, rebuilds the frame as a standalone PNG for stb_image,
 * and draws it on a canvas that carries over from frame to frame.
 */
#include "utility/ov_image/ov_image_load.h"

#include <windows.h>
#include <wincodec.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <new>
#include <cstring>
#include <vector>

#include "utility/ov_image/ov_image_file.h"
#include "utility/ov_image/ov_image_frames.h"
#include "utility/ov_image/ov_image_webp.h"
#include "utility/ov_image/ov_image_wic.h"
#include "utility/ov_log/ov_log.h"

#include <webp/decode.h>
#include <zlib.h>

#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_NO_STDIO
#define STBI_ONLY_PNG
#define STBI_ONLY_JPEG
#define STBI_ONLY_GIF
#define STBI_ONLY_BMP
#define STBI_ONLY_PSD
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wimplicit-fallthrough"
#pragma GCC diagnostic ignored "-Wduplicated-branches"
#pragma GCC diagnostic ignored "-Wconversion"
#pragma GCC diagnostic ignored "-Wshadow"
#pragma GCC diagnostic ignored "-Wdouble-promotion"
#pragma GCC diagnostic ignored "-Wuseless-cast"
#pragma GCC diagnostic ignored "-Wcast-qual"
#pragma GCC diagnostic ignored "-Wold-style-cast"
#endif
#include <stb/stb_image.h>
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

// Wraps decoded pixels in a one-level texture. The caller keeps ownership of rgba and must have at
// least w * h * 4 bytes there.
static HRESULT _FromRGBA (const uint8_t* rgba, size_t w, size_t h, DirectX::ScratchImage& image, DirectX::TexMetadata* metadata)
{
  HRESULT hr = image.Initialize2D (DXGI_FORMAT_R8G8B8A8_UNORM, w, h, 1, 1);
  if (FAILED (hr))
    return hr;
  // A single copy relies on the image's rows being packed at w * 4 bytes, with no padding between
  // them.
  std::memcpy (image.GetPixels (), rgba, w * h * 4);
  // Written only after the pixels are in place, so a failed step leaves the caller's metadata
  // alone.
  if (metadata != nullptr)
    *metadata = image.GetMetadata ();
  return S_OK;
}

// Decodes a whole file in memory with stb_image. The size cast to int further down depends on the
// INT_MAX test made first.
static HRESULT _LoadStb (const std::vector<uint8_t>& bytes, DirectX::ScratchImage& image, DirectX::TexMetadata* metadata)
{
  int w = 0, h = 0, n = 0;
  // The header's size first: a damaged or hostile header must not size an allocation.
  if (bytes.size () > INT_MAX || ! stbi_info_from_memory (bytes.data (), static_cast<int> (bytes.size ()), &w, &h, &n) ||
      w <= 0 || h <= 0 || size_t (w) > DirectX::OV_IMAGE_MAX_DIMENSION || size_t (h) > DirectX::OV_IMAGE_MAX_DIMENSION)
    return E_FAIL;
  // The final 4 asks for RGBA whatever the file stores, so a grey or RGB picture still has the
  // four bytes a pixel that _FromRGBA copies. n receives the file's own channel count and is not
  // used.
  stbi_uc* rgba = stbi_load_from_memory (bytes.data (), static_cast<int> (bytes.size ()), &w, &h, &n, 4);
  if (rgba == nullptr)
    return E_FAIL;
  // The decode wrote w and h again, so they are tested again before the casts to size_t.
  const HRESULT hr = (w > 0 && h > 0) ? _FromRGBA (rgba, static_cast<size_t> (w), static_cast<size_t> (h), image, metadata) : E_FAIL;
  stbi_image_free (rgba);
  return hr;
}

// The WebP step: only a file that says it is WebP, and only up to the WebP limit.
static bool _LoadWebPImage (const wchar_t* path, DirectX::TexMetadata& metadata, DirectX::ScratchImage& image)
{
  // The sharing flags let the open succeed while another process holds the file for writing or has
  // it marked for deletion.
  HANDLE h = CreateFileW (path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE)
    return false;
  uint8_t head [12] = { };
  DWORD got = 0;
  LARGE_INTEGER size = { };
  // All 12 bytes must arrive, or the two compares would look at bytes that were never read. Bytes
  // 4 to 7 are the RIFF length and are not checked.
  const bool webp = ReadFile (h, head, sizeof (head), &got, nullptr) && got == sizeof (head) &&
                    std::memcmp (head, "RIFF", 4) == 0 && std::memcmp (head + 8, "WEBP", 4) == 0;
  // An empty or oversized file is turned away before any buffer is made for it, and
  // FastTextureLoading goes on to the next decoder.
  const bool sized = webp && GetFileSizeEx (h, &size) && size.QuadPart > 0 &&
                     static_cast<uint64_t> (size.QuadPart) <= OV_IMAGE_WEBP_MAX_BYTES;
  CloseHandle (h);
  if (! sized)
    return false;
  std::vector<uint8_t> bytes;
  if (FAILED (OV_Image_ReadFile (path, bytes)))
    return false;
  LOG_VERBOSE << "Using libwebp decoder...";
  uint32_t w = 0, hgt = 0;
  std::vector<uint8_t> pixels;
  // The buffer is measured against the reported size, since _FromRGBA copies w * hgt * 4 bytes
  // without checking. For 100x50 that is 20,000 bytes.
  if (! _DecodeWebPStill (bytes.data (), bytes.size (), w, hgt, pixels) || w == 0 || hgt == 0 ||
      pixels.size () < size_t (w) * hgt * 4)
    return false;
  return SUCCEEDED (_FromRGBA (pixels.data (), w, hgt, image, &metadata));
}

// Both outputs are reset first, so even a null path leaves them empty. A decoder's failure is not
// reported by itself; it only moves the load to the next one.
bool FastTextureLoading (const wchar_t* path, DirectX::TexMetadata& metadata, DirectX::ScratchImage& image)
{
  image.Release ();
  metadata = DirectX::TexMetadata ();
  if (path == nullptr)
    return false;
  if (_LoadWebPImage (path, metadata, image))
    return true;
  // A step can fail after it has allocated pixels, so the image is emptied before the next decoder
  // starts.
  image.Release ();

  LOG_VERBOSE << "Using stbi decoder...";
  std::vector<uint8_t> bytes;
  if (SUCCEEDED (OV_Image_ReadFile (path, bytes)) && SUCCEEDED (_LoadStb (bytes, image, &metadata)) &&
      image.GetImageCount () != 0)
    return true;
  image.Release ();

  LOG_VERBOSE << "Using WIC decoder...";
  // WIC comes last and takes the path itself, not the bytes read above. IGNORE_SRGB keeps the
  // file's colour space tags from changing the format to an _SRGB one.
  if (SUCCEEDED (DirectX::LoadFromWICFile (path, DirectX::WIC_FLAGS_IGNORE_SRGB | DirectX::WIC_FLAGS_FILTER_POINT,
                                           &metadata, image)))
    return true;
  image.Release ();
  metadata = DirectX::TexMetadata ();
  return false;
}

namespace
{
  // Where the sniffer reads from: a file it opened, or bytes already in memory.
  class sniff_source_s
  {
  public:
    // Virtual, so that a source destroyed through the base still closes its file.
    virtual ~sniff_source_s (void) = default;
    virtual bool     Read (uint64_t at, void* out, size_t count) = 0;  // false: fewer bytes there
    virtual uint64_t Size (void) const = 0;
  };

  class sniff_memory_s final : public sniff_source_s
  {
  public:
    // Null data counts as zero bytes, so the sniffer's first read fails and the answer is "not
    // animated".
    sniff_memory_s (const uint8_t* data, size_t size) : m_data (data), m_size (data != nullptr ? size : 0) { }
    bool Read (uint64_t at, void* out, size_t count) override
    {
      // Subtracting after the first test avoids a sum that could wrap: with 20 bytes, at 8 and
      // count 13, 13 > 12 refuses the read.
      if (at > m_size || count > m_size - at)
        return false;
      std::memcpy (out, m_data + at, count);
      return true;
    }
    uint64_t Size (void) const override { return m_size; }

  private:
    const uint8_t* m_data;
    uint64_t       m_size;
  };

  class sniff_file_s final : public sniff_source_s
  {
  public:
    // A failed open is not reported here. It leaves the size at 0 and the handle invalid, and Read
    // then returns false.
    explicit sniff_file_s (const wchar_t* path)
    {
      m_file = CreateFileW (path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
      LARGE_INTEGER size = { };
      if (m_file != INVALID_HANDLE_VALUE && GetFileSizeEx (m_file, &size) && size.QuadPart >= 0)
        m_size = static_cast<uint64_t> (size.QuadPart);
    }
    ~sniff_file_s (void) override
    {
      if (m_file != INVALID_HANDLE_VALUE)
        CloseHandle (m_file);
    }
    // The object owns its handle; a copy would close it a second time.
    sniff_file_s (const sniff_file_s&) = delete;
    sniff_file_s& operator= (const sniff_file_s&) = delete;

    bool Read (uint64_t at, void* out, size_t count) override
    {
      // ReadFile takes a 32-bit count, so a larger one is refused instead of being cut by the
      // cast.
      if (m_file == INVALID_HANDLE_VALUE || at > m_size || count > m_size - at || count > 0xFFFFFFFFu)
        return false;
      LARGE_INTEGER to;
      to.QuadPart = static_cast<LONGLONG> (at);
      DWORD got = 0;
      // Each read seeks to its own offset, so reads may come in any order. A short read counts as
      // a failure.
      return SetFilePointerEx (m_file, to, nullptr, FILE_BEGIN) &&
             ReadFile (m_file, out, static_cast<DWORD> (count), &got, nullptr) && got == count;
    }
    uint64_t Size (void) const override { return m_size; }

  private:
    HANDLE   m_file = INVALID_HANDLE_VALUE;
    uint64_t m_size = 0;
  };

  // The chunk headers of a PNG, one after another: an acTL before any image data that
  // declares two frames or more makes it animated.
  bool _IsAnimatedPNG (sniff_source_s& source)
  {
    // The first chunk header follows the 8-byte signature.
    uint64_t at = 8;
    for (int header = 0; header < OV_IMAGE_ANIM_PROBE_MAX_CHUNKS; ++header)
    {
      uint8_t chunk [8];
      if (! source.Read (at, chunk, 8))
        return false;
      const uint32_t length = _ReadBE32 (chunk);
      // acTL has to stand before the image data to count, so the walk ends at the first IDAT.
      if (std::memcmp (chunk + 4, "IDAT", 4) == 0 || std::memcmp (chunk + 4, "IEND", 4) == 0)
        return false;
      if (std::memcmp (chunk + 4, "acTL", 4) == 0)
      {
        uint8_t count [4];
        // The frame count is the first field of acTL's data, which starts 8 bytes after the chunk
        // header. A count of 1 is a still picture.
        return length >= 8 && source.Read (at + 8, count, 4) && _ReadBE32 (count) >= 2;
      }
      // A 13-byte IHDR at offset 8, for example, moves the walk to 8 + 12 + 13 = 33. The CRC is
      // stepped over, not verified.
      at += 12ull + length;  // header, data and CRC; 64 bits cannot wrap here
    }
    return false;
  }

  bool _IsAnimatedSource (sniff_source_s& source)
  {
    // Sized for the WebP case, whose flag byte is at offset 20. Only the first 8 bytes are read
    // until the signature shows that more are needed.
    uint8_t head [21];
    if (! source.Read (0, head, 8))
      return false;
    static constexpr uint8_t png [8] = { 0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A };
    if (std::memcmp (head, png, 8) == 0)
      return _IsAnimatedPNG (source);
    // Bytes 8 to 20 are read in one go: "WEBP", the "VP8X" tag, its length and the flag byte. A
    // WebP with another first chunk is not animated.
    if (std::memcmp (head, "RIFF", 4) == 0)
      return source.Read (8, head + 8, 13) && std::memcmp (head + 8, "WEBP", 4) == 0 &&
             std::memcmp (head + 12, "VP8X", 4) == 0 && (head [20] & 0x02) != 0;
    if (std::memcmp (head, "GIF8", 4) == 0)
    {
      // Images are only counted by walking the blocks, so the whole file is read.
      const uint64_t size = source.Size ();
      // Tested before the vector is sized, because the file's own length decides the allocation.
      if (size > OV_IMAGE_ANIM_PROBE_GIF_MAX_BYTES)
        return false;
      std::vector<uint8_t> bytes (static_cast<size_t> (size));
      uint32_t width = 0, height = 0, frames = 0;
      return source.Read (0, bytes.data (), bytes.size ()) &&
             _GetGIFInfo (bytes.data (), bytes.size (), width, height, frames, 2) && frames >= 2 && width != 0 &&
             height != 0;
    }
    return false;
  }
}

bool _IsAnimatedImageData (const uint8_t* data, size_t size)
{
  sniff_memory_s source (data, size);
  return _IsAnimatedSource (source);
}

bool _IsAnimatedImageFile (const wchar_t* path)
{
  if (path == nullptr)
    return false;
  sniff_file_s source (path);
  return _IsAnimatedSource (source);
}

// ---- Animated frames through stb_image -------------------------------------------------

namespace
{
  // How many bytes a frame's zlib data inflates to, counted through a small buffer and
  // no further than just past limit.  stb_image grows its output for as long as the
  // stream goes on, and sizes its pixels from the header before it looks at how much
  // came out, so both ends are checked here first.
  uint64_t _InflatedSize (const std::vector<uint8_t>& data, uint64_t limit)
  {
    // Zeroed, so zlib uses its default allocators and starts with no input.
    z_stream z = { };
    if (inflateInit (&z) != Z_OK)
      return 0;
    uint8_t  scratch [65536];
    uint64_t total = 0;
    int      rc    = Z_OK;
    z.next_in  = const_cast<Bytef*> (data.data ());
    size_t left = data.size ();
    // Also ends at the stream's end or on damaged data, with the bytes produced so far as the
    // result. The total can pass limit by up to one scratch buffer, which is enough for the caller
    // to see the excess.
    while (rc == Z_OK && total <= limit)
    {
      if (z.avail_in == 0 && left != 0)
      {
        // avail_in is a 32-bit count, so long data is handed over in pieces of at most 1 GiB.
        // inflate moves next_in forward itself, and the data is contiguous, so only the count
        // needs refilling.
        z.avail_in = uInt (std::min<size_t> (left, 1u << 30));
        left -= z.avail_in;
      }
      z.next_out  = scratch;
      z.avail_out = sizeof (scratch);
      rc = inflate (&z, Z_NO_FLUSH);
      total += sizeof (scratch) - z.avail_out;
      if (rc == Z_BUF_ERROR && z.avail_in == 0 && left == 0)
        break;   // the data ends early
      // zlib reports Z_BUF_ERROR when it could make no progress, which is not fatal: the next turn
      // supplies more input or a fresh output buffer.
      if (rc == Z_BUF_ERROR)
        rc = Z_OK;
    }
    inflateEnd (&z);
    return total;
  }

  // The bytes of a frame's filtered rows (each with its filter byte; for an interlaced
  // frame, those of its seven passes), and the most its data may inflate to: twice that
  // and some slack.
  uint64_t _FrameRowBytes (const apng_info_s& info, const apng_frame_s& f)
  {
    static constexpr uint8_t kChannels [7] = { 1, 0, 3, 1, 2, 0, 4 };
    // Bits per pixel: bit depth times the channels of the colour type. The types with a 0 in the
    // table count as one channel, and those past its end as four.
    const uint64_t bits = uint64_t (info.ihdr [8]) * (info.ihdr [9] < 7 ? std::max<uint8_t> (kChannels [info.ihdr [9]], 1) : 4);
    // Rows round up to whole bytes, plus the filter byte. 100x50 at 32 bits gives (1 + 400) * 50 =
    // 20,050; a 10-pixel row at 1 bit takes 1 + 2 = 3. An empty pass has no filter bytes either.
    auto rows = [bits] (uint64_t w, uint64_t h) { return w == 0 || h == 0 ? 0 : (1 + (w * bits + 7) / 8) * h; };
    if (info.ihdr [12] == 0)
      return rows (f.width, f.height);
    // Each entry is x start, y start, x step and y step.
    static constexpr uint8_t kPass [7][4] = { { 0, 0, 8, 8 }, { 4, 0, 8, 8 }, { 0, 4, 4, 8 }, { 2, 0, 4, 4 },
                                              { 0, 2, 2, 4 }, { 1, 0, 2, 2 }, { 0, 1, 1, 2 } };
    uint64_t total = 0;
    // The comparison keeps the unsigned subtraction from wrapping. For the pass starting at x 4
    // with step 8, a width of 4 gives no columns and a width of 5 gives (5 - 4 + 7) / 8 = 1.
    for (const auto& p : kPass)
      total += rows (f.width > p [0] ? (f.width - p [0] + p [2] - 1) / p [2] : 0,
                     f.height > p [1] ? (f.height - p [1] + p [3] - 1) / p [3] : 0);
    return total;
  }

  // One frame of an APNG rebuilt as a standalone PNG and decoded to 4 channels of T.
  template <class T>
  T* _DecodeAPNGFrame (const std::vector<uint8_t>& png, int& w, int& h)
  {
    // The caller frees the result with stbi_image_free and must already have checked that the
    // file's size fits an int.
    int comp = 0;
    if constexpr (sizeof (T) == 1)
      return stbi_load_from_memory (png.data (), static_cast<int> (png.size ()), &w, &h, &comp, 4);
    else
      return stbi_load_16_from_memory (png.data (), static_cast<int> (png.size ()), &w, &h, &comp, 4);
  }

  // The one APNG compositor, over 8- or 16-bit channels (full scale 255 or 65,535).
  template <class T, class Callback>
  int _ComposeAPNGFrames (const apng_info_s& info, const Callback& callback)
  {
    // Returns the number of frames handed to the callback, or -1 when a frame is refused or fails,
    // even if earlier ones were delivered.
    constexpr uint64_t kFull = sizeof (T) == 1 ? 255 : 65535;
    if (info.width == 0 || info.height == 0 || info.width > DirectX::OV_IMAGE_MAX_DIMENSION ||
        info.height > DirectX::OV_IMAGE_MAX_DIMENSION)
      return -1;
    // Counted in channels because it is added to T pointers; the byte counts below multiply by
    // sizeof (T).
    const size_t         stride = size_t (info.width) * 4;   // in channels
    std::vector<T>       canvas, saved;
    std::vector<uint8_t> png;

    static constexpr uint8_t kSignature [8] = { 0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A };
    int delivered = 0;
    for (size_t n = 0; n < info.frames.size (); ++n)
    {
      const apng_frame_s& f = info.frames [n];
      // The rebuilt file must fit stb_image's int-sized input, and its data the frame's
      // rows: a frame whose data cannot fill them, or that inflates to far more, is
      // refused before anything of its claimed size is allocated.
      const uint64_t need = _FrameRowBytes (info, f);
      // The 1024 covers what the rebuilt file adds around the data: 8 bytes of signature, 25 of
      // IHDR and 12 each for IDAT and IEND, 57 in all.
      if (uint64_t (f.data.size ()) + info.headerChunks.size () + 1024 > uint64_t (INT_MAX))
        return -1;
      // For a need of 20,050 bytes the limit is 41,124.
      const uint64_t inflated = _InflatedSize (f.data, 2 * need + 1024);
      if (inflated < need || inflated > 2 * need + 1024)
        return -1;
      // The canvas is made once the first frame has shown it has the data to draw.
      if (canvas.empty ())
      {
        // Zeroes are transparent black, so whatever no frame covers stays fully transparent.
        try { canvas.assign (stride * info.height, 0); }
        catch (const std::bad_alloc&) { return -1; }
      }
      uint8_t ihdr [13];
      // Only width and height are replaced; depth, colour type and interlacing stay those of the
      // whole picture.
      std::memcpy (ihdr, info.ihdr, 13);
      _WriteBE32 (ihdr, f.width);
      _WriteBE32 (ihdr + 4, f.height);
      try
      {
        png.assign (kSignature, kSignature + 8);
        _AppendPNGChunk (png, "IHDR", ihdr, 13);
        // The shared chunks go between IHDR and IDAT, since chunks such as a palette must come
        // before the data they apply to.
        png.insert (png.end (), info.headerChunks.begin (), info.headerChunks.end ());
        _AppendPNGChunk (png, "IDAT", f.data.data (), f.data.size ());
        _AppendPNGChunk (png, "IEND", nullptr, 0);
      }
      catch (const std::bad_alloc&) { return -1; }

      int w = 0, h = 0;
      T* pixels = _DecodeAPNGFrame<T> (png, w, h);
      if (pixels == nullptr)
        return -1;
      // The loops below index pixels by the frame's declared size, so a decode of another size
      // would be read out of bounds.
      if (uint32_t (w) != f.width || uint32_t (h) != f.height)
      {
        stbi_image_free (pixels);
        return -1;
      }

      // "Previous" on the first frame has nothing to go back to: it clears.
      const uint8_t dispose = (n == 0 && f.dispose == 2) ? 1 : f.dispose;
      // Taken before drawing, so it holds the canvas without this frame.
      if (dispose == 2)
        saved = canvas;

      for (uint32_t y = 0; y < f.height; ++y)
      {
        T*       dst = canvas.data () + (size_t (f.y) + y) * stride + size_t (f.x) * 4;
        const T* src = pixels + size_t (y) * f.width * 4;
        // Blend 0 replaces the area, alpha included; any other value draws over what is there.
        if (f.blend == 0)
        {
          std::memcpy (dst, src, size_t (f.width) * 4 * sizeof (T));
          continue;
        }
        for (uint32_t x = 0; x < f.width; ++x, dst += 4, src += 4)
        {
          const uint64_t a = src [3];
          if (a == kFull)
            std::memcpy (dst, src, 4 * sizeof (T));
          else if (a != 0)
          {
            // Non-premultiplied "over" in integers, with sum being the new alpha times kFull; it
            // cannot be 0 as a is not. With 8 bits, a 128 over an opaque pixel, u = 32,640, v =
            // 32,385 and sum = 65,025, so 200 over 100 gives 150. For 16 bits the products stay
            // near 2^48, well within 64 bits.
            const uint64_t u = a * kFull, v = (kFull - a) * dst [3], sum = u + v;
            for (int c = 0; c < 3; ++c)
              dst [c] = T ((src [c] * u + dst [c] * v + sum / 2) / sum);
            dst [3] = T ((sum + kFull / 2) / kFull);
          }
        }
      }
      stbi_image_free (pixels);

      ++delivered;
      // The pointer is to the live canvas, which the next frame changes, so a callback that keeps
      // the pixels must copy them. Returning false stops the run, with this frame counted.
      if (! callback (canvas.data (), f.duration))
        return delivered;

      // Disposal waits until the callback has seen the frame, and touches only the frame's own
      // rectangle.
      if (dispose == 1 || dispose == 2)
        for (uint32_t y = 0; y < f.height; ++y)
        {
          const size_t offset = (size_t (f.y) + y) * stride + size_t (f.x) * 4;
          if (dispose == 1)
            std::memset (canvas.data () + offset, 0, size_t (f.width) * 4 * sizeof (T));
          else
            std::memcpy (canvas.data () + offset, saved.data () + offset, size_t (f.width) * 4 * sizeof (T));
        }
    }
    return delivered;
  }
}

// Frames as 8-bit RGBA, which stb_image reduces from 16 bits where the file has them.
int _DecodeAPNGFrames8 (const apng_info_s& info, const OV_FrameCallback& callback)
{
  return _ComposeAPNGFrames<uint8_t> (info, callback);
}

// Frames as 16-bit RGBA, so a deeper file keeps its precision through the blending too.
int _DecodeAPNGFrames16 (const apng_info_s& info, const OV_FrameCallback16& callback)
{
  return _ComposeAPNGFrames<uint16_t> (info, callback);
}

int _DecodeAPNGFrames (const apng_info_s& info, const OV_FrameCallback& callback)
{
  return _DecodeAPNGFrames8 (info, callback);
}

