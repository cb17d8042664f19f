#include "app/history/ImageDigest.h"

#include <openssl/evp.h>

#include <fstream>
#include <vector>

namespace {

// Hashes pieces in turn; the digest context is freed on every path.
class Sha256 {
public:
    Sha256() : m_ctx(EVP_MD_CTX_new()) {
        m_ok = m_ctx != nullptr && EVP_DigestInit_ex(m_ctx, EVP_sha256(), nullptr) == 1;
    }
    ~Sha256() { EVP_MD_CTX_free(m_ctx); }
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;
    void Update(const void* data, std::size_t size) {
        m_ok = m_ok && EVP_DigestUpdate(m_ctx, data, size) == 1;
    }
    std::string Hex() {
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        if (!m_ok || EVP_DigestFinal_ex(m_ctx, digest, &length) != 1)
            return "";
        static constexpr char kDigits[] = "0123456789abcdef";
        std::string text;
        for (unsigned int i = 0; i < length; ++i) {
            text += kDigits[digest[i] >> 4];
            text += kDigits[digest[i] & 0x0F];
        }
        return text;
    }

private:
    EVP_MD_CTX* m_ctx;
    bool m_ok = false;
};

}  // namespace

std::string ImageSha256(std::span<const std::uint8_t> bytes) {
    Sha256 sha;
    sha.Update(bytes.data(), bytes.size());
    return sha.Hex();
}

std::string FileSha256(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return "";
    Sha256 sha;
    std::vector<char> buffer(64 * 1024);
    while (in) {
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        if (in.gcount() > 0)
            sha.Update(buffer.data(), static_cast<std::size_t>(in.gcount()));
    }
    if (in.bad())
        return "";
    return sha.Hex();
}
