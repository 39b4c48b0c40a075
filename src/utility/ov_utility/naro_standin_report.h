// Stand-ins of subsystems that have not landed yet do nothing for the requests they get;
// each one says so in the log ("[Stand-in] Name(arguments)") and tells the observer, when
// a program or test has set one.  Nothing is kept here.
#pragma once

#include <string>

struct naro_standin_observer_s
{
  void (*asked) (const std::string& call);  // any thread
};
// Sets the observer (null: none); set it before the threads that can report start.
void NARO_StandIn_SetObserver (const naro_standin_observer_s* observer);

void NARO_StandIn_Report (const std::string& call);
