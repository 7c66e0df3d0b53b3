// SHA-256 through libcrypto's EVP interface: standard, and hardware
// accelerated where the processor has the instructions.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

namespace backup {

class TSha256 {
public:
    TSha256();
    ~TSha256();
    TSha256(const TSha256&) = delete;
    TSha256& operator=(const TSha256&) = delete;

    void Update(const void* data, std::size_t n);
    // The 32 bytes of the digest; the object starts over.
    std::string Final();

private:
    struct TCtx;
    std::unique_ptr<TCtx> ctx_;
};

constexpr std::size_t kSha256Size = 32;

// Lower-case hexadecimal of any bytes.
std::string HexText(const std::string& bytes);

}  // namespace backup
