// Animated files in memory: opening with the limits, and decoding by kind (see
// pela_animated_image.h).
#include "pela_animated_image.h"

#include "pela_anim_rules.h"
#include "pela_avif.h"
#include "pela_decode.h"
#include "pela_jxl.h"

#include "utility/ov_image/ov_image_webp.h"
#include "utility/ov_log/ov_log.h"
#include "utility/ov_utility/naro_read_file.h"

#include <windows.h>

#include <algorithm>
#include <cstring>
#include <new>

namespace
{
  // The file whole, measured through the decoder's size seam; the shared capped reader
  // refuses a file over the animation limit with its line.
  bool _ReadWholeFile (const std::wstring& path, std::vector<uint8_t>& out)
  {
    // Sharing read, write and delete lets the file be opened even while another program has it
    // open for writing, and lets it be renamed or deleted meanwhile.
    HANDLE h = CreateFileW (path.c_str (), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
      return false;
    uint64_t size = 0;
    // The minimum is tested on the measured size and again on the bytes really read, because the
    // signature tests that follow look at the first 12 bytes without checking the length
    // themselves.
    const bool ok = PELA_DecodeSource ().fileSize (h, &size) && size >= PELA_ANIM_MIN_FILE_BYTES &&
                    NARO_Util_ReadOpenFileBytes (h, size, path, out, PELA_ANIM_MAX_FILE_BYTES) &&
                    out.size () >= PELA_ANIM_MIN_FILE_BYTES;
    CloseHandle (h);
    // Swapping with an empty vector gives the memory back; clear would keep the capacity of a
    // large file allocated.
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

  // The flags are set independently, and the chain below gives JPEG XL precedence, then AVIF, WebP
  // and GIF. Whatever matches none of them must parse as an APNG or is rejected.
  image.is_avif = _IsAVIFSequence (d, n);
  image.is_webp = std::memcmp (d, "RIFF", 4) == 0 && std::memcmp (d + 8, "WEBP", 4) == 0;
  image.is_gif  = std::memcmp (d, "GIF8", 4) == 0;
  image.is_jxl  = _IsJXLSignature (d, n);

  uint32_t w = 0, h = 0, frames = 0;
  if (image.is_jxl)
  {
    if (! _GetJXLInfo (d, n, w, h, frames, image.color_source, image.intensity_target, image.bit_depth,
                       image.color_channels))
      return false;
  }
  else if (image.is_avif)
  {
    if (! _GetAVIFInfo (d, n, w, h, frames, image.color_source, image.bit_depth))
      return false;
  }
  else if (image.is_webp)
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
    // In a PNG header the width and height take four bytes each, so byte 8 is the bit depth.
    image.bit_depth = image.apng.ihdr [8];
    frames          = uint32_t (image.apng.frames.size ());
  }
  // The facts are stored before the limits are applied, so that _OpenAnimatedImage can still name
  // an oversized canvas in its warning after this function returned false.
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
  if (_OpenAnimatedImageData (image))
    return true;
  if (image.width > PELA_ANIM_MAX_SIDE || image.height > PELA_ANIM_MAX_SIDE)
    LOG_WARNING << "Animated image claims a canvas larger than a texture can be (" << image.width << "x"
                << image.height << "): " << path;
  return false;
}

int _DecodeJXLAnimation (const pela_jxl_frames_fn& frames, bool& own_colors, const anim_frame_callback& callback)
{
  int  delivered = 0;
  bool error     = false;
  // Frames are counted here as they are handed over, including one whose callback asks to stop.
  // The fallback below needs this count to know where to take up again.
  const auto deliver = [&] (const DirectX::Image& image, uint32_t us, bool wide, bool bright) {
    anim_frame_s f;
    f.image      = &image;
    f.wide_gamut = wide;
    f.bright     = bright;
    ++delivered;
    return callback (f, us);
  };
  // An earlier pass may have set own_colors for good; scRGB is then not tried again, so later
  // passes of the stream do not fail on the same frame once more.
  if (own_colors)
    return frames (deliver, false, 0, error);
  const int result = frames (deliver, true, 0, error);
  // An error before the first frame is not retried: the result goes back to the caller as it is.
  if (! error || delivered < 1)
    return result;
  const int done = delivered;
  LOG_WARNING << "libjxl could not decode frame " << (done + 1)
              << " of the animated JPEG XL image as scRGB: decoding it in its own colors instead";
  // If the library fails on frame 6, five frames were delivered, so the second run skips five and
  // its first callback is frame 6. The callback sees one unbroken sequence and may number the
  // frames by counting its calls.
  own_colors = true;
  error      = false;
  return frames (deliver, false, done, error);
}

int _DecodeAVIFSequence (avifDecoder* decoder, const pela_avif_next_fn& next, const anim_frame_callback& callback)
{
#if PELA_HAVE_AVIF_INTERFACE
  if (decoder == nullptr || decoder->image == nullptr)
    return -1;
  // The size is copied before the first call of next, because decoder->image is read again after
  // each step and may by then describe another frame.
  const uint32_t w = decoder->image->width, h = decoder->image->height;
  int delivered = 0;
  while (next (decoder) && decoder->image != nullptr)
  {
    // A sequence whose frames change size ends with the last frame of the first size.
    if (decoder->image->width != w || decoder->image->height != h)
      break;
    anim_frame_s f;
    f.avif = decoder->image;
    ++delivered;
    if (! callback (f, PELA_AnimAVIFDuration (decoder->imageTiming.duration)))
      break;
  }
  // A failure after at least one frame counts as the end of the sequence, so a damaged file still
  // plays up to there; only a sequence without a single frame is an error.
  return delivered > 0 ? delivered : -1;
#else
  (void) decoder; (void) next; (void) callback;
  return -1;
#endif
}

int animated_image_s::Decode (const anim_frame_callback& callback) const
{
  const uint8_t* d = data.data ();
  const size_t   n = data.size ();
  if (is_jxl)
    return _DecodeJXLAnimation (
      [d, n] (const PELA_JXLFrameCallback& frame, bool to_scrgb, int skip, bool& error) {
        return _DecodeJXLFrames (d, n, frame, to_scrgb, skip, error);
      },
      own_colors, callback);
  if (is_avif)
  {
#if PELA_HAVE_AVIF_INTERFACE
    avifDecoder* decoder = _OpenAVIF (d, n);
    if (decoder == nullptr)
      return -1;
    // The frames given to the callback point into the decoder, so it is destroyed only after the
    // whole sequence has been delivered.
    const int result = _DecodeAVIFSequence (decoder, PELA_AVIF_NextImage, callback);
    PELA_AVIF_DestroyDecoder (decoder);
    return result;
#else
    return -1;
#endif
  }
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
  // _OpenAnimatedImageData does not set hdr: the loader does, from the colour description, before
  // the first Decode. It picks the 16-bit compositor here, and the frame maker relies on the same
  // flag to read rgba16.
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
