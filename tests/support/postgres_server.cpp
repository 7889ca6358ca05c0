/*
 * Runs a throw-away PostgreSQL server on loopback: start() finds an installed initdb, creates a
 * cluster in a fresh folder under /tmp and starts it through pg_ctl. A step that it finds has
 * failed makes it return false with the reason in `why`. The URLs are usable only after start()
 * has returned true, since it picks the port. The destructor stops the server, then deletes the
 * folder, logs included.
 */
#include "support/postgres_server.h"

#include <pwd.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "support/dnsmasq.h"

namespace tarvelin::testing {

namespace fs = std::filesystem;

fs::path find_pg_bin() {
    std::error_code ec;
    // With `ec`, a missing folder gives an empty loop instead of an exception, so the result is an
    // empty path.
    for (const auto& version : fs::directory_iterator("/usr/lib/postgresql", ec)) {
        if (fs::exists(version.path() / "bin" / "initdb")) return version.path() / "bin";
    }
    return {};
}

bool PostgresServer::start(std::string& why) {
    bin_ = find_pg_bin();
    if (bin_.empty()) {
        why = "no initdb under /usr/lib/postgresql/*/bin (apt install postgresql)";
        return false;
    }
    // Under /tmp itself: a TMPDIR inside root's home would be closed to the server's user.
    std::string templ = "/tmp/tarvelin-pg-XXXXXX";
    if (::mkdtemp(templ.data()) == nullptr) {
        why = "mkdtemp failed";
        return false;
    }
    dir_ = templ;
    // As root the server runs as `nobody`: it owns the folder.
    std::string as_user;
    // Stays null unless we are root, so a non-null `nobody` below also means that ownership must
    // be handed over.
    const passwd* nobody = ::geteuid() == 0 ? ::getpwnam("nobody") : nullptr;
    if (::geteuid() == 0) {
        if (nobody == nullptr) {
            why = "no user nobody to run the server as";
            return false;
        }
        if (::chown(dir_.c_str(), nobody->pw_uid, nobody->pw_gid) != 0) {
            why = "cannot hand the folder to nobody";
            return false;
        }
        as_user = "runuser -u nobody -- ";
    }
    // The temporary stream closes at the end of this statement, so the password is on disk before
    // initdb reads it.
    std::ofstream(dir_ / "pw") << password_ << "\n";
    if (nobody != nullptr && ::chown((dir_ / "pw").c_str(), nobody->pw_uid, nobody->pw_gid) != 0) {
        why = "cannot hand the password file to nobody";
        return false;
    }
    port_ = unused_loopback_port();
    const std::string data = (dir_ / "data").string();
    // The shell moves to / first because `nobody` may have no access to the caller's working
    // directory.
    const std::string init = "cd / && " + as_user + (bin_ / "initdb").string() + " -D " + data +
                             " -U tarvelin -A scram-sha-256 --pwfile=" + (dir_ / "pw").string() +
                             " -E UTF8 --locale=C --no-sync > " + (dir_ / "initdb.log").string() +
                             " 2>&1";
    const bool initialised = std::system(init.c_str()) == 0;
    fs::remove(dir_ / "pw");
    if (!initialised) {
        why = "initdb failed; see " + (dir_ / "initdb.log").string();
        return false;
    }
    // -w waits up to 60 seconds until the server is ready; -k puts its Unix socket in our own
    // folder.
    start_command_ = "cd / && " + as_user + (bin_ / "pg_ctl").string() + " -D " + data + " -l " +
                     (dir_ / "server.log").string() +
                     " -w -t 60 -o \"-c listen_addresses=127.0.0.1 -p " + std::to_string(port_) +
                     " -k " + dir_.string() + " -c fsync=off\"";
    if (std::system((start_command_ + " start > /dev/null").c_str()) != 0) {
        why = "pg_ctl start failed; see " + (dir_ / "server.log").string();
        return false;
    }
    stop_command_ = "cd / && " + as_user + (bin_ / "pg_ctl").string() + " -D " + data +
                    " -m immediate -w stop > /dev/null 2>&1";
    // Set only after a successful start, so the destructor never runs an empty stop command.
    running_ = true;
    return true;
}

PostgresServer::~PostgresServer() {
    if (running_) (void)std::system(stop_command_.c_str());
    if (!dir_.empty()) fs::remove_all(dir_);
}

// The password goes in unescaped, so it must not contain characters that are special in a URL.
std::string PostgresServer::url(const std::string& password) const {
    return "postgresql://tarvelin:" + password + "@127.0.0.1:" + std::to_string(port_) +
           "/postgres?connect_timeout=10";
}

std::string PostgresServer::url_without_password() const {
    return "postgresql://tarvelin@127.0.0.1:" + std::to_string(port_) +
           "/postgres?connect_timeout=10";
}

}  // namespace tarvelin::testing
