#include "ov_image_webp.h"

#include <webp/demux.h>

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
