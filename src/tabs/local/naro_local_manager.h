// The local-injection manager (stand-in: a window that does not exist yet).
#pragma once

class NARO_LocalManager
{
public:
  static NARO_LocalManager& GetInstance (void);
  void Show (void);   // raises its window or opens a new one
  void Draw (void);   // its open windows
  bool shown = false;
};
