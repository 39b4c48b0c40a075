// ov_image: the programs' own image layer.
//
// Containers and format facts (ov_image_core.h), half floats (ov_image_half.h), the PQ
// transfer pair (ov_image_pq.h), per-format row codecs (ov_image_codecs.h), whole-image
// operations (ov_image_ops.h), resampling, mips and premultiplication (ov_image_filter.h),
// block compression (ov_image_bc.h), WIC decoding and encoding (ov_image_wic.h), DDS
// files (ov_image_dds.h), Radiance writing (ov_image_hdr.h), Direct3D 11 textures and
// read-back (ov_image_d3d11.h), and the animated-image frame readers (ov_image_frames.h,
// ov_image_webp.h).  The names follow the
// usual DirectX image-library vocabulary (namespace DirectX), so code written against it
// reads the same.
//
// Every operation answers an HRESULT; a format, pair or flag not offered yet answers
// E_NOTIMPL, never a silent approximation.
#pragma once

#include "utility/ov_image/ov_image_bc.h"
#include "utility/ov_image/ov_image_codecs.h"
#include "utility/ov_image/ov_image_core.h"
#include "utility/ov_image/ov_image_d3d11.h"
#include "utility/ov_image/ov_image_dds.h"
#include "utility/ov_image/ov_image_filter.h"
#include "utility/ov_image/ov_image_frames.h"
#include "utility/ov_image/ov_image_half.h"
#include "utility/ov_image/ov_image_hdr.h"
#include "utility/ov_image/ov_image_ops.h"
#include "utility/ov_image/ov_image_pq.h"
#include "utility/ov_image/ov_image_scale.h"
#include "utility/ov_image/ov_image_webp.h"
#include "utility/ov_image/ov_image_wic.h"
