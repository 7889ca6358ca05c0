#include "common/text_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

namespace tarvelin {
namespace {

namespace fs = std::filesystem;

class TextFiles : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("tarvelin-textfile-" + std::to_string(::getpid()));
        fs::create_directories(dir_);
    }
    void TearDown() override {
        std::error_code ec;
        fs::permissions(dir_, fs::perms::owner_all, ec);
        fs::remove_all(dir_, ec);
    }
    fs::path dir_;
};

TEST_F(TextFiles, ReadDecodesWithReplacement) {
    const auto p = dir_ / "list.txt";
    std::ofstream(p, std::ios::binary) << "\xEF\xBB\xBF"
                                          "1.2.3.4\r\n# caf\xE9\n";
    const auto r = read_text_file(p.string());
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.text,
              "\xEF\xBB\xBF"
              "1.2.3.4\r\n# caf\xEF\xBF\xBD\n");
}

TEST_F(TextFiles, ReadFailuresCarryTheSystemText) {
    EXPECT_FALSE(read_text_file((dir_ / "missing").string()).ok);
    const auto folder = read_text_file(dir_.string());
    EXPECT_FALSE(folder.ok);
    EXPECT_NE(folder.error.find("Is a directory"), std::string::npos) << folder.error;
}

TEST_F(TextFiles, AtomicWriteReplacesWholeAndLeavesNoTemporary) {
    const auto p = dir_ / "out.csv";
    ASSERT_EQ(write_file_atomic(p.string(), "old\n"), std::nullopt);
    ASSERT_EQ(write_file_atomic(p.string(), "new text\n"), std::nullopt);
    EXPECT_EQ(read_text_file(p.string()).text, "new text\n");
    int entries = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir_)) ++entries;
    EXPECT_EQ(entries, 1);
    struct stat st {};
    ASSERT_EQ(::stat(p.c_str(), &st), 0);
    EXPECT_NE(st.st_mode & S_IRUSR, 0u);
}

TEST_F(TextFiles, AtomicWriteFailureKeepsTheOldFile) {
    const auto p = dir_ / "keep.txt";
    ASSERT_EQ(write_file_atomic(p.string(), "precious\n"), std::nullopt);
    EXPECT_NE(write_file_atomic((dir_ / "no-such-dir" / "x.txt").string(), "x"), std::nullopt);
    if (::geteuid() != 0) {  // root ignores folder permissions
        fs::permissions(dir_, fs::perms::owner_read | fs::perms::owner_exec);
        const auto err = write_file_atomic(p.string(), "clobber\n");
        ASSERT_NE(err, std::nullopt);
        EXPECT_NE(err->find("Permission denied"), std::string::npos);
        fs::permissions(dir_, fs::perms::owner_all);
    }
    EXPECT_EQ(read_text_file(p.string()).text, "precious\n");
}

TEST_F(TextFiles, AtomicWriteTakesTheLongestNameAFolderAllows) {
    const auto p = dir_ / std::string(255, 'n');
    ASSERT_EQ(write_file_atomic(p.string(), "long\n"), std::nullopt);
    EXPECT_EQ(read_text_file(p.string()).text, "long\n");
    const auto err = write_file_atomic((dir_ / std::string(256, 'n')).string(), "x");
    ASSERT_NE(err, std::nullopt);
    EXPECT_NE(err->find("File name too long"), std::string::npos) << *err;
}

// A disk that fills up during the write: the file size limit makes write() fail part way, as
// ENOSPC would, without needing a small file system.
TEST_F(TextFiles, AtomicWriteThatRunsOutOfSpaceKeepsTheOldFileAndNoTemporary) {
    const auto p = dir_ / "ip.csv";
    ASSERT_EQ(write_file_atomic(p.string(), "precious\n"), std::nullopt);
    rlimit old_limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old_limit), 0);
    const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = old_limit;
    small.rlim_cur = 4096;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    const auto err = write_file_atomic(p.string(), std::string(1 << 20, 'x'));
    ::setrlimit(RLIMIT_FSIZE, &old_limit);
    std::signal(SIGXFSZ, old_handler);
    ASSERT_NE(err, std::nullopt);
    EXPECT_NE(err->find("File too large"), std::string::npos) << *err;
    EXPECT_EQ(read_text_file(p.string()).text, "precious\n");
    int entries = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir_)) ++entries;
    EXPECT_EQ(entries, 1);
}

