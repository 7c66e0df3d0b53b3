// What the fuzz targets share: a scratch folder of their own, archives split
// into volume files, the thread count of a run, and the checks that hold
// after every input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace backup {
class TBackupFile;
class TCodecContext;
}

namespace fuzzing {

// Separates volumes inside one input: volume 1, then .002, .003 ...
inline constexpr std::string_view kVolumeSeparator = "#VOL#";
inline constexpr std::size_t kMaxVolumes = 4;

std::vector<std::string_view> SplitVolumes(std::string_view input);

// A folder made once per process and removed at exit: in memory (/dev/shm)
// where the system has one, since files made and removed on a disk make
// every run wait for the file system's journal; else below the system's
// temporary folder.
const std::string& ScratchFolder();

// Writes the volumes as name, name's .002, ... inside the scratch folder and
// removes the later volumes an earlier input left; returns the path of volume 1.
std::string WriteVolumes(const std::vector<std::string_view>& volumes, const std::string& name);

// Aborts unless every entry of the scratch folder is one of allowedTop, or
// lies below the folder `inside`; a temporary file a run left behind also
// aborts, unless the input itself names it (an archive may hold any name).
// Then empties the scratch folder for the next input: one walk does both.
void CheckAndClearScratch(const std::vector<std::string>& allowedTop, const std::string& inside,
                          std::string_view input = {});

// The engine's threads for an input that uses the chunk pipeline: 1 or 2,
// from a hash of the input (its size and bytes spread over it), so that an
// input always takes the same path.
unsigned ThreadsFor(std::string_view input);

// A codec with its workers for 1 or 2 threads, made once per process.
backup::TCodecContext& SharedCodec(unsigned threads);

// A component for 1 or 2 threads, made once per process as a host keeps
// one (its codec and workers are not made for every input), with handlers
// that take every error quietly.
backup::TBackupFile& SharedComponent(unsigned threads);

// Stops the run as a finding, with a message libFuzzer shows beside the input.
[[noreturn]] void Finding(const std::string& what);

// The two halves of an input at the first occurrence of separator (all of
// it and nothing when there is none).
std::pair<std::string_view, std::string_view> SplitAt(std::string_view input, char separator);

}  // namespace fuzzing

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);
