// Process-wide state that the shared layers (utilities, UI platform, renderer) read and
// write.  Every program that links the shared library uses these objects; each is
// defined once, in naro_process_state.cpp.  Owned by the GUI thread unless noted.
//
// What only a program's shell uses stays in that program (the launcher: src/NARO/
// naro_globals.h).
#pragma once

#include <windows.h>
#include <unknwn.h>

#include <atomic>
#include <mutex>
#include <cstdint>

struct ID3D11Device;
struct ID3D11DeviceContext;

extern HWND               NARO_Notify_hWnd;        // hidden notification window (messages, timers, hotkeys)
extern HWND               NARO_ImGui_hWnd;         // main window; null while none exists
extern HINSTANCE          NARO_hInstance;
extern HICON              NARO_DefaultIcon;        // the windows' icon; null: the class's own

extern int                NARO_FramesToRender;
extern std::atomic<bool>  NARO_ExitRequested;      // any thread
extern int                NARO_ShowCommand;        // the main window's first show command; -1 once used
extern uint32_t           NARO_StartTime;          // NARO_Util_timeGetTime when the program started its UI

// The device-changed state: 0 nothing new; 1 the device was replaced and textures made on
// the old one must be reloaded (set by the renderer and the device adoption); 2 their
// owner is reloading them; the drain of released resources returns it to 0.
extern int                NARO_DeviceChangeState;
// Raised in every frame in which a key-binding capture dialog listens; while it is up the
// frame reads none of its own shortcuts.  The frame takes and clears it at its start.
extern bool               NARO_KeyCaptureActive;
// The main window's caption area in screen pixels (empty when there is none), recomputed
// every frame; the platform layer sets the flag on a double-click of it, the frame reads
// and clears it.
extern RECT               NARO_CaptionRect;
extern bool               NARO_CaptionDoubleClicked;
// A platform window received WM_GETICON (the platform layer sets it; the main loop reads
// and clears it).
extern bool               NARO_WindowIconQueried;
// Set true by the main loop each frame; widgets that use the mouse clear it, and the
// platform layer then answers no caption hit (no drag-move).
extern bool               NARO_MouseDragMoveAllowed;
// Set by the renderer's first Present.
extern std::atomic<bool>  NARO_FirstFramePresented;
// The monitor the renderer last chose the SDR white level for; null makes it choose again.
extern HMONITOR           NARO_RendererMonitor;

// The Direct3D 11 device the UI draws with and its immediate context.  The GUI thread
// makes, replaces and frees them; a worker may take a reference (AddRef) only under
// NARO_D3D11DeviceLock, and every store of the two pointers and the release of the
// references they hold happen under it, so no worker ever references a device being
// freed.  The device is made outside the lock and only stored under it.
extern ID3D11Device*        NARO_D3D11Device;
extern ID3D11DeviceContext* NARO_D3D11DeviceContext;
std::mutex& NARO_D3D11DeviceLock (void);

// Whether the main window exists and is the window the platform layer last saw take the
// keyboard focus.
bool NARO_IsMainWindowFocused (void);

// ---- Released resources -------------------------------------------------------------------
//
// Graphics and COM objects that a frame may still use are never released where they are
// given up: any thread pushes them to NARO_ResourcesToFree, and the GUI thread releases
// them after the frame (NARO_ReleaseQueuedResources).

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
// (NARO_DeviceChangeState 2) ends with this drain, and one more frame is asked for.
void NARO_ReleaseQueuedResources (void);
