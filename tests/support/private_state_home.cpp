// No test reads or writes the user's own backup state store: each test
// process, and every program it starts, gets a state folder of its own,
// made before main and removed at exit.
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace {

struct TPrivateStateHome {
    std::string folder;
    TPrivateStateHome()
    {
        folder = (std::filesystem::temp_directory_path() / "bckstate-XXXXXX").string();
        if (mkdtemp(folder.data()) == nullptr)
            throw std::runtime_error("mkdtemp failed");
        setenv("XDG_STATE_HOME", folder.c_str(), 1);
    }
    ~TPrivateStateHome()
    {
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
    }
};

const TPrivateStateHome privateStateHome;

}  // namespace
