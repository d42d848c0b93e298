// Where the shared corpus of test PDFs lives: $MARLVEN_CORPUS_DIR when set,
// else the folder the build was configured with (MARLVEN_CORPUS_DIR, defined
// by the test and benchmark targets).
#pragma once

#include <cstdlib>
#include <filesystem>

namespace marlven::testing {

inline std::filesystem::path corpus_dir() {
  if (const char* env = std::getenv("MARLVEN_CORPUS_DIR")) return env;
  return MARLVEN_CORPUS_DIR;
}

}  // namespace marlven::testing
