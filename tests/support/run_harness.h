// A run's events, control and codec for tests of the engine's steps: what
// the run tells its host is recorded.
#pragma once

#include "codec/chunk_codec.h"
#include "read/archive_walker.h"
#include "read/segment_reader.h"
#include "run/run_options.h"
#include "run/run_state.h"

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace testutil {

class TRecordingEvents : public backup::IRunEvents {
public:
    void Pump() override
    {
        ++pumps;
        if (onPump)
            onPump();
    }
    void Progress(const std::string& file, std::uint8_t percent, bool&) override { progress.emplace_back(file, percent); }

    int pumps = 0;
    std::function<void()> onPump;
    std::vector<std::pair<std::string, int>> progress;
};

struct TRunHarness {
    TRunHarness() { control.Begin(); }

    // One data segment read from in (the marker first), as a run reads it.
    void ReadSegment(backup::TStream& in, backup::TStream* target, bool decode)
    {
        backup::TArchiveWalker walker(backup::kStreamArchiveName, &in, codec);
        backup::TSegmentReader(walker, state).ReadSegment(target, decode);
    }
    backup::TErrorCode ErrorCode() const { return report.error.code; }

    TRecordingEvents events;
    backup::TRunControl control;
    backup::TCodecContext codec;
    backup::TRunReport report;
    backup::TRunState state{{events, control, codec}, report};
};

}  // namespace testutil
