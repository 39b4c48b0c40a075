// The image record's ownership of its views: a copy takes a reference to each view it
// shares, and neither an assignment over a record nor a reset releases what the record
// held (the views' owner releases them through the release queue).
#include <gtest/gtest.h>

#include "decode/pela_image.h"

#include <d3d11.h>

#include <atomic>

namespace
{
  // A view that only counts its references.
  template <class I, class D> class CountedView final : public I
  {
  public:
    int Refs (void) const { return m_refs.load (); }

    HRESULT STDMETHODCALLTYPE QueryInterface (REFIID, void** out) override { *out = nullptr; return E_NOINTERFACE; }
    ULONG STDMETHODCALLTYPE AddRef (void) override { return ULONG (++m_refs); }
    ULONG STDMETHODCALLTYPE Release (void) override { return ULONG (--m_refs); }
    void STDMETHODCALLTYPE GetDevice (ID3D11Device** device) override { *device = nullptr; }
    HRESULT STDMETHODCALLTYPE GetPrivateData (REFGUID, UINT*, void*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetPrivateData (REFGUID, UINT, const void*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetPrivateDataInterface (REFGUID, const IUnknown*) override { return E_NOTIMPL; }
    void STDMETHODCALLTYPE GetResource (ID3D11Resource** resource) override { *resource = nullptr; }
    void STDMETHODCALLTYPE GetDesc (D* desc) override { *desc = { }; }

  private:
    std::atomic<int> m_refs { 1 };
  };
  using Srv = CountedView<ID3D11ShaderResourceView, D3D11_SHADER_RESOURCE_VIEW_DESC>;
  using Uav = CountedView<ID3D11UnorderedAccessView, D3D11_UNORDERED_ACCESS_VIEW_DESC>;

  struct views_s
  {
    Srv srv;
    Uav uav;
    Srv analysis;
    void Into (image_s& image) { image.srv = &srv; image.analysis_uav = &uav; image.analysis_srv = &analysis; }
    bool Refs (int srvRefs, int uavRefs, int analysisRefs) const
    {
      return srv.Refs () == srvRefs && uav.Refs () == uavRefs && analysis.Refs () == analysisRefs;
    }
  };
}

TEST (PelaImageRecord, CopiesReferenceEachViewAndNothingIsReleasedBehindTheOwner)
{
  views_s a, b;
  image_s first;
  a.Into (first);
  first.width       = 64.0f;
  first.srgb_intent = true;

  image_s copy (first);
  EXPECT_TRUE (a.Refs (2, 2, 2)) << "the copy took one reference to each view";
  EXPECT_EQ (copy.srv, &a.srv);
  EXPECT_EQ (copy.width, 64.0f);

  image_s other;
  b.Into (other);
  other = first;
  EXPECT_TRUE (a.Refs (3, 3, 3)) << "the assignment took one reference to each view it now shares";
  EXPECT_TRUE (b.Refs (1, 1, 1)) << "and released none of the views it held before";
  EXPECT_EQ (other.analysis_uav, &a.uav);

  const image_s& same = other;
  other = same;
  EXPECT_TRUE (a.Refs (3, 3, 3)) << "a self-assignment takes nothing";

  copy.reset ();
  EXPECT_TRUE (a.Refs (3, 3, 3)) << "a reset drops the views without a release";
  EXPECT_EQ (copy.srv, nullptr);
  EXPECT_EQ (copy.analysis_uav, nullptr);
  EXPECT_EQ (copy.analysis_srv, nullptr);
  EXPECT_EQ (copy.width, 0.0f);
  EXPECT_TRUE (copy.srgb_intent) << "a reset keeps the sRGB intent";
  copy.srgb_intent = false;
  copy.reset ();
  EXPECT_FALSE (copy.srgb_intent);
}
