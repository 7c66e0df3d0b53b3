#include "fuzz_support.h"

#include "archive_format.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <system_error>

namespace fs = std::filesystem;

namespace fuzzing {

namespace {

struct TScratch {
    std::string path;
    TScratch()
    {
        std::string pattern = (fs::temp_directory_path() / "bck-fuzz-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr)
            Finding("cannot make a scratch folder");
        path = pattern;
    }
    ~TScratch()
    {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

}  // namespace

void Finding(const std::string& what)
{
    std::fprintf(stderr, "FINDING: %s\n", what.c_str());
    std::abort();
}

std::vector<std::string_view> SplitVolumes(std::string_view input)
{
    std::vector<std::string_view> volumes;
    while (volumes.size() + 1 < kMaxVolumes) {
        const std::size_t at = input.find(kVolumeSeparator);
        if (at == std::string_view::npos)
            break;
        volumes.push_back(input.substr(0, at));
        input.remove_prefix(at + kVolumeSeparator.size());
    }
    volumes.push_back(input);
    return volumes;
}

const std::string& ScratchFolder()
{
    static TScratch scratch;
    return scratch.path;
}

void ClearScratch()
{
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(ScratchFolder(), ec)) {
        // Restored folders may come without rights to enter them.
        fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(entry.path(), ec);
    }
}

std::string WriteVolumes(const std::vector<std::string_view>& volumes, const std::string& name)
{
    const std::string first = ScratchFolder() + "/" + name;
    for (std::size_t i = 0; i < volumes.size(); ++i) {
        const std::string path = i == 0 ? first : backup::VolumeName(first, static_cast<unsigned>(i + 1));
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(volumes[i].data(), static_cast<std::streamsize>(volumes[i].size()));
        if (!out)
            Finding("cannot write a volume into the scratch folder");
    }
    return first;
}

void CheckScratch(const std::vector<std::string>& allowedTop, const std::string& inside, std::string_view input)
{
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(ScratchFolder(), ec); it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        if (ec)
            break;
        const std::string name = it->path().filename().string();
        // The restore's temporary files: the prefix and six characters.
        if (name.rfind(".bck-restore-", 0) == 0 && name.size() == 19 && it->is_regular_file() &&
            input.find(name) == std::string_view::npos)
            Finding("a temporary file was left behind: " + it->path().string());
        const std::string rel = fs::relative(it->path(), ScratchFolder()).string();
        const std::string top = rel.substr(0, rel.find('/'));
        bool allowed = top == inside;
        for (const std::string& a : allowedTop)
            allowed = allowed || top == a;
        if (!allowed)
            Finding("written outside the target folder: " + rel);
    }
}

std::pair<std::string_view, std::string_view> SplitAt(std::string_view input, char separator)
{
    const std::size_t at = input.find(separator);
    if (at == std::string_view::npos)
        return {input, {}};
    return {input.substr(0, at), input.substr(at + 1)};
}

}  // namespace fuzzing
