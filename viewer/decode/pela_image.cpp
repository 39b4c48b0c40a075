// The image record and the colour-source entry (see pela_image.h).
#include "pela_image.h"

#include <wincodec.h>

#include <algorithm>
#include <vector>

// The copy constructor is defaulted but this operator lists its fields by hand, so a field added
// to image_file_s must be added here too. Otherwise copy construction would carry it and
// assignment would silently leave the old value.
image_file_s& image_file_s::operator= (const image_file_s& other)
{
  if (this != &other)
  {
    name        = other.name;
    name_utf8   = other.name_utf8;
    folder      = other.folder;
    folder_utf8 = other.folder_utf8;
    path        = other.path;
    path_utf8   = other.path_utf8;
    size        = other.size;
  }
  return *this;
}

// ---- image_s --------------------------------------------------------------------------

namespace
{
  // A record may hold null for any of its three views, so null is skipped here and not at each
  // call.
  template <class T> void _AddRef (T* object)
  {
    if (object != nullptr)
      object->AddRef ();
  }
}

// The members take their defaults first, so the views start as null and the assignment overwrites
// nothing that holds a reference.
image_s::image_s (const image_s& other)
{
  *this = other;
}

// Copy construction runs through here as well, so a member missing from this list is lost in both
// kinds of copy.
image_s& image_s::operator= (const image_s& other)
{
  // Without this return, a self-assignment would add one reference to each view with no second
  // record to account for it, and the textures would stay alive.
  if (this == &other)
    return *this;
  // The new references are taken before anything is overwritten; the old views are
  // dropped as the record's rules say (their owner released them already).
  _AddRef (other.srv);
  _AddRef (other.analysis_uav);
  _AddRef (other.analysis_srv);
  file             = other.file;
  bits_per_channel = other.bits_per_channel;
  channels         = other.channels;
  width            = other.width;
  height           = other.height;
  uv0              = other.uv0;
  uv1              = other.uv1;
  display_size     = other.display_size;
  display_region   = other.display_region;
  full_size        = other.full_size;
  srgb_intent      = other.srgb_intent;
  is_hdr           = other.is_hdr;
  wide_gamut       = other.wide_gamut;
  is_dds           = other.is_dds;
  dds              = other.dds;
  srv              = other.srv;
  analysis_uav     = other.analysis_uav;
  analysis_srv     = other.analysis_srv;
  anim             = other.anim;
  color_source     = other.color_source;
  light            = other.light;
  return *this;
}

// The views are set to null with no Release, so their references must already have been handed
// over, or they are lost.
void image_s::reset (void)
{
  const bool intent = srgb_intent;
  file             = image_file_s ();
  bits_per_channel = 0;
  channels         = 0;
  width = height   = 0.0f;
  uv0              = ImVec2 (0.0f, 0.0f);
  // uv0 (0, 0) to uv1 (1, 1) spans the whole texture.
  uv1              = ImVec2 (1.0f, 1.0f);
  display_size     = ImVec2 (0.0f, 0.0f);
  display_region   = ImVec2 (0.0f, 0.0f);
  full_size        = ImVec2 (0.0f, 0.0f);
  is_hdr = wide_gamut = is_dds = false;
  dds              = dds_info_s ();
  srv              = nullptr;
  analysis_uav     = nullptr;
  analysis_srv     = nullptr;
  // Drops this record's share only; the playback state lives on while a copy of the record still
  // holds it.
  anim.reset ();
  color_source     = color_source_s ();
  light            = light_info_s ();
  srgb_intent      = intent;
}

// ---- Colour source ----------------------------------------------------------------------

void _ReadColorSource (image_s& image, const image_format_s* row, const PELA_FileBytes& bytes, uint64_t size)
{
  (void) size;  // the loader knows the size it read
  color_source_s& record = image.color_source;
  // Cleared before the row is checked, so an unknown format leaves an empty record and not the
  // colour source of the previous image.
  record = color_source_s ();
  if (row == nullptr)
    return;

  // The WIC branch opens the file by image.file.path, which must therefore be set before the call.
  // Types without a branch, such as GIF, BMP or AVIF, keep the cleared record.
  const std::wstring& mime = row->mime;
  if (mime == L"image/png" || mime == L"image/jpeg" || mime == L"image/webp")
  {
    // Calling bytes may read the whole file, so it happens only for the three types parsed from
    // memory. The test comes first because calling an empty std::function throws.
    const std::span<const uint8_t> data = bytes ? bytes () : std::span<const uint8_t> ();
    if (data.empty ())
      return;
    if (mime == L"image/png")
      _ReadPNGColorSource (data.data (), data.size (), record);
    else if (mime == L"image/jpeg")
      _ReadJPEGColorSource (data.data (), data.size (), record);
    else
      _ReadWebPColorSource (data.data (), data.size (), record);
  }
  else if (mime == L"image/tiff" || mime == L"image/heif" || mime == L"image/heic" || mime == L"image/vnd.ms-photo")
    _ReadWICColor (image.file.path, record);
  else if (mime == L"image/x-exr")
    record.fixed_description = "Linear, Rec. 709 (OpenEXR)";
  else if (mime == L"image/vnd.radiance")
    record.fixed_description = "Linear (Radiance HDR)";
  else if (mime == L"image/vnd-ms.dds")
    record.fixed_description = "Set by the texture format (DDS)";
}

