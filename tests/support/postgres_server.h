// A PostgreSQL server for one test program or benchmark: initdb and pg_ctl from Debian's
// postgresql package in a temporary folder under /tmp, on a free loopback port, with password
// authentication for the role `tarvelin`. As root the server runs as `nobody` (it refuses to
// run as root), which owns the folder. Stopped and removed when the object goes.
#pragma once

#include <filesystem>
#include <string>

namespace tarvelin::testing {

// The bin folder of the first PostgreSQL version installed; empty when none is.
std::filesystem::path find_pg_bin();

class PostgresServer {
  public:
    explicit PostgresServer(std::string password) : password_(std::move(password)) {}
    PostgresServer(const PostgresServer&) = delete;
    PostgresServer& operator=(const PostgresServer&) = delete;
    ~PostgresServer();

    // Starts the server; false with the reason in `why`.
    bool start(std::string& why);
    // postgresql://tarvelin:<password>@127.0.0.1:<port>/postgres?connect_timeout=10
    std::string url(const std::string& password) const;
    std::string url() const { return url(password_); }
    // The same without a password (libpq then takes it from PGPASSWORD).
    std::string url_without_password() const;
    int port() const { return port_; }

  private:
    std::string password_;
    std::filesystem::path bin_;
    std::filesystem::path dir_;
    int port_ = 0;
    bool running_ = false;
    std::string start_command_;
    std::string stop_command_;
};

}  // namespace tarvelin::testing
