// One object per thread, freed when its thread ends, for the scratch buffers and memos
// that would otherwise be thread_local objects with a destructor.
//
// Why not thread_local: the C++ runtime destroys such an object at its thread's end and
// then lets go of a reference on its module (FreeLibrary, which takes the loader lock).
// On a std::thread that runs while the threads library holds its lock over all of its
// thread records.  A thread of another kind (_beginthreadex, a system pool thread) that
// ends at the same moment holds the loader lock for its detach callbacks, and the threads
// library's callback waits there for that same record lock: both threads then wait for
// ever, and so does whoever joins either.  An object held here is freed instead by a
// fiber-local storage callback, which only frees memory and takes neither lock.
//
// A NARO_ThreadStorage lives as long as the process (a function-local or namespace
// static): its slot is never given back, since running threads may still own objects
// in it.  Objects are made on a thread's first get () and belong to that thread alone.
// For a program's own code, not a library that can be unloaded: the slot's callback lives
// in the module that made it.
#pragma once

#include <windows.h>

#include <memory>
#include <new>

template <typename T>
class NARO_ThreadStorage
{
public:
  NARO_ThreadStorage (void) : m_slot (FlsAlloc (&_Free)) { }
  NARO_ThreadStorage (const NARO_ThreadStorage&) = delete;
  NARO_ThreadStorage& operator= (const NARO_ThreadStorage&) = delete;

  // The calling thread's object, value-initialised on first use; std::bad_alloc when
  // neither the object nor its slot can be had.
  T& get (void)
  {
    if (void* held = FlsGetValue (m_slot))
      return *static_cast<T*> (held);
    if (m_slot == FLS_OUT_OF_INDEXES)
      throw std::bad_alloc ();
    auto made = std::make_unique<T> ();
    if (! FlsSetValue (m_slot, made.get ()))
      throw std::bad_alloc ();
    return *made.release ();
  }

private:
  static void WINAPI _Free (void* object) { delete static_cast<T*> (object); }

  const DWORD m_slot;
};
