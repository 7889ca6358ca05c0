// StreamOutput: pieces of every size, smaller than its buffer, filling it exactly or far larger
// than it, and texts long enough to be written back to the disk on the way, reach a file and a
// pipe whole and in order; the file appears under its name only when closed.
#include "cli/outputs.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "cli/cli_test_support.h"

namespace tarvelin::testing {
namespace {

// Pieces whose bytes tell their place in the text, so that a piece out of order or cut shows.
std::vector<std::string> pieces_of(const std::vector<std::size_t>& sizes) {
    std::vector<std::string> pieces;
    std::size_t at = 0;
    for (const std::size_t size : sizes) {
        std::string piece;
        for (std::size_t i = 0; i < size; ++i, ++at) {
            piece += static_cast<char>('a' + at * 7 % 26);
        }
        pieces.push_back(std::move(piece));
    }
    return pieces;
}

const std::vector<std::vector<std::size_t>> SIZES = {
    {1, 65535, 1, 65536, 3, 200000, 0, 7},
    {65536},
    {65535, 2, 65534, 65537, 1 << 20},
    {10, 20, 30},
    {},
    // Past the bytes after which the disk is asked to take what was written, twice.
    {(8 << 20) - 1, 2, 9 << 20, 5},
};

TEST(StreamOutput, PiecesOfEverySizeReachAFileWholeAndInOrder) {
    TempFolder folder;
    for (const auto& sizes : SIZES) {
        const std::string path = folder.file("out.csv");
        std::filesystem::remove(path);
        const std::vector<std::string> pieces = pieces_of(sizes);
        std::string whole;
        {
            cli::StreamOutput out(path);
            for (const std::string& piece : pieces) {
                out.write(piece);
                whole += piece;
            }
            EXPECT_FALSE(std::filesystem::exists(path)) << "the name waits for close()";
            EXPECT_TRUE(out.close());
        }
        EXPECT_EQ(read_file(path), whole);
    }
}

TEST(StreamOutput, PiecesOfEverySizeReachAPipeWholeAndInOrder) {
    for (const auto& sizes : SIZES) {
        int ends[2];
        ASSERT_EQ(::pipe(ends), 0);
        // The pipe holds less than the longest pieces: writes to it are taken in parts.
        std::string read;
        std::thread reader([&read, fd = ends[0]] {
            char buffer[4096];
            for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) {
                read.append(buffer, static_cast<std::size_t>(n));
            }
            ::close(fd);
        });
        const std::vector<std::string> pieces = pieces_of(sizes);
        std::string whole;
        {
            cli::StreamOutput out("/dev/fd/" + std::to_string(ends[1]));
            for (const std::string& piece : pieces) {
                out.write(piece);
                whole += piece;
            }
            EXPECT_TRUE(out.close());
        }
        ::close(ends[1]);
        reader.join();
        EXPECT_EQ(read, whole);
    }
}

}  // namespace
}  // namespace tarvelin::testing