int entries_in(const fs::path& folder) {
    int entries = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(folder)) ++entries;
    return entries;
}

// A link keeps being a link: the file it leads to is replaced in its own folder, with no
// temporary left in either folder, through relative and absolute links and chains of them.
TEST_F(TextFiles, AtomicWriteFollowsSymbolicLinksToTheirTarget) {
    fs::create_directories(dir_ / "real");
    fs::create_directories(dir_ / "links");
    const auto target = dir_ / "real" / "ip.csv";
    ASSERT_EQ(write_file_atomic(target.string(), "old\n"), std::nullopt);
    fs::create_symlink("../real/ip.csv", dir_ / "links" / "relative");
    fs::create_symlink(target, dir_ / "links" / "absolute");
    fs::create_symlink("relative", dir_ / "links" / "chain");
    for (const char* name : {"relative", "absolute", "chain"}) {
        SCOPED_TRACE(name);
        const auto link = dir_ / "links" / name;
        const std::string text = std::string("through ") + name + "\n";
        ASSERT_EQ(write_file_atomic(link.string(), text), std::nullopt);
        EXPECT_TRUE(fs::is_symlink(link));
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(target)));
        EXPECT_EQ(read_text_file(target.string()).text, text);
        EXPECT_EQ(entries_in(dir_ / "real"), 1);
        EXPECT_EQ(entries_in(dir_ / "links"), 3);
    }
    // A link to a name that does not exist yet creates the file there.
    fs::create_symlink("../real/new.csv", dir_ / "links" / "dangling");
    ASSERT_EQ(write_file_atomic((dir_ / "links" / "dangling").string(), "fresh\n"), std::nullopt);
    EXPECT_TRUE(fs::is_symlink(dir_ / "links" / "dangling"));
    EXPECT_EQ(read_text_file((dir_ / "real" / "new.csv").string()).text, "fresh\n");
}

// What can never be an output is refused and left as it was.
TEST_F(TextFiles, AtomicWriteRefusesFoldersAndLinkLoops) {
    fs::create_directories(dir_ / "reports");
    fs::create_symlink("reports", dir_ / "to-folder");
    fs::create_symlink("loop-b", dir_ / "loop-a");
    fs::create_symlink("loop-a", dir_ / "loop-b");
    const struct {
        const char* name;
        const char* reason;
    } cases[] = {
        {"reports", "Is a directory"},
        {"to-folder", "Is a directory"},
        {"loop-a", "Too many levels of symbolic links"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto err = write_file_atomic((dir_ / c.name).string(), "x\n");
        ASSERT_NE(err, std::nullopt);
        EXPECT_EQ(*err, (dir_ / c.name).string() + ": " + c.reason);
    }
    EXPECT_TRUE(fs::is_directory(fs::symlink_status(dir_ / "reports")));
    EXPECT_TRUE(fs::is_empty(dir_ / "reports"));
    EXPECT_TRUE(fs::is_symlink(dir_ / "to-folder"));
    EXPECT_EQ(entries_in(dir_), 4);
}

// A FIFO is written to, not replaced: its reader gets the text and the FIFO stays.
TEST_F(TextFiles, AtomicWriteWritesIntoAFifo) {
    const auto fifo = dir_ / "pipe";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    auto reader = std::async(std::launch::async, [&] {
        std::ifstream in(fifo, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    });
    const std::string text(200000, 'f');  // more than a pipe holds: the writer waits on the reader
    EXPECT_EQ(write_file_atomic(fifo.string(), text), std::nullopt);
    EXPECT_EQ(reader.get(), text);
    EXPECT_TRUE(fs::is_fifo(fs::symlink_status(fifo)));
    EXPECT_EQ(entries_in(dir_), 1);
}

// An open stream named through the kernel's own links (as /dev/stdout names standard output):
// written to, not replaced by a file beside the link.
TEST_F(TextFiles, AtomicWriteWritesIntoAnOpenPipeNamedByItsDescriptor) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const std::string name = "/proc/self/fd/" + std::to_string(fds[1]);
    EXPECT_EQ(write_file_atomic(name, "through the descriptor\n"), std::nullopt);
    ::close(fds[1]);
    std::string got;
    char buf[256];
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) got.append(buf, n);
    ::close(fds[0]);
    EXPECT_EQ(got, "through the descriptor\n");
}

