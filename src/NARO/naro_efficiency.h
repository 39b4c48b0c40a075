// Efficiency mode and released resources.
//
// Graphics and COM objects that a frame may still use are never released where they are
// given up: any thread pushes them to NARO_ResourcesToFree, and the GUI thread releases
// them after the frame (NARO_ReleaseQueuedResources) and flushes the device context so the
// driver frees them at once (_FlushReleasedResources).
//
// Efficiency mode: an idle launcher in the background for one second (timer 1345, armed by
// the main loop after every pass that needed a frame) drops to idle priority, asks for
// power throttling and unloads artwork it does not show; the next frame-worthy message
// while a launcher window has the focus leaves it (the main loop).
#pragma once

#include <windows.h>
#include <unknwn.h>

#include <atomic>
#include <cstddef>

// A lock-free queue of COM references with many producers and one consumer (the GUI
// thread).  Each entry carries one reference that its pusher gave up.
class NARO_ReleaseQueue
{
public:
  NARO_ReleaseQueue (void) = default;
  ~NARO_ReleaseQueue (void);
  NARO_ReleaseQueue (const NARO_ReleaseQueue&) = delete;
  NARO_ReleaseQueue& operator= (const NARO_ReleaseQueue&) = delete;

  // Any thread; never blocks.  Logs the object's address; null is ignored.
  void push (IUnknown* object);
  // GUI thread: the oldest entry, or null when the queue is empty.
  IUnknown* pop (void);
  bool empty (void) const;

private:
  struct _Node { IUnknown* object; _Node* next; };
  std::atomic<_Node*> m_pushed { nullptr };  // newest first, filled by producers
  _Node*              m_ready  = nullptr;    // oldest first, owned by the consumer
};

extern NARO_ReleaseQueue  NARO_ResourcesToFree;
extern std::atomic<bool>  NARO_ResourcesReleased;  // the last drain released something; not flushed since

// GUI thread, after the frame: releases every queued object; a texture reload under way
// (NARO_DeviceChangeState 2) ends with the first released object.
void NARO_ReleaseQueuedResources (void);
void _FlushReleasedResources     (void);

void CALLBACK NARO_EfficiencyModeTimerProc (HWND hWnd, UINT msg, UINT_PTR id, DWORD time);
