// The engine's own strict walk, as verify makes it: the readers' verdict on
// an archive, for tests that compare it with what another reader did.
#pragma once

#include <string>

namespace testutil {

// True only when every segment of every volume is sound and the
// end-of-archive record is met (later volumes are taken from beside the first).
bool EngineWalkIsSound(const std::string& archive);
// The strict check's fault (as verify reads), or "" for a complete archive
// that agrees with what it says of itself.
std::string EngineStrictFault(const std::string& archive);

}  // namespace testutil
