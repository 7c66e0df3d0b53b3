// Writes the seed corpora of the fuzz targets from small real archives
// (one volume and spanned, with and without a file-details list) and set
// files, one folder per target below the folder given.
#include "fuzz_support.h"
#include "format/attributes_entry.h"

#include "format/archive_format.h"
#include "component/backup.h"
#include "backup_set.h"
#include "ini_file.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace backup;

namespace {

using Bytes = std::string;

Bytes ReadAll(const fs::path& path)
{
    // A file that cannot be opened reads as empty.
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void WriteAll(const fs::path& path, const Bytes& data)
{
    // Makes the folders on the way, so callers can name a new target folder without preparing it.
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
}

Bytes Random(std::size_t n, unsigned seed)
{
    // The standard fixes this generator's output, so a seed gives the same bytes on every run.
    // Such bytes hardly compress, unlike those of Text.
    std::mt19937 rng(seed);
    Bytes b(n, '\0');
    for (char& c : b)
        c = static_cast<char>(rng());
    return b;
}

Bytes Text(std::size_t n)
{
    Bytes b;
    // Each line carries its own offset: "record 0;" with its line end takes 11 bytes, so the next
    // is "record 11;". The last line is cut so that exactly n bytes remain.
    while (b.size() < n)
        b += "record " + std::to_string(b.size()) + ";\r\n";
    b.resize(n);
    return b;
}

// The volumes of an archive written by the engine, joined by the separator.
Bytes Backup(const fs::path& work, const std::vector<std::string>& entries, bool details, std::int32_t maxSize,
             TCompressionLevel level, bool attributes = false)
{
    THeadlessHost host;
    TBackupFile f(nullptr, &host);
    f.BackupTitle = "Seed";
    f.SaveFileID = details;
    f.MaxSize = maxSize;
    f.CompressionLevel = level;
    f.StoreAttributes = attributes;
    // Agrees to every request for a further disk, so a spanned backup runs through with nobody to
    // answer.
    f.OnNeedDisk = [](TObject*, std::uint16_t, bool& go) { go = true; };
    // Size 0 with details and without attributes gives "a010.bck". The level is not part of the
    // name, so the plain and the stored archive share "a000.bck"; this works because the bytes are
    // read back before returning.
    const fs::path archive =
        work / ("a" + std::to_string(maxSize) + std::to_string(details) + std::to_string(attributes) + ".bck");
    if (!f.Backup(entries, archive.string()))
        throw std::runtime_error("the seed backup failed: " + f.ErrorDetail());
    Bytes joined = ReadAll(archive);
    // Volumes are numbered from 2 until one is missing, giving volume 1, "#VOL#", volume 2 and so
    // on, the form SplitVolumes takes apart.
    for (unsigned v = 2; fs::exists(VolumeName(archive.string(), v)); ++v)
        joined += std::string(fuzzing::kVolumeSeparator) + ReadAll(VolumeName(archive.string(), v));
    return joined;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: fuzz_seeds OUTPUT-FOLDER\n");
        return 2;
    }
    const fs::path out(argv[1]);
    // The process number keeps runs at the same time apart; a folder left under that number by an
    // earlier run is cleared first.
    const fs::path work = fs::temp_directory_path() / ("bck-seeds-" + std::to_string(::getpid()));
    fs::remove_all(work);
    fs::create_directories(work / "src" / "sub");
    WriteAll(work / "src" / "a.txt", Text(3000));
    WriteAll(work / "src" / "empty.dat", {});
    WriteAll(work / "src" / "sub" / "b.bin", Random(700, 1));
    WriteAll(work / "src" / "sub" / "c.txt", Text(20000));  // two chunks
    WriteAll(work / "big" / "r.bin", Random(40000, 2));      // stored chunks over volumes

    try {
        const std::string all = (work / "src" / "*.* /s").string();
        const Bytes plain = Backup(work, {all}, false, 0, clFastest);
        const Bytes withList = Backup(work, {all}, true, 0, clMax);
        const Bytes stored = Backup(work, {(work / "src" / "a.txt").string()}, false, 0, clNone);
        const Bytes spanned = Backup(work, {(work / "big" / "*.*").string(), all}, true, kMinMaxSize + 2000, clFastest);

        // With the attributes entry: folders, a link and modes to apply.
        fs::create_symlink("a.txt", work / "src" / "link");
        // The link and this folder are made only now, so the archives above do not contain them.
        fs::create_directories(work / "src" / "empty");
        const Bytes attributes = Backup(work, {all}, true, 0, clFastest, true);

        const std::vector<std::pair<std::string, Bytes>> archives = {
            {"plain", plain}, {"list", withList}, {"stored", stored}, {"attributes", attributes}};
        // Restore seeds have one option byte before the archive. It is built with an explicit
        // length, since a plain "\x00" literal would give an empty string.
        for (const auto& [name, bytes] : archives) {
            // Restore options: full paths or not, from memory or volume files.
            WriteAll(out / "restore" / (name + "-mem"), std::string(1, '\x00') + bytes);
            WriteAll(out / "restore" / (name + "-full"), std::string(1, '\x01') + bytes);
            WriteAll(out / "catalogue" / name, bytes);
            WriteAll(out / "walk" / name, bytes);
            WriteAll(out / "salvage" / name, bytes);
            // The same with a byte flipped in its middle.
            Bytes flipped = bytes;
            // Changes a single bit and keeps the length: in 100 bytes, byte 50 is altered, and an
            // 'a' there would become 'A'.
            flipped[flipped.size() / 2] ^= 0x20;
            WriteAll(out / "salvage" / (name + "-flipped"), flipped);
        }
        WriteAll(out / "restore" / "spanned", std::string(1, '\x03') + spanned);
        // Option bits add up: 0x03 sets bits 0 and 1, 0x0a sets bits 1 and 3, and 0x23 below is
        // 0x03 with bit 5.
        WriteAll(out / "restore" / "spanned-newer", std::string(1, '\x0a') + spanned);
        // Bit 5: decoded on two threads.
        WriteAll(out / "restore" / "list-threads", std::string(1, '\x20') + withList);
        WriteAll(out / "restore" / "spanned-threads", std::string(1, '\x23') + spanned);
        WriteAll(out / "walk" / "spanned", spanned);
        WriteAll(out / "salvage" / "spanned", spanned);
        // Only volume 1 goes in, cut before the first separator, as the catalogue target reads its
        // input as one stream.
        WriteAll(out / "catalogue" / "spanned", spanned.substr(0, spanned.find(fuzzing::kVolumeSeparator)));

        // A segment starts after the header (no title here) and the first
        // entry's name and date.
        TMemoryStream header;
        // Writes the header again just to measure it. The title must be the one Backup sets,
        // "Seed", or every offset below is wrong.
        WriteArchiveHeader(header, {"Seed", 0, 0});
        const std::size_t titleEnd = header.Data().size();
        const auto segmentOf = [&](const Bytes& archive) {
            // The name length is two bytes, low byte first: 0x2C 0x01 is 44 + 256 = 300, so the
            // segment starts 308 bytes after titleEnd. The casts keep bytes from 0x80 up from
            // turning negative.
            const std::size_t nameLength = static_cast<unsigned char>(archive[titleEnd]) |
                                           static_cast<unsigned char>(archive[titleEnd + 1]) << 8;
            return archive.substr(titleEnd + 4 + nameLength + 4);
        };
        WriteAll(out / "segment" / "fast", segmentOf(plain));
        WriteAll(out / "segment" / "stored", segmentOf(stored));
        WriteAll(out / "segment" / "max", segmentOf(withList));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        // The work folder is removed on failure too; seeds already written stay in the output
        // folder.
        fs::remove_all(work);
        return 1;
    }
    fs::remove_all(work);

    // From here on the seeds are built in memory, so the work folder is already gone.
    TBackupSet set;
    set.Title = "Weekly";
    set.BackupModeIndex = 1;
    set.CompressionLevelIndex = 2;
    // The last entry has quotes and a trailing space, which a careless writer or reader of the set
    // file would lose.
    set.Entries = {"/srv/data/*.dbf", "/srv/data/reports /s", "\"quoted\" "};
    TIniFile ini = TIniFile::FromText("; a comment\r\n");
    WriteBackupSet(set, ini);
    const std::string text = ini.Text();
    WriteAll(out / "set_file" / "crlf", text);
    std::string lf = text;
    // The same set with bare line feeds, used again below behind a UTF-8 byte order mark.
    std::erase(lf, '\r');
    WriteAll(out / "set_file" / "lf", lf);
    WriteAll(out / "set_file" / "bom", "\xEF\xBB\xBF" + lf);
    // Awkward values: the largest 32-bit integer in hex, a number far below the 32-bit range, a
    // quoted digit, a key given twice, an empty key and a line without "=".
    WriteAll(out / "set_file" / "numbers",
             "[Backup Mode]\nBackupMode=0x7FFFFFFF\n[CompressionLevel]\nCompressionLevel=-99999999999\n"
             "[Save File Details]\nSaveFileDetails='0'\n[Files]\n1=a\n1=b\n=c\nx\n");

    // A name, a NUL and a mask. The lengths are spelled out because the string would otherwise end
    // at the NUL: "README", NUL and "*.*" make 10. The last mask ends in a letter its name lacks,
    // so a backtracking matcher has many splits to try.
    const std::vector<std::pair<std::string, Bytes>> masks = {
        {"star", std::string("report.txt\0*.TXT", 16)},
        {"question", std::string("d\xC3\xA9j\xC3\xA0.txt\0d?j?.*", 17)},
        {"noext", std::string("README\0*.*", 10)},
        {"many", std::string("aaaaaaaaaaaaaaaaaaaaaaab\0*a*a*a*a*a*a*c", 39)},
    };
    for (const auto& [name, bytes] : masks)
        WriteAll(out / "wildcard" / name, bytes);

    // An archived name, a NUL and a target folder, again with counted lengths. "stored" has no NUL
    // and so no second part; "climb" and "backslash" use ".." between either kind of separator.
    const std::vector<std::pair<std::string, Bytes>> names = {
        {"posix", std::string("/home/sam/a.dbf\0/out", 20)},
        {"drive", std::string("c:\\data\\a.dbf\0/out/", 19)},
        {"climb", std::string("/a/../../etc/passwd\0/out", 24)},
        {"stored", std::string("/home/sam/a.dbf", 15)},
        {"backslash", std::string("/x/a\\..\\b\0out", 13)},
    };
    for (const auto& [name, bytes] : names)
        WriteAll(out / "restore_names" / name, bytes);

    TAttrRecord link;
    link.kind = TAttrKind::Link;
    // The tab puts a control character into a path.
    link.path = "/home/sam/link\tname";
    link.mode = 0777;
    link.target = "../a";
    link.xattrs = {{"user.a", "b"}};
    TAttrRecord file;
    file.path = "/home/sam/a.txt";
    file.mode = 0600;
    file.mtimeNsec = 5;
    file.linkGroup = 1;
    file.checksum = std::string(32, 'x');
    // The third record sets only kind and path, leaving its other fields at their defaults.
    const std::string entry = EncodeAttributes({link, file, {TAttrKind::Unchanged, "/u"}});
    WriteAll(out / "attributes" / "three", entry);
    // Written by hand: the four letters, version 1 in the next four bytes, low byte first, and
    // four zero bytes. Being version 1, it has to write back exactly if the attributes target can
    // read it.
    WriteAll(out / "attributes" / "empty", std::string("BKAT\1\0\0\0\0\0\0\0", 12));

    // Written last, so in a fresh output folder it appears only after the steps above have run
    // through.
    WriteAll(out / ".made", "");
    return 0;
}
