// Animated files in memory: opening with the limits, and decoding by kind (see
// pela_animated_image.h).
#include "pela_animated_image.h"

#include "pela_anim_rules.h"
#include "pela_decode.h"

#include "utility/ov_image/ov_image_webp.h"
#include "utility/ov_log/ov_log.h"

#include <windows.h>

#include <algorithm>
#include <cstring>
#include <new>

namespace
{
  bool _ReadWholeFile (const std::wstring& path, std::vector<uint8_t>& out)
  {
    HANDLE h = CreateFileW (path.c_str (), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
      return false;
    uint64_t size = 0;
    bool     ok   = PELA_DecodeSource ().fileSize (h, &size) && size >= PELA_ANIM_MIN_FILE_BYTES &&
                    size <= PELA_ANIM_MAX_FILE_BYTES;
    if (ok)
    {
      try { out.resize (size_t (size)); }
      catch (const std::bad_alloc&) { ok = false; }   // a 1 GiB file in the 32-bit program
    }
    for (size_t at = 0; ok && at < out.size ();)
    {
      DWORD got = 0;
      const DWORD want = DWORD (std::min<size_t> (out.size () - at, 1u << 30));
      ok = ReadFile (h, out.data () + at, want, &got, nullptr) != FALSE && got != 0;
      at += got;
    }
    CloseHandle (h);
    if (! ok)
      std::vector<uint8_t> ().swap (out);
    return ok;
  }
}

bool _OpenAnimatedImageData (animated_image_s& image)
{
  const uint8_t* d = image.data.data ();
  const size_t   n = image.data.size ();
  if (n < PELA_ANIM_MIN_FILE_BYTES || n > PELA_ANIM_MAX_FILE_BYTES)
    return false;

  // AVIF sequences and animated JPEG XL come through their own readers once those are in;
  // until then such a file is none of the kinds below and fails as an APNG.
  image.is_avif = false;
  image.is_jxl  = false;
  image.is_webp = std::memcmp (d, "RIFF", 4) == 0 && std::memcmp (d + 8, "WEBP", 4) == 0;
  image.is_gif  = std::memcmp (d, "GIF8", 4) == 0;

  uint32_t w = 0, h = 0, frames = 0;
  if (image.is_webp)
  {
    if (! _GetAnimatedWebPInfo (d, n, w, h, frames))
      return false;
  }
  else if (image.is_gif)
  {
    if (! _GetGIFInfo (d, n, w, h, frames, UINT32_MAX))
      return false;
  }
  else
  {
    if (! _ParseAPNGFrames (d, n, image.apng))
      return false;
    w               = image.apng.width;
    h               = image.apng.height;
    image.bit_depth = image.apng.ihdr [8];
    frames          = uint32_t (image.apng.frames.size ());
  }
  image.width       = w;
  image.height      = h;
  image.frame_count = frames;

  if (frames < 2)
    return false;
  if (frames > PELA_ANIM_MAX_FRAMES)
  {
    LOG_WARNING << "Animated image has too many frames to play (" << frames << ")";
    return false;
  }
  return w >= 1 && w <= PELA_ANIM_MAX_SIDE && h >= 1 && h <= PELA_ANIM_MAX_SIDE;
}

bool _OpenAnimatedImage (const std::wstring& path, animated_image_s& image)
{
  if (! _ReadWholeFile (path, image.data))
    return false;
  return _OpenAnimatedImageData (image);
}

int animated_image_s::Decode (const anim_frame_callback& callback) const
{
  const uint8_t* d = data.data ();
  const size_t   n = data.size ();
  if (is_avif || is_jxl)
    return -1;
  if (is_webp)
    return _DecodeWebPFrames (d, n, [&] (const uint8_t* rgba, uint32_t us) {
      anim_frame_s f;
      f.rgba8 = rgba;
      return callback (f, us);
    });
  if (is_gif)
    return _DecodeGIFFrames (d, n, [&] (const uint8_t* rgba, uint32_t us) {
      anim_frame_s f;
      f.rgba8 = rgba;
      return callback (f, us);
    });
  if (hdr)
    return _DecodeAPNGFrames16 (apng, [&] (const uint16_t* rgba, uint32_t us) {
      anim_frame_s f;
      f.rgba16 = rgba;
      return callback (f, us);
    });
  return _DecodeAPNGFrames8 (apng, [&] (const uint8_t* rgba, uint32_t us) {
    anim_frame_s f;
    f.rgba8 = rgba;
    return callback (f, us);
  });
}
