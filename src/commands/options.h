#pragma once
// The option values of each subcommand, written once by the parser.

#include <string>

namespace celdo {

struct CatOptions {
  bool all = false;
  bool formula = false;
  std::string name;
};

struct DiffOptions {
  bool formula = false;
  std::string name;
  bool open = false;
};

struct GrepOptions {
  bool formula = false;
  bool ignoreCase = false;
  bool hyperlink = false;
  bool recursive = false;
};

struct SdOptions {
  bool ignoreCase = false;
  std::string name;
  bool recursive = false;
  bool formula = false;
  bool hyperlink = false;
};

}  // namespace celdo
