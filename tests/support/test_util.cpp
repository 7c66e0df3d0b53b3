/*
 * Helpers shared by the tests: a scratch folder and an environment setting that last as long as
 * their objects, a chainable byte writer, repeatable test data, and reading and writing of whole
 * files. The constructors make the change and the destructors undo it, so objects on one variable
 * must end in reverse order. A static initializer also sets the engine's thread count as the
 * program starts.
 */
#include "test_util.h"
#include "state/state_store.h"

#include "codec/chunk_pipeline.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <random>
#include <stdexcept>
#include <unistd.h>

namespace testutil {

std::vector<std::string> SplitDetailsText(const std::string& text)
{
    std::vector<std::string> lines;
    // Without a NUL, find returns npos, and min turns that into the full size.
    const std::size_t end = std::min(text.find('\0'), text.size());
    std::size_t i = 0;
    while (i < end) {
        std::size_t j = i;
        while (j < end && text[j] != '\r' && text[j] != '\n')
            ++j;
        lines.push_back(text.substr(i, j - i));
        // CR LF counts as one break. "a\n\nb" gives "a", "" and "b", while a break at the very end
        // adds no empty line.
        if (j < end)
            j += (text[j] == '\r' && j + 1 < end && text[j + 1] == '\n') ? 2 : 1;
        i = j;
    }
    return lines;
}

namespace {

// BACKUP_TEST_THREADS sets the engine's default thread count, so that the
// same suites run with one thread and with several (see tests/CMakeLists.txt).
const bool kThreadsFromEnvironment = [] {
    // The variable exists only for this side effect. Text without digits reads as 0 and is passed
    // on as such.
    if (const char* value = std::getenv("BACKUP_TEST_THREADS"))
        backup::SetDefaultThreads(static_cast<unsigned>(std::strtoul(value, nullptr, 10)));
    return true;
}();

}  // namespace

TempDir::TempDir()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "bcktest-XXXXXX").string();
    // mkdtemp writes the name it chose over the X's in place, so pattern holds the real path
    // afterwards.
    if (mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir()
{
    // The error_code overloads report failures instead of throwing, which a destructor must not
    // do.
    std::error_code ec;
    // Tests may leave read-only files and folders behind; make them removable.
    for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
        std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(path_, ec);
}

bool ToBeBackedUp(const std::string& path, const std::string& store)
{
    backup::TStateStore opened(store.empty() ? backup::DefaultStateStorePath() : store);
    return backup::HasArchiveAttribute(opened, path);
}

ScopedEnv::ScopedEnv(const char* name, const std::optional<std::string>& value) : name_(name)
{
    // Copied before the change, as setenv and unsetenv may invalidate the pointer. An unset
    // variable leaves old_ empty and is unset again at the end, not set to "".
    if (const char* old = std::getenv(name))
        old_ = old;
    if (value)
        setenv(name, value->c_str(), 1);
    else
        unsetenv(name);
}

ScopedEnv::~ScopedEnv()
{
    if (old_)
        setenv(name_.c_str(), old_->c_str(), 1);
    else
        unsetenv(name_.c_str());
}

// Writes the low byte first: 258 becomes 02 01 00 00.
ByteBuilder& ByteBuilder::i32(std::int32_t v)
{
    const auto u = static_cast<std::uint32_t>(v);
    for (int i = 0; i < 4; ++i)
        data_.push_back(static_cast<std::uint8_t>(u >> (8 * i)));
    return *this;
}

ByteBuilder& ByteBuilder::text(const std::string& s)
{
    data_.insert(data_.end(), s.begin(), s.end());
    return *this;
}

ByteBuilder& ByteBuilder::lenText(const std::string& s)
{
    // An empty text becomes four zero bytes, which a reader takes for the end of the archive where
    // a name is due.
    return i32(static_cast<std::int32_t>(s.size())).text(s);
}

ByteBuilder& ByteBuilder::bytes(const Bytes& b)
{
    data_.insert(data_.end(), b.begin(), b.end());
    return *this;
}

ByteBuilder& ByteBuilder::marker()
{
    return bytes({0x45, 0x43, 0x32, 0x00});
}

Bytes RandomBytes(std::size_t n, std::uint32_t seed)
{
    // The standard fixes this generator's output, so a seed gives the same bytes on every
    // platform. Such data hardly compress.
    std::mt19937 rng(seed);
    Bytes b(n);
    for (auto& x : b)
        x = static_cast<std::uint8_t>(rng());
    return b;
}

// Makes repetitive 48-byte records that compress well, in contrast to RandomBytes.
Bytes RecordBytes(std::size_t n, std::uint32_t seed)
{
    std::mt19937 rng(seed);
    static const char* names[] = {"SMITH     ", "JONES     ", "BROWN     ", "TAYLOR    ", "WILSON    "};
    static const char* towns[] = {"LEEDS     ", "YORK      ", "BATH      ", "DERBY     "};
    Bytes b;
    b.reserve(n);
    while (b.size() < n) {
        std::string rec = " ";
        rec += names[rng() % 5];
        rec += towns[rng() % 4];
        rec += std::to_string(100000 + rng() % 900000);
        rec += "19990101";
        rec += std::to_string(rng() % 1000);
        // The fields take at most 38 characters, so this only pads and never cuts.
        rec.resize(48, ' ');
        b.insert(b.end(), rec.begin(), rec.end());
    }
    // The loop may overshoot by part of a record: for 100 bytes it makes three, and the third is
    // cut to 4 bytes.
    b.resize(n);
    return b;
}

Bytes ReadFileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot open " + path);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFileBytes(const std::string& path, const Bytes& data)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    if (!out)
        throw std::runtime_error("cannot write " + path);
}

}  // namespace testutil

namespace testutil {

std::string WriteTreeFile(const std::string& root, const std::string& rel, const Bytes& data)
{
    const std::filesystem::path p = std::filesystem::path(root) / rel;
    // rel may name folders that do not exist yet; those already there are no error.
    std::filesystem::create_directories(p.parent_path());
    WriteFileBytes(p.string(), data);
    return p.string();
}

}  // namespace testutil
