/*
 * Computes SHA-256 digests by feeding data piecewise to an EVP context, and writes bytes as
 * hexadecimal. The constructor starts the context, Update adds to it, and Final gives the digest
 * and starts it again, so one object serves many messages in turn.
 */
#include "platform/sha256.h"

#include <openssl/evp.h>

#include <memory>
#include <stdexcept>

namespace backup {

namespace {

// Fetched once: naming the digest at every start would look it up again.
const EVP_MD* Sha256()
{
    static const std::unique_ptr<EVP_MD, void (*)(EVP_MD*)> md(EVP_MD_fetch(nullptr, "SHA256", nullptr), EVP_MD_free);
    return md.get();
}

}  // namespace

struct TSha256::TCtx {
    struct TFree {
        void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
    };
    std::unique_ptr<EVP_MD_CTX, TFree> ctx{EVP_MD_CTX_new()};
};

TSha256::TSha256() : ctx_(std::make_unique<TCtx>())
{
    if (!ctx_->ctx || EVP_DigestInit_ex(ctx_->ctx.get(), Sha256(), nullptr) != 1)
        throw std::runtime_error("SHA-256 is not available");
}

// Defined here because the unique_ptr needs the complete TCtx to delete it.
TSha256::~TSha256() = default;

void TSha256::Update(const void* data, std::size_t n)
{
    // An empty piece is not passed on, so data may be null then.
    if (n != 0 && EVP_DigestUpdate(ctx_->ctx.get(), data, n) != 1)
        throw std::runtime_error("SHA-256 failed");
}

std::string TSha256::Final()
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (EVP_DigestFinal_ex(ctx_->ctx.get(), digest, &size) != 1 ||
        EVP_DigestInit_ex(ctx_->ctx.get(), Sha256(), nullptr) != 1)
        throw std::runtime_error("SHA-256 failed");
    return std::string(reinterpret_cast<const char*>(digest), size);
}

std::string HexText(const std::string& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (const unsigned char c : bytes) {
        // c must be unsigned: 0xAF gives 10 and 15, hence "af", where a signed char could index
        // below zero.
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 15]);
    }
    return out;
}

}  // namespace backup
