// Registers the archive that the assembler embedded between the two symbols below.
#include <string_view>

#include "packed/pack.h"

extern "C" const char reelwick_pack_begin[];
extern "C" const char reelwick_pack_end[];

namespace reelwick::packed {

std::optional<PackError> RegisterEmbedded() {
  return Register(std::string_view(
      reelwick_pack_begin, static_cast<std::size_t>(reelwick_pack_end - reelwick_pack_begin)));
}

}  // namespace reelwick::packed
