#include "platform/contained_path.h"

#include <cstdlib>
#include <memory>
#include <sys/stat.h>

namespace backup {

namespace {

struct TFreeDeleter {
    void operator()(char* p) const { std::free(p); }
};

std::string RealPath(const std::string& path)
{
    std::unique_ptr<char, TFreeDeleter> real(::realpath(path.c_str(), nullptr));
    return real ? std::string(real.get()) : std::string();
}

bool IsInside(const std::string& real, const std::string& realRoot)
{
    if (realRoot == "/")
        return true;
    return real == realRoot || (real.size() > realRoot.size() && real.compare(0, realRoot.size(), realRoot) == 0 &&
                                real[realRoot.size()] == '/');
}

}  // namespace

bool StaysInside(const std::string& root, const std::string& path, std::string& link)
{
    std::string base = root;
    while (base.size() > 1 && base.back() == '/')
        base.pop_back();
    if (path.compare(0, base.size(), base) != 0)
        return true;  // not below root: not this check's business
    const std::string realRoot = RealPath(base);
    if (realRoot.empty())
        return true;  // root does not exist yet: nothing below it does either

    const std::size_t last = path.rfind('/');
    std::size_t pos = base.size();
    while (pos < last) {
        const std::size_t next = path.find('/', pos + 1);
        const std::string prefix = path.substr(0, next);
        pos = next;
        if (prefix.size() <= base.size())
            continue;
        struct stat st {};
        if (::lstat(prefix.c_str(), &st) != 0)
            return true;  // made anew from here on
        if (S_ISLNK(st.st_mode)) {
            const std::string real = RealPath(prefix);
            if (real.empty() || !IsInside(real, realRoot)) {
                link = prefix;
                return false;
            }
        } else if (!S_ISDIR(st.st_mode)) {
            return true;  // a file in the way: making the folder fails and says so
        }
    }
    return true;
}

}  // namespace backup
