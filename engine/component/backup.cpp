#include "component/backup.h"

#include "codec/chunk_codec.h"
#include "read/segment_reader.h"
#include "platform/exceptions.h"

namespace backup {

int ZlibLevel(TCompressionLevel level)
{
    switch (level) {
    case clFastest: return 1;
    case clNone: return 0;
    case clDefault: return -1;
    case clMax: return 9;
    }
    return 1;
}

TBackupFile::TBackupFile(TComponent* owner, IHost* host) : TComponent(owner), FHost(host) {}

TBackupFile::~TBackupFile() = default;

void TBackupFile::SetBackupMode(TBackupMode value)
{
    if (value == FBackupMode)
        return;
    if (value == bmIncremental)
        SetArchiveFlag = true;
    FBackupMode = value;
}

std::string TBackupFile::ErrorMessage(int code)
{
    switch (code) {
    case 1: return "Cannot read file";
    case 2: return "Overwriting file failed";
    case 3: return "Cannot read archive";
    case 4: return "Cannot write to archive";
    case 5: return "Invalid archive type";
    case 6: return "Compression error";
    case 7: return "Cannot create temporary file to save the file IDs";
    default: return {};
    }
}

std::string TBackupFile::DiskPrompt(unsigned volume)
{
    std::string prompt = kDiskPrompt;
    return prompt.replace(prompt.find("%s"), 2, std::to_string(volume));
}

std::int32_t TBackupFile::CompressionRate() const
{
    return FRun.CompressionRate();
}

void TBackupFile::CheckNotBusy() const
{
    if (FBusy)
        throw EBackupError("A backup or restore is already running");
}

std::int32_t TBackupFile::EncodeChunk(const std::uint8_t* data, std::int32_t n, TStream& archive)
{
    const TEncodedChunk chunk = Codec().Encoder(ZlibLevel(CompressionLevel)).Encode(data, static_cast<std::size_t>(n));
    if (chunk.kind == TChunkKind::Failed)
        FRun.Fail(6);
    if (!FRun.Continues())
        return 0;
    archive.WriteBuffer(chunk.record, chunk.recordSize);
    return static_cast<std::int32_t>(chunk.recordSize);
}

void TBackupFile::ReadSegment(TStream& Source, TStream* Target, bool Decode)
{
    TSegmentReader(FRun, Codec(), Host()).Read(Source, Target, Decode);
}

TCodecContext& TBackupFile::Codec()
{
    if (!FCodec)
        FCodec = std::make_unique<TCodecContext>();
    FCodec->SetThreads(Threads);
    return *FCodec;
}

}  // namespace backup
