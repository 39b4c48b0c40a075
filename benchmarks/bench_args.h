// The benchmark programs' own options, taken out of the command line before Google
// Benchmark reads the rest.
#pragma once

#include <cstddef>
#include <cstring>

namespace ov_bench
{
  // Each argument that is option ("--flag") or, for an option ending in '=', starts with it
  // ("--name=value") is removed, and take is called with the text after the option.
  template <typename F>
  void TakeOption (int& argc, char** argv, const char* option, F&& take)
  {
    const size_t n     = std::strlen (option);
    const bool   value = n != 0 && option [n - 1] == '=';
    for (int i = 1; i < argc;)
    {
      if (std::strncmp (argv [i], option, n) != 0 || (! value && argv [i][n] != '\0'))
      {
        ++i;
        continue;
      }
      take (static_cast<const char*> (argv [i] + n));
      std::memmove (argv + i, argv + i + 1, sizeof (char*) * size_t (argc - i));  // with argv [argc]
      --argc;
    }
  }
}
