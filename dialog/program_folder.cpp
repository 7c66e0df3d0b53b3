#include "program_folder.h"

#include "platform/file_system.h"

#include <cerrno>
#include <cstdlib>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace backup {

namespace {

std::string Env(const char* name)
{
    const char* value = std::getenv(name);
    return value != nullptr ? value : std::string();
}

std::string HomeFolder()
{
    std::string home = Env("HOME");
    if (home.empty()) {
        if (const passwd* pw = getpwuid(getuid()); pw != nullptr && pw->pw_dir != nullptr)
            home = pw->pw_dir;
    }
    return home;
}

// Creates the folder and its missing parents with mode 0700, as the base
// directory rules ask for folders made on the user's behalf.
void CreatePrivateFolder(const std::string& folder)
{
    std::string path;
    std::size_t from = 0;
    while (from <= folder.size()) {
        const std::size_t slash = folder.find('/', from);
        const std::size_t end = slash == std::string::npos ? folder.size() : slash;
        path = folder.substr(0, end);
        if (!path.empty() && mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
            return;  // the first file dialog or save will say what is wrong
        if (slash == std::string::npos)
            break;
        from = slash + 1;
    }
}

}  // namespace

std::string ChooseProgramFolder(const TProgramFolderInputs& in)
{
    if (!in.ExecutableFolder.empty() && in.IsWritable && in.IsWritable(in.ExecutableFolder))
        return IncludeTrailingPathDelimiter(in.ExecutableFolder);
    // Relative values are invalid by the base directory rules and ignored.
    const std::string dataHome = !in.XdgDataHome.empty() && in.XdgDataHome.front() == '/'
                                     ? in.XdgDataHome
                                     : IncludeTrailingPathDelimiter(in.Home) + ".local/share";
    return IncludeTrailingPathDelimiter(IncludeTrailingPathDelimiter(dataHome) + "backup");
}

std::string ProgramFolder(const std::string& executableFolder)
{
    TProgramFolderInputs in;
    in.ExecutableFolder = executableFolder;
    in.XdgDataHome = Env("XDG_DATA_HOME");
    in.Home = HomeFolder();
    in.IsWritable = [](const std::string& folder) { return access(folder.c_str(), W_OK | X_OK) == 0; };
    const std::string folder = ChooseProgramFolder(in);
    if (!DirectoryExists(folder))
        CreatePrivateFolder(folder.substr(0, folder.size() - 1));
    return folder;
}

}  // namespace backup
