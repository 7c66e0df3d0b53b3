// Small helpers shared by the tests: temporary folders, byte builders, data.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace testutil {

// True while the file has the archive attribute: no record in the state
// store (the test process's own, or the one at store) matches it as it is.
bool ToBeBackedUp(const std::string& path, const std::string& store = {});


// The file-details text split as the catalogue splits it, written out
// plainly: a line ends at CR, LF or CR LF, a NUL ends the text, a break at
// the very end adds no empty line. The reference the engine's sink is held to.
std::vector<std::string> SplitDetailsText(const std::string& text);

// A fresh folder below the system's temporary folder, removed with its contents.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::string str() const { return path_.string(); }
    std::string file(const std::string& name) const { return (path_ / name).string(); }

private:
    std::filesystem::path path_;
};

// Sets an environment variable (or, given nothing, removes it) for the life
// of the object; the programs a test starts inherit it.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::optional<std::string>& value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
    std::optional<std::string> old_;
};

using Bytes = std::vector<std::uint8_t>;

// Builds byte sequences in the archive's little-endian layout.
class ByteBuilder {
public:
    ByteBuilder& i32(std::int32_t v);
    ByteBuilder& text(const std::string& s);        // the bytes only
    ByteBuilder& lenText(const std::string& s);     // int32 length, then the bytes
    ByteBuilder& bytes(const Bytes& b);
    ByteBuilder& marker();                          // "EC2\0"
    const Bytes& data() const { return data_; }

private:
    Bytes data_;
};

Bytes RandomBytes(std::size_t n, std::uint32_t seed = 1);
// Text-like data that compresses well (fixed-width records).
Bytes RecordBytes(std::size_t n, std::uint32_t seed = 1);

Bytes ReadFileBytes(const std::string& path);
void WriteFileBytes(const std::string& path, const Bytes& data);
// Writes root/rel, making the folders on the way; returns the file's path.
std::string WriteTreeFile(const std::string& root, const std::string& rel, const Bytes& data);

}  // namespace testutil
