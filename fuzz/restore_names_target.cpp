// The restore-name rules: a stored name and a target folder, separated by
// the first NUL. A name that is accepted stays inside the target folder.
#include "fuzz_support.h"

#include "restore/restore_names.h"

using namespace backup;

namespace {

// Cuts the rest at each '/' and looks for a part that is exactly "..": "a/../b" is caught, while
// "a/..b" passes because that part has three characters.
bool ClimbsOut(const std::string& rest)
{
    std::size_t start = 0;
    while (start <= rest.size()) {
        std::size_t end = rest.find('/', start);
        if (end == std::string::npos)
            end = rest.size();
        if (rest.compare(start, end - start, "..") == 0 && end - start == 2)
            return true;
        start = end + 1;
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const auto [stored, target] = fuzzing::SplitAt(std::string_view(reinterpret_cast<const char*>(data), size), '\0');
    const std::string storedName(stored);
    const std::string targetPath(target);
    (void)PrintableText(storedName);
    // Each input is judged under both settings; one setting refusing the name does not skip the
    // other.
    for (const bool fullPath : {false, true}) {
        std::string result;
        try {
            result = RestoreTargetName(storedName, targetPath, fullPath);
        } catch (const ERestoreNameError&) {
            // A refusal is a valid outcome, so only accepted names go on to the checks below.
            continue;
        }
        const std::string folder = NormalizeTargetPath(targetPath);
        // With no target folder there is no prefix to test, so the result has to equal the stored
        // name, with or without full paths.
        if (folder.empty()) {
            if (result != storedName)
                fuzzing::Finding("a stored place other than the stored name");
            continue;
        }
        // The result must begin with the normalized folder and be longer than it, since the folder
        // alone names no file.
        if (result.compare(0, folder.size(), folder) != 0 || result.size() == folder.size())
            fuzzing::Finding("a target outside the target folder");
        const std::string rest = result.substr(folder.size());
        if (ClimbsOut(rest) || rest.find('\0') != std::string::npos || rest[0] == '/')
            fuzzing::Finding("a target that can climb out of the target folder");
        if (!fullPath && rest.find('/') != std::string::npos)
            fuzzing::Finding("a name part that holds a folder");
    }
    return 0;
}
