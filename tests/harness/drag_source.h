// A shell-style drag of files from the test process onto another program's window: the
// cursor is put on the target point and an OLE drag runs from a thread of its own, the
// way Explorer hands files over (CF_HDROP).  The drop is released as soon as the window
// under the cursor accepts the data, so nothing waits a fixed time.
#pragma once

#include "harness/fake_data_object.h"

#include <ole2.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace ovtest
{
  class DropSource final : public IDropSource
  {
  public:
    explicit DropSource (std::chrono::steady_clock::time_point giveUp) : m_giveUp (giveUp) { }
    std::atomic<bool> accepted { false };

    HRESULT STDMETHODCALLTYPE QueryInterface (REFIID riid, void** out) override
    {
      if (IsEqualIID (riid, IID_IUnknown) || IsEqualIID (riid, IID_IDropSource)) { *out = this; return S_OK; }
      *out = nullptr;
      return E_NOINTERFACE;
    }
    // Lives on the dragging thread's stack.
    ULONG STDMETHODCALLTYPE AddRef (void) override { return 2; }
    ULONG STDMETHODCALLTYPE Release (void) override { return 1; }
    HRESULT STDMETHODCALLTYPE QueryContinueDrag (BOOL escape, DWORD) override
    {
      if (escape || std::chrono::steady_clock::now () > m_giveUp)
        return DRAGDROP_S_CANCEL;
      return accepted ? DRAGDROP_S_DROP : S_OK;
    }
    HRESULT STDMETHODCALLTYPE GiveFeedback (DWORD effect) override
    {
      if (effect != DROPEFFECT_NONE)
        accepted = true;
      return DRAGDROP_S_USEDEFAULTCURSORS;
    }

  private:
    std::chrono::steady_clock::time_point m_giveUp;
  };

  // Drags files to the screen point at and drops them there: true when the window under
  // the cursor took the drop within the deadline.
  inline bool DropFiles (POINT at, const std::vector<std::wstring>& files, std::chrono::milliseconds deadline)
  {
    bool dropped = false;
    std::thread drag ([&] {
      if (FAILED (OleInitialize (nullptr)))
        return;
      {
        SetCursorPos (at.x, at.y);
        TestData   data ({ { CF_HDROP, Files (files) } });
        DropSource source (std::chrono::steady_clock::now () + deadline);
        DWORD      effect = DROPEFFECT_NONE;
        dropped = DoDragDrop (&data, &source, DROPEFFECT_COPY | DROPEFFECT_LINK, &effect) == DRAGDROP_S_DROP;
      }
      OleUninitialize ();
    });
    drag.join ();
    return dropped;
  }
}
