// A throw-away certificate authority for HTTPS tests, made at test time with the OpenSSL API:
// a CA certificate and a server certificate signed by it for 127.0.0.1, ::1 and localhost.
// The PEM files live in a temporary folder removed with the object. Hand ca_file() to the
// client as RegistryOptions::ca_file. Throws std::runtime_error when OpenSSL fails.
#pragma once

#include <filesystem>
#include <string>

namespace tarvelin::testing {

class TestCa {
  public:
    TestCa();
    ~TestCa();
    TestCa(const TestCa&) = delete;
    TestCa& operator=(const TestCa&) = delete;

    std::string ca_file() const { return (dir_ / "ca.pem").string(); }
    std::string server_cert_file() const { return (dir_ / "server.pem").string(); }
    std::string server_key_file() const { return (dir_ / "server-key.pem").string(); }

  private:
    std::filesystem::path dir_;
};

}  // namespace tarvelin::testing
