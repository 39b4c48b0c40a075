// Word wrapping through Catch2's text-flow column (its part of the single header, taken
// apart at build time so that none of the test framework comes along).
#include "naro_updater_rules.h"

#include <sstream>

#include <catch2/clara_textflow.hpp>

std::string NARO_Util_WrapText (const std::string& text, size_t width)
{
  std::ostringstream out;
  out << Catch::clara::TextFlow::Column (text).width (width).indent (0);
  return out.str ();
}
