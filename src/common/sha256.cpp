/*
 * Hashes a memory buffer or a file with OpenSSL's EVP calls and returns hex text. Both entry
 * points take a context from start(), feed it bytes and pass it to finish(), which ends the
 * digest, so a context serves one digest. Failure is an empty string from the buffer form and
 * nullopt from the file form.
 */
#include "common/sha256.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <memory>
#include <vector>

namespace tarvelin {
namespace {

struct ContextDeleter {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
using Context = std::unique_ptr<EVP_MD_CTX, ContextDeleter>;

Context start() {
    Context context(EVP_MD_CTX_new());
    // A failed init leaves the pointer null, so callers have one test for both ways setup can
    // fail.
    if (context && EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) context.reset();
    return context;
}

std::optional<std::string> finish(EVP_MD_CTX* context) {
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int size = 0;
    if (EVP_DigestFinal_ex(context, digest.data(), &size) != 1) return std::nullopt;
    static constexpr char HEX[] = "0123456789abcdef";
    std::string out;
    out.reserve(size * 2);
    for (unsigned int i = 0; i < size; ++i) {
        // High nibble first: the byte 0xA5 gives 'a' (index 10), then '5'.
        out += HEX[digest[i] >> 4];
        out += HEX[digest[i] & 0xF];
    }
    return out;
}

}  // namespace

std::string sha256_hex(std::span<const std::uint8_t> bytes) {
    const Context context = start();
    if (!context || EVP_DigestUpdate(context.get(), bytes.data(), bytes.size()) != 1) return {};
    return finish(context.get()).value_or(std::string());
}

std::optional<std::string> sha256_file_hex(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    const Context context = start();
    std::vector<std::uint8_t> block(std::size_t{1} << 20);
    bool ok = static_cast<bool>(context);
    while (ok) {
        const ssize_t n = ::read(fd, block.data(), block.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // Zero is the end of the file; a negative count is a read error, and the partial
            // digest is dropped.
            ok = n == 0;
            break;
        }
        ok = EVP_DigestUpdate(context.get(), block.data(), static_cast<std::size_t>(n)) == 1;
    }
    ::close(fd);
    if (!ok) return std::nullopt;
    return finish(context.get());
}

}  // namespace tarvelin
