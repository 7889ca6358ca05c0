/*
 * Builds a two-certificate chain in memory and leaves three PEM files in a fresh temporary folder.
 * The constructor runs the whole sequence: a self-signed CA first, because its name, key
 * identifier and key go into the server certificate, then the server pair, then the files. OpenSSL
 * failures that are checked become exceptions through one helper, while the owning pointers free
 * keys and certificates on either path. The CA's private key is never written, so nothing more can
 * be signed once construction ends.
 */
#include "support/test_ca.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <memory>
#include <stdexcept>
#include <utility>
#include <vector>

#include "support/temp_dir.h"

namespace tarvelin::testing {
namespace {

struct KeyFree {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct CertFree {
    void operator()(X509* c) const { X509_free(c); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Cert = std::unique_ptr<X509, CertFree>;

void check(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(std::string("test CA: ") + what + " failed");
}

Key make_key() {
    Key key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
    check(key != nullptr, "key generation");
    return key;
}

// For a self-signed certificate issuer and cert are the same object. The context lets values such
// as "hash" and "keyid:always" be computed from the certificates' own keys and extensions.
void add_extension(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    check(ext != nullptr, "certificate extension");
    X509_add_ext(cert, ext, -1);
    // X509_add_ext stores a copy, so this one still has to be freed.
    X509_EXTENSION_free(ext);
}

// issuer == nullptr: self-signed.
Cert make_cert(EVP_PKEY* key, const char* common_name, long serial, X509* issuer,
               EVP_PKEY* issuer_key, const std::vector<std::pair<int, const char*>>& extensions) {
    Cert cert(X509_new());
    check(cert != nullptr, "X509_new");
    X509* x = cert.get();
    // Versions count from zero: 2 means X.509 v3, which extensions require.
    X509_set_version(x, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(x), serial);
    // Starts one hour in the past to tolerate small clock differences; the end is seven days from
    // now.
    X509_gmtime_adj(X509_getm_notBefore(x), -3600);
    X509_gmtime_adj(X509_getm_notAfter(x), 7L * 24 * 3600);
    X509_set_pubkey(x, key);
    X509_NAME* name = X509_get_subject_name(x);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(common_name), -1, -1, 0);
    // The self-signed case reuses the subject, so the common name must already be in it.
    X509_set_issuer_name(x, issuer != nullptr ? X509_get_subject_name(issuer) : name);
    X509* signer = issuer != nullptr ? issuer : x;
    // Needs the public key set above, since the "hash" identifier is derived from it.
    for (const auto& [nid, value] : extensions) add_extension(x, signer, nid, value);
    // Comes last because the signature covers every field set before it.
    check(X509_sign(x, issuer_key != nullptr ? issuer_key : key, EVP_sha256()) > 0, "signing");
    return cert;
}

// Writes the certificate if one is given, otherwise the key, unencrypted.
void write_pem(const std::filesystem::path& path, X509* cert, EVP_PKEY* key) {
    FILE* f = std::fopen(path.c_str(), "w");
    check(f != nullptr, "writing a PEM file");
    const bool ok = cert != nullptr
                        ? PEM_write_X509(f, cert) == 1
                        : PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
    // Closed before the check so that a throw does not leak the handle.
    std::fclose(f);
    check(ok, "PEM output");
}

}  // namespace

TestCa::TestCa() : dir_(make_temp_dir("tarvelin-ca")) {
    const Key ca_key = make_key();
    const Cert ca = make_cert(ca_key.get(), "TARVELIN test CA", 1, nullptr, nullptr,
                              {{NID_basic_constraints, "critical,CA:TRUE"},
                               {NID_key_usage, "critical,keyCertSign,cRLSign"},
                               {NID_subject_key_identifier, "hash"}});
    const Key server_key = make_key();
    const Cert server = make_cert(server_key.get(), "localhost", 2, ca.get(), ca_key.get(),
                                  {{NID_basic_constraints, "critical,CA:FALSE"},
                                   {NID_key_usage, "critical,digitalSignature"},
                                   {NID_ext_key_usage, "serverAuth"},
                                   {NID_subject_alt_name, "IP:127.0.0.1,IP:::1,DNS:localhost"},
                                   {NID_authority_key_identifier, "keyid:always"}});
    write_pem(dir_ / "ca.pem", ca.get(), nullptr);
    write_pem(dir_ / "server.pem", server.get(), nullptr);
    write_pem(dir_ / "server-key.pem", nullptr, server_key.get());
}

TestCa::~TestCa() {
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(dir_, ec);
}

}  // namespace tarvelin::testing