// A file opened to append (standard output of `>> all.csv`) and named through a descriptor
// link: the output is appended through that descriptor; the file and its earlier lines stay.
TEST_F(TextFiles, AtomicWriteAppendsThroughADescriptorOpenedToAppend) {
    const auto p = dir_ / "all.csv";
    std::ofstream(p) << "earlier\n";
    struct stat before {};
    ASSERT_EQ(::stat(p.c_str(), &before), 0);
    const int fd = ::open(p.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    const auto link = dir_ / "stdout-link";
    fs::create_symlink("/proc/self/fd/" + std::to_string(fd), link);
    for (const std::string& name :
         {"/proc/self/fd/" + std::to_string(fd), "/dev/fd/" + std::to_string(fd), link.string()}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(write_file_atomic(name, "row\n"), std::nullopt);
    }
    ::close(fd);
    EXPECT_EQ(read_text_file(p.string()).text, "earlier\nrow\nrow\nrow\n");
    struct stat after {};
    ASSERT_EQ(::stat(p.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
}

TEST_F(TextFiles, AtomicWriteKeepsModeOwnerAndHardLinks) {
    const auto p = dir_ / "private.csv";
    std::ofstream(p) << "old\n";
    ASSERT_EQ(::chmod(p.c_str(), 0600), 0);
    ASSERT_EQ(write_file_atomic(p.string(), "new\n"), std::nullopt);
    struct stat st {};
    ASSERT_EQ(::stat(p.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(read_text_file(p.string()).text, "new\n");

    // A file with a second name stays one file: both names see the new text.
    const auto other = dir_ / "other-name.csv";
    fs::create_hard_link(p, other);
    ASSERT_EQ(write_file_atomic(p.string(), "linked\n"), std::nullopt);
    EXPECT_EQ(read_text_file(other.string()).text, "linked\n");
    ASSERT_EQ(::stat(p.c_str(), &st), 0);
    EXPECT_EQ(st.st_nlink, 2u);

    if (::geteuid() == 0) {
        // Another user's file keeps its owner.
        const auto theirs = dir_ / "theirs.csv";
        std::ofstream(theirs) << "old\n";
        ASSERT_EQ(::chown(theirs.c_str(), 65534, 65534), 0);
        ASSERT_EQ(write_file_atomic(theirs.string(), "new\n"), std::nullopt);
        ASSERT_EQ(::stat(theirs.c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, 65534u);
        EXPECT_EQ(st.st_gid, 65534u);
    }
}

TEST_F(TextFiles, AtomicWriteRefusesAFileTheUserMayNotWrite) {
    if (::geteuid() == 0) GTEST_SKIP() << "root may write any file, as the shell's > does";
    const auto p = dir_ / "read-only.csv";
    std::ofstream(p) << "kept\n";
    ASSERT_EQ(::chmod(p.c_str(), 0444), 0);
    const auto err = write_file_atomic(p.string(), "clobber\n");
    ASSERT_NE(err, std::nullopt);
    EXPECT_NE(err->find("Permission denied"), std::string::npos);
    EXPECT_EQ(read_text_file(p.string()).text, "kept\n");
}

// A reader that goes away is a failure with its reason; the program goes on (no SIGPIPE).
TEST_F(TextFiles, AtomicWriteToAFifoWhoseReaderLeavesFails) {
    const auto fifo = dir_ / "pipe";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::thread reader([&] {
        const int fd = ::open(fifo.c_str(), O_RDONLY);
        if (fd >= 0) ::close(fd);
    });
    const auto err = write_file_atomic(fifo.string(), std::string(1 << 20, 'x'));
    reader.join();
    ASSERT_NE(err, std::nullopt);
    EXPECT_EQ(*err, fifo.string() + ": Broken pipe");
    EXPECT_TRUE(fs::is_fifo(fs::symlink_status(fifo)));
}

// A listening socket gets the text over a connection; the socket file stays.
TEST_F(TextFiles, AtomicWriteSendsToASocket) {
    const auto path = dir_ / "sock";
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    ASSERT_LT(path.string().size(), sizeof addr.sun_path);
    std::strcpy(addr.sun_path, path.c_str());
    ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(listener, 1), 0);
    auto received = std::async(std::launch::async, [&] {
        std::string got;
        const int conn = ::accept(listener, nullptr, nullptr);
        if (conn < 0) return got;
        char buf[4096];
        for (ssize_t n; (n = ::read(conn, buf, sizeof buf)) > 0;) got.append(buf, n);
        ::close(conn);
        return got;
    });
    EXPECT_EQ(write_file_atomic(path.string(), "to the socket\n"), std::nullopt);
    EXPECT_EQ(received.get(), "to the socket\n");
    ::close(listener);
    EXPECT_TRUE(fs::is_socket(fs::symlink_status(path)));
}

// Device nodes made here, in the test's own folder (never the system's /dev): the null and
// full devices' numbers. Writing to "full" fails with the device's own error, which shows the
// write went to the device itself; a block device is refused without being opened (the number
// is one of the unassigned local ones, so nothing could answer even if it were).
TEST_F(TextFiles, AtomicWriteWritesCharacterDevicesDirectlyAndRefusesBlockDevices) {
    const auto null_node = dir_ / "null";
    if (::mknod(null_node.c_str(), S_IFCHR | 0600, ::makedev(1, 3)) != 0) {
        GTEST_SKIP() << "cannot make a device node here: " << std::strerror(errno);
    }
    const auto full_node = dir_ / "full";
    const auto block_node = dir_ / "block";
    ASSERT_EQ(::mknod(full_node.c_str(), S_IFCHR | 0600, ::makedev(1, 7)), 0);
    ASSERT_EQ(::mknod(block_node.c_str(), S_IFBLK | 0600, ::makedev(240, 0)), 0);
    fs::create_symlink("null", dir_ / "to-null");

    EXPECT_EQ(write_file_atomic(null_node.string(), "discarded\n"), std::nullopt);
    EXPECT_EQ(write_file_atomic((dir_ / "to-null").string(), "discarded\n"), std::nullopt);
    const auto full = write_file_atomic(full_node.string(), "no room\n");
    ASSERT_NE(full, std::nullopt);
    EXPECT_EQ(*full, full_node.string() + ": No space left on device");
    const auto block = write_file_atomic(block_node.string(), "never\n");
    ASSERT_NE(block, std::nullopt);
    EXPECT_EQ(*block,
              block_node.string() + ": is a block device; an output is never written to one");

    for (const auto& [node, kind, number] : {std::tuple{null_node, S_IFCHR, ::makedev(1, 3)},
                                             std::tuple{full_node, S_IFCHR, ::makedev(1, 7)},
                                             std::tuple{block_node, S_IFBLK, ::makedev(240, 0)}}) {
        SCOPED_TRACE(node.string());
        struct stat st {};
        ASSERT_EQ(::lstat(node.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & S_IFMT, static_cast<mode_t>(kind));
        EXPECT_EQ(st.st_rdev, number);
    }
    EXPECT_TRUE(fs::is_symlink(dir_ / "to-null"));
    EXPECT_EQ(entries_in(dir_), 4);
}

}  // namespace
}  // namespace tarvelin
