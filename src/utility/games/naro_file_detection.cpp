#include "utility/games/naro_file_detection.h"

#include <algorithm>
#include <atomic>

namespace NARO_FileDetection
{
  static std::atomic<request_fn> s_request { nullptr };

  bool result_s::HasKind (int32_t kind) const
  {
    return std::any_of (detections.begin (), detections.end (),
                        [kind] (const detection_s& d) { return d.kind == kind; });
  }

  result_ptr EmptyResult (void)
  {
    static const result_ptr empty = std::make_shared<const result_s> ();
    return empty;
  }

  result_ptr Request (const std::wstring& folder, bool queue)
  {
    const request_fn fn = s_request.load ();
    if (fn != nullptr)
    {
      result_ptr r = fn (folder, queue);
      if (r)
        return r;
    }
    return EmptyResult ();
  }

  void SetRequestHandler (request_fn fn) { s_request.store (fn); }
}
