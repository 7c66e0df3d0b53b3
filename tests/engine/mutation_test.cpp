// Reference archives cut at every byte offset and with bytes flipped at every
// offset, through every reader: the restore, the catalogue and verify's walk
// (the archive reader with the segment reader). No reader may crash, write
// outside the target, leave a temporary file, or report success for damage
// that an independent strict reading of the bytes detects.
#include "format/archive_format.h"
#include "read/archive_reader.h"
#include "archive_walker.h"
#include "component/backup.h"
#include "codec/chunk_codec.h"
#include "engine_walk.h"
#include "restore/restore_names.h"
#include "test_util.h"
#include "testing/scripted_host.h"
#include "tree_util.h"

#include "platform/exceptions.h"
#include "platform/file_system.h"

#include <filesystem>
#include <functional>
#include <gtest/gtest.h>

using namespace backup;
using testutil::Bytes;
using testutil::FilesBelow;
using testutil::ReadFileBytes;
using testutil::WriteFileBytes;
namespace fs = std::filesystem;

namespace {

class Mutation : public ::testing::Test {
protected:
    // Two small real archives: one volume with a details list, and one whose
    // every chunk lies in a volume of its own.
    static void SetUpTestSuite()
    {
        testutil::TempDir src;
        // Small on purpose (every byte costs a few runs): two chunks that
        // compress well, one stored raw, an empty file.
        Bytes notes;
        while (notes.size() < 17'000)
            notes.push_back(static_cast<std::uint8_t>("line of notes\n"[notes.size() % 14]));
        testutil::WriteTreeFile(src.str(), "a/notes.txt", notes);
        testutil::WriteTreeFile(src.str(), "a/raw.bin", testutil::RandomBytes(64, 4));
        testutil::WriteTreeFile(src.str(), "b/empty", {});
        for (const bool spanned : {false, true}) {
            TBackupFile f;
            f.BackupTitle = "Ref";
            f.SaveFileID = !spanned;
            f.MaxSize = spanned ? kMinMaxSize + 1 : 0;
            f.OnNeedDisk = [](TObject*, std::uint16_t, bool& go) { go = true; };
            const std::string archive = src.file(spanned ? "spanned.bck" : "one.bck");
            ASSERT_TRUE(f.Backup({src.str() + "/*.* /s"}, archive)) << f.ErrorDetail();
            (spanned ? spanned_ : single_) = testutil::ReadVolumes(archive);
        }
        ASSERT_GE(spanned_.size(), 3u);

    }

    // Writes the volumes as the archive, runs every reader and checks the
    // rules; `cut` tells that the damage is a truncation (always detectable).
    void Check(const std::vector<Bytes>& volumes, const std::string& what, bool cut)
    {
        fs::remove_all(dir.path());
        fs::create_directories(dir.path());
        const std::string archive = dir.file("x.bck");
        for (std::size_t v = 0; v < volumes.size(); ++v)
            WriteFileBytes(v == 0 ? archive : VolumeName(archive, static_cast<unsigned>(v + 1)), volumes[v]);
        testutil::WalkedArchive strict;
        bool detectable = cut;
        try {
            strict = testutil::WalkArchive(volumes);
            detectable = detectable || !strict.complete || strict.truncated || strict.trailingBytes != 0;
        } catch (const std::runtime_error&) {
            detectable = true;  // the layout is broken
        }

        TScriptedHost host;
        TBackupFile f(nullptr, &host);
        f.RestoreFullPath = true;
        f.OnError = [](TObject*, int, const std::string&) {};
        f.OnEntryError = [](TObject*, const std::string&) {};
        f.OnNeedDisk = [](TObject*, std::uint16_t, bool& go) { go = true; };
        const std::string target = dir.file("t");
        bool restored = false;
        try {
            restored = f.Restore(archive, target);
        } catch (const Exception& e) {
            EXPECT_NE(std::string(e.what()), "") << what;
        }
        if (cut) {
            EXPECT_FALSE(restored) << what << ": success reported for a cut archive";
        }
        if (restored) {
            // Damage the restore passes over unread (the details list) may
            // go unnoticed; every file it wrote must still be whole. Damage
            // that no reader can see (a name, a date) gives whole files too.
            const std::vector<testutil::WalkedEntry>& expected = detectable ? reference_ : strict.entries;
            std::size_t files = 0;
            for (const testutil::WalkedEntry& e : expected) {
                if (e.name != kFileListName) {
                    ++files;
                    EXPECT_EQ(ReadFileBytes(RestoreTargetName(e.name, target, true)), e.data)
                        << what << ": success reported for a damaged file";
                }
            }
            EXPECT_EQ(FilesBelow(target).size(), files) << what;
        }

        const bool sound = testutil::EngineWalkIsSound(archive);
        if (detectable) {
            EXPECT_FALSE(sound) << what << ": the walk found no fault";
        }

        TStrings list;
        std::string title;
        try {
            f.GetArchiveInfo(archive, &list, title);
        } catch (const EAbort&) {
        }
    }

    // Every cut and every flip of every volume.
    void Mutate(const std::vector<Bytes>& reference, const std::string& name)
    {
        reference_ = testutil::WalkArchive(reference).entries;
        static const std::uint8_t kFlips[] = {0xFF, 0x01, 0x80, 0x10};
        for (std::size_t v = 0; v < reference.size(); ++v) {
            for (std::size_t at = 0; at < reference[v].size(); ++at) {
                std::vector<Bytes> volumes = reference;
                volumes[v].resize(at);
                Check(volumes, name + " volume " + std::to_string(v + 1) + " cut at " + std::to_string(at), true);

                volumes = reference;
                volumes[v][at] ^= kFlips[at % 4];
                Check(volumes, name + " volume " + std::to_string(v + 1) + " flipped at " + std::to_string(at),
                      false);
                if (HasFailure())
                    return;
            }
        }
    }

    testutil::TempDir dir;
    std::vector<testutil::WalkedEntry> reference_;
    static std::vector<Bytes> single_;
    static std::vector<Bytes> spanned_;
};

std::vector<Bytes> Mutation::single_;
std::vector<Bytes> Mutation::spanned_;

TEST_F(Mutation, OneVolumeArchiveCutAndFlippedEverywhere)
{
    Mutate(single_, "one volume");
}

TEST_F(Mutation, SpannedArchiveCutAndFlippedEverywhere)
{
    Mutate(spanned_, "spanned");
}

}  // namespace