namespace
{
  // Releases its pointer at scope end, which covers each early return below. operator& exposes the
  // raw slot for out parameters and does not release what is in it, so it is for an empty holder.
  // A copy would release the same reference twice.
  template <class T> struct _ComRef
  {
    T* p = nullptr;
    ~_ComRef (void) { if (p != nullptr) p->Release (); }
    T** operator& (void) { return &p; }
    T*  operator-> (void) const { return p; }
  };
}

// COM must be initialised on the calling thread, or the factory cannot be created and the record
// stays as it was. Only frame 0 is looked at.
void _ReadWICColor (const std::wstring& path, color_source_s& record)
{
  _ComRef<IWICImagingFactory> factory;
  if (FAILED (CoCreateInstance (CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS (&factory.p))))
    return;
  _ComRef<IWICBitmapDecoder> decoder;
  if (FAILED (factory->CreateDecoderFromFilename (path.c_str (), nullptr, GENERIC_READ, WICDecodeMetadataCacheOnDemand, &decoder)))
    return;
  _ComRef<IWICBitmapFrameDecode> frame;
  if (FAILED (decoder->GetFrame (0, &frame)))
    return;
  // The lambda borrows the pointer without a reference; frame outlives the call, so it stays
  // valid.
  IWICBitmapFrameDecode* f = frame.p;
  _ReadWICColorContexts (factory.p, [f] (UINT count, IWICColorContext** contexts, UINT* actual) {
    return f->GetColorContexts (count, contexts, actual);
  }, record);
}

void _ReadWICColorContexts (IWICImagingFactory* factory, const PELA_WICColorContexts& get, color_source_s& record)
{
  UINT count = 0;
  if (factory == nullptr || FAILED (get (0, nullptr, &count)) || count == 0)
    return;

  // GetColorContexts fills existing objects, so count contexts are created before the second call.
  std::vector<IWICColorContext*> contexts (count, nullptr);
  // Frees the contexts on every way out. Entries are still null when creation stops halfway, hence
  // the check.
  struct release_s
  {
    std::vector<IWICColorContext*>& list;
    ~release_s (void) { for (IWICColorContext* c : list) if (c != nullptr) c->Release (); }
  } release { contexts };
  for (IWICColorContext*& c : contexts)
    if (FAILED (factory->CreateColorContext (&c)))
      return;
  UINT filled = 0;
  if (FAILED (get (count, contexts.data (), &filled)))
    return;

  record.container = "WIC";
  // Bounded by both numbers, so a filled value above count cannot index past the vector.
  for (UINT i = 0; i < filled && i < count; ++i)
  {
    WICColorContextType type = WICColorContextUninitialized;
    if (FAILED (contexts [i]->GetType (&type)))
      continue;
    // While icc_profile is empty the next profile is tried; once one is stored, later ones are
    // passed over.
    if (type == WICColorContextProfile && record.icc_profile.empty ())
    {
      // Two calls again: the first asks for the size, the second fills a buffer of that size.
      // bytes is rewritten by the second call, so the length passed on is capped at the buffer.
      UINT bytes = 0;
      if (FAILED (contexts [i]->GetProfileBytes (0, nullptr, &bytes)) || bytes == 0)
        continue;
      std::vector<uint8_t> profile (bytes);
      if (SUCCEEDED (contexts [i]->GetProfileBytes (bytes, profile.data (), &bytes)))
        record.SetICCProfile (profile.data (), std::min<size_t> (bytes, profile.size ()));
    }
    else if (type == WICColorContextExifColorSpace)
    {
      UINT value = 0;
      // Unlike the profile, a later Exif context replaces an earlier one.
      if (SUCCEEDED (contexts [i]->GetExifColorSpace (&value)))
        record.exif_color_space = static_cast<uint16_t> (value);
    }
  }
}

std::string PELA_Image_DescribeColorSource (const color_source_s& record)
{
  return _DescribeColorSource (record);
}

std::string PELA_Image_ReportColorSource (const color_source_s& record)
{
  return _ReportColorSource (record);
}
