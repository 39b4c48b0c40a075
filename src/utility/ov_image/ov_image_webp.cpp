/*
 * Turns WebP bytes held in memory into RGBA pixels through libwebp. A still file is decoded in one
 * call. An animated one is first measured through the demuxer, then run through the frame decoder
 * with a callback that copies one canvas and stops. The frame loop itself keeps nothing but the
 * last timestamp and a count, so a caller who wants a frame must copy it inside the callback.
 */
#include "ov_image_webp.h"

#include <webp/decode.h>
#include <webp/demux.h>

#include <cstring>

int _DecodeWebPFrames (const uint8_t* data, size_t size, const OV_WebPFrameCallback& callback)
{
  if (data == nullptr || size == 0)
    return -1;

  WebPAnimDecoderOptions options;
  if (! WebPAnimDecoderOptionsInit (&options))
    return -1;
  options.color_mode  = MODE_RGBA;
  options.use_threads = 0;

  WebPData webp = { data, size };
  WebPAnimDecoder* decoder = WebPAnimDecoderNew (&webp, &options);
  if (decoder == nullptr)
    return -1;

  int handed   = 0;
  int previous = 0;
  while (WebPAnimDecoderHasMoreFrames (decoder))
  {
    uint8_t* frame     = nullptr;
    int      timestamp = 0;
    if (! WebPAnimDecoderGetNext (decoder, &frame, &timestamp) || frame == nullptr)
      break;
    const int      ms       = timestamp - previous;
    // The decoder reports when each frame ends, counted from the start, so the difference to the
    // previous end is this frame's length. Ends at 40 and 50 ms give 40000 us, then 100000 us for
    // the 10 ms frame.
    const uint64_t duration = ms <= 10 ? OV_WEBP_SHORT_FRAME_US : static_cast<uint64_t> (ms) * 1000;
    previous = timestamp;
    ++handed;
    if (! callback (frame, duration))
      break;
  }
  WebPAnimDecoderDelete (decoder);
  return handed > 0 ? handed : -1;
}

bool _GetAnimatedWebPInfo (const uint8_t* data, size_t size,
                           uint32_t& width, uint32_t& height, uint32_t& frames)
{
  if (data == nullptr || size == 0)
    return false;
  WebPData   webp  = { data, size };
  WebPDemuxer* demux = WebPDemux (&webp);
  if (demux == nullptr)
    return false;
  const uint32_t flags = WebPDemuxGetI (demux, WEBP_FF_FORMAT_FLAGS);
  width  = WebPDemuxGetI (demux, WEBP_FF_CANVAS_WIDTH);
  height = WebPDemuxGetI (demux, WEBP_FF_CANVAS_HEIGHT);
  frames = WebPDemuxGetI (demux, WEBP_FF_FRAME_COUNT);
  WebPDemuxDelete (demux);
  return (flags & ANIMATION_FLAG) != 0 && width != 0 && height != 0;
}

bool _DecodeWebPStill (const uint8_t* data, uint64_t size, uint32_t& width, uint32_t& height,
                       std::vector<uint8_t>& pixels)
{
  // The size test comes first, so the compare at offset 8 stays inside the data.
  if (data == nullptr || size < 12 || size > SIZE_MAX || std::memcmp (data, "RIFF", 4) != 0 ||
      std::memcmp (data + 8, "WEBP", 4) != 0)
    return false;
  const size_t length = static_cast<size_t> (size);

  WebPBitstreamFeatures features;
  if (WebPGetFeatures (data, length, &features) != VP8_STATUS_OK)
    return false;

  if (! features.has_animation)
  {
    int w = 0, h = 0;
    uint8_t* rgba = WebPDecodeRGBA (data, length, &w, &h);
    if (rgba == nullptr)
      return false;
    width  = static_cast<uint32_t> (w);
    height = static_cast<uint32_t> (h);
    pixels.assign (rgba, rgba + size_t (width) * height * 4);
    WebPFree (rgba);
    return true;
  }

  uint32_t frames = 0;
  if (! _GetAnimatedWebPInfo (data, length, width, height, frames))
    return false;
  const uint64_t bytes = uint64_t (width) * height * 4;
  if (bytes > SIZE_MAX)
    return false;
  pixels.clear ();
  // Returning false ends the loop after the first frame. The pixels are copied here because the
  // decoder owns the buffer and frees it on deletion.
  _DecodeWebPFrames (data, length, [&] (const uint8_t* rgba, uint64_t) {
    pixels.assign (rgba, rgba + static_cast<size_t> (bytes));
    return false;
  });
  return ! pixels.empty ();
}
